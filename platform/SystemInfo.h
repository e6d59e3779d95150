#pragma once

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

/// Test settings of this layer.
void SetOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version);
void SetSystemVersionPlistPathForTesting(const std::string& path);
} // namespace Brivane::Platform
