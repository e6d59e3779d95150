/*
 * Turns a JSON scanner definition into product descriptions and one VersionFinderSet per product
 * key, then rescans them on request. ParseDefinitionFile clears the state once the file exists and
 * parses it. ReadDefinition then takes the version, the "self" key and the macros before reading
 * each "scanner" entry through ReadProductEntry, and SortProducts orders the products by key.
 * ScanProduct binary-searches that sorted vector; both scan calls go through Rescan, which resets
 * the stored version and asks the product's set.
 */
#include "updatemanager/src/scanner/Scanner.h"

#include "basictools/Exception.h"
#include "basictools/JsonFile.h"
#include "basictools/Log.h"
#include "basictools/StringTools.h"
#include "basictools/Timing.h"
#include "updatemanager/src/scanner/DefinitionSettings.h"
#include "updatemanager/src/scanner/FileVersionFinder.h"
#include "updatemanager/src/scanner/JsonVersionFinder.h"
#include "updatemanager/src/scanner/PathPlaceholders.h"
#include "updatemanager/src/scanner/RegKeyVersionFinder.h"
#include "updatemanager/src/scanner/ScannerLogCategory.h"

#include <boost/filesystem.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <algorithm>
#include <codecvt>
#include <locale>
#include <vector>

namespace Brivane::UpdateManager
{
namespace
{
using boost::property_tree::ptree;

// Throws std::range_error for a text that is not UTF-8.
std::wstring WideFromUtf8(const std::string& text)
{
    // The range_error is not stopped by the per-entry catch in ReadDefinition, so it ends the
    // whole reading in ParseDefinitionFile.
    return std::wstring_convert<std::codecvt_utf8<wchar_t>>().from_bytes(text);
}

// The texts are the key path, the value name and an optional third text.
void AddRegKeyRule(VersionFinderSet& set, const std::string& kind, const ptree& texts)
{
    // A wrong count drops only this rule with a warning; the entry's other rules still load.
    if (texts.size() < 2 || texts.size() > 3)
    {
        Brivane::Log(kScannerLogCategory, LogLevel::Warning,
                     "Missing a string in RegkeyVersionFinder definition in json '", kind, "'");
        return;
    }
    std::vector<std::wstring> wide;
    for (const auto& text : texts)
        wide.push_back(WideFromUtf8(text.second.data()));
    // A missing third text becomes empty: ["Software/Prod", "Version"] gives "Software/Prod",
    // "Version" and "".
    wide.resize(3);
    set.Add(std::make_unique<RegKeyVersionFinder>(wide[0], wide[1], wide[2]));
}

std::string TextOf(const ptree& tree, const std::string& name)
{
    // Uses the first member of that name; an absent member gives the empty text rather than an
    // exception.
    const ptree* member = FindMember(tree, name);
    return member ? member->data() : std::string();
}
} // namespace

Scanner::Scanner(const std::string& definitionPath, const std::string& variant) : variant(variant)
{
    if (!definitionPath.empty())
        loaded = ParseDefinitionFile(definitionPath);
}

bool Scanner::Load(const std::string& definitionPath)
{
    // Reset first, so a skipped or failed reading never keeps an earlier true, even when a missing
    // file keeps the earlier products.
    loaded = false;
    if (definitionPath.empty())
        return false;
    loaded = ParseDefinitionFile(definitionPath);
    return loaded;
}

bool Scanner::HasProduct(const ProductKey& key) const
{
    return finders.count(key) != 0;
}

ProductDescription Scanner::ScanProduct(const ProductKey& key)
{
    Brivane::Log(kScannerLogCategory, LogLevel::Info, "Searching for (", key.key, ", ", key.type, ")");
    // lower_bound needs `products` sorted by key; with duplicate keys it lands on the first, which
    // stable sorting keeps as the earliest in the file.
    auto stored = std::lower_bound(products.begin(), products.end(), key,
                                   [](const ProductDescription& product, const ProductKey& wanted)
                                   { return product.key < wanted; });
    // An unlisted key gets a fresh description that is not added to `products`.
    if (stored == products.end() || stored->key != key)
        return ProductDescription(key, "", NotInstalledVersion, "");
    // Rescan writes into the stored description, so the copy returned below carries the new
    // version.
    if (Rescan(*stored))
        Brivane::Log(kScannerLogCategory, LogLevel::Info, "Searching for ", key.key, ", Found ", stored->name, "/",
                     stored->installedVersion);
    return *stored;
}

const std::vector<ProductDescription>& Scanner::ScanAll()
{
    Brivane::CTiming timing("Complete Scan", LogLevel::Info, true, "timing");
    Brivane::Log(kScannerLogCategory, LogLevel::Info, "Complete Scan");
    for (ProductDescription& product : products)
        Rescan(product);
    return products;
}

// Returns whether the product has a finder set.
bool Scanner::Rescan(ProductDescription& description) const
{
    // Reset first, so a product without a set ends as "not_installed" rather than keeping the last
    // scan's version.
    description.installedVersion = NotInstalledVersion;
    auto set = finders.find(description.key);
    if (set != finders.end())
    {
        bool found = false;
        // The set writes the version itself: a real one, "unknown" when a place exists but gives
        // none, or "not_installed"; its answer and `found` are not used here.
        set->second.FindVersion(description.installedVersion, found);
    }
    description.FindUninstaller();
    // ReadProductEntry creates a set for every stored product, even one without rules, so this is
    // true for any stored product.
    return set != finders.end();
}

bool Scanner::ParseDefinitionFile(const std::string& path)
{
    try
    {
        // A missing file returns before Clear, so an earlier reading's products remain; a
        // file-system error does the same without a log.
        if (!boost::filesystem::exists(boost::filesystem::status(path)))
        {
            Brivane::Log(kScannerLogCategory, LogLevel::Warning, "Could not find scanner definition file: ", path);
            return false;
        }
    }
    catch (const boost::filesystem::filesystem_error&)
    {
        return false;
    }
    Clear();
    ptree root;
    try
    {
        // The line below names the file, so the reader's messages name none.
        std::string text;
        std::string problem;
        // A read failure is thrown as json_parser_error, so the single catch below logs it with
        // the path, like a syntax error.
        if (!ReadJsonFileText(path, text, problem))
            throw boost::property_tree::json_parser_error(problem, "", 0);
        ReadJsonText(text, root, "");
    }
    catch (const boost::property_tree::json_parser_error& error)
    {
        Brivane::Log(kScannerLogCategory, LogLevel::Error, " Caught exception while parsing json file ", path, ": ",
                     ExceptionText(error));
        return false;
    }
    bool complete = true;
    try
    {
        // ReadDefinition handles ptree_error itself; what reaches the catch below ends the reading
        // with the products read so far kept.
        ReadDefinition(root);
    }
    catch (const std::exception& error)
    {
        // An unknown macro or a text that cannot be converted ends the reading, never the program.
        Brivane::Log(kScannerLogCategory, LogLevel::Error, "Stopped reading scanner definition file ", path, ": ",
                     ExceptionText(error));
        complete = false;
    }
    // Sorting runs after a stopped reading too, so the products kept can still be found by
    // ScanProduct.
    SortProducts();
    return complete;
}

void Scanner::Clear()
{
    products.clear();
    finders.clear();
    selfKey = ProductKey();
    definitionVersion.clear();
    macros.clear();
}

void Scanner::ReadDefinition(const ptree& root)
{
    const ptree* entries = nullptr;
    try
    {
        definitionVersion = TextOf(root, "version");
        // "self" has no macro, so it is read against an empty fallback; a bad key there lands in
        // the catch below before any product is read.
        if (const ptree* self = FindMember(root, "self"))
            selfKey = ReadProductKey(*self, ptree());
        if (const ptree* macroList = FindMember(root, "macros"))
        {
            // A later macro of the same name replaces an earlier one; each is stored as a copy of
            // its settings.
            for (const auto& [name, settings] : *macroList)
                macros[name] = settings;
        }
        // A missing "scanner" member throws here and ends the reading with no products.
        entries = &root.get_child("scanner");
    }
    catch (const boost::property_tree::ptree_error& error)
    {
        Brivane::Log(kScannerLogCategory, LogLevel::Error,
                     "'scanner' node not found in scanner definition file: ", ExceptionText(error));
        return;
    }
    for (const auto& element : *entries)
    {
        try
        {
            // A ptree_error in one entry skips only that entry; any other exception leaves this
            // loop.
            ReadProductEntry(element.second);
        }
        catch (const boost::property_tree::ptree_error& error)
        {
            Brivane::Log(kScannerLogCategory, LogLevel::Warning, "Bad scanner definition for product '",
                         TextOf(element.second, "name"), "': ", ExceptionText(error));
        }
    }
}

void Scanner::ReadProductEntry(const ptree& entry)
{
    // An entry without "macro" inherits from this empty tree, so each lookup below always has a
    // fallback to consult.
    const ptree noMacro;
    const ptree* fallback = &noMacro;
    std::string macroName = TextOf(entry, "macro");
    if (!macroName.empty())
    {
        auto macro = macros.find(macroName);
        if (macro == macros.end())
        {
            std::string message = "Scanner definition file: Unknown macro " + macroName;
            Brivane::Log(kScannerLogCategory, LogLevel::Error, message);
            // Not a ptree_error, so ReadDefinition's per-entry catch lets it through.
            throw Brivane::CException(message, __FILE__, __LINE__);
        }
        fallback = &macro->second;
    }
    // A bad key throws ptree_error here, before anything is stored.
    ProductDescription description(ReadProductKey(entry, *fallback), "", "", "");
    const ptree* name = FindMember(entry, "name");
    // Without a "name" in the entry, the macro's is required: get_child throws when neither has
    // one, and the entry is skipped.
    description.name = name ? name->data() : fallback->get_child("name").data();
    description.getResources = GetInheritedBool("get_resources", entry, *fallback, true);
    description.installedVersion = NotInstalledVersion;
    description.macArmPatchNeeded = GetInheritedBool("macARM_patch_needed", entry, *fallback, false);
    description.properties = GetMergedProperties(entry, *fallback);
    // Name, key and properties are set above because the placeholders in these texts read them;
    // the uninstaller text is split at each ";".
    description.uninstallerPaths =
        SplitString(GetInheritedString(variant, description, "uninstaller", entry, *fallback), ";");
    description.uninstallerMinVersion =
        GetInheritedString(variant, description, "uninstaller_min_version", entry, *fallback);
    description.prefsPath = GetInheritedString(variant, description, "prefs_path", entry, *fallback);
    description.FindUninstaller();
    // The description is stored before its rules are read, so a failure while adding rules keeps
    // it.
    products.push_back(description);

    // operator[] creates the set for a new key; a second entry with the same key adds its rules to
    // the first entry's set.
    VersionFinderSet& set = finders[description.key];
    if (!variant.empty())
        AddRules(set, FindInheritedMember("rules_" + variant, entry, *fallback), description);
    AddRules(set, FindInheritedMember("rules", entry, *fallback), description);
    Brivane::Log(kScannerLogCategory, LogLevel::Info, set.Size(), " scan rules to find (", description.key.key, ",",
                 description.key.type, ")");
}

void Scanner::AddRules(VersionFinderSet& set, const ptree* rules, const ProductDescription& description)
{
    if (!rules)
        return;
    for (const auto& element : *rules)
        AddRule(set, element.second, description);
}

void Scanner::AddRule(VersionFinderSet& set, const ptree& element, const ProductDescription& description)
{
    // A rule without members, such as a bare string, adds nothing.
    if (element.empty())
        return;
    // Only the first member counts: {"file": "x", "json": "y"} makes just a file finder.
    const auto& [kind, argument] = element.front();
    if (kind == "file")
        set.Add(std::make_unique<FileVersionFinder>(ExpandPathPlaceholders(argument.data(), description)));
    else if (kind == "json")
        set.Add(std::make_unique<JsonVersionFinder>(ExpandPathPlaceholders(argument.data(), description)));
    else if (kind == "regkey")
        AddRegKeyRule(set, kind, argument);
    else
        Brivane::Log(kScannerLogCategory, LogLevel::Warning, "Could not add Unknown Rule '", kind, "'");
}

void Scanner::SortProducts()
{
    // stable_sort keeps entries of equal key in file order, which decides which duplicate
    // ScanProduct returns.
    std::stable_sort(products.begin(), products.end(),
                     [](const ProductDescription& left, const ProductDescription& right)
                     { return left.key < right.key; });
    // Only the first pair of duplicates is logged, and both stay in `products`.
    auto duplicate = std::adjacent_find(products.begin(), products.end(),
                                        [](const ProductDescription& left, const ProductDescription& right)
                                        { return left.key == right.key; });
    if (duplicate != products.end())
        Brivane::Log(kScannerLogCategory, LogLevel::Error, "Duplicate product in scanner file! ",
                     "sku: ", duplicate->key.key, " type: ", duplicate->key.type);
}
} // namespace Brivane::UpdateManager
