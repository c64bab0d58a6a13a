#pragma once
// The plain values of the download manager: the steps of a plug-in item
// (the request to download, install or archive one plug-in or content item,
// `DownloadPluginProps`, is the service core's).

#include "foundation/ZovEnumNames.h"
#include "service/core/DownloadPluginProps.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Auth_DownloadSteps {
enum EStep : uint32_t {
    eNone = 0,
    eInit = 1,
    eAddComponents = 2,
    eDownloadComponents = 3,
    eJoinSegments = 4,
    eStartInstallation = 5,
    eExtractAndMoveBundle = 6,
    eWriteContentManifest = 7,
    eSyncAndVerify = 8,
    ePostInstallCustomCommands = 9,
    eFinishInstallation = 10,
    eHandleError = 11,
};
// "eNone" ... "eHandleError"; empty for 12 or more.
const char* StepName(uint32_t step);
} // namespace Auth_DownloadSteps

namespace Auth_DownloadTypes {

// The plan of a package placed by its catalogue type: numbered file
// entries, mode changes and touches, each map handled in ascending key order,
// and the data-folder paths the data-folder step receives. A value that every
// pending step of an install copies.
struct InstallSpecFileEntry {
    // The source lies in the data extraction folder and is staged in the
    // data staging folder; otherwise the plain extraction and staging folders.
    bool isData = false;
    std::filesystem::path source;
    std::filesystem::path destination;
    // Staged under the source's bare file name instead of its relative path.
    bool flatten = false;
};

struct ChmodEntry {
    std::filesystem::path path;
    uint16_t mode = 0;
    bool recursive = false;
};

struct TouchEntry {
    std::filesystem::path path;
    bool recursive = false;
};

struct InstallSpec {
    std::filesystem::path rootPath;
    std::filesystem::path iconPath;
    std::filesystem::path systemDataPath;
    std::filesystem::path relocatableDataPath;
    std::map<uint32_t, InstallSpecFileEntry> files;
    std::map<uint32_t, ChmodEntry> modes;
    std::map<uint32_t, TouchEntry> touches;

    // Each adds the entry and answers false, or adds nothing and answers
    // true when the key is already taken.
    [[nodiscard]] bool AddFile(uint32_t key, bool isData, const std::filesystem::path& source,
                               const std::filesystem::path& destination, bool flatten)
    {
        return !files.try_emplace(key, InstallSpecFileEntry{isData, source, destination, flatten})
                    .second;
    }
    [[nodiscard]] bool AddChmod(uint32_t key, const std::filesystem::path& path, uint16_t mode,
                                bool recursive)
    {
        return !modes.try_emplace(key, ChmodEntry{path, mode, recursive}).second;
    }
    [[nodiscard]] bool AddTouch(uint32_t key, const std::filesystem::path& path, bool recursive)
    {
        return !touches.try_emplace(key, TouchEntry{path, recursive}).second;
    }
};

} // namespace Auth_DownloadTypes
