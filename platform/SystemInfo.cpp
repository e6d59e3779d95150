#include "platform/SystemInfo.h"

#include <cerrno>
#include <cstring>
#include <map>

namespace Brivane::Platform
{
namespace
{
const std::string kSystemVersionPlist = "/System/Library/CoreServices/SystemVersion.plist";

std::optional<OperatingSystemVersion>& ReportedVersion()
{
    static std::optional<OperatingSystemVersion> version;
    return version;
}

std::map<std::string, SysctlAnswer>& SysctlAnswers()
{
    static std::map<std::string, SysctlAnswer> answers;
    return answers;
}

std::string& PlistPath()
{
    static std::string path = kSystemVersionPlist;
    return path;
}
} // namespace

bool QueryOperatingSystemVersion(OperatingSystemVersion& version)
{
    if (!ReportedVersion())
        return false;
    version = *ReportedVersion();
    return true;
}

std::string SystemVersionPlistPath()
{
    return PlistPath();
}

int SysctlByName(const char* name, void* value, std::size_t* size)
{
    // A null name is looked up as the empty string.
    auto answer = SysctlAnswers().find(name ? name : "");
    if (answer == SysctlAnswers().end())
    {
        errno = ENOENT;
        return -1;
    }
    if (answer->second.error != 0)
    {
        errno = answer->second.error;
        return -1;
    }
    // Every answer is one int: the room must hold sizeof(int), and *size becomes sizeof(int) even
    // when more room was given.
    if (!value || !size || *size < sizeof(int))
    {
        errno = ENOMEM;
        return -1;
    }
    std::memcpy(value, &answer->second.value, sizeof(int));
    *size = sizeof(int);
    return 0;
}

void SetOperatingSystemVersionForTesting(std::optional<OperatingSystemVersion> version)
{
    ReportedVersion() = version;
}

void SetSystemVersionPlistPathForTesting(const std::string& path)
{
    // An empty path restores the system's own location.
    PlistPath() = path.empty() ? kSystemVersionPlist : path;
}

void SetSysctlAnswerForTesting(const std::string& name, std::optional<SysctlAnswer> answer)
{
    if (answer)
        SysctlAnswers()[name] = *answer;
    else
        SysctlAnswers().erase(name);
}
} // namespace Brivane::Platform
