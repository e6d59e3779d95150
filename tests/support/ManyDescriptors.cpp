#include "tests/support/ManyDescriptors.h"

#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace Brivane::Testing
{
namespace
{
// Room above the floor for what the test then opens.
constexpr rlim_t kHeadroom = 256;
} // namespace

ManyDescriptors::ManyDescriptors(int floor)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t wanted = static_cast<rlim_t>(floor) + kHeadroom;
    if (limit.rlim_cur < wanted)
    {
        limit.rlim_cur = wanted;
        if (limit.rlim_max < wanted || ::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            throw std::runtime_error("cannot open " + std::to_string(wanted) + " files");
    }
    int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0)
        throw std::runtime_error("cannot open /dev/null");
    held.push_back(null);
    // Each duplicate takes the lowest free number, so every gap below the floor fills up.
    while (true)
    {
        int duplicate = ::fcntl(null, F_DUPFD_CLOEXEC, 0);
        if (duplicate < 0)
            throw std::runtime_error("cannot duplicate a descriptor");
        if (duplicate >= floor)
        {
            ::close(duplicate);
            return;
        }
        held.push_back(duplicate);
    }
}

ManyDescriptors::~ManyDescriptors()
{
    for (int descriptor : held)
        ::close(descriptor);
}
} // namespace Brivane::Testing
