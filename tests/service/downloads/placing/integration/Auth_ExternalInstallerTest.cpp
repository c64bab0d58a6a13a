// Outside installers against real peers: flat packages made here with
// bsdtar, the real helper tool on a temporary socket running an "installer"
// script that reports its progress and creates the bundles the package
// declares, and the scripted fake tool where only the request matters.

#include "FakeHelperTool.h"
#include "PlacingPeers.h"

#include "foundation/ZovVar.h"
#include "platform/ZovChildProcess.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/served/Auth_SrvCloudPlugin.h"

#include <gmock/gmock.h>

namespace placingtest {
namespace {

using C = Auth_Component;

// Common ground for both groups of tests: it replaces the base fixture's item with an external one
// tied to a served object. Tests then build packages with MakePkg, list them with AddComponent,
// start the install and compare the outcome, the error on mCloud and the root file.
class ExternalFixture : public PeersFixture {
protected:
    void SetUp() override
    {
        PeersFixture::SetUp();
        mItem = MakeItem(mDir.Path(), "ext_x", "external");
        // The item is a new one, so its extraction folder is made here rather than relying on the
        // one the base made for the item it replaces.
        fs::create_directories(Extract());
        mCloud = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudPlugin>("ext_x");
        mCloud->SetPluginName("Outside Synth");
        mCloud->SetPluginVersion("1.4.2");
        mCloud->SetPluginBuildNumber(77);
        mCloud->SetPluginType("external");
        mCloud->SetPluginAuthor("Other Maker");
        // The fixture keeps its own pointer as well, so a test can read or clear the error that an
        // install sets on the served object.
        mItem->mCloudPlugin = mCloud;
        // The expected root file begins with the member inside "manifest" (z) and carries nothing
        // of the "root" flag beside it.
        mItem->mRootRecord = ZovVar::ParseJSONShared(R"({"root":true,"manifest":{"z":1}})");
    }

    // A flat package (a xar archive) of PackageInfo files: one per install
    // location, naming its bundles. Empty when bsdtar cannot write xar here.
    std::string MakePkg(const fs::path& where,
                        const std::vector<std::pair<fs::path, std::vector<std::string>>>& parts)
    {
        // Every call rebuilds this one tree, so leftover parts of an earlier package cannot slip
        // into the next. The finished archive must therefore lie outside the tree.
        const fs::path tree = mDir.Path() / "pkg-tree";
        fs::remove_all(tree);
        Write(tree / "Distribution", "<installer-gui-script/>");
        int n = 0;
        for (const auto& [location, bundles] : parts) {
            std::string info = "<pkg-info install-location=\"" + location.string() + "\">\n";
            // A part with no bundles still gets its pkg-info element, which gives a valid package
            // that declares nothing to check for afterwards.
            for (const std::string& bundle : bundles)
                info += "  <bundle path=\"./" + bundle + "\"/>\n";
            Write(tree / ("part" + std::to_string(++n) + ".pkg/PackageInfo"),
                  info + "</pkg-info>\n");
        }
        fs::create_directories(where.parent_path());
        const std::string tar = ZovChildProcess::FindProgram("bsdtar");
        ZovChildProcess::Options quiet;
        quiet.discardOutput = true;
        quiet.discardError = true;
        // With -C and "." the archive holds names relative to the tree, such as
        // ./part1.pkg/PackageInfo. A missing program or a non-zero exit gives the empty string, so
        // callers test the result before they use the package.
        if (tar.empty() ||
            ZovChildProcess::Run(
                tar, {"-c", "-f", where.string(), "--format", "xar", "-C", tree.string(), "."},
                quiet) != 0)
            return {};
        return where.string();
    }
    // Components are appended, so the order of calls is the order in the item's list. Only the
    // type and the staging path are set, and the path need not exist.
    void AddComponent(C::EComponentType kind, const fs::path& path)
    {
        auto component = std::make_shared<C>();
        component->mType = kind;
        component->mStagingPath = path.string();
        mItem->mComponents->push_back(component);
    }
    // Returns without waiting. The outcome is shared with the completion, so a test can look at it
    // right away to see whether the install ended inside the call, or hand it to Wait.
    std::shared_ptr<Outcome> Install()
    {
        auto outcome = std::make_shared<Outcome>();
        Auth_DownloadUtils::InstallExternalPlugin(mHelper, mItem, Recording(outcome));
        return outcome;
    }
    // The id is spelled out and does not follow mItem->mID, so a test that changes the item's id
    // still looks in this folder.
    static fs::path Folder() { return ZovFileUtils::GetExternalPluginsFolder() / "ext_x"; }
    static fs::path RootFile() { return Folder() / "manifest.json"; }

    std::shared_ptr<Auth_SrvCloudPluginBase> mCloud;
};

// ---- the real helper tool

class ExternalRealToolTest : public ExternalFixture {
protected:
    // The tool is given the installer's path once, at its start. A test can change the behaviour
    // later by rewriting the script at that same path.
    void SetUp() override
    {
        ExternalFixture::SetUp();
        WriteInstaller({"Out.vst3", "Out.component"});
        ASSERT_TRUE(StartRealTool("installer = " + mInstaller.string() + "\n")) << mRealTool->Log();
        mPackage = MakePkg(Extract() / "Out.pkg", Parts());
        if (mPackage.empty())
            GTEST_SKIP() << "bsdtar cannot write xar archives on this machine";
    }
    // The package's bundles: one in the VST3 folder, one in the Audio Unit
    // folder, and one outside every install root.
    std::vector<std::pair<fs::path, std::vector<std::string>>> Parts() const
    {
        // The locations are only text in the package. The script creates nothing but the names it
        // is given, so /opt/elsewhere is never touched.
        return {
            {Vst3(), {"Out.vst3"}}, {Au(), {"Out.component"}}, {"/opt/elsewhere", {"Evil.vst3"}}};
    }
    // The installer the tool runs as root: it records its arguments, reports
    // progress and creates the named bundles (of Out.vst3, Out.component).
    void WriteInstaller(const std::vector<std::string>& made, int exitCode = 0)
    {
        // Arguments are appended, not overwritten, so a second run would show up as a second line
        // in the calls file.
        std::string body = "echo \"$*\" >> '" + mCalls.string() + "'\necho 'installer:%40.0'\n";
        // Any name other than Out.vst3 lands in the Audio Unit folder; a further bundle name would
        // need its own case here.
        for (const std::string& name : made)
            body += "mkdir -p '" + ((name == "Out.vst3" ? Vst3() : Au()) / name).string() + "'\n";
        // The full progress is printed even for a failing exit code, so the exit status alone
        // tells such a run from a good one.
        body += "echo 'installer:%100.0'\nexit " + std::to_string(exitCode) + "\n";
        helpertest::WriteScript(mInstaller, body);
    }

    fs::path mInstaller = mDir.Path() / "installer";
    fs::path mCalls = mDir.Path() / "calls";
    std::string mPackage;
};

TEST_F(ExternalRealToolTest, OnlyTheFirstInstallerRunsAndItsRootFileListsWhatItInstalled)
{
    // The result needs no check: SetUp has already skipped the test if xar cannot be written. This
    // second package would add its own line to the calls file if it were installed too.
    MakePkg(Extract() / "Archive/Inner.pkg", Parts());
    AddComponent(C::eComponentTypeInstaller, mPackage);
    AddComponent(C::eComponentTypeArchivedInstaller, Extract() / "Archive");
    Write(Extract() / "icon.png", "png");
    AddComponent(C::eComponentTypeIcon, Extract() / "icon.png"); // after the installer
    const auto outcome = Install();
    EXPECT_EQ(Wait(outcome), "");

    // Comparing the whole file, not searching in it, is what proves there was a single run and
    // that it was given the first package.
    EXPECT_EQ(Read(mCalls), "-package " + mPackage + " -target / -verboseR\n");
    EXPECT_TRUE(fs::is_directory(Vst3() / "Out.vst3"));
    EXPECT_EQ(Read(Folder() / "icon.png"), "png");
    ZovJsonDocument root;
    ASSERT_TRUE(ZovVar::FromFile(root, RootFile().string()));
    // The text comparison fixes the order of members too: the manifest's own first, then the
    // plugin's fields, then the paths in ascending order. Since the temporary home decides which
    // path sorts first, min and max work it out.
    const std::string expected =
        R"({"z":1,"plugin_id":"ext_x","name":"Outside Synth","version":"1.4.2","type":"external",)"
        R"("author":"Other Maker","build_number":77,"component_paths":[")" +
        std::min((Au() / "Out.component").string(), (Vst3() / "Out.vst3").string()) + R"(",")" +
        std::max((Au() / "Out.component").string(), (Vst3() / "Out.vst3").string()) + R"("]})";
    EXPECT_EQ(ZovVar::ToJSONString(root), expected);
    // The bundle outside the install roots is left out, so uninstall never
    // removes it.
    EXPECT_GE(mLog.Find("refused component path ./Evil.vst3"), 0);
    EXPECT_GE(mLog.Find("InstallExternalPlugin: saving root file " + RootFile().string()), 0);
    EXPECT_GE(mLog.Find("InstallExternalPlugin: path: '" + mPackage + "', vol: '/'"), 0);
    EXPECT_TRUE(mCloud->IsErrorFree());
}

TEST_F(ExternalRealToolTest, WithoutAnIconTheFolderAndItsRootFileStillExist)
{
    // Guards the premise: if the folder already existed, the test would not show that the install
    // creates it.
    ASSERT_FALSE(fs::exists(Folder()));
    AddComponent(C::eComponentTypeInstaller, mPackage);
    EXPECT_EQ(Wait(Install()), "");
    ZovJsonDocument root;
    EXPECT_TRUE(ZovVar::FromFile(root, RootFile().string()));
    // Written under a temporary name and renamed: nothing else is left.
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(ExternalRealToolTest, AFailedOrUnfinishedInstallIsReportedAndLeavesNoRootFile)
{
    struct Row {
        const char* mName;
        std::vector<std::string> mMade;
        int mExit;
        bool mForced;
        bool mFolderIsAFile; // the root file cannot be written
    };
    // Each row breaks one thing. In the first the script exits with 0 but makes only Out.vst3, so
    // the declared Out.component is what is missed. In the last two the script itself succeeds,
    // and the failure comes from the key or from the blocked folder.
    const std::vector<Row> rows = {
        {"a declared bundle is missing", {"Out.vst3"}, 0, false, false},
        {"the installer fails", {"Out.vst3", "Out.component"}, 1, false, false},
        {"the failure is forced", {"Out.vst3", "Out.component"}, 0, true, false},
        {"the root file cannot be written", {"Out.vst3", "Out.component"}, 0, false, true},
    };
    AddComponent(C::eComponentTypeInstaller, mPackage);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // A bundle left by an earlier row would pass for one that this row's installer made.
        fs::remove_all(Vst3());
        fs::remove_all(Au());
        mCloud->ClearError();
        WriteInstaller(row.mMade, row.mExit);
        fs::remove_all(Folder());
        // A plain file where the folder belongs keeps manifest.json from being created below it.
        // The closing check still holds, as a path below a plain file counts as not existing.
        if (row.mFolderIsAFile)
            Write(Folder(), "in the way");
        // Being local to the loop body, the override is destroyed before the next row starts.
        std::optional<zovtest::ScopedKeyValue<ZovFeatureKey_Bool, bool>> forced;
        if (row.mForced)
            forced.emplace(ConfigKey_11988232663460902114, true);
        EXPECT_EQ(Wait(Install()), "auth.third_party_installer_error");
        EXPECT_EQ(mCloud->GetError().mCode, "auth.third_party_installer_error");
        EXPECT_EQ(mCloud->GetError().mMessage, "Installation failed");
        EXPECT_FALSE(fs::exists(RootFile()));
    }
}

// ---- the scripted fake tool: which package is asked for

class ExternalFakeToolTest : public ExternalFixture {
protected:
    void SetUp() override
    {
        ExternalFixture::SetUp();
        ASSERT_TRUE(mTool.Listening());
        StartClient(mTool.Path());
    }
    // Requests of other kinds, such as "version", are left out, so the counts below speak of
    // package installs alone.
    std::vector<std::string> Installs() const
    {
        std::vector<std::string> out;
        for (const auto& request : mTool.Requests())
            if (const char* command = request.GetString("command");
                command && std::string(command) == "install")
                out.push_back(std::string(request.GetString("pkg_path")) + " on " +
                              request.GetString("vol_path"));
        return out;
    }

    installtest::FakeHelperTool mTool{(mDir.Path() / "tool.sock").string()};
};

TEST_F(ExternalFakeToolTest, TheArchivesPackageIsFoundInsideOrBesideItButNotThroughALink)
{
    // Lies beside the extraction folder, not in it, so its package can be reached from there only
    // through the links.
    const fs::path outside = mDir.Path() / "outside";
    struct Row {
        const char* mName;
        std::vector<std::string> mPackages; // below the extraction folder
        const char* mLink;                  // Archive/<link> -> outside, when set
        std::string mExpected;              // the package asked for, empty: none
    };
    // In the second row nothing creates the Archive folder, so the package beside it must be found
    // even though the component's own path is missing.
    const std::vector<Row> rows = {
        {"nested deep", {"Archive/a/b/c/Deep.pkg"}, nullptr, "Archive/a/b/c/Deep.pkg"},
        {"beside the archive's folder", {"Beside.pkg"}, nullptr, "Beside.pkg"},
        {"only through a link", {}, "link", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // Without this, Beside.pkg from the second row would still be there for the third, which
        // expects no package to be found.
        fs::remove_all(Extract());
        fs::remove_all(Folder());
        mItem->mComponents->clear();
        mCloud->ClearError();
        // The package names no bundle because the fake tool only answers and creates nothing; a
        // declared bundle would be missed after the install.
        for (const std::string& package : row.mPackages)
            ASSERT_FALSE(MakePkg(Extract() / package, {{Vst3(), {}}}).empty());
        // Both places of the search get a link: a linked folder inside the archive's folder and a
        // linked package beside it.
        if (row.mLink) {
            ASSERT_FALSE(MakePkg(outside / "Linked.pkg", {{Vst3(), {}}}).empty());
            fs::create_directories(Extract() / "Archive");
            fs::create_directory_symlink(outside, Extract() / "Archive" / row.mLink);
            fs::create_symlink(outside / "Linked.pkg", Extract() / "Linked.pkg");
        }
        AddComponent(C::eComponentTypeArchivedInstaller, Extract() / "Archive");
        // The tool keeps the requests of earlier rows, so each row compares with its own start:
        // from 0 to 1, from 1 to 2, then still 2 for the link row.
        const size_t before = Installs().size();
        const auto outcome = Install();
        if (row.mExpected.empty()) {
            // Read without waiting: the completion must already have run inside Install, and an
            // unset error shows up as "not at once".
            EXPECT_EQ(outcome->mError.value_or("not at once"), "auth.third_party_installer_error");
            EXPECT_EQ(Installs().size(), before);
            EXPECT_GE(
                mLog.Find("InstallExternalPlugin: no installer found in extracted archive at " +
                          (Extract() / "Archive").string()),
                0);
            EXPECT_EQ(mCloud->GetError().mMessage, "Installation failed");
            continue;
        }
        EXPECT_EQ(Wait(outcome), "");
        // Stops the test here on a mismatch, since back() on an empty list is undefined.
        ASSERT_EQ(Installs().size(), before + 1);
        EXPECT_EQ(Installs().back(), (Extract() / row.mExpected).string() + " on /");
        // A package that names no bundle gives an empty list.
        ZovJsonDocument root;
        ASSERT_TRUE(ZovVar::FromFile(root, RootFile().string()));
        EXPECT_EQ(ZovVar::ToJSONString(ZovVar::GetMember(root, "component_paths")), "[]");
    }
}

TEST_F(ExternalFakeToolTest, APluginWithoutInstallerOrWithABadIdFailsAtOnce)
{
    Write(Extract() / "icon.png", "png");
    AddComponent(C::eComponentTypeIcon, Extract() / "icon.png");
    // No such file is made. The component is logged and passed over, and as the icon is no
    // installer, the install ends for want of one.
    AddComponent(C::eComponentTypeInstaller, Extract() / "Missing.pkg");
    auto outcome = Install();
    EXPECT_EQ(outcome->mError.value_or("not at once"), "auth.third_party_installer_error");
    EXPECT_GE(mLog.Find("InstallExternalPlugin: component does not exist " +
                        (Extract() / "Missing.pkg").string()),
              0);
    EXPECT_GE(
        mLog.Find("InstallExternalPlugin: no installer component found for ext_x; failing install"),
        0);
    EXPECT_EQ(mCloud->GetError().mCode, "auth.third_party_installer_error");

    // An id that would climb out of the plugins folder gets a key of its own. With the list
    // emptied as well, that key shows the id is judged before the search for an installer.
    mItem->mID = "../ext_x";
    mItem->mComponents->clear();
    outcome = Install();
    EXPECT_EQ(outcome->mError.value_or("not at once"), "auth.invlalid_plugin");
    // Covers both installs above: neither reached the tool with a package.
    EXPECT_TRUE(Installs().empty());
}

TEST_F(ExternalFakeToolTest, ARefusedPackageInstallFailsTheInstall)
{
    ASSERT_FALSE(MakePkg(Extract() / "Out.pkg", {{Vst3(), {}}}).empty());
    AddComponent(C::eComponentTypeInstaller, Extract() / "Out.pkg");
    // The version request is answered with success, so that the refusal of the later request is
    // what fails the install, not the tool's version reply.
    mTool.SetScript([](installtest::FakeHelperTool::Peer& peer, const ZovHelper::Value& request) {
        const char* command = request.GetString("command");
        if (command && std::string(command) == "version")
            peer.Reply(0, "4.1.1");
        else
            peer.Reply(1, "installer: refused");
    });
    EXPECT_EQ(Wait(Install()), "auth.third_party_installer_error");
    EXPECT_FALSE(fs::exists(RootFile()));
}

} // namespace
} // namespace placingtest
