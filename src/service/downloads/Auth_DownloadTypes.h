#pragma once
// The plain values of the download manager: the steps of a plug-in item
// (the request to download, install or archive one plug-in or content item,
// `DownloadPluginProps`, is the service core's).

#include "foundation/ZovEnumNames.h"
#include "service/core/DownloadPluginProps.h"

#include <cstdint>
#include <functional>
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
