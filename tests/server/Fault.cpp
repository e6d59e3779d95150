/*
 * Converts fault kinds to and from their names through one table, and turns a small JSON object
 * into a Fault. Parsing reads the object into a property tree, whose leaves are all strings,
 * checks every key on its own, and checks only after the loop the rules that tie fields together.
 * Failing and Answering build faults in code and check nothing.
 */
#include "tests/server/Fault.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <array>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace Brivane::Testing
{
namespace
{
// The array size must be raised whenever a kind is added, or the initialiser will not compile.
const std::array<std::pair<Fault::Kind, const char*>, 10> kindNames = {{
    {Fault::Kind::None, "None"},
    {Fault::Kind::CloseAfter, "CloseAfter"},
    {Fault::Kind::ResetAfter, "ResetAfter"},
    {Fault::Kind::StallAfter, "StallAfter"},
    {Fault::Kind::ExtraBytes, "ExtraBytes"},
    {Fault::Kind::Endless, "Endless"},
    {Fault::Kind::IgnoreRange, "IgnoreRange"},
    {Fault::Kind::NoContentLength, "NoContentLength"},
    {Fault::Kind::Status, "Status"},
    {Fault::Kind::Slow, "Slow"},
}};

// Exact, case-sensitive match: "closeafter" is unknown.
Fault::Kind KindNamed(const std::string& name)
{
    for (const auto& [kind, kindName] : kindNames)
    {
        if (name == kindName)
            return kind;
    }
    throw std::invalid_argument("unknown fault kind \"" + name + "\"");
}

// The JSON reader keeps numbers as text; they are checked here so that "-1" does not wrap.
std::uint64_t Count(const std::string& key, const std::string& text)
{
    // At most 19 digits always fits in 64 bits, so stoull cannot overflow; "-1" and "1.5" fail the
    // digit test, while "007" is accepted as 7.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19)
        throw std::invalid_argument("\"" + key + "\" must be a whole number of at most 19 digits, not \"" + text +
                                    "\"");
    return std::stoull(text);
}

int Times(const std::string& text)
{
    // Only the exact text "-1" means all; "-01" fails in Count.
    if (text == "-1")
        return -1;
    std::uint64_t times = Count("times", text);
    // "0" is rejected, and so is "2147483648", which does not fit an int.
    if (times < 1 || times > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("\"times\" must be -1 or at least 1, not " + text);
    return static_cast<int>(times);
}
} // namespace

std::string FaultKindName(Fault::Kind kind)
{
    for (const auto& [candidate, name] : kindNames)
    {
        if (candidate == kind)
            return name;
    }
    // Reached only for a value outside the table.
    return "?";
}

Fault ParseFault(const std::string& json)
{
    boost::property_tree::ptree tree;
    try
    {
        std::istringstream in(json);
        boost::property_tree::read_json(in, tree);
    }
    catch (const boost::property_tree::json_parser_error& error)
    {
        // Type information is gone after this point: "bytes":"12" and "bytes":12 both arrive as
        // the text "12".
        throw std::invalid_argument(std::string("not a JSON object: ") + error.what());
    }

    Fault fault;
    bool hasKind = false;
    bool hasStatus = false;
    // The tree keeps duplicate keys in order, so for {"bytes":1,"bytes":2} the later value wins.
    // No key sets headers, so "headers" is rejected as unknown.
    for (const auto& [key, child] : tree)
    {
        // Rejects nested objects and arrays.
        if (!child.empty())
            throw std::invalid_argument("\"" + key + "\" must be a single value");
        const std::string& value = child.data();
        if (key == "kind")
        {
            fault.kind = KindNamed(value);
            hasKind = true;
        }
        else if (key == "bytes")
            fault.bytes = Count(key, value);
        else if (key == "status")
        {
            std::uint64_t status = Count(key, value);
            if (status < 100 || status > 599)
                throw std::invalid_argument("\"status\" must be 100-599, not " + value);
            fault.status = static_cast<int>(status);
            hasStatus = true;
        }
        else if (key == "body")
            fault.body = value;
        else if (key == "times")
            fault.times = Times(value);
        else
            throw std::invalid_argument("unknown key \"" + key + "\"");
    }
    if (!hasKind)
        throw std::invalid_argument("\"kind\" is missing");
    // Checked after the loop because "kind" and "status" may come in either order.
    if (fault.kind == Fault::Kind::Status && !hasStatus)
        throw std::invalid_argument("a Status fault needs \"status\"");
    // A Slow rate of 0 bytes per second would never finish sending.
    if (fault.kind == Fault::Kind::Slow && fault.bytes == 0)
        throw std::invalid_argument("a Slow fault needs \"bytes\" per second above 0");
    return fault;
}
Fault Failing(Fault::Kind kind, std::uint64_t bytes, int times)
{
    Fault fault;
    fault.kind = kind;
    fault.bytes = bytes;
    fault.times = times;
    return fault;
}

// times stays -1, so the answer applies to every request.
Fault Answering(int status, const std::string& body)
{
    Fault fault;
    fault.kind = Fault::Kind::Status;
    fault.status = status;
    fault.body = body;
    return fault;
}
} // namespace Brivane::Testing
