#pragma once
// What the sync tests share: passes that record the states they are given
// and finish them when the test says, a listener that records the property
// changes of the objects it watches, and a service with its four cloud
// folders on a virtual-time main loop.

#include "app/AuthApp_ServiceRooms.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/sync/Auth_SyncPasses.h"
#include "service/sync/Auth_SyncUtils.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/SyncRequestRecorder.h"
#include "tree/ZovSrv_PropertyListener.h"
#include "tree/ZovSrv_Root.h"

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace synctest {

// The value a get of the property answers, as compact JSON text; "<none>"
// when it has none.
inline std::string Get(ZovSrv_Object& object, const std::string& name)
{
    ZovJsonDocument value;
    if (!object.GetPropertyValue(name, value, value.GetAllocator()))
        return "<none>";
    return ZovVar::ToJSONString(value);
}

class RecordingPasses : public Auth_SyncPasses {
public:
    void SyncCloudPlugins(const CloudPluginSyncStatePtr& state) override
    {
        mPluginRuns.push_back(state);
        mPluginContexts.push_back(state->mContextName);
    }
    void SyncCloudApps(const CloudAppSyncStatePtr& state) override
    {
        mAppRuns.push_back(state);
        mAppContexts.push_back(state->mContextName);
    }
    void SyncDiskPlugins(Auth_DiskPassHost&, const std::string& context) override
    {
        mDiskPasses.push_back(context);
    }
    bool IsAggressiveUpdateNeeded(Auth_DiskPassHost&) override { return mAggressive; }

    // Ends the oldest running run of the kind; the state goes unless the
    // hand-back runs it again.
    void FinishPlugins()
    {
        CloudPluginSyncStatePtr state = std::move(mPluginRuns.front());
        mPluginRuns.pop_front();
        Auth_SyncUtils::HandBackCloudPlugins(state);
    }
    void FinishApps()
    {
        CloudAppSyncStatePtr state = std::move(mAppRuns.front());
        mAppRuns.pop_front();
        Auth_SyncUtils::HandBackCloudApps(state);
    }

    std::deque<CloudPluginSyncStatePtr> mPluginRuns;
    std::deque<CloudAppSyncStatePtr> mAppRuns;
    std::vector<std::string> mPluginContexts; // of every run started
    std::vector<std::string> mAppContexts;
    std::vector<std::string> mDiskPasses;
    bool mAggressive = false;
};

// "<object name>.<property>" per change, in order.
class ChangeRecorder : public ZovSrv_PropertyListener {
public:
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string&,
                                     const Ntwk_PathComponents&, const std::string& name,
                                     ZovSrv_Visibility, const ZovJsonDocumentPtr&) override
    {
        mChanges.push_back(object->GetName() + "." + name);
    }
    void Watch(ZovSrv_Object& object)
    {
        object.AddPropertyListener(ZovSrv_Object::kAllProperties, this);
    }
    int Count(const std::string& change) const
    {
        int n = 0;
        for (const std::string& c : mChanges)
            n += c == change ? 1 : 0;
        return n;
    }
    std::vector<std::string> mChanges;
};

class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class SyncFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        Auth_ServiceContext context{*mDispatch, mKeys, mRoot, FixtureClock()};
        context.syncRequestObserver = &mSyncRequests;
        context.isSignedIn = [] { return true; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        mService->SetSyncPasses(mPasses);
        mService->SetSyncFolders(mUserPlugins, mAllPlugins, mUserApps, mAllApps);
        for (const auto& folder : {mUserPlugins, mAllPlugins, mUserApps, mAllApps})
            mChanges.Watch(*folder);
    }
    void TearDown() override
    {
        mService.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }

    std::string State(const std::shared_ptr<Auth_SrvCloudFolder>& folder) const
    {
        return folder->GetSyncState();
    }
    // A completion that appends its name to mCalled.
    Auth_Service::SyncCompletion Called(const std::string& name)
    {
        return [this, name] { mCalled.push_back(name); };
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    zovtest::AssertRecorder mAsserts;
    NoFeatureKeys mKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<RecordingPasses> mPasses = std::make_shared<RecordingPasses>();
    std::shared_ptr<Auth_SrvCloudFolder> mUserPlugins =
        std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllPlugins = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_SrvCloudFolder> mUserApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllApps =
        std::make_shared<Auth_SrvCloudFolder>("apps_all");
    ChangeRecorder mChanges;
    zovtest::SyncRequestRecorder mSyncRequests;
    std::shared_ptr<Auth_Service> mService;
    std::vector<std::string> mCalled;
};

} // namespace synctest
