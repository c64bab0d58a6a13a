/*
 * Checks how ZovFileUtils finds the parts of plug-ins and application bundles. Small folder trees
 * are built in a temporary directory, and the returned paths are compared with the layout on disk.
 * Some answers depend on the name alone, others on which folders exist, so the order in which a
 * test creates folders matters.
 */
#include "runtime/files/ZovFileUtils.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

class PluginPaths : public ::testing::Test {
protected:
    Path At(const std::string& relative) const { return mDir.Path() / relative; }
    // Makes the parent folders first, because an output stream cannot create them.
    void Touch(const std::string& relative)
    {
        fs::create_directories(At(relative).parent_path());
        std::ofstream(At(relative)) << "x";
    }

    zovtest::TempDir mDir;
};

} // namespace

TEST(PluginPathNames, AlgoBundleAndNativePlugins)
{
    // The paths need not exist: the extension alone decides. A .vst3 path comes back unchanged,
    // the others gain algo.bundle.
    EXPECT_EQ(ZovFileUtils::GetAlgoBundlePath("/p/Comp"), Path("/p/Comp/algo.bundle"));
    EXPECT_EQ(ZovFileUtils::GetAlgoBundlePath("/p/Comp.orlencomponent"),
              Path("/p/Comp.orlencomponent/algo.bundle"));
    EXPECT_EQ(ZovFileUtils::GetAlgoBundlePath("/p/Comp.vst3"), Path("/p/Comp.vst3"));
    EXPECT_TRUE(ZovFileUtils::IsNativePlugin("/p/X.nativeplugin"));
    EXPECT_FALSE(ZovFileUtils::IsNativePlugin("/p/X.nativeplugin.zip"));
    EXPECT_FALSE(ZovFileUtils::IsNativePlugin("/p/nativeplugin"));
}

TEST_F(PluginPaths, HtmlFolderPrefersThePluginsOwn)
{
    const Path plugin = At("App.app/Contents/PlugIns/System Plug-Ins/Comp.vst3");
    const Path own = plugin / "gui.bundle/Contents/Resources/html";
    const Path inApp =
        At("App.app/Contents/Resources/html/Comp/gui.bundle/Contents/Resources/html");

    // The three steps fix the priority: with neither folder present the plug-in's own path is the
    // answer, the application's copy wins while it is the only one, and the plug-in's own folder
    // wins once it exists.
    EXPECT_EQ(ZovFileUtils::GetPluginHtmlFolder(plugin), own) << "neither exists";
    fs::create_directories(inApp);
    EXPECT_EQ(ZovFileUtils::GetPluginHtmlFolder(plugin), inApp);
    fs::create_directories(own);
    EXPECT_EQ(ZovFileUtils::GetPluginHtmlFolder(plugin), own);

    // A matching Resources/html tree is set up on purpose, so that a lookup without the
    // application check would find it.
    const Path loose = At("Plug-Ins/Comp.vst3");
    fs::create_directories(At("Resources/html/Comp/gui.bundle/Contents/Resources/html"));
    EXPECT_EQ(ZovFileUtils::GetPluginHtmlFolder(loose),
              loose / "gui.bundle/Contents/Resources/html")
        << "only plug-ins inside an application look there";
}

TEST_F(PluginPaths, BundlePartsAfterTheLayout)
{
    Touch("Tool.app/Contents/MacOS/Tool");
    fs::create_directories(At("Tool.app/Contents/Resources/drivers"));
    fs::create_directories(At("Tool.app/Contents/PlugIns/System Plug-Ins"));
    const Path bundle = At("Tool.app");
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(bundle), bundle / "Contents/MacOS/Tool");
    EXPECT_EQ(ZovFileUtils::GetBundleResourcePath(bundle), bundle / "Contents/Resources");
    EXPECT_EQ(ZovFileUtils::GetBundlePlugInsFolder(bundle), bundle / "Contents/PlugIns");
    EXPECT_EQ(ZovFileUtils::GetBundleSystemPlugInsFolder(bundle),
              bundle / "Contents/PlugIns/System Plug-Ins");

    // Contents exists but its usual subfolders do not, so the answers are empty. Appending a name
    // to an empty path leaves the bare relative name, as the last check shows.
    Touch("Bare.app/Contents/Info.plist");
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(At("Bare.app")), Path());
    EXPECT_EQ(ZovFileUtils::GetBundleResourcePath(At("Bare.app")), Path());
    EXPECT_EQ(ZovFileUtils::GetBundlePlugInsFolder(At("Bare.app")), Path());
    EXPECT_EQ(ZovFileUtils::GetBundleSystemPlugInsFolder(At("Bare.app")), Path("System Plug-Ins"));

    // Without a Contents folder, the folder itself holds the resources and the executable carries
    // the folder's name.
    Touch("flat/flat");
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(At("flat")), At("flat/flat"));
    EXPECT_EQ(ZovFileUtils::GetBundleResourcePath(At("flat")), At("flat"));

    EXPECT_EQ(ZovFileUtils::GetBundleResourcePath(At("missing.app")), Path());
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(At("missing.app")), Path());
}

TEST(MainBundle, IsTheRunningProgramsFolder)
{
    // On Linux this link names the running executable, which gives an expected value independent
    // of the code under test.
    const Path program = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(ZovFileUtils::GetMainBundlePath(), program.parent_path());
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(), program);
    EXPECT_EQ(ZovFileUtils::GetBundleResourcePath(), program.parent_path());
    EXPECT_EQ(ZovFileUtils::GetBundleExecutablePath(program.parent_path()), program);
}
