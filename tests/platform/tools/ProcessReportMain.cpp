// Reports what this program received from the one that started it, into the file named by its only
// argument, one line each: "descriptors" followed by every open descriptor above 2, "blocked" followed by
// the blocked signals, "pending" followed by the pending ones, "sigpipe" followed by "default", "ignored" or
// "handled". Numbers follow their word after a blank each.
#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace
{
std::string Descriptors()
{
    std::string list;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return " unknown";
    int own = dirfd(folder);
    while (dirent* entry = readdir(folder))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        int descriptor = std::atoi(name.c_str());
        if (descriptor > 2 && descriptor != own)
            list += " " + name;
    }
    closedir(folder);
    return list;
}

std::string Members(const sigset_t& set)
{
    std::string list;
    for (int signal = 1; signal < NSIG; ++signal)
    {
        if (sigismember(&set, signal) == 1)
            list += " " + std::to_string(signal);
    }
    return list;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    std::string report = "descriptors" + Descriptors() + "\n";
    sigset_t set;
    sigprocmask(SIG_BLOCK, nullptr, &set);
    report += "blocked" + Members(set) + "\n";
    sigpending(&set);
    report += "pending" + Members(set) + "\n";
    struct sigaction action
    {
    };
    sigaction(SIGPIPE, nullptr, &action);
    report += std::string("sigpipe ") +
              (action.sa_handler == SIG_DFL   ? "default"
               : action.sa_handler == SIG_IGN ? "ignored"
                                              : "handled") +
              "\n";
    std::ofstream(argv[1]) << report;
    return 0;
}
