/*
 * Reads one entry of the resources server's JSON answer into a product's description and server
 * info, and also builds resources URLs and the system version text. AddResourceServerInfo reads
 * the fields, checks sizes with ReadUnsigned64 and IsFileSize, checks the release notes for UTF-8
 * and writes them to a file, and reads the components through ReadComponents. Every failure,
 * whether thrown by the tree or by the checks here, is caught there and turned into false with a
 * log line. Some server fields are set before later reads that can still throw, so a caller that
 * needs all-or-nothing passes copies, as the resources query does.
 */
#include "updatemanager/src/manager/ServerDescriptions.h"

#include "basictools/Exception.h"
#include "basictools/FileSystemTools.h"
#include "basictools/Log.h"
#include "basictools/Resources.h"
#include "basictools/StringTools.h"
#include "basictools/xml_tools/PlistFile.h"
#include "platform/SystemInfo.h"
#include "updatemanager/src/records/VersionNumber.h"

#include <Poco/URI.h>

#include <boost/optional.hpp>

#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "description";

const char kReleaseNotesStyle[] = "<style type=\"text/css\"> \n"
                                  "h1, h2, h3, ul, li,html,p{font-family:Arial, Helvetica, sans-serif; } \n"
                                  "li{font-size:18px;} \n"
                                  "h3{font-size:20px;}\n"
                                  "html{background-color:#f7f7f7;}\n"
                                  "p{font-size:18px;}\n"
                                  "</style>";

using boost::property_tree::ptree;

// Reads an unsigned 64-bit number as a standard input stream does, refusing a negative text (which the
// stream would wrap around).
bool ReadUnsigned64(const std::string& text, std::uint64_t& value)
{
    std::istringstream in(text);
    in >> std::ws;
    // Example: " 42 " reads 42. "-1" is refused before the stream could wrap it, "42x" fails the
    // end check, and an empty text fails the read.
    if (in.peek() == '-')
        return false;
    in >> value;
    if (in.fail())
        return false;
    in >> std::ws;
    return in.eof();
}

// Sizes are file sizes and offsets, which are signed 64-bit numbers.
bool IsFileSize(std::uint64_t size)
{
    // Example: 2^63 - 1 is accepted and 2^63 is refused.
    return size <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Converts a text as ReadUnsigned64 does, for the tree's own conversion and its error text.
struct Unsigned64Translator
{
    using internal_type = std::string;
    using external_type = std::uint64_t;

    boost::optional<std::uint64_t> get_value(const std::string& text) const
    {
        std::uint64_t value = 0;
        // Returning none makes the tree's get throw its own conversion error, which names the
        // path.
        if (!ReadUnsigned64(text, value))
            return boost::none;
        return value;
    }
};

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& text)
{
    for (std::size_t i = 0; i < text.size();)
    {
        unsigned char lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
        // 11110xxx gives 4. A continuation byte or any other lead gives 0 and fails.
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        if (length == 0 || i + length > text.size())
            return false;
        static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        // The lead keeps its low bits as the first payload bits: for length 2 the mask is 0x7F >>
        // 2 = 0x1F, five bits.
        auto codePoint = static_cast<char32_t>(length == 1 ? lead : lead & (0x7F >> length));
        for (std::size_t k = 1; k < length; ++k)
        {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Example: C0 80 decodes to 0, below the least value of 0x80 for two bytes, so this
        // overlong form is refused. ED A0 80 decodes to 0xD800, a surrogate, and is refused too.
        if (codePoint < smallest[length] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// Typographic quotation marks become plain ones.
std::string PlainQuotes(std::string text)
{
    struct Replacement
    {
        const char* from;
        const char* to;
    };
    // Each pair is replaced throughout the text in turn.
    for (Replacement replacement : {Replacement{"\xE2\x80\x9C", "\""}, Replacement{"\xE2\x80\x9D", "\""},
                                    Replacement{"\xE2\x80\x98", "'"}, Replacement{"\xE2\x80\x99", "'"}})
    {
        bool changed = false;
        text = ReplaceAll(text, replacement.from, replacement.to, changed);
    }
    return text;
}

bool IsSafeFileNamePart(const std::string& text)
{
    // Example: "a..b" is refused too, since any ".." counts, not only a whole path part.
    return text.find('/') == std::string::npos && text.find("..") == std::string::npos;
}

// Writes the release notes under the resources folder's "temp" folder; the file's URL, or "" when nothing
// was written.
std::string WriteReleaseNotes(const ProductKey& key, const std::string& notes)
{
    std::string folder = ::Brivane::Resources::GetInstance()->GetResourcesFolder() + "temp";
    if (!IsSafeFileNamePart(key.type) || !IsSafeFileNamePart(key.key))
    {
        Log(kCategory, LogLevel::Error, "AddResourceServerInfo", "Release notes refused for the product ", key.type,
            "/", key.key, ": not a file name");
        return {};
    }
    try
    {
        // Nothing is written when the folder's parent is missing; only the last folder is ever
        // created.
        if (!std::filesystem::exists(GetParentFolder(folder)))
            return {};
        if (!std::filesystem::exists(folder))
            std::filesystem::create_directory(folder);
        // Example: type "app" and key "X1" give temp/app_X1.html, which each write replaces.
        std::string path = folder + "/" + key.type + "_" + key.key + ".html";
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        if (!file)
            return {};
        file << kReleaseNotesStyle << "\n\n" << PlainQuotes(notes);
        std::string url;
        Poco::URI::encode("file://" + std::filesystem::absolute(path).string(), "", url);
        return url;
    }
    catch (const std::filesystem::filesystem_error& error)
    {
        Log(kCategory, LogLevel::Error, "AddResourceServerInfo", ExceptionText(error), "\n", "[LOG] ## ", "dest_dir",
            " = ", folder);
        return {};
    }
}

bool Is64BitOnly(const ProductDescription& description, const std::string& version)
{
    std::string first64BitOnly = description.properties.get("first_64bit_only", "");
    bool only64Bit = description.properties.get_optional<bool>("64bit_only").value_or(false);
    // Either the 64bit_only flag, or a first_64bit_only version that the server's version reaches,
    // makes the product 64-bit only. A missing or unreadable flag counts as false.
    return only64Bit || (!first64BitOnly.empty() && VersionToNumber(version) >= VersionToNumber(first64BitOnly));
}

// A value that must be a text: an object or an array in its place is refused, not read as an empty text.
std::string TextOf(const ptree& tree, const std::string& key, const std::string& what)
{
    // get_child throws when the key is missing. A node with children is an object or an array and
    // is refused, while an empty text passes.
    const ptree& value = tree.get_child(key);
    if (!value.empty())
        throw std::invalid_argument(what + " is not a text");
    return value.data();
}

ProductComponent ReadComponent(const ptree& element)
{
    ProductComponent component;
    // Name, checksum, kind and hash are required: a missing one throws and rejects the whole
    // answer entry. The version is optional.
    component.name = element.get<std::string>("name");
    component.checksum = element.get<std::string>("checksum");
    component.kind = element.get<std::string>("kind");
    component.hash = element.get<std::string>("hash");
    component.version = element.get("version", "");
    // The size must be present and a non-negative number that fits in 64 bits.
    component.size = element.get<std::uint64_t>("size", Unsigned64Translator());
    if (!IsFileSize(component.size))
        throw std::invalid_argument("the size " + std::to_string(component.size) + " of the component " +
                                    component.name + " is larger than a file can be");
    component.permalink = TextOf(element, "permalink", "permalink of the component " + component.name);
    return component;
}

bool IsKept(const ProductComponent& component)
{
    // A component that lacks a permalink, checksum, hash or kind, or is of kind "bdp", is dropped
    // without an error.
    return !component.permalink.empty() && !component.checksum.empty() && !component.hash.empty() &&
           !component.kind.empty() && component.kind != "bdp";
}

void ReadComponents(ServerProductInfo& server, const ptree& answerEntry)
{
    // The list is cleared first, so an answer without components leaves the product with none.
    server.components.clear();
    auto list = answerEntry.get_child_optional("components");
    if (!list)
        return;
    for (const auto& [name, element] : *list)
    {
        ProductComponent component = ReadComponent(element);
        // Only kept components have their kind checked; a bad kind throws and fails the whole
        // entry.
        if (!IsKept(component))
            continue;
        // The kind names the component's ".info" file: it must stay a plain file name.
        if (!IsSafeFileNamePart(component.kind))
            throw std::invalid_argument("component kind \"" + component.kind + "\" is not a file name");
        server.components.push_back(std::move(component));
    }
}
} // namespace

std::string MakeResourcesUrl(const std::string& serverUrl, const std::string& type,
                             const std::vector<std::string>& skus, const std::string& platform,
                             const std::string& selector)
{
    // No escaping happens here, so callers must pass plain segments. An empty platform drops its
    // segment: "S", "app", {"A"}, "" and "latest" give S/api/resources/app/A/latest.
    std::string url = serverUrl + "/api/resources/" + type + "/" + stlutils::join(skus.begin(), skus.end(), ";");
    if (!platform.empty())
        url += "/" + platform;
    return url + "/" + selector;
}

bool AddResourceServerInfo(ProductInfo& entry, const ptree& answerEntry)
{
    return AddResourceServerInfo(entry.description, entry.server, answerEntry);
}

bool AddResourceServerInfo(ProductDescription& description, ServerProductInfo& server, const ptree& answerEntry)
{
    try
    {
        // product_sku is required. If neither it nor product_id equals the description's key, the
        // entry belongs to another product and false is returned without a log line.
        std::string sku = answerEntry.get<std::string>("product_sku");
        std::string id = answerEntry.get("product_id", "");
        if (sku != description.key.key && id != description.key.key)
            return false;
        // A name already set wins over the server's, and the server's name is required only when
        // none is set.
        std::string name = description.name.empty() ? answerEntry.get<std::string>("name") : description.name;
        std::string permalink = TextOf(answerEntry, "permalink", "permalink");
        std::string version = answerEntry.get<std::string>("version");
        std::string productPage = answerEntry.get("links.product_page.href", "");
        std::string faq = answerEntry.get("links.faq_page.href", "");
        std::string buy = answerEntry.get("links.buy.href", "");
        std::string resources = answerEntry.get("links.product_resources.href", "");
        // Without a product page link, resources_site_link becomes required.
        if (productPage.empty())
            productPage = answerEntry.get<std::string>("resources_site_link");

        std::string notes = answerEntry.get("release_notes_html", "");
        if (!IsValidUtf8(notes))
            throw std::invalid_argument("release_notes_html is not valid UTF-8");
        // Empty notes write no file and give an empty URL; a failed write also leaves the URL
        // empty without rejecting the entry.
        std::string releaseNotesUrl = notes.empty() ? "" : WriteReleaseNotes(description.key, notes);

        server.platformMinVersion = answerEntry.get("platform_min_version", "");
        server.platformMaxVersion = answerEntry.get("platform_max_version", "");
        server.platformDisplayVersion = answerEntry.get("platform_display_version", "");
        server.is64BitOnly = Is64BitOnly(description, version);
        // Example: display version "10.13" on a 64-bit only product becomes "10.13 64 bit"; a
        // display text that already contains "64" stays as it is.
        if (server.is64BitOnly && server.platformDisplayVersion.find("64") == std::string::npos)
            server.platformDisplayVersion += " 64 bit";
        std::string size = answerEntry.get("size", "");
        // A missing or unreadable size counts as 0, meaning unknown; only a size too large for a
        // file is logged.
        if (!ReadUnsigned64(size, server.size))
            server.size = 0;
        if (!IsFileSize(server.size))
        {
            Log(kCategory, LogLevel::Error, "AddResourceServerInfo", "The size ", size,
                " is larger than a file can be: the size is taken as unknown");
            server.size = 0;
        }
        server.checksum = answerEntry.get("checksum", "");

        description.name = name;
        server.permalink = permalink;
        server.version = version;
        server.productPageLink = productPage;
        server.buyLink = buy;
        server.releaseNotesUrl = releaseNotesUrl;
        server.resourcesLink = resources;
        server.faqLink = faq;

        // Example: "12.4.1" gives 12. A version with no dot is read whole, and one that does not
        // start with a number throws and rejects the entry.
        server.majorVersion = std::stoi(version.substr(0, version.find('.')));
        server.productSku = sku;
        // A missing params member gives an empty tree.
        server.params = answerEntry.get_child("params", ptree());
        // Components are read last; if they fail, false is still returned, though the fields above
        // are already set.
        ReadComponents(server, answerEntry);
        return true;
    }
    catch (const std::exception& error)
    {
        Log(kCategory, LogLevel::Error, "AddResourceServerInfo", "Parse error: ", ExceptionText(error));
        return false;
    }
}

std::string GetSystemVersion()
{
    Platform::OperatingSystemVersion reported;
    // The reported system version comes first; the version plist is read only when that query
    // fails.
    if (Platform::QueryOperatingSystemVersion(reported))
        return std::to_string(reported.major) + "." + std::to_string(reported.minor) + "." +
               std::to_string(reported.patch);
    PlistFile plist(Platform::SystemVersionPlistPath());
    // A plist without a dictionary gives an empty text, while a missing or non-string
    // ProductVersion throws.
    if (!plist.HasDictionary())
        return {};
    const std::string key = "ProductVersion";
    rapidxml::xml_node<char>* value = plist.FindValueNode(key);
    if (!value)
        throw std::out_of_range(key + " not found");
    if (std::string(value->name(), value->name_size()) != "string")
        throw std::invalid_argument(key + " is not a string");
    return std::string(value->value(), value->value_size());
}
} // namespace Brivane::UpdateManager
