/*
 * Points the local-service settings at the temporary folder, its "user" file path and the
 * effective user id for the object's lifetime, then resets them.
 */
#include "tests/support/LocalServiceFolder.h"

#include "platform/standins/LocalServiceDirectory.h"

#include <unistd.h>

namespace Brivane::Testing
{
LocalServiceFolder::LocalServiceFolder()
{
    Platform::SetLocalServiceSettingsForTesting({folder.Path().string(), folder.File("user"), ::geteuid()});
}

LocalServiceFolder::~LocalServiceFolder()
{
    Platform::ResetLocalServiceSettings();
}
} // namespace Brivane::Testing
