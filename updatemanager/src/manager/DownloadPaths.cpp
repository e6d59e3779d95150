#include "updatemanager/src/manager/DownloadPaths.h"

#include "basictools/Log.h"
#include "platform/DownloadFile.h"
#include "updatemanager/src/manager/PrintableText.h"
#include "updatemanager/src/network/HttpRequest.h"

#include <algorithm>
#include <filesystem>

namespace Brivane::UpdateManager
{
namespace
{
constexpr char kCategory[] = "update_manager";

bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), IsControlCharacter);
}
} // namespace

std::string DownloadPaths::PathOf(const std::string& url) const
{
    if (url.empty())
        return {};
    std::size_t slash = url.rfind('/');
    std::string name = slash == std::string::npos ? url : url.substr(slash + 1);
    if (!IsPlainFileName(name))
    {
        Log(kCategory, LogLevel::Error, "Refused the download file name of ", Printable(UrlForLog(url)),
            ": empty, \".\", \"..\" or holding a control character");
        return {};
    }
    std::string problem;
    if (!Platform::EnsurePrivateFolder(root, problem))
    {
        Log(kCategory, LogLevel::Error, "No download folder ", root, ": ", problem);
        return {};
    }
    return (std::filesystem::path(root) / name).string();
}
} // namespace Brivane::UpdateManager
