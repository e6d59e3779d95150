#pragma once

#include <vector>

namespace Brivane::Testing
{
/// A process with many open descriptors for one scope: holds every free descriptor below `floor`, raising the
/// soft limit of open files as needed, so that the next ones the process opens are `floor` or above. Throws
/// std::runtime_error when the limit cannot be raised that far. Closes them at the end.
class ManyDescriptors
{
public:
    explicit ManyDescriptors(int floor);
    ~ManyDescriptors();
    ManyDescriptors(const ManyDescriptors&) = delete;
    ManyDescriptors& operator=(const ManyDescriptors&) = delete;

private:
    std::vector<int> held;
};
} // namespace Brivane::Testing
