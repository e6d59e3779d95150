/*
 * Parses the updater's arguments with a small state machine. Expecting says whether the next
 * argument is an option or an option's value, and each value sets it back to Option. Once "--" is
 * seen, it stays RelaunchArgument, so every later argument, options included, is quoted into the
 * relaunch list.
 */
#include "updater/UpdaterCommandLine.h"

#include "updater/RelaunchCommand.h"

namespace Brivane::Updater
{
namespace
{
enum class Expecting
{
    Option,
    ProductSku,
    Server,
    Affinity,
    RelaunchArgument,
};

Expecting AfterOption(const std::string& argument)
{
    if (argument == "--product-sku")
        return Expecting::ProductSku;
    if (argument == "--server")
        return Expecting::Server;
    if (argument == "--affinity")
        return Expecting::Affinity;
    if (argument == "--")
        return Expecting::RelaunchArgument;
    // Unknown arguments, including a value given without its option, leave the state at Option and
    // are dropped.
    return Expecting::Option;
}
} // namespace

UpdaterCommandLine::UpdaterCommandLine(const std::vector<std::string>& arguments)
{
    Expecting expecting = Expecting::Option;
    for (const std::string& argument : arguments)
    {
        switch (expecting)
        {
        case Expecting::Option:
            expecting = AfterOption(argument);
            break;
        case Expecting::ProductSku:
            productSku = argument;
            expecting = Expecting::Option;
            break;
        case Expecting::Server:
            server = argument;
            expecting = Expecting::Option;
            break;
        case Expecting::Affinity:
            affinity = argument;
            expecting = Expecting::Option;
            break;
        case Expecting::RelaunchArgument:
            relaunchArguments.push_back(RelaunchCommand::Quote(argument));
            // There is no reset here: after "--", nothing is read as an option again.
            break;
        }
    }
    // Ending in ProductSku, Server or Affinity means an option's value is missing; for example, a
    // trailing "--product-sku" makes the line invalid.
    const bool complete = expecting == Expecting::Option || expecting == Expecting::RelaunchArgument;
    valid = complete && !productSku.empty();
}

void UpdaterCommandLine::WriteUsage(std::ostream& out)
{
    out << "Usage: updater --product-sku SKU [--server URL] [--affinity AFFINITY] [-- RELAUNCH_ARG "
           "[RELAUNCH_ARG ...]]"
        << std::endl;
    out << "Example: updater --product-sku myproduct --affinity staging -- \"/Application/Brivane/My Product.app\" "
           "myarg1 myarg2"
        << std::endl;
}
} // namespace Brivane::Updater
