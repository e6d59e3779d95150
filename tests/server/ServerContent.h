#pragma once

#include "tests/server/Fault.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Brivane::Testing
{
/// What the test server serves: resources entries, files and faults. Thread-safe: tests add content while
/// connection threads read it.
class ServerContent
{
public:
    /// A file as registered: its text in memory, or the path of a file on disk read when it is served.
    struct File
    {
        std::shared_ptr<const std::string> text;
        std::string path;
        std::string contentDisposition; // "" for none
    };

    void AddResourceEntry(const std::string& type, const std::string& sku, const std::string& entryJson);

    /// {"resources":[...]} with the entries of the SKUs of `type`, in the order of `skus`; unknown SKUs add nothing.
    std::string ResourcesAnswer(const std::string& type, const std::vector<std::string>& skus) const;

    void AddFile(const std::string& name, File file);
    std::optional<File> FindFile(const std::string& name) const;

    void SetFault(const std::string& path, Fault fault);

    /// The fault that applies to this request for `path` (Kind::None when none), counting it against its times.
    Fault TakeFault(const std::string& path);

private:
    mutable std::mutex mutex;
    // Guarded by mutex.
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> resources; // (type, sku) -> entries
    std::map<std::string, File> files;
    std::map<std::string, Fault> faults;
};
} // namespace Brivane::Testing
