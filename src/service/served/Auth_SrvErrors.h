#pragma once
// Auth_SrvErrors: the folder /auth/errors. It holds the current error of each
// plug-in as an Auth_SrvError child (at most one per non-empty plug-in id)
// and reports the last web request that timed out while an asynchronous
// command ran: "timed_out_error_code" holds the error key and
// "timed_out_command_id" the last path component of that command; both are
// cleared when the command finishes. Both properties are read-only.
//
// It hears the time-outs from the cloud account service and the service
// core, and the commands from the asynchronous command tracker of the server
// whose tree it joins. Main context only.

#include "cloud/Cloud_Service.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvError.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Server.h"

#include <memory>
#include <string>
#include <vector>

class Auth_SrvErrors : public ZovSrv_Folder,
                       public ZovSrv_Server::AsyncCommandTrackerListener,
                       public Cloud_ServiceListener,
                       public Auth_ServiceListener {
public:
    // Listens to the given cloud account service and service core while
    // they are alive.
    explicit Auth_SrvErrors(std::weak_ptr<Auth_Service> service = {},
                            const std::shared_ptr<Cloud_Service>& account = nullptr);
    ~Auth_SrvErrors() override;

    // Replaces, clears (an empty error code) or adds the plug-in's error
    // item; true when an item was removed or added.
    [[nodiscard]] bool SetError(const std::string& pluginId, const Auth_PluginErrorRecord& record);
    // The JSON form of the first item of that plug-in id, or an empty object.
    void GetErrorJSON(const std::string& pluginId, ZovJsonDocument& out) const;
    // {"errors": [the items' JSON forms in creation order]}.
    void GetAllErrorsJSON(ZovJsonDocument& out) const;
    void SetTimedOutErrorCode(const std::string& code);

    const std::vector<std::shared_ptr<Auth_SrvError>>& GetErrors() const { return mErrors; }

    // ZovSrv_Server::AsyncCommandTrackerListener.
    void Started(const std::string& name) override;
    void Finished() override;
    // Cloud_ServiceListener and Auth_ServiceListener.
    void RequestTimedOut(const std::string& errorKey) override;
    void UserChanged(const std::string& /*userName*/) override {}

    void SetParent(ZovSrv_Object* parent) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;
    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;

private:
    void JoinTracker(bool join);

    std::weak_ptr<Auth_Service> mService;
    std::weak_ptr<Cloud_Service> mCloud;
    std::weak_ptr<ZovSrv_Server> mTrackerServer;
    std::vector<std::shared_ptr<Auth_SrvError>> mErrors;
    std::string mCommandName;
    std::string mTimedOutErrorCode;
};
