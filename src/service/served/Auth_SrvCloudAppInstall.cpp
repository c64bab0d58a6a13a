// The application object's install requests. Until the install road is
// built, a request leaves "zov.unknown" in "error_code" and tells its
// finished callback so.

#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovErrorKeys.h"

void Auth_SrvCloudApp::DownloadAndInstall(const DownloadAppProps& request)
{
    SetErrorCode(ZovErrorKeys::kUnknown);
    if (request.onComplete)
        request.onComplete(ZovErrorKeys::kUnknown);
}

void Auth_SrvCloudApp::CancelInstall() {}
