#pragma once
// The plug-in install request the service hands to the download manager
// (built by the install requests, the reinstall, the batch and the
// dependencies), and the forms of an archive download.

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
    // The plug-in id, or a collection's id.
    std::string pluginID;
    // The install path or volume; empty for the default location.
    std::string diskPath;
    // Empty for the latest.
    std::string version;
    // A collection id is queued as its whole collection (collection key on).
    bool expandCollection = true;
    bool cancelable = true;
    // Every check, nothing downloaded.
    bool dryRun = false;
    // The formats to install; empty: the enabled formats decide.
    std::vector<Zov::ESDKType> sdkTypes;
    // Download only, into this folder, without installing.
    std::string archivePath;
    ArchiveFormat archiveFormat = eArchiveFormat_Install;
    std::function<void(double progress)> onProgress;
    // The request's outcome (null on success).
    std::function<void(const char* error)> onComplete;
    bool force = false;
    bool latest = false;
    // The plug-in's declared install dependencies are installed first.
    bool resolveInstallDependencies = false;
};
