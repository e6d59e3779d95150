#pragma once

#include "basictools/Singleton.h"

#include <string>

namespace Brivane
{
/// Where the running program keeps its data and what it is called. Created on first use; read-only
/// afterwards (but for a test that defines the resources folder), so any thread may read it.
class Resources : public CSingleton<Resources>
{
public:
    Resources();

    /// Special folder 0 without trailing separators ("/Library").
    const std::string& GetProgramDataPath() const;

    /// The running module's file name without its extension.
    const std::string& GetProductName() const;

    /// The resources folder; while none is defined, logs "Resources Folder not yet defined" and gives "".
    std::string GetResourcesFolder() const;

    /// Defines the resources folder (the program defines none; tests do).
    void SetResourcesFolder(const std::string& folder);

    /// Points the program-data path at a test folder (given without trailing separators).
    void SetProgramDataPathForTesting(const std::string& path);

private:
    std::string programDataPath;
    std::string productName;
    std::string resourcesFolder;
};

/// The product name of a module path: its file name up to the last ".", with "Tone Bench 3" renamed
/// "Tone Bench 4".
std::string ProductNameFromModulePath(const std::string& modulePath);
} // namespace Brivane
