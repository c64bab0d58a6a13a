// The cloud folders as a client meets them: curl reads the served tree of a
// running server while the service syncs.

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvCloudFolder.h"

#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_Folder.h"

#include "CurlServedTreeFixture.h"

#include <gtest/gtest.h>

namespace {

// Reads a service's cloud plug-in folders over HTTP with curl, before and after a sync. The
// fixture hangs two folder objects in a served tree and hands the same objects to the service, so
// what the service writes to them shows up in the JSON replies. The tree has to be linked and the
// service given its folders before serving starts; the test then adds a test plug-in, starts a
// sync and compares the replies.
class NoFeatureKeys : public ZovFeatureKeyStore {
public:
    // Every lookup misses and the visitor is never called, so the service sees no stored key.
    bool FindValue(const std::string&, Predicate, const Visitor&) const override { return false; }
};

class CloudFoldersServedTest : public synctest::CurlServedTreeFixture {
protected:
    void SetUp() override
    {
        zovtest::ServedTreeFixture::SetUp();
        mRoot->AddChild(mAuth.get());
        mAuth->AddChild(mPlugins.get());
        mPlugins->AddChild(mCloud.get());
        mCloud->AddChild(mUser.get());
        mCloud->AddChild(mAll.get());
        Auth_ServiceContext context{*mDispatch, mKeys, *mRoot, ZovClock::Process()};
        // Stands in for a real sign-in: no account is set on the context.
        context.isSignedIn = [] { return true; };
        mService = std::make_shared<Auth_Service>(context, AuthApp_ServiceRooms::Standard());
        // The empty arguments are the two app folders; just the plug-in folders take part here.
        mService->SetSyncFolders(mUser, mAll, {}, {});
        Serve(mRoot);
    }
    void TearDown() override
    {
        // Members outlive TearDown, so without this reset the service would still exist while the
        // base fixture shuts down.
        mService.reset();
        zovtest::ServedTreeFixture::TearDown();
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    NoFeatureKeys mKeys;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "");
    std::shared_ptr<ZovSrv_Folder> mPlugins = std::make_shared<ZovSrv_Folder>("plugins", "");
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", "");
    std::shared_ptr<Auth_SrvCloudFolder> mUser = std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAll = std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<Auth_Service> mService;
};

TEST_F(CloudFoldersServedTest, CurlSeesTheSyncStateAndTheTestPluginOfTheRunningService)
{
    // The path follows the AddChild chain from SetUp: auth, plugins, cloud, all.
    const std::string before = Curl("/auth/plugins/cloud/all");
    EXPECT_NE(before.find(R"("sync_state":{"read_only":true,"value":"uninitialized"})"),
              std::string::npos)
        << before;

    mService->AddTestCloudPlugin();
    mService->SyncAllPlugins("curl (TEST)", nullptr, false, true);
    // Asked of the object directly, before another request is made; the next reply already shows
    // "complete".
    EXPECT_EQ(mAll->GetSyncState(), "syncing");
    const std::string after = Curl("/auth/plugins/cloud/all");
    EXPECT_NE(after.find(R"("sync_state":{"read_only":true,"value":"complete"})"),
              std::string::npos)
        << after;
    EXPECT_NE(after.find(R"("num_recent_versions":{"read_only":true,"value":0})"),
              std::string::npos)
        << after;

    // The added plug-in is expected under "user", with its own properties in the two-level reply.
    const std::string user = Curl("/auth/plugins/cloud/user?levels=2");
    EXPECT_NE(user.find("Test Plugin 1"), std::string::npos) << user;
    EXPECT_NE(user.find(R"("plugin_version":{"read_only":true,"value":"1.0.2"})"),
              std::string::npos)
        << user;
    EXPECT_NE(user.find(R"("plugin_state":{"read_only":true,"value":"Install"})"),
              std::string::npos)
        << user;
}

} // namespace
