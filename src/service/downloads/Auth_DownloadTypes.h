#pragma once
// The plain values of the download manager: a request to download (and
// install, or archive) one plug-in or content item, the archive formats and
// the steps of a plug-in item.

#include "foundation/ZovEnumNames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum ArchiveFormat : int32_t {
    eArchiveFormat_Install = 0,
    eArchiveFormat_Archive = 1,
    eArchiveFormat_Package = 2,
};

struct DownloadPluginProps {
    std::string pluginID;
    std::string diskPath;
    std::string version;
    bool expandCollection = true;
    bool cancelable = true;
    bool dryRun = false;
    std::vector<Zov::ESDKType> sdkTypes;
    std::string archivePath;
    ArchiveFormat archiveFormat = eArchiveFormat_Install;
    std::function<void(double progress)> onProgress;
    std::function<void(const char* error)> onComplete;
    bool force = false;
    bool latest = false;
};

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
