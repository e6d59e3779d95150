#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// Extracts the ZIP archive, folder structure kept, into the record's unzip destination, or into the
/// archive's own folder when that is empty.
///
/// Nothing is written outside the destination: before anything is extracted, every entry is checked, and
/// an archive with an absolute entry, an entry that holds "..", a link entry, or an entry whose way leads
/// through a link already in the destination is refused as a whole. The result is true only when every
/// entry was extracted and there was at least one; an entry that fails is removed. Failures are logged
/// (category "install"); nothing is thrown.
bool UnzipInstaller(const Installer& installer, const std::string& zipPath);
} // namespace Brivane::UpdateManager
