#pragma once

#include <map>
#include <string>

namespace Brivane::Testing
{
/// How the test helper answers one command.
struct HelperReply
{
    enum class Kind
    {
        /// A dictionary whose "message" data entry is `text`.
        Text,
        /// A dictionary without a "message" entry.
        NoMessage,
        /// No reply at all.
        Silent,
    };

    static HelperReply Answer(const std::string& text) { return {Kind::Text, text, 0}; }
    static HelperReply WithoutMessage() { return {Kind::NoMessage, {}, 0}; }
    static HelperReply Nothing() { return {Kind::Silent, {}, 0}; }
    HelperReply After(int milliseconds) const { return {kind, text, milliseconds}; }

    Kind kind = Kind::Text;
    std::string text;
    /// Pause before the reply.
    int delayMs = 0;
};

/// What the test helper answers, by command word ("GETVERSION", "CREABDP", "INSTALL", "UNINSTA" and
/// "MALFORMED" for anything its grammar refuses). A word without an entry is answered "unscripted".
struct HelperScript
{
    /// A helper of `version` that answers every well-formed command "ok" and the rest "malformed".
    static HelperScript Answering(const std::string& version);

    /// This script with the answer to `word` replaced.
    HelperScript With(const std::string& word, const HelperReply& reply) const;

    HelperReply ReplyTo(const std::string& word) const;

    /// One line per entry: "reply", the word, the kind, the delay and the text, separated by tabs.
    std::string Encode() const;
    static HelperScript Decode(const std::string& text);

    std::map<std::string, HelperReply> replies;
};
} // namespace Brivane::Testing
