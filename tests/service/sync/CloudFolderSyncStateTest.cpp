/*
 * Checks what a served cloud folder tells its watchers while a sync starts and ends. The fixture
 * hangs the folder into a small served tree and attaches a change recorder, so a test sets the
 * state and then compares both the values read back and the names published. The sync state is
 * driven by SetSyncing alone, while the recent version count comes from a feature key and has no
 * change event.
 */
#include "service/served/Auth_SrvCloudFolder.h"

#include "SyncTestSupport.h"
#include "foundation/ZovVar.h"
#include "support/FeatureKeyValues.h"
#include "tree/ZovSrv_Folder.h"

#include <gtest/gtest.h>

namespace {

using synctest::Get;

class CloudFolderTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        // /auth/plugins/cloud/user
        mRoot->AddChild(mAuth.get());
        // The chain of parents gives the folder the path /auth/plugins/cloud/user, which the log
        // line checked in the first test spells out.
        mAuth->AddChild(mPlugins.get());
        mPlugins->AddChild(mCloud.get());
        mCloud->AddChild(mUser.get());
        // Attached last, so building the tree cannot add to the recorded changes; one test expects
        // that list to be empty.
        mChanges.Watch(*mUser);
    }

    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Folder> mAuth = std::make_shared<ZovSrv_Folder>("auth", "");
    std::shared_ptr<ZovSrv_Folder> mPlugins = std::make_shared<ZovSrv_Folder>("plugins", "");
    std::shared_ptr<ZovSrv_Folder> mCloud = std::make_shared<ZovSrv_Folder>("cloud", "");
    std::shared_ptr<Auth_SrvCloudFolder> mUser = std::make_shared<Auth_SrvCloudFolder>("user");
    synctest::ChangeRecorder mChanges;
};

TEST_F(CloudFolderTest, TheSyncStateGoesFromUninitializedToSyncingToCompleteAndNeverBack)
{
    struct Step {
        bool syncing;
        const char* state;
        int notified; // changes published by this step
    };
    // A false before the first true leaves "uninitialized", since no sync has run yet; a false
    // after a true gives "complete". Repeating a value publishes nothing.
    const Step steps[] = {{false, "uninitialized", 0}, {true, "syncing", 2},   {true, "syncing", 0},
                          {false, "complete", 2},      {false, "complete", 0}, {true, "syncing", 2},
                          {false, "complete", 2}};
    for (const Step& step : steps) {
        // The recorder keeps the changes of earlier steps, so each step looks only at what was
        // added behind this index.
        const size_t before = mChanges.mChanges.size();
        mUser->SetSyncing(step.syncing);
        EXPECT_EQ(Get(*mUser, "sync_state"), std::string("\"") + step.state + "\"");
        EXPECT_EQ(Get(*mUser, "syncing"), step.syncing ? "true" : "false");
        ASSERT_EQ(mChanges.mChanges.size() - before, static_cast<size_t>(step.notified))
            << step.state;
        if (step.notified == 2) {
            EXPECT_EQ(mChanges.mChanges[before], "user.syncing");
            EXPECT_EQ(mChanges.mChanges[before + 1], "user.sync_state");
        }
    }
    EXPECT_TRUE(mLog.Contains(
        "Auth_SrvCloudFolder::SetSyncing('/auth/plugins/cloud/user'): Sync state is 'syncing'"));
}

TEST_F(CloudFolderTest, TheRecentVersionCountIsReadAtEveryGetAndNeverPublished)
{
    EXPECT_EQ(Get(*mUser, "num_recent_versions"), "0");
    zovtest::FeatureKeyValues keys;
    keys.Set("recent_plugin_versions", "3");
    EXPECT_EQ(Get(*mUser, "num_recent_versions"), "3");
    EXPECT_TRUE(mChanges.mChanges.empty());
}

TEST_F(CloudFolderTest, TheThreePropertiesFollowTheFolderNamesAndAreReadOnly)
{
    std::vector<std::string> names;
    mUser->GetPropertyNames(names);
    ASSERT_GE(names.size(), 3u);
    // Only the tail is compared, because the names a plain folder brings come first; the size
    // check above keeps end() - 3 inside the vector.
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"syncing", "sync_state", "num_recent_versions"}));
    for (const char* name : {"syncing", "sync_state", "num_recent_versions"})
        EXPECT_TRUE(mUser->IsPropertyReadOnly(name)) << name;
    EXPECT_EQ(mUser->GetType(), "folder");
}

} // namespace
