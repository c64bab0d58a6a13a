/*
 * Ends a download cancel at once: traces the step, then runs the completion, if any, before
 * returning.
 */
#include "service/core/Auth_ServiceStandIns.h"

#include "service/core/Auth_ServiceTrace.h"

void Auth_DownloadMgr::CancelCurDownload(std::function<void()> completion)
{
    Auth_ServiceTrace::Step("Auth_DownloadMgr::CancelCurDownload");
    if (completion)
        completion();
}
