#pragma once

#include <string>

namespace Brivane::UpdateManager
{
class Installer;

/// Extracts the ZIP archive, folder structure kept, into the record's unzip destination, or into the
/// archive's own folder when that is empty.
///
/// Exactly the entries of the archive's directory are extracted, each from its own local header, which must agree with
/// the directory (ZipDirectory). A file whose mode has an execute bit gets 0755, any other 0644 (less the umask); an
/// entry that is neither a folder nor a link, such as a pipe that a streaming writer recorded, is a file. A link entry
/// is made as a link once every file is in place, and only when its target is relative and, resolved as the system
/// resolves it, stays inside the destination (one that leads to nothing yet may not climb with ".."). Before anything
/// is written, every entry is checked: an archive with an absolute entry, an entry that holds "..", whose path is
/// longer than the system allows, an entry listed twice or where another needs a folder, entries that declare more
/// bytes than the destination has free, or an entry that would replace the archive, a ".confirm" or a ".lock" file in
/// the archive's own folder (the destination or a folder below it), is refused as a whole. Nothing is written through a
/// link, links already in the destination included, and an entry that inflates past its declared size is stopped
/// (ExtractedTree, ReadEntryData). A stop of the install thread (InstallStop) ends the extraction between entries and
/// between pieces of one. The result is true only when every entry was extracted and there was at least one; otherwise
/// nothing written stays and whatever was replaced is back. Each failure is one log line (category "install") naming
/// the entry and the reason, the control characters of both escaped; nothing is thrown.
bool UnzipInstaller(const Installer& installer, const std::string& zipPath);
} // namespace Brivane::UpdateManager
