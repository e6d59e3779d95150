// The test stand-in of the privileged helper: serves the privileged local service
// "com.Brivane.InstallHelper", records every message it receives and answers by its script. It runs
// nothing, through a shell or otherwise.
//
// brivane_test_helper --service-directory DIR [--script FILE] [--record FILE]
// Without --script and --record it uses "InstallHelper-TestScript" and "InstallHelper-Received" in the
// folder of the path it was started by (the test bundle, when blessing starts it). It ends on SIGTERM or
// SIGINT, and when its parent process goes away.

#include "basictools/HeaderConstants.h"
#include "platform/Paths.h"
#include "platform/standins/LocalServiceDirectory.h"
#include "platform/standins/LocalServiceListener.h"
#include "tests/helper/HelperCommandGrammar.h"
#include "tests/helper/HelperRecord.h"
#include "tests/helper/HelperScript.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
using namespace Brivane::Testing;
using Brivane::Platform::ServiceDictionary;

constexpr timespec kParentCheckInterval{0, 200 * 1000 * 1000};

struct Options
{
    std::string serviceDirectory;
    std::string scriptPath;
    std::string recordPath;
};

bool ParseOptions(int argc, char** argv, Options& options)
{
    std::string folder = Brivane::Platform::FolderOf(argv[0]);
    options.scriptPath = folder + "/InstallHelper-TestScript";
    options.recordPath = folder + "/InstallHelper-Received";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        std::string name = argv[i];
        if (name == "--service-directory")
            options.serviceDirectory = argv[i + 1];
        else if (name == "--script")
            options.scriptPath = argv[i + 1];
        else if (name == "--record")
            options.recordPath = argv[i + 1];
        else
            return false;
    }
    return argc % 2 == 1 && !options.serviceDirectory.empty();
}

/// Appends whole lines to the record file, each in one write, so that helpers sharing it never mix lines.
class RecordFile
{
public:
    explicit RecordFile(const std::string& path)
        : descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
    {
    }
    ~RecordFile() { ::close(descriptor); }
    void Append(const std::string& line)
    {
        [[maybe_unused]] ssize_t written = ::write(descriptor, line.data(), line.size());
    }

private:
    int descriptor;
};

std::optional<ServiceDictionary> Answer(const HelperScript& script, RecordFile& record,
                                        const ServiceDictionary& message, bool expectsReply)
{
    ReceivedMessage received{::getpid(), expectsReply, {}, {}};
    if (const std::string* source = message.GetString(SourceKey))
        received.source = *source;
    if (const std::string* text = message.GetData(MessageKey))
        received.text = *text;
    record.Append(ReceivedLine(received));

    HelperCommand command = ParseHelperCommand(received.text.value_or(""));
    HelperReply reply = script.ReplyTo(HelperCommandWord(command.kind));
    std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
    if (reply.kind == HelperReply::Kind::Silent)
        return std::nullopt;
    ServiceDictionary answer;
    if (reply.kind == HelperReply::Kind::Text)
        answer.SetData(MessageKey, reply.text.data(), reply.text.size());
    return answer;
}

sigset_t EndSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    return signals;
}

// Until SIGTERM or SIGINT, or until the parent has gone (the process was handed to another parent).
void WaitForTheEnd()
{
    sigset_t endSignals = EndSignals();
    pid_t parent = ::getppid();
    while (::getppid() == parent)
    {
        if (::sigtimedwait(&endSignals, nullptr, &kParentCheckInterval) > 0)
            return;
    }
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
    {
        std::fprintf(stderr, "usage: brivane_test_helper --service-directory DIR [--script FILE] [--record FILE]\n");
        return 2;
    }
    // Blocked before the listener's thread starts, so that only WaitForTheEnd takes them.
    sigset_t endSignals = EndSignals();
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    Brivane::Platform::SetLocalServiceSettingsForTesting(
        {options.serviceDirectory, options.serviceDirectory + "/user", ::geteuid()});
    HelperScript script = HelperScript::Decode(ReadWholeFile(options.scriptPath));
    RecordFile record(options.recordPath);
    try
    {
        // Recorded before the service can be reached: a client served by this start must find it in the record.
        record.Append(StartedLine(::getpid()));
        Brivane::Platform::LocalServiceListener listener(HelperJobLabel, true,
                                                         [&](const ServiceDictionary& message, bool expectsReply)
                                                         { return Answer(script, record, message, expectsReply); });
        WaitForTheEnd();
    }
    catch (const std::exception& failure)
    {
        std::fprintf(stderr, "brivane_test_helper: %s\n", failure.what());
        return 1;
    }
    return 0;
}
