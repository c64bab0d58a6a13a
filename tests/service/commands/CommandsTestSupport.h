/*
 * Answers what commands ask of their host from plain members that a test fills in, and keeps what
 * they hand over for the test to check. TestHost does this alone; ServiceHost builds on it and
 * passes the service's part to a real Auth_Service, which the test assigns to mService. Post
 * starts a command's asynchronous form and returns an Answer shared with the completion, to be
 * read at once or after the main loop has run. A lookup that finds nothing gives null or an empty
 * object.
 */
#pragma once
// A small served tree for the commands of service/commands: a host over an
// "apps/all" folder of application objects with an "app_meta", an errors
// folder of fixed items, plug-in objects that record the errors they are
// given, and the running-application records. Also the capture of one
// asynchronous answer.

#include "service/commands/Auth_AttachCommands.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/core/Auth_Service.h"

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Folder.h"
#include "webapi/Auth_Error.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace commandstest {

// An application object named by its id, serving "app_meta".
class TestApp : public ZovSrv_Folder {
public:
    TestApp(const std::string& id, const std::string& meta)
        : ZovSrv_Folder(id, "cloud_app"), mMeta(ZovVar::ParseJSONShared(meta))
    {
    }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override
    {
        // Any other name, or a meta text that gave no document, is left to the base folder.
        if (name == "app_meta" && mMeta) {
            // A deep copy made with the caller's allocator, so the value handed out does not
            // depend on this object's document.
            out.CopyFrom(*mMeta, allocator);
            return true;
        }
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }

private:
    ZovJsonDocumentPtr mMeta;
};

struct ErrorItem {
    int id;
    std::string pluginId;
    std::string code;
    std::string payload;
};

class TestErrors : public Auth_ErrorsFolderLink {
public:
    // Shared by the single and the list form, so an item looks the same in both. SetObject first
    // drops whatever out held.
    static void State(const ErrorItem& item, ZovJsonValue& out, ZovJsonAllocator& allocator)
    {
        out.SetObject();
        out.AddMember("id", ZovJsonValue(item.id), allocator);
        out.AddMember("plugin_id", ZovJsonValue(item.pluginId, allocator), allocator);
        out.AddMember("error_code", ZovJsonValue(item.code, allocator), allocator);
        out.AddMember("error_payload", ZovJsonValue(item.payload, allocator), allocator);
    }
    void GetErrorJSON(const std::string& pluginId, ZovJsonDocument& result) override
    {
        result.SetObject();
        // The first item of the plug-in wins: with two items for "p1" only the earlier one is
        // returned. Without a match the result stays an empty object.
        for (const ErrorItem& item : mItems)
            if (item.pluginId == pluginId) {
                State(item, result, result.GetAllocator());
                return;
            }
    }
    void GetAllErrorsJSON(ZovJsonDocument& result) override
    {
        result.SetObject();
        ZovJsonValue errors(ZovJson::kArrayType);
        for (const ErrorItem& item : mItems) {
            ZovJsonValue state;
            // Built with the allocator of the result because PushBack moves the state into the
            // array instead of copying it; memory from another allocator could end too early.
            State(item, state, result.GetAllocator());
            errors.PushBack(state, result.GetAllocator());
        }
        // Added even when there are no items, which gives {"errors":[]}. The items keep the order
        // of mItems.
        result.AddMember("errors", errors, result.GetAllocator());
    }
    std::vector<ErrorItem> mItems;
};

class TestPlugin : public Auth_PluginErrorTarget {
public:
    // Appends, so a test sees repeated errors and the order in which they came.
    void SetError(const Auth_Error& error) override { mErrors.push_back(error); }
    std::vector<Auth_Error> mErrors;
};

class TestHost : public Auth_CommandHost {
public:
    struct Registration {
        std::string path;
        int32_t pid;
        bool running;
    };

    TestHost() : mApps(std::make_shared<ZovSrv_Folder>("all", "folder")) {}

    void RegisterRunningApp(const std::string& path, int32_t pid, bool running) override
    {
        // Each call is kept, repeats included, and running is stored as given: a false one adds a
        // record and removes none.
        mRegistrations.push_back({path, pid, running});
    }
    std::shared_ptr<Auth_ErrorsFolderLink> GetErrorsFolder() override { return mErrors; }
    std::shared_ptr<Auth_PluginErrorTarget> GetDiskPlugin(const std::string& id) override
    {
        return Find(mDisk, id);
    }
    std::shared_ptr<Auth_PluginErrorTarget> GetUserPlugin(const std::string& id) override
    {
        return Find(mUser, id);
    }
    std::shared_ptr<ZovSrv_Object> GetCatalogAppsFolder() override
    {
        // Lets a test take the folder away from the commands while mApps and its children stay in
        // place.
        return mAppsGone ? nullptr : mApps;
    }
    [[nodiscard]] bool IsCloudApp(const ZovSrv_Object& child) override
    {
        // The pointer form of the cast gives null for another type instead of throwing, so only
        // TestApp children count as applications.
        return dynamic_cast<const TestApp*>(&child) != nullptr;
    }
    // The host does not keep the account alive; once its owner has let go, or when none was set,
    // this returns null.
    std::shared_ptr<Cloud_Service> GetAccount() override { return mAccount.lock(); }
    Auth_Network GetWebApi() override { return mWebApi; }

    std::shared_ptr<TestApp> AddApp(const std::string& id, const std::string& meta = "{}")
    {
        auto app = std::make_shared<TestApp>(id, meta);
        mApps->AddChild(app.get());
        return app;
    }

    std::vector<Registration> mRegistrations;
    std::shared_ptr<TestErrors> mErrors = std::make_shared<TestErrors>();
    std::map<std::string, std::shared_ptr<TestPlugin>> mDisk;
    std::map<std::string, std::shared_ptr<TestPlugin>> mUser;
    std::shared_ptr<ZovSrv_Folder> mApps;
    bool mAppsGone = false;
    // The account the sign-in and account commands act on; none by default.
    std::weak_ptr<Cloud_Service> mAccount;
    // The web API client the account commands send through; none by default.
    Auth_Network mWebApi;

private:
    static std::shared_ptr<Auth_PluginErrorTarget>
    Find(const std::map<std::string, std::shared_ptr<TestPlugin>>& plugins, const std::string& id)
    {
        // Searches without inserting, so asking for an unknown id leaves the map as it was.
        const auto found = plugins.find(id);
        return found == plugins.end() ? nullptr : found->second;
    }
};

// A test host whose service is the test's: the commands reach its rooms
// through the doors the service's own host hands out.
class ServiceHost : public TestHost {
public:
    std::shared_ptr<Auth_CatalogueRequests> GetCatalogueRequests() override
    {
        return Doors().GetCatalogueRequests();
    }
    std::shared_ptr<Auth_ServedFolders> GetServedFolders() override
    {
        return Doors().GetServedFolders();
    }
    std::shared_ptr<Auth_ProductAnalytics> GetProductAnalytics() override
    {
        return Doors().GetProductAnalytics();
    }
    bool SyncDiskPlugins(const std::string& context) override
    {
        return Doors().SyncDiskPlugins(context);
    }
    bool SetNksSupport(bool enabled) override { return Doors().SetNksSupport(enabled); }
    std::shared_ptr<HelperToolClient> GetHelperToolClient() override { return mHelperTool; }
    // Takes the account from the service, so mAccount and mWebApi of the base class have no effect
    // on a ServiceHost.
    std::shared_ptr<Cloud_Service> GetAccount() override { return Doors().GetAccount(); }
    Auth_Network GetWebApi() override
    {
        // The service is dereferenced here, so a host without one must answer with an empty client
        // first.
        return mService ? mService->GetContext().webApi : Auth_Network();
    }
    std::shared_ptr<Auth_QueueRequests> GetQueueRequests() override { return mService; }

    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<HelperToolClient> mHelperTool;

private:
    // Built anew for each call, so a change of mService, including a reset to null, counts from
    // the next call on.
    Auth_ServiceCommandHost Doors() const { return Auth_ServiceCommandHost(mService); }
};

// What one asynchronous command answered.
struct Answer {
    // A count and not a flag, so that a completion called twice shows up.
    int calls = 0;
    std::string key; // "" for none
    ZovJsonDocumentPtr result;
    bool onMain = false;

    // An answer without a document reads "null", which lets a table of cases hold the expected
    // text for failures too.
    std::string ResultText() const { return result ? ZovVar::ToJSONString(*result) : "null"; }
};

// Runs the asynchronous form; the answer fills in when the command completes.
inline std::shared_ptr<Answer> Post(ZovSrv_Command& command, ZovSrv_Object* target,
                                    const ZovJsonDocumentPtr& parameters)
{
    // The completion holds its own reference, so a late answer still has somewhere to go if the
    // test has dropped its pointer.
    auto answer = std::make_shared<Answer>();
    // The command may complete inside this call; calls is then already 1 when Post returns.
    command.Execute(target, parameters,
                    ZovSrv_MakeCompletion([answer](const char* key, ZovJsonDocumentPtr result) {
                        ++answer->calls;
                        // Copied into a string, so the answer does not depend on how long the key
                        // pointer stays valid; null, meaning no error, becomes "".
                        answer->key = key ? key : "";
                        answer->result = std::move(result);
                        answer->onMain = ZovDispatch::IsMainThread();
                    }));
    return answer;
}

} // namespace commandstest
