/*
 * Tests the relaunch helpers. Quote wraps an argument in double quotes, adding only the ends that
 * are missing. RecordEndOfRun appends the unquoted "--disable-auto-update" option unless the
 * update completed. Plan builds a command only when a relaunch is requested and the list has a
 * program: the path is the first entry without its quotes, and the stored list is passed on
 * unchanged as the arguments.
 */
#include "updater/RelaunchCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using Brivane::Updater::RelaunchCommand;
using Arguments = std::vector<std::string>;

TEST(RelaunchCommandTest, QuotingKeepsQuotesThatAreThere)
{
    // Inner quotes are not escaped. A lone "\"" counts as both starting and ending with a quote,
    // so it stays as it is.
    const struct
    {
        std::string argument, stored;
    } cases[] = {
        {"/opt/Product/run", "\"/opt/Product/run\""},
        {"a text with blanks", "\"a text with blanks\""},
        {"", "\"\""},
        {"\"already\"", "\"already\""},
        {"\"left", "\"left\""},
        {"right\"", "\"right\""},
        {"\"", "\""},
        {"in\"side", "\"in\"side\""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(RelaunchCommand::Quote(row.argument), row.stored) << row.argument;
}

TEST(RelaunchCommandTest, EndOfRunAddsTheOptionUnlessTheUpdateCompleted)
{
    // A completed update leaves the list unchanged; a failed one appends the option, even to an
    // empty list.
    Arguments list{"\"/opt/Product/run\""};
    RelaunchCommand::RecordEndOfRun(list, true);
    EXPECT_EQ(list, Arguments{"\"/opt/Product/run\""});
    RelaunchCommand::RecordEndOfRun(list, false);
    EXPECT_EQ(list, (Arguments{"\"/opt/Product/run\"", "--disable-auto-update"}));

    Arguments empty;
    RelaunchCommand::RecordEndOfRun(empty, false);
    EXPECT_EQ(empty, Arguments{"--disable-auto-update"});
}

// The first entry is taken as the program even when its text is the option itself. Its stored
// quoted form also stays first among the arguments.
TEST(RelaunchCommandTest, CommandOfTheRelaunchList)
{
    const struct
    {
        const char* name;
        Arguments commandLine; // as the command line stored them
        bool updateCompleted;
        std::string path;
        Arguments arguments;
    } cases[] = {
        {"program and a text with a blank, update failed",
         {"\"/opt/My Product/run\"", "\"a text\""},
         false,
         "/opt/My Product/run",
         {"\"/opt/My Product/run\"", "\"a text\"", "--disable-auto-update"}},
        {"program and a text with a blank, update completed",
         {"\"/opt/My Product/run\"", "\"a text\""},
         true,
         "/opt/My Product/run",
         {"\"/opt/My Product/run\"", "\"a text\""}},
        {"program only", {"\"/bin/true\""}, true, "/bin/true", {"\"/bin/true\""}},
        {"empty program", {"\"\"", "\"x\""}, true, "", {"\"\"", "\"x\""}},
        {"the option as the program",
         {"\"--disable-auto-update\""},
         false,
         "--disable-auto-update",
         {"\"--disable-auto-update\"", "--disable-auto-update"}},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        Arguments list = row.commandLine;
        RelaunchCommand::RecordEndOfRun(list, row.updateCompleted);
        const auto command = RelaunchCommand::Plan(true, list);
        ASSERT_TRUE(command);
        EXPECT_EQ(command->ProgramPath(), row.path);
        EXPECT_EQ(command->Arguments(), row.arguments);
        EXPECT_FALSE(RelaunchCommand::Plan(false, list)) << "no relaunch requested";
    }
}

// An appended option alone is not a program, so neither outcome yields a command.
TEST(RelaunchCommandTest, ListWithoutProgramRelaunchesNothing)
{
    for (bool updateCompleted : {false, true})
    {
        SCOPED_TRACE(updateCompleted);
        Arguments list;
        RelaunchCommand::RecordEndOfRun(list, updateCompleted);
        EXPECT_FALSE(RelaunchCommand::Plan(true, list));
    }
    EXPECT_EQ(RelaunchCommand::kFailedStatus, 1);
}
} // namespace
