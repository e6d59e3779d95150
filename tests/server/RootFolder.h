#pragma once

#include "tests/server/TestServer.h"

#include <string>

namespace Brivane::Testing
{
/// Fills a server from a folder:
/// - <root>/resources/<type>/<sku>.json: one resources entry each, the file's text with every "{server}"
///   replaced by the server's address (BaseUrl: fill a started server, so that it holds the port);
/// - <root>/files/<name>: served from disk as /files/<name>;
/// - <root>/files/<name>.fault: a fault for /files/<name>, as ParseFault reads it.
/// Missing "resources" or "files" folders add nothing. Throws std::invalid_argument naming the file when the root
/// is not a folder, a fault file is malformed or has no file beside it.
void LoadRootFolder(TestServer& server, const std::string& root);
} // namespace Brivane::Testing
