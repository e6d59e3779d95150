#pragma once

#include "updatemanager/src/installation/InstallOutcome.h"
#include "updatemanager/src/installation/InstallerComponent.h"

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

// The steps the install thread runs on a borrowed record. Each reads the record, leaves it as it is and returns how
// the step ended (state, error text, component states), once the step is over, which lasts as long as the
// privileged helper or an installer opened for the user takes. Only a file whose MD5 matches the announced checksum
// is installed; a record without an announced checksum is not installed at all.

/// The install of a record in state 10: component by component when the record asks for it, else its single
/// installer. Ends in 11 (installed), 12 (failed, or a component to install was not downloaded) or 16 (the archive
/// could not be extracted).
[[nodiscard]] InstallOutcome InstallProduct(const Installer& installer);

/// The uninstall of a record in state 14 through the privileged helper: 15 once the helper answered "ok", else 14.
[[nodiscard]] InstallOutcome UninstallProduct(const Installer& installer);

/// One component of a component install, the install's own copy of it: true when it was installed (its state
/// then 11), or when, with no selection, it was not downloaded and so has nothing to do. A failure's text goes into
/// `errorText` (replacing what was there, or appended for a failed run).
bool InstallComponent(const std::string& selectedComponent, const Installer& installer, InstallerComponent& component,
                      std::string& errorText);

/// Runs one installer file: silently through the privileged helper, or else opened for the user with its
/// default application, waiting until that application quits. Opening succeeds once the opener ran.
bool RunInstaller(const std::string& path, bool silent);
} // namespace Brivane::UpdateManager
