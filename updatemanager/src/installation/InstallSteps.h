#pragma once

#include "updatemanager/src/installation/InstallerComponent.h"

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

// The steps the install thread runs on a borrowed record. Each writes its outcome into the record (state,
// errorText, busy, progress, component states) and returns once the step is over, which lasts as long as
// the privileged helper or an installer opened for the user takes. Only a file whose MD5 matches the
// announced checksum is installed; a record without an announced checksum is not installed at all.

/// The install of a record in state 10: component by component when the record asks for it, else its
/// single installer. Ends in 11 (installed), 12 (failed) or 16 (the archive could not be extracted).
void InstallProduct(Installer& installer);

/// The uninstall of a record in state 14 through the privileged helper: 15 once the helper answered "ok",
/// else the record stays in 14.
void UninstallProduct(Installer& installer);

/// One component of a component install: true when it was installed, or when, with no selection, it was
/// not downloaded and so has nothing to do.
bool InstallComponent(const std::string& selectedComponent, Installer& installer, InstallerComponent& component);

/// Runs one installer file: silently through the privileged helper, or else opened for the user with its
/// default application, waiting until that application quits. Opening succeeds once the opener ran.
bool RunInstaller(const std::string& path, bool silent);
} // namespace Brivane::UpdateManager
