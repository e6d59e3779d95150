// brivane_demo_server_root FOLDER: writes the demo resources server's folder for brivane_test_server (see
// RootFolder.h): the demo release archive, served at 1 MiB a second so that its download can be watched, the
// resources entry of the demo product, and in FOLDER/tls a test authority with a server certificate it signed
// (ca.pem, server.pem, server.key). Exit status 0, or 1 with the reason on standard error.

#include "tests/demo/DemoRelease.h"
#include "tests/server/TestCertificates.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace
{
namespace fs = std::filesystem;
using namespace Brivane::Testing;

constexpr std::size_t kDataSize = 4 << 20;
constexpr char kSlowFault[] = R"({"kind":"Slow","bytes":1048576})";

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}
} // namespace

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: brivane_demo_server_root FOLDER\n";
        return 2;
    }
    try
    {
        const fs::path root = argv[1];
        const fs::path archive = root / "files" / DemoRelease::ArchiveName;
        fs::create_directories(archive.parent_path());
        DemoRelease::WriteArchive(archive.string(), kDataSize);
        WriteText(archive.string() + ".fault", kSlowFault);
        WriteText(root / "resources" / "soft" / (DemoRelease::Sku + ".json"),
                  DemoRelease::ResourcesEntry(DemoRelease::Sku, DemoRelease::Version,
                                              "{server}/files/" + DemoRelease::ArchiveName, archive.string()));
        TestCertificates::Generate((root / "tls").string());
    }
    catch (const std::exception& error)
    {
        std::cerr << "brivane_demo_server_root: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
