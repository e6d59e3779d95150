#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace Brivane::Platform
{
struct OperatingSystemVersion
{
    int major = 0;
    int minor = 0;
    int patch = 0;
};

/// The version the operating system reports about itself through its process-information service;
/// false where there is no such service (on this system, unless a test set an answer).
bool QueryOperatingSystemVersion(OperatingSystemVersion& version);

/// Where the system keeps its version property list.
std::string SystemVersionPlistPath();

/// Reads the integer system setting `name` into `value` (`size` in: the room, out: the bytes written), as the
/// system's query of settings by name does (reading only): 0 on success, else -1 with errno set. This system has no
/// such settings, so every name answers ENOENT unless a test gave an answer for it.
int SysctlByName(const char* name, void* value, std::size_t* size);

/// What SysctlByName answers for one name in a test: `error` 0 gives `value`, any other fails with that errno.
struct SysctlAnswer
{
    int value = 0;
    int error = 0;
};

/// Test settings of this layer; set them before the code under test runs.
void SetOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
void SetSystemVersionPlistPathForTesting(const std::string& path);
/// No answer gives the name back to ENOENT.
void SetSysctlAnswerForTesting(const std::string& name, std::optional<SysctlAnswer> answer);
} // namespace Brivane::Platform
