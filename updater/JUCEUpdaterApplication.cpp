#include "updater/JUCEUpdaterApplication.h"

#include "basictools/Exception.h"
#include "basictools/Log.h"
#include "platform/Process.h"
#include "updater/RelaunchCommand.h"
#include "updater/UpdaterCommandLine.h"

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace Brivane::Updater
{
namespace
{
// What RunUpdater does after the message loop: written by `initialise` and `shutdown` only.
RunEnd runEnd = RunEnd::Closed;
std::vector<std::string> relaunchArguments;

std::vector<std::string> ToStrings(const juce::StringArray& parameters)
{
    std::vector<std::string> arguments;
    for (const juce::String& parameter : parameters)
        arguments.push_back(parameter.toStdString());
    return arguments;
}

bool HasDisplay()
{
    // Asked before the framework, which would take ":0" for a DISPLAY that is not set: another session's display.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0')
        return false;
    // Without an X display JUCE finds no screen, and a window made then would crash.
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Ends the run from `initialise`, before there is a window: JUCE then skips the message loop.
void CannotBegin()
{
    runEnd = RunEnd::CannotBegin;
    juce::JUCEApplicationBase::quit();
}
} // namespace

JUCEUpdaterApplication::~JUCEUpdaterApplication() = default;

const juce::String JUCEUpdaterApplication::getApplicationName()
{
    return "Updater";
}

const juce::String JUCEUpdaterApplication::getApplicationVersion()
{
    return "2.8.1.2731";
}

bool JUCEUpdaterApplication::moreThanOneInstanceAllowed()
{
    return true;
}

void JUCEUpdaterApplication::initialise(const juce::String&)
{
    const UpdaterCommandLine commandLine(ToStrings(getCommandLineParameterArray()));
    relaunchArguments = commandLine.RelaunchArguments();
    if (!commandLine.IsValid())
    {
        UpdaterCommandLine::WriteUsage(std::cout);
        return CannotBegin();
    }
    if (!HasDisplay())
    {
        std::cerr << "updater: no display to show the window on; set DISPLAY to a running X server" << std::endl;
        return CannotBegin();
    }

    lookAndFeel = std::make_unique<UpdaterLookAndFeel>();
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    try
    {
        window =
            std::make_unique<UpdaterWindow>(commandLine.ProductSku(), commandLine.Server(), commandLine.Affinity());
        window->Start();
    }
    catch (const std::exception& error)
    {
        std::cerr << "Update failed: " << ExceptionText(error) << std::endl;
        window.reset();
        CannotBegin();
    }
}

void JUCEUpdaterApplication::shutdown()
{
    if (window)
    {
        runEnd = window->GetRunEnd().value_or(RunEnd::Closed);
        RelaunchCommand::RecordEndOfRun(relaunchArguments, CompletesUpdate(runEnd));
        window.reset();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void JUCEUpdaterApplication::anotherInstanceStarted(const juce::String&) {}

juce::JUCEApplicationBase* CreateApplicationInstance()
{
    return new JUCEUpdaterApplication();
}

int RunUpdater(int argc, char* argv[])
{
    Platform::IgnoreBrokenPipes();
    juce::JUCEApplicationBase::createInstance = &CreateApplicationInstance;
    juce::JUCEApplicationBase::main(argc, const_cast<const char**>(argv));

    if (std::optional<RelaunchCommand> command = RelaunchCommand::Plan(RelaunchesProduct(runEnd), relaunchArguments))
    {
        // What the run wrote must come out before the product's own output.
        std::cout.flush();
        Platform::ReplaceProcess(command->ProgramPath(), command->Arguments());
        std::exit(RelaunchCommand::kFailedStatus);
    }
    CLog::GetInstance();
    CLog::DestroyInstance();
    return ExitStatus(runEnd);
}
} // namespace Brivane::Updater
