#pragma once

#include <string>

namespace Brivane::Platform
{
/// Replaces the file at `path` with `content` in one step: the content goes to a fresh file of a unique name
/// in the same folder, created exclusively (mode 0600, no link followed), which is then renamed over
/// `path` (a link at `path` is replaced, not followed). The unique name is never longer than the file's own
/// name (when that has at least seven bytes). False with `error` set when any step fails; a
/// failed write leaves the old file as it was.
bool ReplaceFileContent(const std::string& path, const std::string& content, std::string& error);
} // namespace Brivane::Platform
