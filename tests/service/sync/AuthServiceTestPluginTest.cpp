/*
 * Checks that every call of AddTestCloudPlugin adds one more numbered plugin, with fixed sample
 * values and a data-format error, to both the user folder and the folder of all plugins.
 * Properties are read back as JSON text, so a string keeps its quotes while the build number and
 * the manifest object have none.
 */
#include "service/served/Auth_SrvCloudPlugin.h"

#include "SyncTestSupport.h"
#include "foundation/ZovVar.h"

#include <gtest/gtest.h>

namespace {

using synctest::Get;

using synctest::SyncFixture;

TEST_F(SyncFixture, EachTestPluginIsANewNumberedPluginInBothFoldersWithoutARun)
{
    mService->AddTestCloudPlugin();
    mService->AddTestCloudPlugin();
    EXPECT_TRUE(mPasses->mPluginContexts.empty()) << "no sync runs";
    for (const auto& folder : {mUserPlugins, mAllPlugins}) {
        // The count has to hold before the loop below dereferences GetChild(0) and GetChild(1).
        ASSERT_EQ(folder->GetNumChildren(), 2) << folder->GetName();
        for (int i = 0; i < 2; ++i) {
            ZovSrv_Object& item = *folder->GetChild(i);
            const std::string name = "Test Plugin " + std::to_string(i + 1);
            EXPECT_EQ(item.GetName(), name);
            EXPECT_EQ(Get(item, "plugin_name"), "\"" + name + "\"");
            EXPECT_EQ(Get(item, "plugin_version"), R"("1.0.2")");
            EXPECT_EQ(Get(item, "plugin_build_number"), "321");
            EXPECT_EQ(Get(item, "plugin_author"), R"("Test plugin author")");
            EXPECT_EQ(Get(item, "plugin_state"), R"("Install")");
            EXPECT_EQ(Get(item, "plugin_error_code"), R"("auth.remote_format_error")");
            EXPECT_EQ(Get(item, "plugin_error_description"), R"("auth.remote_format_too_new")");
            EXPECT_EQ(Get(item, "manifest"), "{\"name\":\"" + name + "\"}");
        }
    }
    EXPECT_EQ(mService->GetUserItems()->size(), 2u);
    EXPECT_EQ(mService->GetAllItems()->size(), 2u);
    EXPECT_NE((*mService->GetUserItems())["Test Plugin 1"],
              (*mService->GetAllItems())["Test Plugin 1"])
        << "one object per folder";
    // Data format 123 is above the maximum of 2, which yields the two error texts above, yet the
    // item is still made.
    EXPECT_TRUE(mLog.Contains("UpdateCloudPlugin: plugin_id: \"Test Plugin 1\" data format of 123 "
                              "(max 2) is too new"));
}

} // namespace
