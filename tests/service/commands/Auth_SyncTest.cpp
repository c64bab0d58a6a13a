// "sync" on the folders of a small tree with the real service: which of the
// service's syncs each folder starts, how "context", "force" and "multi" are
// read, and the refresh of one application.

#include "service/commands/Auth_Sync.h"
#include "service/commands/Auth_AttachCommands.h"

#include "service/commands/CommandsTestSupport.h"
#include "service/served/Auth_SrvCloudApps.h"
#include "service/sync/SyncTestSupport.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using commandstest::TestHost;

using commandstest::ServiceHost;

// A served application object that counts its refreshes.
class CountingApp : public Auth_SrvCloudApp {
public:
    // The base constructor gets the id as given; the fixture below uses 7 for its one application.
    explicit CountingApp(int64_t id) : Auth_SrvCloudApp(id, 1) {}
    // Counts the call and does not go on to the base class, so the only effect of a refresh here
    // is the number a test reads.
    void RefreshInstalledState() override { ++mRefreshes; }
    int mRefreshes = 0;
};

// Puts the base fixture's service, passes and logs behind a small served tree, and runs one
// Auth_Sync command on its nodes. The folders named user and all under cloud come from the base
// fixture; the other nodes are members here.
class SyncCommandTest : public synctest::SyncFixture {
protected:
    void SetUp() override
    {
        synctest::SyncFixture::SetUp();
        // mCommand was given the host when the fixture was constructed. ServiceHost reads mService
        // afresh on each call, so assigning it here is early enough, and a test may reset it later
        // to take the service away.
        mHost->mService = mService;
        // The paths become auth/plugins/cloud with its user and all folders, auth/plugins/disk,
        // auth/apps with user, all and the application, and auth/errors. Two pairs of folders
        // share the names user and all, so a node's name alone does not tell which sync it stands
        // for.
        mTree->AddChild(mAuth.get());
        mAuth->AddChild(mPlugins.get());
        mPlugins->AddChild(mCloud.get());
        mCloud->AddChild(mUserPlugins.get());
        mCloud->AddChild(mAllPlugins.get());
        mPlugins->AddChild(mDisk.get());
        mAuth->AddChild(mApps.get());
        mApps->AddChild(mUserAppsFolder.get());
        mApps->AddChild(mAllAppsFolder.get());
        mApps->AddChild(mApp.get());
        mAuth->AddChild(mErrors.get());
    }
    void TearDown() override
    {
        // Must come before the base TearDown, so that the base fixture's own folders are no longer
        // in this tree when the base takes itself down.
        mTree->RemoveAllChildren();
        synctest::SyncFixture::TearDown();
    }

    // Runs the synchronous form and returns its error key, null on success. The parsed parameters
    // and the result end with this call, so the key must not point into either of them.
    const char* Run(ZovSrv_Object& target, const char* parameters)
    {
        const ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(parameters);
        ZovJsonDocument result;
        return mCommand.Execute(&target, *document, result);
    }
    // Ends every run the passes hold, oldest first.
    void FinishAll()
    {
        // Ending a run can let the next one start, so both lists are looked at again after each
        // round, and the plug-in list once more after an apps run has ended.
        while (!mPasses->mPluginRuns.empty() || !mPasses->mAppRuns.empty()) {
            if (!mPasses->mAppRuns.empty())
                mPasses->FinishApps();
            if (!mPasses->mPluginRuns.empty())
                mPasses->FinishPlugins();
        }
    }

    std::shared_ptr<ServiceHost> mHost = std::make_shared<ServiceHost>();
    // Has to stay below mHost: members are initialised in the order they are declared, and the
    // command is built from the host.
    Auth_Sync mCommand{mHost};
    std::shared_ptr<ZovSrv_Root> mTree = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "");
    std::shared_ptr<ZovSrv_Folder> mPlugins = std::make_shared<ZovSrv_Folder>("plugins", "");
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", "");
    std::shared_ptr<ZovSrv_Folder> mDisk = std::make_shared<ZovSrv_Folder>("disk", "");
    std::shared_ptr<ZovSrv_Folder> mApps = std::make_shared<ZovSrv_Folder>("apps", "");
    std::shared_ptr<Auth_SrvCloudFolder> mUserAppsFolder =
        std::make_shared<Auth_SrvCloudFolder>("user");
    std::shared_ptr<Auth_SrvCloudFolder> mAllAppsFolder =
        std::make_shared<Auth_SrvCloudFolder>("all");
    std::shared_ptr<ZovSrv_Folder> mErrors = std::make_shared<ZovSrv_Folder>("errors", "");
    std::shared_ptr<CountingApp> mApp = std::make_shared<CountingApp>(7);
};

TEST_F(SyncCommandTest, EachFolderStartsItsOwnSync)
{
    // appRuns and pluginRuns are the contexts of the passes expected to start, and recorded holds
    // only the lines this case adds to mSyncRequests.
    struct Case {
        const char* name;
        ZovSrv_Object* target;
        const char* parameters;
        std::vector<std::string> appRuns;
        std::vector<std::string> pluginRuns;
        uint32_t multiPending;
        std::vector<std::string> recorded;
    };
    // "all_multi" and "all" start the same two passes and differ only in the pending count, 3
    // against 0. The last two cases name folders without a sync: they still succeed and write the
    // log line, but start nothing.
    const std::vector<Case> cases = {
        {"all_multi",
         mAllPlugins.get(),
         R"j({"context": "c (TEST)", "multi": true})j",
         {"c (TEST)"},
         {"c (TEST)"},
         3,
         {}},
        {"all",
         mAllPlugins.get(),
         R"j({"context": "c (TEST)", "multi": false})j",
         {"c (TEST)"},
         {"c (TEST)"},
         0,
         {}},
        // Only the JSON value true asks for the multi-pass sync.
        {"all_multi_text",
         mAllPlugins.get(),
         R"j({"context": "c (TEST)", "multi": "true"})j",
         {"c (TEST)"},
         {"c (TEST)"},
         0,
         {}},
        // The multi-pass sync is the "all" folder's alone.
        {"user_multi",
         mUserPlugins.get(),
         R"j({"context": "c (TEST)", "multi": true})j",
         {"c (TEST)"},
         {"c (TEST)"},
         0,
         {}},
        {"apps_user",
         mUserAppsFolder.get(),
         R"j({"context": "c (TEST)"})j",
         {"c (TEST)"},
         {"c (TEST)"},
         0,
         {}},
        {"apps_all",
         mAllAppsFolder.get(),
         R"j({"context": "c (TEST)"})j",
         {"c (TEST)"},
         {"c (TEST)"},
         0,
         {}},
        {"disk",
         mDisk.get(),
         R"j({"context": "c (TEST)", "multi": true})j",
         {},
         {},
         0,
         {"SyncDiskPlugins: c (TEST)"}},
        {"other_folder", mErrors.get(), R"j({"context": "c (TEST)"})j", {}, {}, 0, {}},
        {"catalogue_parent", mCloud.get(), R"j({"context": "c (TEST)"})j", {}, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mPasses->mAppContexts.clear();
        mPasses->mPluginContexts.clear();
        // The recorded requests are not cleared between cases as the contexts are, so the length
        // before the call marks where this case's lines begin.
        const size_t recordedBefore = mSyncRequests.Requests().size();
        EXPECT_EQ(Run(*c.target, c.parameters), nullptr);
        EXPECT_EQ(mPasses->mAppContexts, c.appRuns);
        EXPECT_EQ(mPasses->mPluginContexts, c.pluginRuns);
        // Read before any run is ended, while the later passes of a multi-pass sync are still
        // outstanding.
        EXPECT_EQ(mService->GetMultiSyncPendingCount(), c.multiPending);
        const std::vector<std::string> recorded = mSyncRequests.Requests();
        EXPECT_EQ(std::vector<std::string>(recorded.begin() + recordedBefore, recorded.end()),
                  c.recorded);
        // The line names the folder and repeats what the client sent.
        EXPECT_TRUE(mLog.Contains("Auth_Sync: path: " + c.target->GetPath() + ", data: "))
            << c.target->GetPath();
        FinishAll();
        // Lets the remaining passes come up one after another and ends the runs they start. Only
        // "all_multi" expects a count above zero here.
        while (mService->GetMultiSyncPendingCount() != 0) {
            AdvanceBy(std::chrono::microseconds(0));
            FinishAll();
        }
        // Both kinds of sync must be over before the next case; a request made during a running
        // sync can join it, and its context would then be missing from the lists.
        EXPECT_EQ(mService->GetSyncCount(true), 0);
        EXPECT_EQ(mService->GetSyncCount(false), 0);
    }
    // The application sits under the apps folder, yet syncing the folders does not refresh it.
    EXPECT_EQ(mApp->mRefreshes, 0);
}

TEST_F(SyncCommandTest, AContextIsRequiredWhateverTheTarget)
{
    // Covers a field that is absent, empty, a number or null, and parameters that are an array
    // instead of an object; all of them give the same key.
    for (const char* parameters :
         {"{}", R"j({"context": ""})j", R"j({"context": 7})j", R"j({"context": null})j", R"([])"}) {
        SCOPED_TRACE(parameters);
        EXPECT_STREQ(Run(*mAllPlugins, parameters), ZovSrv_ErrorKeys::kMissingField);
        // The refresh makes no use of the context, but the check comes first, which is why the
        // refresh count below stays 0.
        EXPECT_STREQ(Run(*mApp, parameters), ZovSrv_ErrorKeys::kMissingField);
    }
    EXPECT_TRUE(mPasses->mAppContexts.empty());
    EXPECT_TRUE(mPasses->mPluginContexts.empty());
    EXPECT_EQ(mApp->mRefreshes, 0);
}

TEST_F(SyncCommandTest, OnlyTheValueTrueForcesAnotherRun)
{
    // Started directly on the service, so a sync is already under way when the command arrives.
    mService->SyncAllPlugins("running (TEST)", nullptr, false, true);
    EXPECT_EQ(Run(*mUserPlugins, R"j({"context": "plain (TEST)", "force": "true"})j"), nullptr);
    mPasses->FinishPlugins();
    FinishAll();
    // The plain request joined the running sync: no run of its own.
    EXPECT_EQ(mPasses->mPluginContexts, (std::vector<std::string>{"running (TEST)"}));

    mPasses->mPluginContexts.clear();
    mService->SyncAllPlugins("running (TEST)", nullptr, false, true);
    // The same request as above but with the JSON value true: it gets a run of its own, which
    // starts after the running one, hence the order of the two contexts.
    EXPECT_EQ(Run(*mUserPlugins, R"j({"context": "forced (TEST)", "force": true})j"), nullptr);
    mPasses->FinishPlugins();
    FinishAll();
    EXPECT_EQ(mPasses->mPluginContexts,
              (std::vector<std::string>{"running (TEST)", "forced (TEST)"}));
}

TEST_F(SyncCommandTest, AnApplicationOnlyRefreshesItsInstalledState)
{
    // "multi" and "force" are both true here and change nothing: one refresh, and no pass or disk
    // request.
    EXPECT_EQ(Run(*mApp, R"j({"context": "app (TEST)", "multi": true, "force": true})j"), nullptr);
    EXPECT_EQ(mApp->mRefreshes, 1);
    EXPECT_TRUE(mPasses->mAppContexts.empty());
    EXPECT_TRUE(mPasses->mPluginContexts.empty());
    EXPECT_TRUE(mSyncRequests.Requests().empty());

    // Without the service the folders do nothing; the application still refreshes.
    mHost->mService.reset();
    EXPECT_EQ(Run(*mAllPlugins, R"j({"context": "gone (TEST)"})j"), nullptr);
    EXPECT_EQ(Run(*mApp, R"j({"context": "gone (TEST)"})j"), nullptr);
    EXPECT_EQ(mApp->mRefreshes, 2);
    EXPECT_TRUE(mPasses->mPluginContexts.empty());
    // Holds for the whole test: neither the refreshes nor the folder call without a service wrote
    // the line.
    EXPECT_FALSE(mLog.Contains("Auth_Sync: path:"));
}

TEST_F(SyncCommandTest, TheToolDescriptionNamesItsParametersInOrder)
{
    ZovJsonDocument out(ZovJson::kObjectType);
    {
        // The inner block ends info before out is read, so whatever it writes up to its
        // destruction is already there.
        ZovSrv_ToolInfo info(Zov::eToolFormat_MCP, out, out.GetAllocator());
        mCommand.Describe(info);
    }
    const ZovJsonValue& properties = out["inputSchema"]["properties"];
    std::vector<std::string> parameters;
    for (auto m = properties.MemberBegin(); m != properties.MemberEnd(); ++m)
        parameters.emplace_back(m->name.GetString());
    // Comparing vectors makes the order count as well as the names.
    EXPECT_EQ(parameters, (std::vector<std::string>{"multi", "context", "force"}));
    const std::string text = ZovVar::ToJSONString(out);
    EXPECT_NE(text.find("Describes what action initiated the request"), std::string::npos);
    EXPECT_NE(text.find("If true, starts a sync again even if one is already in progress"),
              std::string::npos);
    // The match relies on JSON written without spaces, and on "context" being the only required
    // name; "multi" and "force" stay optional.
    EXPECT_NE(text.find(R"("required":["context"])"), std::string::npos) << text;
}

} // namespace
