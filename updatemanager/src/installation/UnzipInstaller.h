#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// Extracts the ZIP archive, folder structure kept, into the record's unzip destination, or into the
/// archive's own folder when that is empty.
///
/// Exactly the entries of the archive's directory are extracted, each from its own local header, which must
/// agree with the directory (ZipDirectory). Before anything is written, every entry is checked: an archive
/// with an absolute entry, an entry that holds "..", a link or special-file entry, an entry listed twice or
/// where another needs a folder, or entries that declare more bytes than the destination has free, is
/// refused as a whole. Nothing is written through a link, links already in the destination included, and an
/// entry that inflates past its declared size is stopped (ExtractedTree, ReadEntryData). The result is true
/// only when every entry was extracted and there was at least one; otherwise nothing written stays. Each
/// failure is one log line (category "install") naming the entry and the reason, the control characters of
/// both escaped; nothing is thrown.
bool UnzipInstaller(const Installer& installer, const std::string& zipPath);
} // namespace Brivane::UpdateManager
