#pragma once

#include <string>

namespace Brivane::UpdateManager
{
/// Where the update manager's downloads go: one folder, the download root, made private to this user when it
/// is first needed, with each file named after the last segment of its link.
///
/// Used on the manager's thread only.
class DownloadPaths
{
public:
    void SetRoot(const std::string& folder) { root = folder; }
    const std::string& GetRoot() const { return root; }

    /// The download root joined with the URL's last segment (the text after its last "/"; a query stays in the
    /// name). "" with a log line when the name is empty, "." or "..", holds a control character, or when the
    /// download root cannot be made private to this user; "" for an empty URL.
    std::string PathOf(const std::string& url) const;

private:
    std::string root;
};
} // namespace Brivane::UpdateManager
