/*
 * Checks how a plugin family is derived from an identifier, and which byte units, product ids and
 * plugin folders the runtime hands out. The folder test depends on state shared by the whole
 * process: the folders are worked out once and kept. It therefore sets up a temporary home and an
 * environment override before it asks for them, and an earlier call in the same process would make
 * its expectations fail.
 */
#include "runtime/files/ZovPluginFamily.h"
#include "runtime/files/ZovPluginConstants.h"

#include "runtime/files/ZovFileUtils.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

TEST(PluginFamily, NamedFromTheIdentifier)
{
    // After a lowercase com. prefix the third dotted part is the family, even when empty: com.a.
    // gives an empty name, while com.a has no third part and falls back to kelto2. The zovra_ rows
    // give orlen, but zovra without the underscore falls back.
    const std::pair<const char*, const char*> rows[] = {
        {"com.a.b.c", "b"},        {"com.zovra.kelto.vst3", "kelto"},
        {"com.a", "kelto2"},       {"org.a.b", "kelto2"},
        {"COM.a.b", "kelto2"},     {"zovra_vessa_mic", "orlen"},
        {"zovra", "kelto2"},       {"", "kelto2"},
        {"com..b", "b"},           {"com.a.", ""},
        {"zovra_.com.a", "orlen"},
    };
    for (const auto& [id, family] : rows)
        EXPECT_EQ(GetPluginFamilyFromID(id), family) << id;
}

TEST(PluginConstants, UnitsNamesAndFolders)
{
    EXPECT_EQ(kBytesPerMB, 1048576u);
    EXPECT_EQ(kBytesPerGB, 1073741824u);
    EXPECT_EQ(kBytesPerTB, uint64_t(1) << 40);
    EXPECT_EQ(kBytesPerPB, uint64_t(1) << 50);
    EXPECT_EQ(GetSubscriptionProductIds(), (std::set<std::string>{"zovra_subscription"}));

    zovtest::TempHome home;
    zovtest::ScopedEnv vst3("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", "/srv/vst3");
    const ZovPluginFolders& folders = GetPluginFolders();
    EXPECT_EQ(folders.mVst3SystemFolder, "/srv/vst3");
    EXPECT_EQ(folders.mCompanyPlugInsFolder, home.Path() / "system/share/Zovra/Plug-Ins");
    EXPECT_EQ(folders.mWorkspacePlugInsFolder,
              ZovFileUtils::GetWorkspaceFolder(false) / "Plug-Ins");
    EXPECT_TRUE(ZovFileUtils::IsDirectory(ZovFileUtils::GetWorkspaceFolder(false)));
    ASSERT_EQ(folders.mPluginExtensionFolders.size(), 4u);
    EXPECT_EQ(folders.mPluginExtensionFolders[0].first, ".aaxplugin");
    // The position in the list is checked too, and the override has to show up here as well as in
    // mVst3SystemFolder.
    EXPECT_EQ(folders.mPluginExtensionFolders[1],
              (std::pair<std::string, std::filesystem::path>(".vst3", "/srv/vst3")));
    EXPECT_EQ(folders.mPluginExtensionFolders[2].first, ".vst");
    EXPECT_EQ(folders.mPluginExtensionFolders[3].first, ".component");

    vst3.Set("/changed");
    EXPECT_EQ(GetPluginFolders().mVst3SystemFolder, "/srv/vst3") << "taken once";
    EXPECT_EQ(std::string(kCompanyPlugInsSubpath), "/Zovra/Plug-Ins/");
    EXPECT_TRUE(folders.mCompanyPlugInsFolder.string().ends_with("/Zovra/Plug-Ins"));
}
