// The application objects' install peers as the composition root makes
// them over the service: the app objects of one id, the installed DSP
// plug-ins, the removals without a removal room, nothing once the service
// has gone, and the real installer an object drives itself.

#include "app/AuthApp_AppInstallPeers.h"

#include "app/AuthApp_ServiceRooms.h"
#include "service/core/Auth_Service.h"
#include "service/core/ServedTreeTestSupport.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Builds a service with the standard rooms and the install peers over it, then asks the peers what
// they find in the service's maps. The tests put app and plug-in objects straight into those maps,
// so nothing has to be installed first. The peers do not keep the service alive: once the fixture
// lets go of it, their lists are empty and removals are no longer possible. One test also hands
// the peers to the cloud app class as its links, which are shared by its objects and so have to be
// reset after each test.
class AppInstallPeersTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        // The base goes first, since the service is built on the dispatch it sets up.
        zovtest::MainLoopFixture::SetUp();
        mService = std::make_shared<Auth_Service>(
            Auth_ServiceContext{*mDispatch, mNoKeys, mRoot, FixtureClock()},
            AuthApp_ServiceRooms::Standard());
        mPeers = std::make_shared<AuthApp_AppInstallPeers>(mService);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of use: the class-wide links may still hold the peers,
        // and the service has to go before the base ends the dispatch it was given.
        Auth_SrvCloudApp::ResetLinksForTesting();
        mPeers.reset();
        mService.reset();
        zovtest::MainLoopFixture::TearDown();
    }
    static std::shared_ptr<Auth_SrvCloudApp> App(int64_t id, const std::string& name)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(id, 1);
        app->SetName(name);
        return app;
    }
    // Enters the plug-in in the service's map under its id, as an installed one would be; a second
    // call with the same id replaces the first.
    void AddInstalled(const std::string& id, const std::string& type)
    {
        auto plugin = Auth_SrvPluginBase::CreateInstance<Auth_SrvDiskPlugin>(id);
        plugin->SetPluginType(type);
        (*mService->GetDiskObjects())[id] = plugin;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Info};
    servedtest::EmptyFeatureKeyStore mNoKeys;
    ZovSrv_Root mRoot{false, false, false};
    std::shared_ptr<Auth_Service> mService;
    std::shared_ptr<AuthApp_AppInstallPeers> mPeers;
};

TEST_F(AppInstallPeersTest, TheServicesMapsGiveTheAppsOfAnIdAndItsDspPlugins)
{
    const auto user = App(10, "ORLEN");
    const auto all = App(10, "ORLEN");
    (*mService->GetUserApps())[10] = user;
    (*mService->GetAllApps())[10] = all;
    (*mService->GetAllApps())[11] = App(11, "Zov_Labs");
    // Two separate objects share id 10, and the comparison is by pointer: both are given, the
    // user's one before the one of all apps.
    EXPECT_EQ(mPeers->AppsWithID(10), (std::vector<std::shared_ptr<Auth_SrvCloudApp>>{user, all}));
    EXPECT_EQ(mPeers->AppsWithID(11).size(), 1u);
    EXPECT_TRUE(mPeers->AppsWithID(12).empty());

    AddInstalled("kelto.b", "kelto2");
    AddInstalled("kelto.a", "kelto2");
    AddInstalled("native", "orlencomponent_with_wrappers");
    // Added as b then a but given in id order; the third plug-in is left out because of its type.
    EXPECT_EQ(mPeers->InstalledKelto2PluginIds(), (std::vector<std::string>{"kelto.a", "kelto.b"}));
    EXPECT_TRUE(mPeers->CanRemovePlugins());

    // Without the removal room a removal keeps the item.
    std::vector<bool> removed;
    mPeers->RemovePlugin("kelto.a", [&removed](bool done) { removed.push_back(done); });
    mPeers->RemoveKelto2Plugin("kelto.b", [&removed](bool done) { removed.push_back(done); });
    // Checked with no loop run in between, so both completions were called before the removals
    // returned.
    EXPECT_EQ(removed, (std::vector<bool>{false, false}));

    // Drops the fixture's reference; the peers have to notice that the service is gone rather than
    // use it.
    mService.reset();
    EXPECT_TRUE(mPeers->AppsWithID(10).empty());
    EXPECT_TRUE(mPeers->InstalledKelto2PluginIds().empty());
    EXPECT_TRUE(mPeers->Kelto2ReceiptOnlyPluginIds().empty());
    EXPECT_FALSE(mPeers->CanRemovePlugins());
    mPeers->RemovePlugin("kelto.a", [&removed](bool done) { removed.push_back(done); });
    // The completion is still called without a service, so a caller waiting for it is not left
    // hanging.
    EXPECT_EQ(removed.size(), 3u);
}

TEST_F(AppInstallPeersTest, AVersionRecordWithoutAnArchiveInstallsNothing)
{
    Auth_SrvCloudApp::Links links;
    links.mInstallPeers = mPeers;
    Auth_SrvCloudApp::SetLinks(std::move(links));
    const auto app = App(10, "ORLEN");
    app->SetDescription("ORLEN");
    std::vector<std::string> finished;
    DownloadAppProps request;
    request.version = "1.0";
    request.requestedVersion = "1.0";
    // A null error means success and is noted as "none", which keeps it apart from any error key.
    request.onComplete = [&finished](const char* error) {
        finished.push_back(error ? error : "none");
    };
    app->DownloadAndInstall(request);
    EXPECT_EQ(app->GetErrorCode().value_or("none"), "auth.swupdate_invalid_url");
    // Comparing the whole list also proves that the completion ran exactly once, with the same key
    // the object keeps as its error code.
    EXPECT_EQ(finished, std::vector<std::string>{"auth.swupdate_invalid_url"});
    EXPECT_EQ(app->GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    EXPECT_TRUE(app->GetLocation().empty());
}

} // namespace
