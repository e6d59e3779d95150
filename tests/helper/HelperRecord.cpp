/*
 * Writes the tab-separated lines that helpers append to their record files. ReadHelperRecord reads
 * them back into start pids and messages, in file order.
 */
#include "tests/helper/HelperRecord.h"

#include "basictools/StringTools.h"
#include "tests/helper/FieldEscaping.h"

#include <fstream>

namespace Brivane::Testing
{
std::string StartedLine(pid_t helper)
{
    return "started\t" + std::to_string(helper) + "\n";
}

std::string ReceivedLine(const ReceivedMessage& message)
{
    // Source and text pass through EscapeField, so a tab or line feed in them cannot split the
    // record line, and a missing entry becomes "-".
    return "received\t" + std::to_string(message.helper) + "\t" + (message.expectsReply ? "1" : "0") + "\t" +
           EscapeField(message.source) + "\t" + EscapeField(message.text) + "\n";
}

HelperRecord ReadHelperRecord(const std::string& path)
{
    HelperRecord record;
    // A missing file yields a stream that reads no lines, hence an empty record.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields = SplitString(line, "\t");
        // Lines with another tag or field count are skipped. A non-numeric pid makes std::stoi
        // throw.
        if (fields.size() == 2 && fields[0] == "started")
            record.starts.push_back(std::stoi(fields[1]));
        else if (fields.size() == 5 && fields[0] == "received")
            record.messages.push_back(
                {std::stoi(fields[1]), fields[2] == "1", UnescapeField(fields[3]), UnescapeField(fields[4])});
    }
    return record;
}
} // namespace Brivane::Testing
