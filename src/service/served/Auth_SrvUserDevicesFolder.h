#pragma once
// Auth_SrvUserDevicesFolder: the folder /auth/devices of the hardware devices
// registered to the signed-in account, one Auth_SrvUserDevice per device as
// the web API lists them. Sync asks the web API for the list ("syncing" true
// meanwhile); a sync asked while one runs joins it without a second request.
// Signed out, the folder is emptied. A failed request or a reply that is not
// a list keeps the devices already known. Main context only.

#include "service/served/Auth_SrvCloudFolder.h"
#include "webapi/Auth_Network.h"

#include <functional>
#include <memory>
#include <string>

class Auth_Error;
class Cloud_Service;

class Auth_SrvUserDevicesFolder : public Auth_SrvCloudFolder {
public:
    using Completion = std::function<void()>;
    // The account service whose token the requests go with, asked at each
    // sync; none (or an empty source) counts as signed out.
    using AccountSource = std::function<std::shared_ptr<Cloud_Service>()>;

    // Asks the account's devices through webApi.
    explicit Auth_SrvUserDevicesFolder(std::string name, AccountSource account = {},
                                       Auth_Network webApi = {});

    // Refreshes the children from the web API, then calls the completion (may
    // be empty); the force flag changes nothing.
    void Sync(Completion completion, bool force);
    // Brings the children in line with a reply of the device list.
    void ParseUserDevices(const ZovJsonDocumentPtr& reply, const Auth_Error& error);

    int32_t GetRecentVersionCount() const override { return 0; }

private:
    AccountSource mAccount;
    Auth_Network mWebApi;
};
