/*
 * Stores entries in a vector searched linearly by key, which keeps them in the order first set;
 * every setter and getter goes through Set and Get, which pair each value with its type.
 */
#include "platform/standins/ServiceDictionary.h"

#include <algorithm>

namespace Brivane::Platform
{
void ServiceDictionary::SetString(const std::string& key, const char* value)
{
    Set(key, EntryType::String, value);
}

void ServiceDictionary::SetData(const std::string& key, const void* bytes, std::size_t length)
{
    // The length-taking constructor keeps every byte, NULs included.
    Set(key, EntryType::Data, std::string(static_cast<const char*>(bytes), length));
}

const std::string* ServiceDictionary::GetString(const std::string& key) const
{
    return Get(key, EntryType::String);
}

const std::string* ServiceDictionary::GetData(const std::string& key) const
{
    return Get(key, EntryType::Data);
}

void ServiceDictionary::Set(const std::string& key, EntryType type, std::string value)
{
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    if (entry == entries.end())
        entries.push_back({key, type, std::move(value)});
    else
        *entry = {key, type, std::move(value)};
}

const std::string* ServiceDictionary::Get(const std::string& key, EntryType type) const
{
    auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    // A key holding the other type yields null, just as a missing key does.
    return entry != entries.end() && entry->type == type ? &entry->value : nullptr;
}
} // namespace Brivane::Platform
