// Measures UpdateManager::LaunchDownload of a product installed component by component, against the number of its
// components: the time from the call to its return, on the caller's thread (the message thread in the updater).
// The product is registered from the test server on loopback (plain HTTP) with N components; the launch reads
// the components' ".info" files (none are there), gives each a download path and starts the download list. The
// downloads themselves, which the test server answers with 404, run on the downloader's thread and are not timed.
//
//   launch_download_benchmark [--counts 1000,4000,16000,64000] [--repeat N]
//
// Each figure is the median of N launches (3 by default), each with a manager and a registration of its own. The
// time per component stays flat when the launch is linear in the number of components.

#include "basictools/Exception.h"
#include "bench/BenchTools.h"
#include "tests/server/TestServer.h"
#include "tests/support/TempDir.h"
#include "updatemanager/src/manager/UpdateManager.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::Bench;
using Brivane::Testing::TempDir;
using Brivane::Testing::TestServer;
namespace Manager = Brivane::UpdateManager;

const Manager::ProductKey kKey("BENCH", "soft");

// A resources answer entry for the product with `count` components; the first one's hash "force" makes the install
// go component by component.
std::string EntryWithComponents(const TestServer& server, std::size_t count)
{
    std::ostringstream entry;
    entry << R"({"product_sku": "BENCH", "name": "Bench", "version": "2.0", "permalink": ")"
          << server.FileUrl("Setup.dmg") << R"(", "resources_site_link": "https://h/page", "components": [)";
    for (std::size_t index = 0; index < count; ++index)
    {
        entry << (index == 0 ? "" : ",") << R"({"name":"C)" << index << R"(","kind":"k)" << index << R"(","hash":")"
              << (index == 0 ? "force" : "h" + std::to_string(index))
              << R"(","checksum":"0123456789abcdef0123456789abcdef","size":1000,"permalink":")"
              << server.FileUrl("c" + std::to_string(index) + ".zip") << "\"}";
    }
    entry << "]}";
    return entry.str();
}

// Seconds that one LaunchDownload of the registered product takes.
double TimeOneLaunch(const TestServer& server)
{
    TempDir dir;
    Manager::UpdateManager manager("", server.BaseUrl(), "mac", Manager::DownloadMode::Immediate, {});
    manager.SetDownloadRoot(dir.File("downloads"));
    manager.AddProduct(Manager::ProductDescription(kKey, "", "0.0", ""));
    if (!manager.GetProductInfo(kKey).installer.IsComponentInstall())
        throw std::runtime_error("the product is not installed component by component");
    Clock::time_point start = Clock::now();
    bool launched = manager.LaunchDownload(kKey, 0, "", "");
    double seconds = Seconds(Clock::now() - start);
    if (!launched)
        throw std::runtime_error("the download was not launched");
    manager.StopDownload(kKey);
    return seconds;
}

std::vector<std::size_t> ParseCounts(const std::string& text)
{
    std::vector<std::size_t> counts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        counts.push_back(std::stoul(part));
    return counts;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::size_t> counts = {1000, 4000, 16000, 64000};
    int repeat = 3;
    for (int index = 1; index + 1 < argc; index += 2)
    {
        std::string option = argv[index];
        if (option == "--counts")
            counts = ParseCounts(argv[index + 1]);
        else if (option == "--repeat")
            repeat = std::stoi(argv[index + 1]);
        else
        {
            std::cerr << "usage: launch_download_benchmark [--counts 1000,4000,16000,64000] [--repeat N]\n";
            return 2;
        }
    }
    try
    {
        std::printf("| components | LaunchDownload | per component | per component against the first count |\n");
        std::printf("|---|---|---|---|\n");
        double firstPerComponent = 0;
        for (std::size_t count : counts)
        {
            TestServer server;
            server.AddResourceEntry("soft", "BENCH", EntryWithComponents(server, count));
            server.Start();
            std::vector<double> times;
            for (int round = 0; round < repeat; ++round)
                times.push_back(TimeOneLaunch(server));
            double seconds = Median(times);
            double perComponent = seconds / static_cast<double>(count);
            if (firstPerComponent == 0)
                firstPerComponent = perComponent;
            std::printf("| %zu | %.1f ms | %.2f us | %.2f |\n", count, seconds * 1000.0, perComponent * 1e6,
                        perComponent / firstPerComponent);
            std::fflush(stdout);
        }
        return 0;
    }
    catch (const std::exception& error)
    {
        std::cerr << "launch_download_benchmark: " << Brivane::ExceptionText(error) << "\n";
        return 1;
    }
}
