#pragma once

#include "tests/support/TempDir.h"

namespace Brivane::Testing
{
/// Points the local-service layer at a fresh folder for one scope: privileged services live in it and
/// must belong to the test's own user, the user's services in its subfolder "user". Restores the
/// defaults at the end.
class LocalServiceFolder
{
public:
    LocalServiceFolder();
    ~LocalServiceFolder();
    LocalServiceFolder(const LocalServiceFolder&) = delete;
    LocalServiceFolder& operator=(const LocalServiceFolder&) = delete;

    const TempDir& Folder() const { return folder; }

private:
    TempDir folder;
};
} // namespace Brivane::Testing
