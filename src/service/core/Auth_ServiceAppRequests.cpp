// The facade's application install requests: a one-line forward to the
// orchestration room's door.

#include "service/core/Auth_Service.h"

#include "tree/ZovSrv_ErrorKeys.h"

void Auth_Service::SetAppRequests(std::shared_ptr<Auth_AppRequests> requests)
{
    mAppRequests = std::move(requests);
}

void Auth_Service::DownloadAndInstallApp(const DownloadAndInstallAppProps& request,
                                         ZovSrv_Completion completion)
{
    if (mAppRequests)
        mAppRequests->DownloadAndInstallApp(request, std::move(completion));
    else
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}
