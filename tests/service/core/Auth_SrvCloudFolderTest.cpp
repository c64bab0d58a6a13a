// The catalogue folders' sync state: "syncing", "sync_state" and
// "num_recent_versions", and what SetSyncing tells listeners.

#include "service/served/Auth_SrvCloudFolder.h"

#include "tree/TreeTestSupport.h"

#include <string>
#include <vector>

using namespace treetest;

namespace {

// The folder hangs below a parent, so that what the listener hears carries a path: the lines read
// "/user", without the parent's own name. Make, Json and the listener come from the tree test
// support.
class CloudFolderTest : public TreeTest {
protected:
    static std::string Read(ZovSrv_Object& object, const char* name)
    {
        // A missing property gives "-", which cannot be confused with a string value, since those
        // come back as JSON text in quotes.
        ZovJsonDocument value;
        if (!object.GetPropertyValue(name, value, value.GetAllocator()))
            return "-";
        return Json(value);
    }

    void SetUp() override
    {
        TreeTest::SetUp();
        mParent->AddChild(mFolder.get());
    }

    std::shared_ptr<ZovSrv_Folder> mParent = Make<ZovSrv_Folder>("cloud", false);
    std::shared_ptr<Auth_SrvCloudFolder> mFolder = Make<Auth_SrvCloudFolder>("user");
    RecordingListener mListener;
};

// A folder whose recent-version count is its own.
class CountingFolder : public Auth_SrvCloudFolder {
public:
    CountingFolder() : Auth_SrvCloudFolder("all", "catalogue") {}
    // num_recent_versions is answered through this virtual method, so overriding it is enough to
    // change the published value from the base folder's 0 to 3.
    int32_t GetRecentVersionCount() const override { return 3; }
};

} // namespace

TEST_F(CloudFolderTest, StartsUninitialisedWithItsThreeReadOnlyProperties)
{
    EXPECT_EQ(mFolder->GetName(), "user");
    EXPECT_EQ(mFolder->GetType(), "folder");
    EXPECT_EQ(Read(*mFolder, "syncing"), "false");
    EXPECT_EQ(Read(*mFolder, "sync_state"), "\"uninitialized\"");
    EXPECT_EQ(Read(*mFolder, "num_recent_versions"), "0");

    std::vector<std::string> names;
    mFolder->GetPropertyNames(names);
    // Stops the test before names.end() - 3 would point in front of a shorter list. Only the tail
    // is compared, since inherited properties come first.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
              (std::vector<std::string>{"syncing", "sync_state", "num_recent_versions"}));
    for (const char* name : {"syncing", "sync_state", "num_recent_versions"})
        EXPECT_TRUE(mFolder->IsPropertyReadOnly(name)) << name;
    EXPECT_FALSE(mFolder->IsPropertyReadOnly("no_such_property"));
}

TEST_F(CloudFolderTest, ADerivedFolderSuppliesItsOwnCountAndType)
{
    const auto folder = Make<CountingFolder>();
    EXPECT_EQ(folder->GetType(), "catalogue");
    EXPECT_EQ(Read(*folder, "num_recent_versions"), "3");
}

// Each step: the flag given, then the state read and the lines the listener
// heard (nothing when the flag did not change).
TEST_F(CloudFolderTest, SetSyncingNotifiesBothPropertiesOnlyWhenTheFlagChanges)
{
    mFolder->AddPropertyListener(ZovSrv_Object::kAllProperties, &mListener);
    struct Step {
        bool mSyncing;
        const char* mState;
        std::vector<std::string> mHeard;
    };
    const std::vector<std::string> both = {"prop /user syncing -", "prop /user sync_state -"};
    // The steps run on one folder, so their order matters. The first false changes nothing and
    // leaves "uninitialized"; "complete" is reached only by going from true to false, and a later
    // true goes back to "syncing". Repeating a flag is silent.
    const Step steps[] = {
        {false, "\"uninitialized\"", {}}, {true, "\"syncing\"", both}, {true, "\"syncing\"", {}},
        {false, "\"complete\"", both},    {false, "\"complete\"", {}}, {true, "\"syncing\"", both},
    };
    for (const Step& step : steps) {
        // Cleared before each step, so that mHeard lists the lines of that step alone.
        mListener.mLines.clear();
        mFolder->SetSyncing(step.mSyncing);
        EXPECT_EQ(mFolder->IsSyncing(), step.mSyncing);
        EXPECT_EQ(Read(*mFolder, "sync_state"), step.mState);
        EXPECT_EQ(Read(*mFolder, "syncing"), step.mSyncing ? "true" : "false");
        EXPECT_EQ(mListener.mLines, step.mHeard) << step.mState;
    }
    // The folder was given a raw pointer, and mListener, declared after mFolder, is destroyed
    // before it.
    mFolder->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mListener);
}
