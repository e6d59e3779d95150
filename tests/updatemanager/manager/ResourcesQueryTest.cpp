/*
 * Checks how the update manager asks the resources server about its products. Products are grouped
 * by type, and each group's SKUs are joined with a percent-encoded semicolon into one GET per
 * type. The groups are asked in the order firmware, manual, soft, all over a single connection.
 * Answer entries are matched back to products by product_id before SKU. The fixture's recording
 * server can inject a fault per path, and a test replaces the fixture's manager when it needs
 * another base URL, platform or header set. Later tests call GetResourcesJson directly to check
 * its headers, credentials, unusable answers and time bounds. Every test runs once over HTTP and
 * once over HTTPS.
 */
#include "tests/updatemanager/manager/UpdateManagerFixture.h"

#include "platform/SystemInfo.h"
#include "tests/server/RefusingPort.h"
#include "tests/support/EndsPromptly.h"
#include "tests/updatemanager/network/ScopedRequestBounds.h"
#include "updatemanager/src/manager/ResourcesQuery.h"
#include "updatemanager/src/network/HttpRequest.h"

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cerrno>

namespace
{
using namespace Brivane::UpdateManager;
using namespace Brivane::Testing;

// The target that the fixture's default manager requests for the soft product A when A is alone in
// its group.
const std::string kSoftA = "/api/resources/soft/A/mac/latest?architecture=intel";

// Counts the messages that start with prefix. rfind with position 0 can only match at the start,
// so this is a starts-with test that never scans the rest of a message.
int CountMessages(const LogRecorder& log, const std::string& prefix)
{
    std::vector<std::string> messages = log.Messages();
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string& message) { return message.rfind(prefix, 0) == 0; }));
}

using ResourcesQueryTest = UpdateManagerTest;

// The header fields given to MakeManager go only with the first request. SetExtraParameters
// replaces them for later requests instead of adding to them, so the second request carries
// X-Other but not X-Release-Channel.
TEST_P(ResourcesQueryTest, OneSkuCarriesTheExtraHeaderFields)
{
    manager = MakeManager(server->BaseUrl(), "mac", {{"X-Release-Channel", "staging"}});
    manager->AddProduct(ProductKey("A", "soft"), "0.0", "");
    manager->SetExtraParameters({{"X-Other", "1"}});
    ASSERT_TRUE(manager->RefreshProduct(ProductKey("A", "soft")));

    std::vector<RecordedRequest> requests = server->Requests();
    // One request comes from AddProduct and one from RefreshProduct, and both ask for the same
    // single-SKU target.
    ASSERT_EQ(requests.size(), 2u);
    for (const RecordedRequest& request : requests)
    {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, kSoftA);
    }
    EXPECT_EQ(requests[0].Header("X-Release-Channel"), "staging");
    EXPECT_EQ(requests[1].Header("X-Release-Channel"), "");
    EXPECT_EQ(requests[1].Header("X-Other"), "1");
}

TEST_P(ResourcesQueryTest, TwoSkusAreJoinedAndEncoded)
{
    // Two soft SKUs share one request, and the semicolon between them travels as %3B.
    manager->ProcessProductInfo({Product("A"), Product("B")});
    EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/soft/A%3BB/mac/latest?architecture=intel"});
}

TEST_P(ResourcesQueryTest, TypesAreAskedInTheirOrderOverOneConnection)
{
    // The four products are given in mixed order, yet the requests follow type order. S1 and S2
    // still end up in one soft request even though other types sit between them in the input.
    manager->ProcessProductInfo({Product("S1"), Product("M1", "manual"), Product("F1", "firmware"), Product("S2")});
    EXPECT_EQ(Targets(), (std::vector<std::string>{"/api/resources/firmware/F1/mac/latest?architecture=intel",
                                                   "/api/resources/manual/M1/mac/latest?architecture=intel",
                                                   "/api/resources/soft/S1%3BS2/mac/latest?architecture=intel"}));
    // A count of one shows that the three requests reused the same connection rather than opening
    // one each.
    EXPECT_EQ(server->Connections(), 1);
}

// Two groups exist, but only one connection error is logged. So after the first group fails to
// connect, the remaining group is not tried, and S1 receives no server version.
TEST_P(ResourcesQueryTest, RefusedConnectionStopsTheRemainingGroups)
{
    RefusingPort refusing;
    manager = MakeManager(refusing.Url(GetParam()));
    manager->ProcessProductInfo({Product("S1"), Product("F1", "firmware")});
    EXPECT_EQ(CountMessages(log, "Error connecting to "), 1);
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error, " Could not connect to resources server."));
    EXPECT_EQ(Info("S1").server.version, "");
}

TEST_P(ResourcesQueryTest, UnusableServerAddressLeavesTheProductUnknown)
{
    // The unclosed bracket makes the host unparsable. This gives the same connect error as a
    // refused port, and the product keeps the state Unknown.
    manager = MakeManager(SchemeName(GetParam()) + "://[127.0.0.1");
    manager->AddProduct(Product("A"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error, " Could not connect to resources server."));
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::Unknown);
}

struct BadAnswerCase
{
    const char* name;
    int status;
    std::string body;
    std::string logged; // after " Could not get product information for F1"
    bool entryRead;     // the valid entry in the answer still reached the product
};

TEST_P(ResourcesQueryTest, BadAnswerChangesOnlyItsGroup)
{
    // This valid F1 entry is placed inside most of the bad bodies to show it is ignored whenever
    // the answer as a whole is rejected.
    const std::string entry = Entry("F1", "3.0", "https://h/F1.zip");
    const std::string invalid = ": invalid response (no response or invalid json format";
    // A status of 500 rejects even a well-formed body. In the last row the answer itself is
    // usable: the entries 1 and ["F1"] are each skipped with their own log line (hence the count
    // of two), while the object entry still gives F1 version 3.0.
    for (const BadAnswerCase& row : {
             BadAnswerCase{"NotJson", 200, "not json", invalid, false},
             BadAnswerCase{"ServerError", 500, R"({"resources": [])" + entry + "]}", invalid, false},
             BadAnswerCase{"TopLevelArray", 200, "[" + entry + "]", ": the answer is not a JSON object", false},
             BadAnswerCase{"TopLevelText", 200, R"("F1")", ": the answer is not a JSON object", false},
             BadAnswerCase{"ResourcesObject", 200, R"({"resources": {"F1": )" + entry + "}}",
                           ": \"resources\" is not an array", false},
             BadAnswerCase{"ResourcesText", 200, R"({"resources": "F1"})", ": \"resources\" is not an array", false},
             BadAnswerCase{"EntriesOfTheWrongType", 200, R"({"resources": [1, ["F1"], )" + entry + "]}", "", true},
         })
    {
        SCOPED_TRACE(row.name);
        // Only the firmware path is faulted. The soft group for S1 is answered normally, which
        // shows that one group's bad answer leaves the other group untouched.
        server->SetFault("/api/resources/firmware/F1/mac/latest", Answering(row.status, row.body));
        server->AddResourceEntry("soft", "S1", Entry("S1", "2.0", "https://h/S1.dmg"));
        // A new manager for each row makes both products start without server data, so each row's
        // expectations stand on their own.
        manager = MakeManager(server->BaseUrl());
        manager->ProcessProductInfo({Product("S1"), Product("F1", "firmware")});

        EXPECT_EQ(Info("S1").server.version, "2.0");
        EXPECT_EQ(Info("F1", "firmware").server.version, row.entryRead ? "3.0" : "");
        if (!row.logged.empty())
        {
            EXPECT_TRUE(
                log.Has("update_manager", LogLevel::Error, " Could not get product information for F1" + row.logged));
        }
        if (row.entryRead)
        {
            EXPECT_EQ(CountMessages(log, " Skipped an entry of the resources answer for F1: not a JSON object"), 2);
        }
        // Clearing the fault keeps the next row from inheriting this row's answer.
        server->SetFault("/api/resources/firmware/F1/mac/latest", Fault{});
    }
}

// The entry in the first position carries product_id 1234, so it goes to product "1234" even
// though its SKU is BRV-1. That product records BRV-1 as its productSku, while the product BRV-1
// still takes version 3.0 from its own entry.
TEST_P(ResourcesQueryTest, ProductIdIsMatchedBeforeSku)
{
    server->AddResourceEntry("soft", "1234", Entry("BRV-1", "2.0", "https://h/Setup.dmg", R"(, "product_id": 1234)"));
    server->AddResourceEntry("soft", "BRV-1", Entry("BRV-1", "3.0", "https://h/Other.dmg"));
    manager->ProcessProductInfo({Product("1234"), Product("BRV-1")});
    EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/soft/1234%3BBRV-1/mac/latest?architecture=intel"});
    EXPECT_EQ(Info("1234").server.version, "2.0");
    EXPECT_EQ(Info("1234").server.productSku, "BRV-1");
    EXPECT_EQ(Info("BRV-1").server.version, "3.0");
}

// The first entry matches neither product and is logged with both its sku and product_id. The
// second entry has neither key, and NOPE has no entry at all; neither adds an unknown-product
// message, which is why the count is exactly one.
TEST_P(ResourcesQueryTest, UnknownProductsAreLoggedAndStayUnknown)
{
    server->AddResourceEntry("soft", "A", Entry("Z", "2.0", "https://h/Z.dmg", R"(, "product_id": 77)"));
    server->AddResourceEntry("soft", "A", R"({"name": "no key"})");
    manager->AddProduct(Product("A"));
    manager->AddProduct(Product("NOPE"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error,
                        "Server gave an unknown sku/product_id: \n[LOG] ## sku = Z\n[LOG] ## product_id = 77"));
    EXPECT_EQ(CountMessages(log, "Server gave an unknown sku/product_id: "), 1);
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::Unknown);
    EXPECT_EQ(Info("NOPE").installer.GetState(), ProductState::Unknown);
}

TEST_P(ResourcesQueryTest, RejectedEntryIsLogged)
{
    // This entry lacks a permalink, so it is refused with a warning instead of an error, and the
    // product stays Unknown.
    server->AddResourceEntry("soft", "A", R"({"product_sku": "A", "name": "No link", "version": "2.0"})");
    manager->AddProduct(Product("A"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                        " Could not get product information for A: invalid description data"));
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::Unknown);
}

// The good entry is applied first. The second entry then fails on its component size "12a".
// AddResourceServerInfo on its own stores top-level fields before failing on a component, yet here
// the product keeps the good entry's version, permalink, zero size, empty component list and
// download URL.
TEST_P(ResourcesQueryTest, ARejectedEntryChangesNothing)
{
    server->AddResourceEntry("soft", "A", Entry("A", "2.0", "https://h/Good.dmg"));
    server->AddResourceEntry(
        "soft", "A",
        Entry("A", "3.0", "https://h/Bad.dmg",
              R"(, "size": 77, "components": [{"name": "Core", "kind": "core", "hash": "h1", "checksum": "c1",
                                               "size": "12a", "permalink": "https://h/core.zip"}])"));
    manager->AddProduct(Product("A"));
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Warning,
                        " Could not get product information for A: invalid description data"));
    const ServerProductInfo& server = Info("A").server;
    EXPECT_EQ(server.version, "2.0");
    EXPECT_EQ(server.permalink, "https://h/Good.dmg");
    EXPECT_EQ(server.size, 0u);
    EXPECT_TRUE(server.components.empty());
    EXPECT_EQ(Info("A").installer.GetDownloadUrl(), "https://h/Good.dmg");
}

TEST_P(ResourcesQueryTest, ProductWithoutResourcesIsNotAsked)
{
    // With getResources off, the product is registered but no request is made, so its state stays
    // Unknown.
    ProductDescription local = Product("A");
    local.getResources = false;
    manager->AddProduct(local);
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(Info("A").installer.GetState(), ProductState::Unknown);
}

// Row of the translation table: the probe's answer (nullopt when the setting does not exist) and
// the request targets expected for that answer.
struct TranslationCase
{
    const char* name;
    std::optional<Brivane::Platform::SysctlAnswer> answer;
    std::vector<std::string> targets;
};

// Product A needs the ARM patch. A native answer, a missing setting or ENOENT gives one intel
// request. A translated answer, or any other error such as EPERM, switches the grouped request to
// ARM and adds a second request for A alone on the macARM platform. A fresh server for each row
// means only that row's requests are recorded.
TEST_P(ResourcesQueryTest, ArchitectureFollowsTheTranslationProbe)
{
    const std::string intel = "/api/resources/soft/A%3BB/mac/latest?architecture=intel";
    const std::vector<std::string> translated = {"/api/resources/soft/A%3BB/mac/latest?architecture=ARM",
                                                 "/api/resources/soft/A/macARM/latest?architecture=ARM"};
    for (const TranslationCase& row : {
             TranslationCase{"NoSuchSetting", std::nullopt, {intel}},
             TranslationCase{"Native", Brivane::Platform::SysctlAnswer{0, 0}, {intel}},
             TranslationCase{"Translated", Brivane::Platform::SysctlAnswer{1, 0}, translated},
             TranslationCase{"OtherError", Brivane::Platform::SysctlAnswer{0, EPERM}, translated},
             TranslationCase{"ExplicitNoEntry", Brivane::Platform::SysctlAnswer{0, ENOENT}, {intel}},
         })
    {
        SCOPED_TRACE(row.name);
        Brivane::Platform::SetSysctlAnswerForTesting("sysctl.proc_translated", row.answer);
        std::unique_ptr<TestServer> fresh = StartServer(GetParam(), certificates);
        manager = MakeManager(fresh->BaseUrl());
        ProductDescription patched = Product("A");
        patched.macArmPatchNeeded = true;
        manager->ProcessProductInfo({patched, Product("B")});
        std::vector<std::string> targets;
        for (const RecordedRequest& request : fresh->Requests())
            targets.push_back(request.target);
        EXPECT_EQ(targets, row.targets);
    }
}

// Each refused SKU is dropped from its group, and C is still asked. The refused characters are
// slash, question mark, hash, a percent sign even in an already encoded form, a blank, a newline
// that would start a new header line, and an embedded NUL.
TEST_P(ResourcesQueryTest, NamesThatWouldChangeTheRequestAreRefused)
{
    const std::vector<std::string> refused = {
        "A/B", "A?x", "A#x", "A%3B", "A B", "A\nX-Injected: 1", std::string("A\0B", 3)};
    for (const std::string& sku : refused)
    {
        SCOPED_TRACE(sku);
        std::unique_ptr<TestServer> fresh = StartServer(GetParam(), certificates);
        manager = MakeManager(fresh->BaseUrl());
        manager->ProcessProductInfo({Product(sku), Product("C")});
        ASSERT_EQ(fresh->Requests().size(), 1u);
        EXPECT_EQ(fresh->Requests()[0].target, "/api/resources/soft/C/mac/latest?architecture=intel");
    }
    // The log persists across the loop, so there is one refusal per name, seven in all. The logged
    // name is percent-encoded, so the newline and blanks appear as %0A and %20.
    EXPECT_EQ(CountMessages(log, " Refused to ask the resources server about the SKU "), 7);
    EXPECT_TRUE(log.Has("update_manager", LogLevel::Error,
                        " Refused to ask the resources server about the SKU A%0AX-Injected:%201 of type soft: "
                        "\"/ ? # %\", blanks and control characters are not allowed"));

    server = StartServer(GetParam(), certificates);
    manager = MakeManager(server->BaseUrl());
    // A blank in a type refuses that whole group. The product with the bad SKU is refused too, and
    // only S is asked.
    manager->ProcessProductInfo({Product("A/B"), Product("F", "firm ware"), Product("S")});
    EXPECT_EQ(Targets(), std::vector<std::string>{"/api/resources/soft/S/mac/latest?architecture=intel"});
    EXPECT_EQ(CountMessages(log, " Refused to ask the resources server about the type firm%20ware"), 1);

    server = StartServer(GetParam(), certificates);
    // A platform containing dot-dot segments refuses every request, so the server sees nothing.
    manager = MakeManager(server->BaseUrl(), "mac/../x");
    manager->ProcessProductInfo({Product("S")});
    EXPECT_TRUE(server->Requests().empty());
    EXPECT_EQ(CountMessages(log, " Refused to ask the resources server for the platform mac/../x"), 1);
}

TEST_P(ResourcesQueryTest, JsonRequestSendsTheTargetHeadersAndCredentials)
{
    server->AddResourceEntry("soft", "A", R"({"product_sku": "A", "version": "1.0"})");
    std::string base = server->BaseUrl();
    // Adding 3 to the position of "://" places user:secret@ right after the scheme, which turns it
    // into credentials inside the URL. The raw semicolon in the path checks encoding at this
    // level.
    std::string url = base.substr(0, base.find("://") + 3) + "user:secret@" + base.substr(base.find("://") + 3) +
                      "/api/resources/soft/A;B/mac/latest?architecture=intel";
    boost::property_tree::ptree answer;
    HttpRequest request;
    // The credentials must leave the target and become a Basic Authorization header. The semicolon
    // is sent as %3B, no Range header is sent, and the extra header goes through unchanged.
    ASSERT_TRUE(GetResourcesJson(request, url, answer, {{"X-Channel-Id", "staging"}}));
    EXPECT_EQ(answer.get_child("resources").size(), 1u);
    EXPECT_EQ(answer.get_child("resources").front().second.get<std::string>("product_sku"), "A");

    std::vector<RecordedRequest> requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/api/resources/soft/A%3BB/mac/latest?architecture=intel");
    EXPECT_EQ(requests[0].Header("X-Channel-Id"), "staging");
    EXPECT_EQ(requests[0].Header("Authorization"), "Basic dXNlcjpzZWNyZXQ=");
    EXPECT_EQ(requests[0].Header("Range"), "");
    EXPECT_TRUE(log.Has("web", LogLevel::Info, "Request URI: /api/resources/soft/A%3BB/mac/latest?architecture=intel"));
    EXPECT_TRUE(log.Has("web", LogLevel::Debug, "Authenticate with user"));
    // Each log line is checked, so the password may appear in neither the URI nor the
    // authentication messages, although the user name is logged.
    for (const std::string& line : log.Lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Each unusable answer must make GetResourcesJson return false and log a message with the row's
// prefix. tooDeep nests opening brackets far beyond any sensible depth and is reported like any
// other invalid JSON. endless never finishes and meets the size limit. One request object serves
// every row.
TEST_P(ResourcesQueryTest, JsonAnswersThatAreNotUsable)
{
    struct Row
    {
        const char* name;
        Fault fault;
        const char* logged;
    };
    HttpRequest request;
    for (const Row& row :
         {Row{"notJson", Answering(200, "<html>"), "Invalid json format Response: "},
          Row{"tooDeep", Answering(200, std::string(100000, '[')), "Invalid json format Response: "},
          Row{"cutOff", Failing(Fault::Kind::CloseAfter, 10), "Failed to get resources, connection interrupted."},
          Row{"endless", Failing(Fault::Kind::Endless), "Failed to get resources, answer larger than "}})
    {
        SCOPED_TRACE(row.name);
        server->AddResourceEntry("soft", "A", R"({"product_sku": "A", "version": "1.0"})");
        server->SetFault("/api/resources/soft/A/mac/latest", row.fault);
        boost::property_tree::ptree answer;
        // Only messages logged after this index are searched, so a message from an earlier row
        // cannot satisfy a later one.
        std::size_t before = log.Messages().size();
        EXPECT_FALSE(GetResourcesJson(request, server->BaseUrl() + "/api/resources/soft/A/mac/latest", answer, {}));
        bool logged = false;
        std::vector<std::string> messages = log.Messages();
        for (std::size_t i = before; i < messages.size(); ++i)
            logged |= messages[i].rfind(row.logged, 0) == 0;
        EXPECT_TRUE(logged);
    }
}

// A server that trickles its answer meets the bound on the whole exchange, one that falls silent after its header the
// session's receive bound; each failure is logged, and the request serves again afterwards.
TEST_P(ResourcesQueryTest, JsonRequestToAServerThatTricklesOrFallsSilentEndsByItsBounds)
{
    const std::string path = "/api/resources/soft/A/mac/latest";
    const std::string url = server->BaseUrl() + path;
    // Only the bound on the whole resources exchange is shortened, to 300 ms; the other bounds
    // keep their defaults.
    RequestBounds wholeExchange;
    wholeExchange.resourcesExchange = std::chrono::milliseconds(300);
    struct Row
    {
        const char* name;
        Fault fault;
        RequestBounds bounds;
        std::string logged;
    };
    for (const Row& row : {Row{"trickling", Failing(Fault::Kind::Slow, 1, 1), wholeExchange,
                               "Failed to get resources, no whole answer from " + url +
                                   " within the bound of 300 ms on the whole exchange."},
                           Row{"silent", Failing(Fault::Kind::StallAfter, 0, 1), ShortWaits(300),
                               "Failed to get resources, connection interrupted."}})
    {
        SCOPED_TRACE(row.name);
        ScopedRequestBounds scoped(row.bounds);
        HttpRequest request;
        server->AddResourceEntry("soft", "A", R"({"product_sku": "A", "version": "1.0"})");
        server->SetFault(path, row.fault);
        boost::property_tree::ptree answer;
        bool answered = true;
        // The second lambda gives EndsPromptly a way to abort the request; the call itself must
        // return false.
        EXPECT_TRUE(
            EndsPromptly([&] { answered = GetResourcesJson(request, url, answer, {}); }, [&] { request.Abort(); }));
        EXPECT_FALSE(answered);
        EXPECT_TRUE(log.Has("web", LogLevel::Error, row.logged));
        // The same HttpRequest object must succeed right after an exchange ended by a bound, so
        // the bound leaves it usable.
        EXPECT_TRUE(GetResourcesJson(request, url, answer, {})) << "the request serves again";
    }
}

// Names each instance after its scheme through SchemeName, so test names end in the scheme.
INSTANTIATE_TEST_SUITE_P(Schemes, ResourcesQueryTest, testing::Values(Scheme::Http, Scheme::Https),
                         [](const testing::TestParamInfo<Scheme>& info) { return SchemeName(info.param); });
} // namespace
