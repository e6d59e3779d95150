#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Brivane::Testing
{
/// One message as a test helper received it.
struct ReceivedMessage
{
    /// The process id of the helper that received it.
    pid_t helper = 0;
    bool expectsReply = false;
    /// The "source" string entry and the "message" data entry; nothing when the entry was missing or of
    /// the other type.
    std::optional<std::string> source;
    std::optional<std::string> text;
};

/// What a record file tells: the helpers that started and the messages they received, in order.
struct HelperRecord
{
    std::vector<pid_t> starts;
    std::vector<ReceivedMessage> messages;
};

/// The lines that a helper appends to its record file.
std::string StartedLine(pid_t helper);
std::string ReceivedLine(const ReceivedMessage& message);

/// Reads a record file; a missing file is an empty record.
HelperRecord ReadHelperRecord(const std::string& path);
} // namespace Brivane::Testing
