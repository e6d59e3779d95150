/*
 * Loads a server's content from a folder tree. Resource JSON files go in with the server address
 * filled in. Plain files are registered to be read from disk when served. Each .fault file is
 * parsed into a fault for the same-named file beside it. Errors surface as std::invalid_argument
 * naming the path.
 */
#include "tests/server/RootFolder.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Brivane::Testing
{
namespace
{
namespace fs = std::filesystem;

const std::string faultExtension = ".fault";

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // If the file cannot be opened or read, the stream's failure state is set and the error names
    // the path.
    if (!in)
        throw std::invalid_argument(path.string() + ": cannot be read");
    return text.str();
}

const std::string serverPlaceholder = "{server}";

std::string WithServerAddress(std::string text, const std::string& address)
{
    for (std::size_t at = text.find(serverPlaceholder); at != std::string::npos;
         at = text.find(serverPlaceholder, at + address.size()))
        text.replace(at, serverPlaceholder.size(), address);
    return text;
}

void LoadResources(TestServer& server, const fs::path& folder)
{
    if (!fs::is_directory(folder))
        return;
    for (const fs::directory_entry& type : fs::directory_iterator(folder))
    {
        // Only subfolders count, each one named for a resource type; loose files at this level are
        // skipped.
        if (!type.is_directory())
            continue;
        for (const fs::directory_entry& entry : fs::directory_iterator(type.path()))
        {
            if (entry.is_regular_file() && entry.path().extension() == ".json")
                server.AddResourceEntry(type.path().filename().string(), entry.path().stem().string(),
                                        WithServerAddress(ReadText(entry.path()), server.BaseUrl()));
        }
    }
}

void LoadFiles(TestServer& server, const fs::path& folder)
{
    if (!fs::is_directory(folder))
        return;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    {
        if (!entry.is_regular_file())
            continue;
        const fs::path& path = entry.path();
        if (path.extension() != faultExtension)
        {
            // Only the path is stored, so the file is read and sized at each request.
            server.AddFileFromDisk(path.filename().string(), path.string());
            continue;
        }
        const std::string name = path.stem().string();
        // The check looks at the disk, not at what has been loaded, so the result does not depend
        // on which file the iterator lists first.
        if (!fs::is_regular_file(folder / name))
            throw std::invalid_argument(path.string() + ": there is no file " + name + " beside it");
        const std::string text = ReadText(path);
        try
        {
            // The fault key is the decoded request path that Route passes to TakeFault.
            server.SetFault("/files/" + name, ParseFault(text));
        }
        catch (const std::invalid_argument& error)
        {
            // The rethrow adds the fault file's path to ParseFault's message.
            throw std::invalid_argument(path.string() + ": " + error.what());
        }
    }
}
} // namespace

void LoadRootFolder(TestServer& server, const std::string& root)
{
    if (!fs::is_directory(root))
        throw std::invalid_argument(root + ": not a folder");
    LoadResources(server, fs::path(root) / "resources");
    LoadFiles(server, fs::path(root) / "files");
}
} // namespace Brivane::Testing
