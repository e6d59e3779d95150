#pragma once

#include "tests/support/TempDir.h"

#include <string>

namespace Brivane::Testing
{
/// An XML property list whose top-level dictionary holds `dictBody`.
inline std::string InfoPlist(const std::string& dictBody)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + dictBody +
           "\n</dict>\n</plist>\n";
}

inline std::string PlistString(const std::string& key, const std::string& value)
{
    return "<key>" + key + "</key><string>" + value + "</string>";
}

/// Writes `<bundle>/Contents/Info.plist` with `plist` as its content; returns the bundle's path.
inline std::string WriteBundle(const TempDir& dir, const std::string& bundle, const std::string& plist)
{
    dir.Write(bundle + "/Contents/Info.plist", plist);
    return dir.File(bundle);
}

/// Writes a bundle whose Info.plist gives "CFBundleVersion".
inline std::string WriteBundleVersion(const TempDir& dir, const std::string& bundle, const std::string& version)
{
    return WriteBundle(dir, bundle, InfoPlist(PlistString("CFBundleVersion", version)));
}
} // namespace Brivane::Testing
