#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace Brivane::Testing
{
/// Sets (or, with no value, unsets) an environment variable for one scope and restores it afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name(std::move(name))
    {
        if (const char* old = std::getenv(this->name.c_str()))
            previous = old;
        Apply(value);
    }
    ~ScopedEnvironment() { Apply(previous); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Apply(const std::optional<std::string>& value)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    std::string name;
    std::optional<std::string> previous;
};
} // namespace Brivane::Testing
