// The auth folder's own properties: the version text and the machine's
// product-analytics choice as the settings store holds it.

#include "service/served/Auth_SrvAuthFolder.h"

#include "ServedTreeTestSupport.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

using servedtest::PropertyLog;
using servedtest::Read;

namespace {

// The folder asks its source for the process-wide Auth_Settings instance, which SetUp does not
// make. A test therefore decides whether a store exists before it calls Start, and that decides
// whether the folder registers with one.
class AuthFolderTest : public zovtest::MainLoopFixture {
protected:
    // Runs for the tests that never called Start too, so both calls have to bear a listener that
    // was not added and a folder that was not initialized. The store goes last and in a loop until
    // Instance() is null, so that the next test begins without one.
    void TearDown() override
    {
        mFolder->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mLog);
        mFolder->Shutdown();
        while (Auth_Settings::Instance())
            Auth_Settings::DeleteInstance();
        zovtest::MainLoopFixture::TearDown();
    }

    void Start()
    {
        // The listener is added last, so mLog holds no line from the set-up itself.
        mFolder->Initialize();
        mRoot->AddChild(mFolder.get());
        mFolder->AddPropertyListener(ZovSrv_Object::kAllProperties, &mLog);
    }

    zovtest::TempHome mHome;
    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<Auth_SrvAuthFolder> mFolder =
        std::make_shared<Auth_SrvAuthFolder>("auth", [] { return Auth_Settings::Instance(); });
    PropertyLog mLog;
};

} // namespace

TEST_F(AuthFolderTest, VersionAndTypeAreFixedAndBothPropertiesReadOnly)
{
    EXPECT_EQ(mFolder->GetName(), "auth");
    EXPECT_EQ(mFolder->GetType(), "auth_folder");
    // Read gives the value as JSON text, hence the quotes inside the expected string.
    EXPECT_EQ(Read(*mFolder, "version"), "\"1.0.0\"");
    EXPECT_TRUE(mFolder->IsPropertyReadOnly("version"));
    EXPECT_TRUE(mFolder->IsPropertyReadOnly("product_analytics"));
    std::vector<std::string> names;
    mFolder->GetPropertyNames(names);
    // Names from the base class may come first, so only the last two are compared; the size is
    // asserted because size() - 2 would wrap around on a shorter list.
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "version");
    EXPECT_EQ(names.back(), "product_analytics");
}

TEST_F(AuthFolderTest, WithoutASettingsStoreTheChoiceHasNoValueAndNothingRegisters)
{
    Start();
    EXPECT_EQ(Read(*mFolder, "product_analytics"), "null");
    // Made after Start, so Initialize found no store to register with and this one's change
    // reaches nobody.
    const auto settings = Auth_Settings::CreateInstance();
    settings->SetProductAnalytics(false);
    EXPECT_TRUE(mLog.mLines.empty()) << "the folder was never registered";
}

TEST_F(AuthFolderTest, TheStoredChoiceIsServedAndOnlyItsChangeIsNotified)
{
    const auto settings = Auth_Settings::CreateInstance();
    Start();
    EXPECT_EQ(Read(*mFolder, "product_analytics"), "true") << "unset reads as true";

    settings->SetProductAnalytics(false);
    EXPECT_EQ(Read(*mFolder, "product_analytics"), "false");
    EXPECT_EQ(mLog.mLines, std::vector<std::string>{"/auth product_analytics"});

    mLog.mLines.clear();
    // Calls the listener's entry point directly, since these codes must be ignored whatever the
    // store does to send them.
    for (const uint32_t code :
         {Auth_SettingsListener::eChange_Loaded, Auth_SettingsListener::eChange_UserSwitched,
          Auth_SettingsListener::eChange_DefaultVolume})
        mFolder->SettingsChanged(code, *settings);
    EXPECT_TRUE(mLog.mLines.empty());
    settings->SetProductAnalytics(true);
    EXPECT_EQ(mLog.mLines, std::vector<std::string>{"/auth product_analytics"});

    // After Shutdown the store's changes no longer reach the folder.
    mFolder->Shutdown();
    mLog.mLines.clear();
    settings->SetProductAnalytics(false);
    EXPECT_TRUE(mLog.mLines.empty());
}

// The folder reads the store its source names at each use, and Shutdown
// leaves the store it registered with even when the source names another one
// (or none) by then.
TEST_F(AuthFolderTest, ShutdownLeavesTheStoreItRegisteredWith)
{
    const auto registered = Auth_Settings::CreateInstance();
    // The source captures this variable by reference, so assigning to it later changes the store
    // that is read without touching the registration.
    std::shared_ptr<Auth_Settings> current = registered;
    mFolder = std::make_shared<Auth_SrvAuthFolder>("auth", [&current] { return current; });
    Start();
    registered->SetProductAnalytics(false);
    EXPECT_EQ(Read(*mFolder, "product_analytics"), "false");
    EXPECT_EQ(mLog.mLines, std::vector<std::string>{"/auth product_analytics"});

    // The registered store holds false by now, so the "true" of a fresh, unset store proves that
    // the value comes from the store named at that moment.
    const struct {
        const char* name;
        std::shared_ptr<Auth_Settings> named;
        const char* read;
    } cases[] = {
        {"another store", std::make_shared<Auth_Settings>(), "true"},
        {"no store", nullptr, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        current = c.named;
        EXPECT_EQ(Read(*mFolder, "product_analytics"), c.read);
    }
    // The last case left the source naming no store, so Shutdown can't ask it which store to
    // leave.
    mFolder->Shutdown();
    mLog.mLines.clear();
    // False to true is a real change, which a folder still registered would log.
    registered->SetProductAnalytics(true);
    EXPECT_TRUE(mLog.mLines.empty()) << "the folder still heard the store it registered with";
    mFolder->Initialize(); // the fixture's tear-down shuts it down again
}
