// The application object's uninstall. Until the removal road is built, an
// uninstall answers "zov.unknown" and changes nothing.

#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovErrorKeys.h"

void Auth_SrvCloudApp::Uninstall(bool /*standalone*/, ZovSrv_Completion completion)
{
    completion(ZovErrorKeys::kUnknown, nullptr);
}
