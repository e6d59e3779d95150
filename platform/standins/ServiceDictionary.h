#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Brivane::Platform
{
/// The message of a local service: a dictionary of string and data entries, in the order they were first
/// set. A string entry holds text up to its first NUL; a data entry holds any bytes with their exact length.
/// Keys hold no NUL. A plain value: copy it freely; one thread at a time per object.
class ServiceDictionary
{
public:
    enum class EntryType : std::uint8_t
    {
        String = 1,
        Data = 2,
    };

    struct Entry
    {
        std::string key;
        EntryType type;
        std::string value;
    };

    /// Sets the string entry `key` to `value` up to its first NUL (replacing any entry of that key).
    void SetString(const std::string& key, const char* value);

    /// Sets the data entry `key` to the `length` bytes at `bytes` (replacing any entry of that key).
    void SetData(const std::string& key, const void* bytes, std::size_t length);

    /// The value of the entry `key` when it has that type; null otherwise. Valid until the next change.
    const std::string* GetString(const std::string& key) const;
    const std::string* GetData(const std::string& key) const;

    const std::vector<Entry>& Entries() const { return entries; }

private:
    void Set(const std::string& key, EntryType type, std::string value);
    const std::string* Get(const std::string& key, EntryType type) const;

    std::vector<Entry> entries;
};
} // namespace Brivane::Platform
