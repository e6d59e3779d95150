/*
 * Holds, under one mutex, what the router reads on connection threads and what tests add:
 * resources entries by (type, SKU), files by name, and faults by request path. Files and faults
 * are replaced on a repeated name. Resources entries for the same (type, SKU) accumulate in the
 * order they were added. TakeFault both reads and uses up a fault.
 */
#include "tests/server/ServerContent.h"

namespace Brivane::Testing
{
void ServerContent::AddResourceEntry(const std::string& type, const std::string& sku, const std::string& entryJson)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Entries append, so adding twice to one (type, SKU) gives two entries in the answer.
    resources[{type, sku}].push_back(entryJson);
}

std::string ServerContent::ResourcesAnswer(const std::string& type, const std::vector<std::string>& skus) const
{
    std::string answer = "{\"resources\":[";
    const char* separator = "";
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& sku : skus)
    {
        auto entries = resources.find({type, sku});
        if (entries == resources.end())
            continue;
        for (const std::string& entry : entries->second)
        {
            // The separator is empty before the first entry and a comma after it. SKU "a" with
            // entries e1 and e2 gives {"resources":[e1,e2]}, and a SKU listed twice repeats its
            // entries.
            answer += separator + entry;
            separator = ",";
        }
    }
    return answer + "]}";
}

void ServerContent::AddFile(const std::string& name, File file)
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second file with the same name replaces the first.
    files[name] = std::move(file);
}

std::optional<ServerContent::File> ServerContent::FindFile(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(mutex);
    auto file = files.find(name);
    if (file == files.end())
        return std::nullopt;
    return file->second;
}

void ServerContent::SetFault(const std::string& path, Fault fault)
{
    std::lock_guard<std::mutex> lock(mutex);
    faults[path] = std::move(fault);
}

Fault ServerContent::TakeFault(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto fault = faults.find(path);
    // A fault with times 0 is spent and reads as no fault.
    if (fault == faults.end() || fault->second.times == 0)
        return Fault{};
    // Negative times are never decremented, so such a fault applies to every request. With times
    // 2, the first two calls return the fault (with times 1, then 0), and the third returns none.
    if (fault->second.times > 0)
        --fault->second.times;
    return fault->second;
}
} // namespace Brivane::Testing
