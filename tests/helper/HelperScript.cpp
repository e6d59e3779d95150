/*
 * Holds the reply table that the test helper answers by, keyed by command word. Tests build it
 * with Answering and With. Encode writes it into the script file, and the helper process reads it
 * back with Decode at start, so kind, delay and text must survive that round trip.
 */
#include "tests/helper/HelperScript.h"

#include "basictools/StringTools.h"
#include "tests/helper/FieldEscaping.h"

#include <sstream>

namespace Brivane::Testing
{
HelperScript HelperScript::Answering(const std::string& version)
{
    HelperScript script;
    // The keys are exactly the words HelperCommandWord returns, "MALFORMED" included.
    script.replies = {{"GETVERSION", HelperReply::Answer(version)},
                      {"CREABDP", HelperReply::Answer("ok")},
                      {"INSTALL", HelperReply::Answer("ok")},
                      {"UNINSTA", HelperReply::Answer("ok")},
                      {"MALFORMED", HelperReply::Answer("malformed")}};
    return script;
}

HelperScript HelperScript::With(const std::string& word, const HelperReply& reply) const
{
    // With works on a copy, so the original is unchanged and calls can be chained.
    HelperScript script = *this;
    script.replies[word] = reply;
    return script;
}

HelperReply HelperScript::ReplyTo(const std::string& word) const
{
    auto reply = replies.find(word);
    return reply == replies.end() ? HelperReply::Answer("unscripted") : reply->second;
}

std::string HelperScript::Encode() const
{
    std::ostringstream out;
    for (const auto& [word, reply] : replies)
        out << "reply\t" << word << "\t" << static_cast<int>(reply.kind) << "\t" << reply.delayMs << "\t"
            << EscapeField(reply.text) << "\n";
    return out.str();
}

HelperScript HelperScript::Decode(const std::string& text)
{
    HelperScript script;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        std::vector<std::string> fields = SplitString(line, "\t");
        // Other lines are skipped; when a word repeats, the later line wins. A "-" text decodes as
        // "".
        if (fields.size() != 5 || fields[0] != "reply")
            continue;
        // HelperReply's member order is kind, text, delay, hence fields 2, 4, 3.
        HelperReply reply{static_cast<HelperReply::Kind>(std::stoi(fields[2])), UnescapeField(fields[4]).value_or(""),
                          std::stoi(fields[3])};
        script.replies[fields[1]] = reply;
    }
    return script;
}
} // namespace Brivane::Testing
