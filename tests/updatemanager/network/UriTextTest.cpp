/*
 * Checks two URL helpers. One builds the request target from a parsed URL's path and raw query.
 * The other gives the form of a URL that goes into the log, which keeps user, host, port, path and
 * query but drops the password.
 */
#include "updatemanager/src/network/UriText.h"

#include <Poco/URI.h>
#include <gtest/gtest.h>

namespace
{
using namespace Brivane::UpdateManager;

// The target Send puts on the wire for a URL.
std::string TargetOf(const std::string& url)
{
    Poco::URI uri(url);
    return RequestTarget(uri.getPath(), uri.getRawQuery());
}

TEST(RequestTargetTest, Table)
{
    struct Row
    {
        const char* url;
        const char* target;
    };
    // From the rows, semicolons and commas become %3B and %2C in both path and query, while
    // parentheses and "!" stay. An empty path becomes "/". "%3B" comes out unchanged, but in
    // "%20", "%C3%A9" and "%7B" the "%" itself is encoded as "%25".
    for (Row row : {Row{"https://h/api/resources/soft/A;B/mac/latest?architecture=intel",
                        "/api/resources/soft/A%3BB/mac/latest?architecture=intel"},
                    Row{"http://h", "/"}, Row{"http://h/a,b", "/a%2Cb"}, Row{"http://h/a%20b", "/a%2520b"},
                    Row{"http://h/a%3Bb", "/a%3Bb"}, Row{"http://h/x?q=1;2,3&r=a%2Fb", "/x?q=1%3B2%2C3&r=a%252Fb"},
                    Row{"http://h/f(1)!.dmg", "/f(1)!.dmg"}, Row{"http://h/%C3%A9", "/%25C3%25A9"},
                    Row{"http://h/a%7Bb%7D", "/a%257Bb%257D"}})
    {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(TargetOf(row.url), row.target);
    }
}

// Where the wire form differs from what POCO's own encoder makes of the same two passes.
TEST(RequestTargetTest, DiffersFromPocoEncoderOnCommaAndParentheses)
{
    std::string pocoFirstPass;
    Poco::URI::encode("/a,b(1)", "?#", pocoFirstPass);
    std::string pocoTarget;
    Poco::URI::encode(pocoFirstPass, ";,", pocoTarget);
    // POCO's first pass already produces %2C, %28 and %29, and its second pass re-encodes each of
    // their "%" signs. RequestTarget encodes the comma once and leaves the parentheses alone.
    EXPECT_EQ(pocoTarget, "/a%252Cb%25281%2529");
    EXPECT_EQ(RequestTarget("/a,b(1)", ""), "/a%2Cb(1)");
}

TEST(UrlForLogTest, PasswordIsLeftOut)
{
    struct Row
    {
        const char* url;
        const char* logged;
    };
    for (Row row : {Row{"https://user:secret@h/p", "https://user@h/p"}, Row{"https://user@h/p", "https://user@h/p"},
                    Row{"http://h:8080/p", "http://h:8080/p"}, Row{"user:secret@h/p", "user@h/p"},
                    Row{"https://u:p%40ss@h:443/x?y=@", "https://u@h:443/x?y=@"}, Row{"not a url", "not a url"}})
    {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(UrlForLog(row.url), row.logged);
    }
}
} // namespace
