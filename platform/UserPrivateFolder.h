#pragma once

#include <string>

namespace Brivane::Platform
{
/// The private folder of the effective user at `base` (for downloads, "/tmp/Brivane", which every user of the
/// machine shares): `base` itself when it is this user's own or does not exist yet; when it belongs to another
/// user, `base` followed by "-" and the effective user id, beside it, and never the other user's. The chosen
/// folder is created with mode 0700 when missing (its parent must exist) and must then be private
/// (IsPrivateFolder: a real folder, not a link, owned by the effective user, not writable by others). "" with
/// `problem` set when it cannot be created or is not private. Any thread.
std::string EnsureUserPrivateFolder(const std::string& base, std::string& problem);

/// The private folder of the effective user's locks beside `base`: `base` followed by "-locks-" and the effective
/// user id, whoever owns `base`, so that it stays in one place when `base` changes hands or goes. Created with mode
/// 0700 when missing (its parent must exist) and then checked as EnsureUserPrivateFolder does; "" with `problem` set
/// when it cannot be created or is not private. Any thread.
std::string EnsureUserLockFolder(const std::string& base, std::string& problem);
} // namespace Brivane::Platform
