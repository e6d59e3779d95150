#pragma once

#include "updatemanager/src/manager/DownloadPaths.h"
#include "updatemanager/src/manager/ProductRegistry.h"
#include "updatemanager/src/manager/ProductStates.h"

#include <set>
#include <string>

namespace Brivane::UpdateManager
{
/// A product's local state: its install record, made from what the server says and what lies on disk (the
/// download paths, the downloaded files and their confirm files, the components' installed ".info" files), and
/// the removal of its downloads.
///
/// A record is initialised at its first computation and updated afterwards, never made anew. While a download
/// or an install works with the record's link and path ("download in progress", "paused", "interrupted",
/// "installer start", "install in progress") it keeps them and its components; otherwise it takes the server's
/// link, checksum and size whenever one changes, and what was downloaded for the earlier ones (the installer's file,
/// a component whose checksum changed, components no longer offered) is deleted with its confirm file. No two
/// downloads of the registered products share a file (see DownloadPaths::Allocation). States are written through
/// `states`. Used on the manager's thread only; the registry, the paths and the states must outlive it.
class LocalState
{
public:
    LocalState(const ProductRegistry& registry, DownloadPaths& paths, const ProductStates& states);

    /// Computes the entry's record from its server information and the disk; true when this initialised it.
    bool Compute(ProductInfo& entry, bool defaultSilent);

    /// Rebuilds the entry's install components from its server components and their ".info" files, then recomputes
    /// the record's state from the disk (a component whose confirm file vouches for it counts as downloaded); the
    /// downloaded files of components no longer offered are deleted. Not while a download works with them.
    void ReadInstalledComponentInfo(ProductInfo& entry);

    /// The record takes what the server publishes now for the single installer (its link, checksum and size), and
    /// what was downloaded of an earlier publication is deleted with its confirm file; true when the record changed.
    /// For a launch that goes ahead, whatever state the record is in.
    bool TakeServerPublication(ProductInfo& entry);

    /// Whether the record is of what the server publishes now: the installer's link, checksum and size, and the
    /// components' checksums under their links.
    static bool HasServerPublication(const ProductInfo& entry);

    /// Deletes the entry's downloaded files and their confirm files (a missing one is no error), which ends a
    /// download in progress, then recomputes its state; false, logged, when its installer file cannot be deleted.
    bool DeleteDownloadedFiles(ProductInfo& entry);

    /// The debug lines "  Local computed data:" and "Data for ..." of every registered product.
    void LogLocalData() const;

private:
    void Init(ProductInfo& entry, bool defaultSilent);
    void Update(ProductInfo& entry);
    // The record takes the server's link, checksum and size when one of them changed, and the download of the
    // earlier ones goes.
    bool TakeServerDownload(ProductInfo& entry, DownloadPaths::Allocation& allocation);
    void ReadComponents(ProductInfo& entry, DownloadPaths::Allocation& allocation);
    // The download paths of every other registered product's record.
    std::set<std::string> PathsOfOthers(const ProductInfo& entry) const;

    const ProductRegistry& registry;
    DownloadPaths& paths;
    const ProductStates& states;
};
} // namespace Brivane::UpdateManager
