// Measures the archive step (UnzipInstaller) against `unzip -q`, when unzip is installed, on archives of one large
// file and of 20,000 small files, and the archive step alone on names 1,000 and 2,000 folders deep, extracted and
// refused (a bad CRC at the bottom, so that everything made is removed again): with a cost linear in the archive,
// twice the depth costs about twice the time.
//
//   extraction_benchmark [--repeat N]
//
// Each extraction runs in a process of its own (this program with --extract), so that the figures of both tools
// hold the start of a process and its peak memory; each figure is the median over N rounds (5 by default), and the
// destination is removed between rounds.

#include "bench/BenchTools.h"
#include "bench/BenchmarkProcesses.h"
#include "tests/support/TempDir.h"
#include "tests/updatemanager/installation/ZipBuilder.h"
#include "updatemanager/src/installation/Installer.h"
#include "updatemanager/src/installation/UnzipInstaller.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace Brivane::Bench;
using Brivane::Testing::CompressibleBytes;
using Brivane::Testing::ZipBuilder;

struct Figures
{
    double seconds = 0;
    double peakMiB = 0;
    bool succeeded = true;
};

Figures Measure(const std::vector<std::string>& arguments, const std::string& destination, int repeat)
{
    std::vector<double> seconds;
    std::vector<double> peaks;
    Figures figures;
    for (int round = 0; round < repeat; ++round)
    {
        Brivane::Testing::RemoveTree(destination);
        ProgramRun run = RunProgram(arguments);
        seconds.push_back(run.seconds);
        peaks.push_back(run.peakMiB);
        figures.succeeded = figures.succeeded && run.status == 0;
    }
    Brivane::Testing::RemoveTree(destination);
    figures.seconds = Median(seconds);
    figures.peakMiB = Median(peaks);
    return figures;
}

std::string Line(const std::string& label, const Figures& figures)
{
    char text[200];
    std::snprintf(text, sizeof text, "  %-12s %8.3f s  %7.1f MiB peak%s", label.c_str(), figures.seconds,
                  figures.peakMiB, figures.succeeded ? "" : "  (failed)");
    return text;
}

void Compare(const std::string& title, const std::string& archive, const std::string& destination, int repeat)
{
    std::cout << title << " (" << std::filesystem::file_size(archive) / 1024 << " KiB archive)\n";
    Figures ours =
        Measure({ProgramBeside("extraction_benchmark"), "--extract", archive, destination}, destination, repeat);
    std::cout << Line("archive step", ours) << "\n";
    if (!IsInstalled("unzip"))
    {
        std::cout << "  unzip is not installed\n";
        return;
    }
    Figures unzip = Measure({"unzip", "-q", archive, "-d", destination}, destination, repeat);
    std::cout << Line("unzip -q", unzip) << "\n";
    std::printf("  archive step / unzip -q: %.2fx\n", unzip.seconds > 0 ? ours.seconds / unzip.seconds : 0.0);
}

std::string DeepName(std::size_t depth)
{
    std::string name;
    for (std::size_t level = 0; level < depth; ++level)
        name += "d/";
    return name;
}

constexpr std::size_t kDepths[] = {1000, 2000};

// The archives, made in a process of their own: the peak memory of a process that this one starts counts this
// one's peak before it starts the program.
int MakeArchives(const std::string& folder)
{
    ZipBuilder().File("big.bin", CompressibleBytes(256 * kMiB)).Deflated().Write(folder + "/big.zip");
    ZipBuilder many;
    for (unsigned index = 0; index < 20000; ++index)
        many.File("files/" + std::to_string(index / 200) + "/" + std::to_string(index),
                  CompressibleBytes(std::size_t{1024}))
            .Deflated();
    many.Write(folder + "/small.zip");
    for (std::size_t depth : kDepths)
    {
        std::string name = DeepName(depth);
        ZipBuilder().File(name + "file", "deep").Write(folder + "/deep-" + std::to_string(depth) + ".zip");
        ZipBuilder()
            .File(name + "file", "deep")
            .File(name + "bad", "bad")
            .WithBadCrc()
            .Write(folder + "/deep-" + std::to_string(depth) + "-bad.zip");
    }
    return 0;
}

void Deep(std::size_t depth, const std::string& folder, const std::string& destination, int repeat)
{
    std::string program = ProgramBeside("extraction_benchmark");
    std::string archive = folder + "/deep-" + std::to_string(depth);
    std::cout << "a name " << depth << " folders deep\n";
    std::cout << Line("extracted", Measure({program, "--extract", archive + ".zip", destination}, destination, repeat))
              << "\n";
    Figures refused = Measure({program, "--extract", archive + "-bad.zip", destination}, destination, repeat);
    refused.succeeded = !refused.succeeded; // the refusal is what is measured
    std::cout << Line("refused", refused) << "\n";
}

int Extract(const std::string& archive, const std::string& destination)
{
    Brivane::UpdateManager::Installer installer;
    installer.SetUnzipDestination(destination);
    return Brivane::UpdateManager::UnzipInstaller(installer, archive) ? 0 : 1;
}
} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--extract")
        return Extract(arguments[1], arguments[2]);
    if (arguments.size() == 2 && arguments[0] == "--make")
        return MakeArchives(arguments[1]);
    int repeat = 5;
    if (arguments.size() == 2 && arguments[0] == "--repeat")
        repeat = std::max(1, std::stoi(arguments[1]));
    else if (!arguments.empty())
    {
        std::cerr << "usage: extraction_benchmark [--repeat N]\n";
        return 2;
    }

    Brivane::Testing::TempDir dir;
    std::string folder = dir.Path().string();
    if (RunProgram({ProgramBeside("extraction_benchmark"), "--make", folder}).status != 0)
    {
        std::cerr << "cannot make the archives\n";
        return 1;
    }
    std::string destination = dir.File("out");
    Compare("1 file of 256 MiB, deflated", folder + "/big.zip", destination, repeat);
    Compare("20,000 files of 1 KiB in 100 folders, deflated", folder + "/small.zip", destination, repeat);
    for (std::size_t depth : kDepths)
        Deep(depth, folder, destination, repeat);
    return 0;
}
