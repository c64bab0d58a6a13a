// Applications in the download queue. Until the queue takes application
// items, a request is refused at once and nothing is queued.

#include "service/downloads/Auth_DownloadMgr.h"

#include "foundation/ZovErrorKeys.h"
#include "service/core/DownloadAppProps.h"

void Auth_DownloadMgr::DownloadApp(DownloadAppProps request)
{
    if (request.onComplete)
        request.onComplete(ZovErrorKeys::kUnknown);
}

void Auth_DownloadMgr::CancelAppDownload(const std::string& /*name*/, Completion completion)
{
    if (completion)
        completion();
}

void Auth_DownloadMgr::CancelBundledPlugins(const std::vector<std::string>& /*ids*/,
                                            const std::string& /*appName*/)
{
}
