// Removals of installed items against fixture bundles, receipts and data
// folders under a temporary home: receipts (the recorded copies, the emptied
// parents, the protected folders, a path that stays, confinement of what the
// helper tool is asked), the superseded bundles, the plug-in removal with its
// finalization and dependencies, format wrappers, the reinstall and the
// data-folder move. A scripted helper client answers the tool's requests.

#include "PluginRemovalFixture.h"
#include "service/install/Auth_Uninstall.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace removaltest;
using Strings = std::vector<std::string>;
using zovtest::HelperToolClientFake;

// ---------------------------------------------------------------- receipts

TEST_F(PluginRemovalTest, AReceiptRemovesItsCopiesAndTheParentsTheyEmptyButNoProtectedFolder)
{
    // The receipt reaches this file through three ".." steps from the VST3 folder, which lies
    // three levels below the temporary home. The path is absolute, so it passes the filter, and
    // its normal form is this file outside the plug-in folders.
    const fs::path outside = mHome.Path() / "outside.txt";
    Touch(outside);
    Touch(mVst3 / "A.vst3" / "Contents" / "a.so");
    Touch(mVst3 / "Sub" / "Deep" / "B.vst3" / "b.so");
    // A .DS_Store does not count as content, so once B.vst3 goes, both Deep and Sub are treated as
    // empty and removed. The .hidden file in Keep does count and holds its folder in place.
    Touch(mVst3 / "Sub" / ".DS_Store");
    Touch(mVst3 / "Keep" / "C.vst3" / "c.so");
    Touch(mVst3 / "Keep" / ".hidden");
    fs::create_directories(mVst3 / "Made");
    const std::string a = (mVst3 / "A.vst3").string();
    const std::string receipt = R"({"uninstallPreflight": [], "actions": [
        {"type": "copy", "path": ")" +
                                a + R"("},
        {"type": "copy", "path": ")" +
                                a + R"("},
        {"type": "copy", "path": ")" +
                                (mVst3 / "Sub/Deep/B.vst3").string() + R"("},
        {"type": "copy", "path": ")" +
                                (mVst3 / "Keep/C.vst3").string() + R"("},
        {"type": "mkdir", "path": ")" +
                                (mVst3 / "Made").string() + R"("},
        {"type": "copy"}, {"type": "copy", "path": 7}, "text",
        {"type": "copy", "path": "relative/x"}, {"type": "copy", "path": "../../x"},
        {"type": "copy", "path": ")" +
                                (mVst3 / ".." / ".." / ".." / "outside.txt").string() + R"("}]})";
    // The actions mix usable entries with ones that must be passed over: a copy without a path, a
    // path that is a number, a bare string instead of an object, and two relative paths. None of
    // them may stop the entries around them.
    const fs::path path = WriteReceipt("item", receipt);

    // "null" stands for a null error key, which is how success is reported throughout these tests.
    EXPECT_EQ(Uninstall(path), "null");
    EXPECT_FALSE(fs::exists(mVst3 / "A.vst3"));
    EXPECT_FALSE(fs::exists(mVst3 / "Sub")) << "only .DS_Store was left";
    EXPECT_TRUE(fs::exists(mVst3 / "Keep" / ".hidden"));
    EXPECT_FALSE(fs::exists(mVst3 / "Keep" / "C.vst3"));
    EXPECT_TRUE(fs::exists(mVst3 / "Made")) << "only copies are removed";
    EXPECT_TRUE(fs::is_directory(mVst3)) << "the VST3 folder is protected";
    EXPECT_FALSE(fs::exists(outside)) << "taken in its normal form";
    EXPECT_FALSE(fs::exists(path.parent_path())) << "the receipt folder goes last";
    // Only the item's own receipt folder goes. The folder above it, which holds the receipts of
    // other items as well, has to survive.
    EXPECT_TRUE(fs::is_directory(path.parent_path().parent_path()));
    // Plain file removal was enough for all these paths, so the helper tool is not asked for
    // anything.
    EXPECT_TRUE(mFake->Requests().empty());
    // The two are "relative/x" and "../../x". The path with ".." inside an absolute path is not
    // among them, because it is normalized instead of skipped.
    EXPECT_EQ(mLog.Count("is not absolute and plain, skipped"), 2);
    // The five are A.vst3 twice, B.vst3, C.vst3 and outside.txt. The repeated A.vst3 is counted,
    // and its second removal finds nothing there, which is no failure.
    EXPECT_EQ(mLog.Count("removing 5 files for item"), 1);
}

// Protection covers the exact folder and not its contents: the VST3 folder is protected while
// "Sub" and "A.vst3" inside it are not. Without this rule, the clean-up of emptied parents could
// climb from a removed bundle into folders that other software shares.
TEST_F(PluginRemovalTest, TheFoldersOfTheInstallRolesTheHomesAndTheirAncestorsAreProtected)
{
    const fs::path share = ZovFileUtils::GetSharedApplicationSupportFolder();
    // The prefix is derived from the shared support folder, so the table follows the folders the
    // fixture sets up. It and its "lib" are protected, while "lib/other" is an ordinary folder.
    const fs::path prefix = share.parent_path();
    const fs::path receipts = ZovFileUtils::GetVadazidFolder() / "receipts";
    // The VST3 folder appears in three spellings, plain, with a trailing slash and with a "."
    // element, since a receipt may write it in each way and the answer must not depend on that. An
    // empty path is not protected.
    struct Case {
        std::string path;
        bool isProtected;
    } cases[] = {
        {prefix.string(), true},
        {(prefix / "lib").string(), true},
        {share.string(), true},
        {ZovFileUtils::GetSharedCompanyFolder().string(), true},
        {ZovFileUtils::GetCompanyPlugInsFolder().string(), true},
        {ZovFileUtils::GetVadazidContentFolder().string(), true},
        {receipts.string(), true},
        {(receipts / "plugins").string(), true},
        {mVst3.string(), true},
        {(mVst3.string() + "/"), true},
        {(mVst3 / "." / "").string(), true},
        {mVst.string(), true},
        {ZovFileUtils::GetAuSystemFolder().string(), true},
        {ZovFileUtils::GetAaxSystemFolder().string(), true},
        {(share / "Avid").string(), true},
        {(share / "Avid" / "Audio").string(), true},
        {mHome.Path().string(), true}, // an ancestor of them all
        {"/", true},
        {"/home", true},
        {"/home/someone", true},
        {ZovFileUtils::GetHomeFolder().string(), true},
        {(ZovFileUtils::GetCompanyPlugInsFolder() / "x.orlencomponent").string(), false},
        {(mVst3 / "A.vst3").string(), false},
        {(mVst3 / "Sub").string(), false},
        {(ZovFileUtils::GetAaxSystemFolder() / "x.aaxplugin").string(), false},
        {(prefix / "lib" / "other").string(), false},
        {(receipts / "plugins" / "item").string(), false},
        {"/home/someone/Music", false},
        {"", false},
    };
    // The path is printed with a mismatch, because the loop has no trace to tell the rows apart.
    for (const Case& c : cases)
        EXPECT_EQ(Auth_Uninstall::IsProtectedFolder(c.path), c.isProtected) << c.path;
}

// An unreadable receipt counts as nothing to remove and not as an error, so the uninstall still
// answers success. The receipt folder is left alone too, unlike after a receipt that was read and
// carried out.
TEST_F(PluginRemovalTest, ReceiptsThatCannotBeReadRemoveNothing)
{
    // An empty text means that no receipt file is written at all. "[1]" is valid JSON but an
    // array, so parsing alone is not enough: the top level must be an object.
    struct Case {
        const char* name;
        std::optional<std::string> text;
    };
    const Case cases[] = {{"missing", std::nullopt}, {"not_json", "{nope"}, {"array", "[1]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name serves as the item id, so each case has its own receipt folder and
        // leftovers of one cannot affect the next.
        const fs::path path = Auth_PluginRemover::GetKelto2ReceiptPath(c.name);
        fs::create_directories(path.parent_path());
        // A neighbour of the receipt shows whether the folder was cleaned up, even in the case
        // where the receipt itself does not exist.
        Touch(path.parent_path() / "other");
        if (c.text)
            Touch(path, *c.text);
        EXPECT_EQ(Uninstall(path), "null");
        EXPECT_TRUE(fs::exists(path.parent_path() / "other"));
    }
    // One line for each of the three cases, as the log is not cleared between them.
    EXPECT_EQ(mLog.Count("skipping file removal"), 3);
}

// The receipt is the only record of what was installed. If it went while a path stayed, a second
// uninstall would have nothing to work from.
TEST_F(PluginRemovalTest, APathThatStaysFailsTheUninstallAndKeepsTheReceiptForALaterTry)
{
    Touch(mVst3 / "D.vst3" / "d.so");
    // Files under /proc cannot be unlinked, even by root, so this entry fails on every Linux
    // system without special set-up. It is listed before D.vst3 to show that a failure does not
    // end the loop.
    const fs::path path =
        WriteReceipt("item", CopyActions({"/proc/self/status", (mVst3 / "D.vst3").string()}));
    EXPECT_EQ(Uninstall(path), "auth.file_io_error");
    EXPECT_FALSE(fs::exists(mVst3 / "D.vst3")) << "every removal still runs";
    EXPECT_TRUE(fs::exists(path));
    // The tool is asked only for paths inside an install root, so this failure is final without a
    // request.
    EXPECT_TRUE(mFake->Requests().empty()) << "/proc is no install root";
}

// The preflight is best effort: its failure is logged and the copies are removed all the same. A
// reboot that an earlier preflight step asked for must still reach the caller, even though a later
// step failed.
TEST_F(PluginRemovalTest, APreflightThatFailsStillRemovesAndItsRebootReachesTheHolder)
{
    struct Case {
        const char* name;
        std::string preflight;
        Zov::ERebootStatus status;
        bool ran;
    };
    // In the second case, the mkdir succeeds and asks for a reboot, then the copy fails on a
    // source that does not exist. The expected status is therefore Required although the preflight
    // as a whole failed.
    const Case cases[] = {
        {"empty", "[]", Zov::eRebootStatus_None, false},
        {"reboot_then_failure",
         R"([{"type": "mkdir", "path": ")" + (mVst3 / "made").string() +
             R"(", "rebootAfter": "required"},
             {"type": "copy", "from": "/nowhere/missing", "to": ")" +
             (mVst3 / "never").string() + R"("}])",
         Zov::eRebootStatus_Required, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log checks below look for lines anywhere in the log, so lines of the previous case
        // have to go first.
        mLog.Clear();
        // The bundle is made anew for each case, since the previous uninstall has removed it along
        // with the receipt.
        Touch(mVst3 / "P.vst3" / "p.so");
        const fs::path path =
            WriteReceipt("item", R"({"uninstallPreflight": )" + c.preflight +
                                     R"(, "actions": [{"type": "copy", "path": ")" +
                                     (mVst3 / "P.vst3").string() + R"("}]})");
        // The holder starts at None and is shared with the uninstall, which writes the status into
        // it. The value is read only after the uninstall has answered.
        auto holder = std::make_shared<Zov::ERebootStatus>(Zov::eRebootStatus_None);
        EXPECT_EQ(Uninstall(path, holder), "null");
        EXPECT_EQ(*holder, c.status);
        EXPECT_FALSE(fs::exists(mVst3 / "P.vst3"));
        // An empty preflight list is not run at all, so neither the start line nor the failure
        // line may appear.
        EXPECT_EQ(mLog.Contains("uninstall preflight actions for item"), c.ran);
        EXPECT_EQ(mLog.Contains("preflight failed for item (non-fatal), continuing"), c.ran);
    }
}

// The check resolves links in the parent folder before comparing it with the roots. Comparing the
// text alone would let a link inside a root lead the privileged tool to a file elsewhere.
TEST_F(PluginRemovalTest, OnlyAPathWhoseResolvedParentIsInAnInstallRootReachesTheTool)
{
    const fs::path root = mHome.Path() / "root";
    fs::create_directories(root);
    // The link sits inside the root but points to /proc. As text, "root/planted/self/status" is in
    // the root, while its resolved parent is a process folder under /proc.
    fs::create_directory_symlink("/proc", root / "planted");
    struct Case {
        const char* name;
        std::string roots;
        std::string path;
        bool sent;
        const char* key = nullptr; // the tool's answer; none: success
    };
    const Case cases[] = {
        {"in_a_root", "/proc", "/proc/self/status", true},
        {"refused_by_the_tool", "/proc", "/proc/self/status", true,
         "auth.helper_tool_not_authorized_error"},
        {"outside", root.string(), "/proc/self/status", false},
        {"planted_link", root.string(), (root / "planted" / "self" / "status").string(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The roots are replaced for each case, so the same /proc path is inside a root in the
        // first two cases and outside in the third.
        mValues->Set("install_roots", c.roots);
        // The scripted refusal holds for one request. The tool's message comes back to the caller
        // as an "auth." error key and not as the tool's own text.
        if (c.key)
            mFake->When({.mCommand = "remove",
                         .mCode = 1,
                         .mMessage = "helper.helper_tool_not_authorized",
                         .mTimes = 1});
        // Requests pile up over the cases, so each case compares with the count from before its
        // own call.
        const size_t before = mFake->Requests().size();
        // The optional stays empty until the callback runs, and a null key is stored as the text
        // "null". This keeps "not answered yet" apart from "answered with success".
        std::optional<std::string> key;
        Auth_Uninstall::RemoveConfinedIfNeeded(mFake, c.path,
                                               [&](const char* k) { key = k ? k : "null"; });
        ASSERT_TRUE(RunMainUntil([&] { return key.has_value(); }));
        ASSERT_EQ(mFake->Requests().size(), before + (c.sent ? 1 : 0));
        if (c.sent) {
            EXPECT_EQ(*key, c.key ? c.key : "null");
            // "/proc/self" is a link to the folder of the running process, so the tool receives
            // "/proc/<pid>/status". Sending the resolved path means that the tool works on the
            // same place that was checked.
            const std::string sent = mFake->Requests().back().mArgs.at(0);
            EXPECT_EQ(sent.rfind("/proc/", 0), 0u);
            EXPECT_EQ(sent.find("/self/"), std::string::npos) << "the resolved parent is sent";
        } else {
            // A path outside the roots gives the general file error, and the count above shows
            // that no request was made.
            EXPECT_EQ(*key, "auth.file_io_error");
        }
    }
}

// Each known id maps to one bundle name, looked for in the VST3, AAX, VST and AU folders. Only
// exact names count.
TEST_F(PluginRemovalTest, TheSupersededPluginsFourBundlesGoAndAnUnknownIdFailsAtOnce)
{
    const std::string name = "Varnel Labs Vessa";
    const Strings bundles = {(mVst3 / (name + ".vst3")).string(),
                             (ZovFileUtils::GetAaxSystemFolder() / (name + ".aaxplugin")).string(),
                             (mVst / (name + ".vst")).string(),
                             (ZovFileUtils::GetAuSystemFolder() / (name + ".component")).string()};
    for (const std::string& bundle : bundles)
        Touch(fs::path(bundle) / "x");
    // This name starts with the removed one but belongs to the id ending in "_180". A match by
    // prefix would delete it too.
    Touch(mVst3 / "Varnel Labs Vessa 180.vst3" / "x");
    Strings keys;
    auto record = [&](const char* key) { keys.push_back(key ? key : "null"); };
    // Both calls are made before the main loop runs. The answers are recorded in order of arrival,
    // so the error of the unknown id has to come first.
    Auth_Uninstall::RemoveVarnelLabsPluginsIfNecessary(mFake, "someone_else", record);
    Auth_Uninstall::RemoveVarnelLabsPluginsIfNecessary(mFake, "zovra_vessa_mic_collection", record);
    ASSERT_TRUE(RunMainUntil([&] { return keys.size() == 2; }));
    EXPECT_EQ(keys, (Strings{"auth.file_io_error", "null"}))
        << "nothing is removed for the unknown id";
    for (const std::string& bundle : bundles)
        EXPECT_FALSE(fs::exists(bundle)) << bundle;
    EXPECT_TRUE(fs::exists(mVst3 / "Varnel Labs Vessa 180.vst3"));
    EXPECT_TRUE(mLog.Contains("called with wrong plugin id: someone_else"));

    // A VST3 bundle that stays, even for the tool: the key once all four ran.
    const fs::path stuck = mVst3 / "Varnel Labs Vessa 180.vst3" / "x";
    // The immutable flag makes the file, and with it the bundle, impossible to delete. The checks
    // above need no flag and have already run if the test is skipped here.
    const ImmutableFile immutable(stuck);
    if (!immutable.Held())
        GTEST_SKIP() << "the file system keeps no immutable flag";
    const fs::path au = ZovFileUtils::GetAuSystemFolder() / "Varnel Labs Vessa 180.component";
    Touch(au / "x");
    // The tool is told to fail too. The bundle has then outlasted both the plain removal and the
    // tool, and only this leads to the error key.
    mFake->When({.mCommand = "remove", .mCode = 1});
    keys.clear();
    Auth_Uninstall::RemoveVarnelLabsPluginsIfNecessary(mFake, "zovra_vessa_mic_collection_180",
                                                       record);
    ASSERT_TRUE(RunMainUntil([&] { return keys.size() == 1; }));
    EXPECT_EQ(keys, Strings{"auth.file_io_error"});
    EXPECT_FALSE(fs::exists(au)) << "the other removals still ran";
    // One request over the whole test: only the stuck VST3 bundle needed the tool, while the AU
    // bundle and the four earlier ones went by plain removal.
    EXPECT_EQ(mFake->Commands(), Strings{"remove"});
}

// ---------------------------------------------------------------- plug-ins

TEST_F(PluginRemovalTest, ThePathsOfARemovalFollowTheItemsType)
{
    const fs::path bundles = ZovFileUtils::GetCompanyPlugInsFolder();
    // The data lies outside the item's bundle and is reached only through a link, as when a data
    // folder was moved to another volume.
    const fs::path volume = mHome.Path() / "volume";
    struct Case {
        const char* type;
        // The removed paths, in the order of their success lines.
        Strings order;
    };
    // The linked data folder's target and the bundle of each type.
    const Case cases[] = {{"orlencomponent", {"target", "bundle", "format"}},
                          {"mixer", {"bundle", "target", "content"}}};
    // All four paths are created for both types, but only those listed for the type are checked.
    // An "orlencomponent" loses its data before its bundle and then its VST3 wrapper; a "mixer"
    // loses its bundle first, then its data and its content folder.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The id contains the type, for example "p_mixer", so the two cases share no path.
        const std::string id = std::string("p_") + c.type;
        const std::map<std::string, fs::path> paths = {
            {"bundle", bundles / (id + ".orlencomponent")},
            {"target", volume / id},
            {"format", mVst3 / (id + ".vst3")},
            {"content", Auth_FileIO::GetContentPath(id)}};
        for (const auto& [role, path] : paths)
            Touch(path / "file");
        const fs::path link = mHome.Path() / "links" / id;
        fs::create_directories(link.parent_path());
        fs::create_directory_symlink(paths.at("target"), link);
        auto installed = AddInstalled(id, c.type, paths.at("bundle"));
        // The item knows only the link. Removing the link alone would leave the data behind on the
        // volume, so the removal has to follow it to the target.
        installed->SetDataFolderPath(link.string());
        // Cleared after the set-up so that the positions of the success lines come from this
        // removal alone.
        mLog.Clear();

        EXPECT_EQ(Remove(id, false), std::vector<bool>{true});
        // Starts below the first index so that a success line at position 0 passes. Each further
        // line must then stand strictly later than the one before.
        int last = -1;
        for (const std::string& role : c.order) {
            EXPECT_FALSE(fs::exists(paths.at(role))) << role;
            const int at = SuccessLine(id, paths.at(role).string());
            EXPECT_GT(at, last) << role;
            last = at;
        }
        // The item has to leave both places that hold it, the service's map of installed items and
        // the disk folder tree.
        EXPECT_EQ(mService->GetDiskObjects()->count(id), 0u);
        EXPECT_EQ(mFolders->mDisk->FindChild(id), nullptr);
    }
}

TEST_F(PluginRemovalTest, AnExternalItemRemovesOnlyItsPlainExistingComponentPaths)
{
    const fs::path component = mHome.Path() / "ext" / "comp.bin";
    Touch(component);
    // Seen from the component's folder, "../escape.bin" would point at this file. It exists so
    // that its survival proves the relative path was not followed.
    Touch(mHome.Path() / "escape.bin");
    Touch(ZovFileUtils::GetExternalPluginsFolder() / "ext_item" / "f");
    auto installed = AddInstalled("ext_item", "external");
    auto manifest = std::make_shared<ZovJsonDocument>();
    // Only the first entry is usable. The number and the two relative paths are passed over, and
    // the absolute path that does not exist counts as already gone, so the removal still succeeds.
    const std::string text = R"({"component_paths": [")" + component.string() +
                             R"(", 5, "rel.bin", "../escape.bin", "/nowhere/at/all"]})";
    manifest->Parse(text.c_str());
    installed->SetManifest(manifest);

    EXPECT_EQ(Remove("ext_item", false), std::vector<bool>{true});
    EXPECT_FALSE(fs::exists(component));
    // The folder named after the id goes as well, without being listed in the manifest.
    EXPECT_FALSE(fs::exists(ZovFileUtils::GetExternalPluginsFolder() / "ext_item"));
    EXPECT_TRUE(fs::exists(mHome.Path() / "escape.bin"));
}

// Finalization runs here on its own, without the file removal before it. It changes the cloud
// object's state at once, but leaves the download flag to a task posted to the main loop.
TEST_F(PluginRemovalTest, FinalizationReleasesTheItemResetsItsCloudObjectAndRescansWithItsOwner)
{
    const fs::path owner = ZovFileUtils::GetCompanyPlugInsFolder() / "owner.orlencomponent";
    AddInstalled("owner", "orlencomponent", owner);
    auto item = AddInstalled("item", "mixer", mHome.Path() / "item.bundle");
    item->SetContentOwner("owner");
    auto cloud = AddCatalog("item");
    // Both values start out different from what finalization sets, so that each change can be
    // seen.
    cloud->SetPluginState(Zov::eInstallState_Downloading);
    cloud->SetDownloadAvailable(false);
    mRemover->FinalizePluginRemoval("item", [](bool) {});
    EXPECT_EQ(cloud->GetPluginState(), Zov::eInstallState_Install);
    EXPECT_FALSE(cloud->IsDownloadAvailable()) << "set by the posted last step";
    EXPECT_TRUE(RunMainUntil([&] { return cloud->IsDownloadAvailable(); }));
    EXPECT_EQ(mService->GetDiskObjects()->count("item"), 0u);
    EXPECT_EQ(mFolders->mDisk->FindChild("item"), nullptr);
    ASSERT_EQ(mHosts->mRescans.size(), 1u);
    // The owner is rescanned along with the item because its content has changed. Ids and paths
    // are parallel lists, with the removed item first, and its path is still passed although the
    // item has left the lists.
    EXPECT_EQ(mHosts->mRescans[0].first, (Strings{"item", "owner"}));
    EXPECT_EQ(mHosts->mRescans[0].second,
              (Strings{(mHome.Path() / "item.bundle").string(), owner.string()}));
}

// A dependency goes with the last ordinary plug-in that needs it. A system plug-in does not count
// as a user of it, so in the second round "dep" is removed although "b" lists it.
TEST_F(PluginRemovalTest, ADependencyStaysWhileAnInstalledNonSystemPluginNeedsIt)
{
    for (const bool otherIsSystem : {false, true}) {
        SCOPED_TRACE(otherIsSystem ? "needed_by_system" : "needed_by_plugin");
        AddInstalled("dep", "mixer");
        AddInstalled("a", "mixer", {}, {"dep"});
        AddInstalled("b", "mixer", {}, {"dep"}, otherIsSystem);
        EXPECT_EQ(Remove("a", false), std::vector<bool>{true});
        EXPECT_EQ(mService->GetDiskObjects()->count("dep"), otherIsSystem ? 0u : 1u);
        // The first round leaves "dep" and "b" installed. Without clearing, the second round would
        // start with them.
        mService->GetDiskObjects()->clear();
    }
}

// Removing a collection is spread over its members, and the callback runs once for each installed
// one. Callers therefore have to expect several completions from one call.
TEST_F(PluginRemovalTest, ACollectionCompletesOncePerRemovedMemberAndOnceWhenNoneIsInstalled)
{
    AddCatalog("m1", "col");
    AddCatalog("m2", "col");
    AddCatalog("m3", "col");
    AddCatalog("n1", "empty_col");
    AddInstalled("m1", "mixer");
    AddInstalled("m2", "mixer");
    AddInstalled("col", "mixer");
    // The last argument is the number of completions to wait for. The collection has three members
    // in the catalog, but m3 is not installed and adds none.
    EXPECT_EQ(Remove("col", true, 2), (std::vector<bool>{true, true}));
    EXPECT_EQ(mService->GetDiskObjects()->count("col"), 1u) << "the master is not removed";
    // With no installed member there is nothing to count, so a single false is sent; otherwise the
    // caller would wait forever.
    EXPECT_EQ(Remove("empty_col", true), std::vector<bool>{false});
    ConfigKey_931747342727698442.SetValueForTesting(false);
    // With the key off, the id is no longer spread over members. The item "col", which stayed
    // installed above, is now removed itself and gives one completion.
    EXPECT_EQ(Remove("col", true), std::vector<bool>{true}) << "key off: the id itself";
}

// A removal that stops halfway leaves a folder no scan serves as installed:
// the marker the scan reads goes before anything else.
TEST_F(PluginRemovalTest, TheInstalledMarkerGoesFirstSoAHalfRemovalIsNotServedAsInstalled)
{
    const fs::path bundle = mHome.Path() / "system" / "half.bundle";
    const fs::path marker = bundle / "algo.bundle" / "Contents" / "Resources" / "manifest.json";
    fs::create_directories(marker.parent_path());
    std::ofstream(marker) << R"({"name": "half"})";
    std::ofstream(bundle / "stays.bin") << "x";
    // This file makes the removal of the bundle fail partway, which is the state the test is
    // about.
    if (!zovtest::SetImmutable(bundle / "stays.bin", true))
        GTEST_SKIP() << "the file system refuses the immutable flag here";
    AddInstalled("half", "mixer", bundle);
    EXPECT_EQ(Remove("half", false), std::vector<bool>{false});
    // The flag has to come off before the temporary home is deleted, as the file could not be
    // removed otherwise.
    zovtest::SetImmutable(bundle / "stays.bin", false);
    // Shows that the removal really did stop halfway; without this, the missing marker would prove
    // nothing about the order.
    EXPECT_TRUE(fs::exists(bundle / "stays.bin"));
    EXPECT_FALSE(fs::exists(marker));
}

// Finalization and the removal of dependencies follow only once the item's files are gone. After a
// failure the item stays listed, so it can be removed again, and no host is told to rescan.
TEST_F(PluginRemovalTest, AnItemWhoseFilesStayIsKeptWithItsDependencies)
{
    AddInstalled("dep", "mixer");
    AddInstalled("stuck", "mixer", "/proc/self/status", {"dep"});
    EXPECT_EQ(Remove("stuck", false), std::vector<bool>{false});
    EXPECT_EQ(mService->GetDiskObjects()->count("stuck"), 1u);
    EXPECT_EQ(mService->GetDiskObjects()->count("dep"), 1u);
    EXPECT_NE(mFolders->mDisk->FindChild("stuck"), nullptr);
    EXPECT_TRUE(mHosts->mRescans.empty());
    // An id that is not installed gives a single false instead of no answer.
    EXPECT_EQ(Remove("not_there", false), std::vector<bool>{false});
    EXPECT_TRUE(mLog.Contains("Delete Failed! There is no plugin with ID not_there"));
}

TEST_F(PluginRemovalTest, AWrittenReceiptIsUninstalledWhole)
{
    // An install script copies a file and a folder; its receipt drives the
    // DSP-platform removal.
    const fs::path source = mHome.Path() / "src";
    Touch(source / "k.bin");
    Touch(source / "K.vst3" / "k.so");
    // The executor gets the same scripted tool client as the remover, so neither talks to a real
    // helper.
    const auto executor =
        std::make_shared<Auth_InstallExecutor>(Auth_InstallExecutor::Doors{mFake});
    const std::string script = R"({"package": {"name": "k2", "version": "1.0.0"}, "steps": [
        {"type": "copy", "from": "k.bin", "to": ")" +
                               (mVst3 / "Kdir" / "k.bin").string() + R"("},
        {"type": "copy", "from": "K.vst3", "to": ")" +
                               (mVst3 / "K.vst3").string() + R"("}]})";
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(script.c_str());
    ASSERT_EQ(executor->LoadFromVar(document), nullptr);
    std::optional<std::string> ran;
    Auth_InstallExecutor::ExecutionContext context;
    // The "from" paths in the script are relative and are resolved against this folder.
    context.sourceRoot = source.string();
    executor->Execute(context, {}, [&](const char* k) { ran = k ? k : "null"; });
    ASSERT_TRUE(RunMainUntil([&] { return ran.has_value(); }));
    ASSERT_EQ(*ran, "null");
    // Makes sure that the copy is really there, since the checks after the removal would also pass
    // if nothing had been installed.
    ASSERT_TRUE(fs::exists(mVst3 / "K.vst3" / "k.so"));
    std::optional<std::string> written;
    // The receipt must be written where the remover looks for it, so both sides take the path from
    // the same function and the same id.
    executor->WriteReceipt(Auth_PluginRemover::GetKelto2ReceiptPath("k2"),
                           [&](const char* k) { written = k ? k : "null"; });
    ASSERT_TRUE(RunMainUntil([&] { return written.has_value(); }));
    ASSERT_EQ(*written, "null");

    // The type "kelto2" makes the removal work from the receipt. The item has no path of its own
    // here, so the receipt is the only source of what to delete.
    AddInstalled("k2", "kelto2");
    EXPECT_EQ(Remove("k2", false), std::vector<bool>{true});
    EXPECT_FALSE(fs::exists(mVst3 / "K.vst3"));
    EXPECT_FALSE(fs::exists(mVst3 / "Kdir")) << "emptied by the removal";
    EXPECT_FALSE(
        fs::exists(fs::path(Auth_PluginRemover::GetKelto2ReceiptPath("k2")).parent_path()));
    EXPECT_EQ(mService->GetDiskObjects()->count("k2"), 0u);
}

// ---------------------------------------------------------------- formats

TEST_F(PluginRemovalTest, FormatRemovalsAnswerByTheItemAndRemoveTheMatchingWrappers)
{
    using F = std::vector<Zov::ESDKType>;
    struct Answer {
        std::optional<std::string> key;
        bool document = false;
    };
    // The callback writes into a local answer, so the helper waits for it before returning. The
    // document is reduced to whether one was passed.
    auto run = [&](const std::string& id, const F& formats) {
        Answer answer;
        mRemover->UninstallFormats(id, formats, [&](const char* key, const ZovJsonDocumentPtr& d) {
            answer.key = key ? key : "null";
            answer.document = d != nullptr;
        });
        EXPECT_TRUE(RunMainUntil([&] { return answer.key.has_value(); }));
        return answer;
    };
    EXPECT_EQ(run("nobody", {Zov::eSDKType_VST3}).key, "zovsrv.invalid_type");
    EXPECT_FALSE(run("nobody", {}).document);
    // This item's own bundle is a .vst3 in a development folder. The call succeeds without a
    // document, and the wrapper of the same name in the VST3 folder is left alone.
    AddInstalled("devp", "mixer", mHome.Path() / "dev" / "devp.vst3");
    Touch(mVst3 / "devp.vst3" / "x");
    const Answer dev = run("devp", {Zov::eSDKType_VST3});
    EXPECT_EQ(dev.key, "null");
    EXPECT_FALSE(dev.document);
    EXPECT_TRUE(fs::exists(mVst3 / "devp.vst3"));

    // Native: the id's bundle in each format folder; vst has none.
    AddInstalled("nat", "mixer");
    Touch(mVst3 / "nat.vst3" / "x");
    Touch(mVst / "nat.vst" / "x");
    Touch(ZovFileUtils::GetAuSystemFolder() / "nat.component" / "x");
    // VST3 is given twice to show that a repeated format is harmless. The AU bundle stays because
    // AU was not asked for.
    const Answer native = run("nat", {Zov::eSDKType_VST, Zov::eSDKType_VST3, Zov::eSDKType_VST3});
    EXPECT_EQ(native.key, "null");
    EXPECT_TRUE(native.document);
    EXPECT_FALSE(fs::exists(mVst3 / "nat.vst3"));
    EXPECT_TRUE(fs::exists(mVst / "nat.vst"));
    EXPECT_TRUE(fs::exists(ZovFileUtils::GetAuSystemFolder() / "nat.component"));
    // The calls for "nobody" and "devp" caused no rescan, and the repeated format did not cause a
    // second one.
    ASSERT_EQ(mHosts->mRescans.size(), 1u);
    EXPECT_EQ(mHosts->mRescans[0].first, Strings{"nat"});

    // DSP platform: the receipt's paths cut at the bundle element, not at a
    // parent folder that ends in the extension; the VST bundle-root rule.
    const fs::path userVst3 = mHome.Path() / ".vst3";
    // The receipt names ".vst3/K.vst3/Contents/k.so" below the home. The cut must fall after
    // K.vst3; at the first element ending in .vst3 it would take the whole ".vst3" folder, and
    // Other.vst3 with it.
    Touch(userVst3 / "K.vst3" / "Contents" / "k.so");
    Touch(userVst3 / "Other.vst3" / "o.so");
    // A path with two bundle elements: "k.component" looks like an AU bundle but lies inside
    // K.vst. Asking for AU must not touch it, and asking for VST takes all of K.vst.
    Touch(mVst / "K.vst" / "Contents" / "k.component" / "x");
    AddInstalled("dsp", "kelto2");
    WriteReceipt("dsp",
                 CopyActions({(userVst3 / "K.vst3" / "Contents" / "k.so").string(),
                              (mVst / "K.vst" / "Contents" / "k.component" / "x").string()}));
    EXPECT_EQ(run("dsp", {Zov::eSDKType_VST3, Zov::eSDKType_AU}).key, "null");
    EXPECT_FALSE(fs::exists(userVst3 / "K.vst3"));
    EXPECT_TRUE(fs::exists(userVst3 / "Other.vst3")) << "the user's VST3 folder stays";
    EXPECT_TRUE(fs::exists(mVst / "K.vst")) << "inside the VST folder only vst counts";
    EXPECT_EQ(run("dsp", {Zov::eSDKType_VST}).key, "null");
    EXPECT_FALSE(fs::exists(mVst / "K.vst"));
    EXPECT_TRUE(fs::is_directory(mVst));
}

// The batch runs the format removal for each installed item, but syncs and answers once at the
// end. A missing id is logged and passed over and does not turn the answer into an error.
TEST_F(PluginRemovalTest, TheBatchSkipsWhatIsNotInstalledSyncsOnceAndCompletesOnce)
{
    AddInstalled("a", "mixer");
    AddInstalled("b", "kelto2");
    Touch(mVst3 / "a.vst3" / "x");
    // The bundle's name differs in case from the id "b", so on a case-sensitive file system it is
    // the receipt that leads to it.
    Touch(mVst3 / "B.vst3" / "x");
    WriteReceipt("b", CopyActions({(mVst3 / "B.vst3" / "x").string()}));
    // Counted because the key alone would not show a second call.
    int calls = 0;
    std::optional<std::string> key;
    mRemover->UninstallFormatsForPlugins({"a", "missing", "b"}, {Zov::eSDKType_VST3},
                                         [&](const char* k, const ZovJsonDocumentPtr& d) {
                                             ++calls;
                                             key = k ? k : "null";
                                             // The batch passes no document, unlike the removal
                                             // for a single item.
                                             EXPECT_EQ(d, nullptr);
                                         });
    ASSERT_TRUE(RunMainUntil([&] { return key.has_value(); }));
    DrainMainLoop(); // what is already posted runs, so a late call would show
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(mSink->mSyncs, Strings{"UninstallFormatsForPlugins"});
    EXPECT_EQ(mLog.Count("UninstallFormatsForPlugins - missing not installed, skipping"), 1);
}

// A failure is reported but stops nothing: the single call still rescans and hands over its
// document, and the batch goes on to the next item.
TEST_F(PluginRemovalTest, AWrapperThatStaysGivesTheKeyAndTheBatchPassesTheFirstOn)
{
    const fs::path stuck = mVst3 / "a.vst3" / "x";
    Touch(stuck);
    Touch(mVst3 / "b.vst3" / "y");
    const ImmutableFile immutable(stuck);
    if (!immutable.Held())
        GTEST_SKIP() << "the file system keeps no immutable flag";
    AddInstalled("a", "mixer");
    AddInstalled("b", "mixer");
    // The plain removal fails, and so does the tool's.
    mFake->When({.mCommand = "remove", .mCode = 1});

    std::optional<std::string> single;
    ZovJsonDocumentPtr document;
    mRemover->UninstallFormats("a", {Zov::eSDKType_VST3},
                               [&](const char* key, const ZovJsonDocumentPtr& d) {
                                   single = key ? key : "null";
                                   document = d;
                               });
    ASSERT_TRUE(RunMainUntil([&] { return single.has_value(); }));
    EXPECT_EQ(*single, "auth.file_io_error");
    // The document comes along with the error, so a caller must not take its presence as a sign of
    // success.
    EXPECT_NE(document, nullptr);
    EXPECT_EQ(mHosts->mRescans.size(), 1u) << "the rescan still follows";
    EXPECT_EQ(mFake->Commands(), Strings{"remove"});

    std::optional<std::string> batch;
    mRemover->UninstallFormatsForPlugins(
        {"a", "b"}, {Zov::eSDKType_VST3},
        [&](const char* key, const ZovJsonDocumentPtr&) { batch = key ? key : "null"; });
    ASSERT_TRUE(RunMainUntil([&] { return batch.has_value(); }));
    // "b" succeeds after "a" has failed, and the success must not overwrite the key kept from "a".
    EXPECT_EQ(*batch, "auth.file_io_error");
    EXPECT_FALSE(fs::exists(mVst3 / "b.vst3"));
    // One sync, from the batch. The single call before it made none.
    EXPECT_EQ(mSink->mSyncs, Strings{"UninstallFormatsForPlugins"});
    EXPECT_EQ(mLog.Count("UninstallFormatsForPlugins - failed for a: auth.file_io_error"), 1);
}

// ---------------------------------------------------------------- reinstall, move

TEST_F(PluginRemovalTest, AReinstallRequestsThePluginOntoItsDataVolumeOrItsMissingSubPlugins)
{
    const fs::path data = mHome.Path() / "data" / "re";
    // The folder has to exist, since the volume is looked up from its path.
    fs::create_directories(data);
    auto plugin = AddInstalled("re", "mixer", mHome.Path() / "re.bundle");
    plugin->SetDataFolderPath(data.string());
    mRemover->ReInstallPlugin("re", {Zov::eSDKType_AAX});
    ASSERT_TRUE(RunMainUntil([&] { return mDownloads->mRequests.size() == 1; }));
    EXPECT_EQ(mDownloads->mRequests[0].pluginID, "re");
    // The request names the volume that holds the data and not the data folder itself, so the new
    // copy lands on the same disk.
    EXPECT_EQ(mDownloads->mRequests[0].diskPath, GetVolumeDataForPath(data).mPath.string());
    EXPECT_EQ(mDownloads->mRequests[0].sdkTypes, std::vector<Zov::ESDKType>{Zov::eSDKType_AAX});

    mDownloads->mRequests.clear();
    auto parent = AddInstalled("parent", "mixer", {}, {"here", "gone"});
    AddInstalled("here", "mixer");
    // This error code turns the reinstall of the parent into requests for its dependencies. Both
    // are requested, "here" as well, although it is installed.
    parent->SetErrorCode("mixer.subplugin_missing", "missing");
    mRemover->ReInstallPlugin("parent", {});
    ASSERT_TRUE(RunMainUntil([&] { return mDownloads->mRequests.size() == 2; }));
    Strings ids;
    for (const auto& request : mDownloads->mRequests) {
        ids.push_back(request.pluginID);
        EXPECT_EQ(request.diskPath, "");
    }
    // Sorted so that the check does not depend on the order in which the requests arrive.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (Strings{"gone", "here"}));
    EXPECT_EQ(mService->GetDiskObjects()->count("parent"), 1u) << "the plug-in itself stays";

    // The installed copy stays until the new one is swapped in: nothing is
    // removed before the download, which is asked for even when up to date.
    mDownloads->mRequests.clear();
    const fs::path kept = mHome.Path() / "kept.bundle";
    fs::create_directories(kept / "Contents");
    AddInstalled("kept", "mixer", kept);
    mRemover->ReInstallPlugin("kept", {});
    ASSERT_TRUE(RunMainUntil([&] { return mDownloads->mRequests.size() == 1; }));
    DrainMainLoop(); // what is already posted runs, so a late removal would show
    // Without the force flag, a version that is already current could be taken as nothing to do.
    EXPECT_TRUE(mDownloads->mRequests[0].force);
    EXPECT_TRUE(fs::exists(kept / "Contents"));
    EXPECT_EQ(mService->GetDiskObjects()->count("kept"), 1u);
}

TEST_F(PluginRemovalTest, ASuccessfulRelinkRefreshesTheDataSizeAFailedOneLeavesItAndNeitherRescans)
{
    // Without a data folder the check succeeds at once; a missing one with no
    // copy on another volume fails.
    auto fine = AddInstalled("fine", "mixer", mHome.Path() / "fine.bundle");
    auto lost = AddInstalled("lost", "mixer", mHome.Path() / "lost.bundle");
    lost->SetDataFolderPath((mHome.Path() / "nowhere").string());
    // A starting size that neither outcome would produce by itself: the item without a data folder
    // ends at 0, and the failed one must still show 7.
    for (const auto& item : {fine, lost})
        item->SetDataFolderSize(7);
    mRemover->RelinkMissingDataFolder();
    ASSERT_TRUE(RunMainUntil([&] { return fine->GetDataFolderSize() == 0; }));
    // The failed item changes no value that could be waited for, so its log line marks the end of
    // its check.
    ASSERT_TRUE(RunMainUntil([&] { return mLog.Contains("couldn't find data folder candidate"); }));
    DrainMainLoop(); // what is already posted runs, so a late call would show
    EXPECT_EQ(lost->GetDataFolderSize(), 7u);
    EXPECT_TRUE(mHosts->mRescans.empty());
}

// The relink goes over the installed items and notes on each whether its error changed. That note
// decides about the rescan and is cleared afterwards, so the next relink does not rescan for an
// old change.
TEST_F(PluginRemovalTest, ARelinkRescansOnlyAnItemWhoseErrorItChangedAndThenClearsItsFlag)
{
    struct Case {
        const char* id;
        const char* errorBefore;
        bool rescanned;
    } cases[] = {
        {"was_missing", "auth.data_folder_is_missing", true},
        {"was_fine", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const fs::path bundle = mHome.Path() / (std::string(c.id) + ".bundle");
        const fs::path data = bundle / "Data";
        // The data folder exists and its version hash equals the item's, "v1", so the relink
        // succeeds in both cases. They differ only in the error set beforehand.
        Touch(data / "manifest.json", R"({"version_hash": "v1"})");
        // Gives the folder a size above zero, so that a refreshed size differs from that of an
        // item without data.
        Touch(data / "sample.bin", std::string(1000, 's'));
        auto item = AddInstalled(c.id, "mixer", bundle);
        item->SetDataFolderPath(data.string());
        item->SetAlgoVersionHash("v1");
        item->SetErrorCode(c.errorBefore, "");
        // Setting up the error may not count as a change made by the relink, so the flag starts
        // cleared.
        item->ClearRelinkChangedError();
        mHosts->mRescans.clear();
        mRemover->RelinkMissingDataFolder();
        const uint64_t size = Auth_FileIO::GetPathSize(data.string());
        ASSERT_TRUE(RunMainUntil([&] { return item->GetDataFolderSize() == size; }));
        DrainMainLoop();
        EXPECT_TRUE(item->IsErrorFree());
        EXPECT_FALSE(item->HasRelinkChangedError());
        std::vector<std::pair<Strings, Strings>> expected;
        if (c.rescanned)
            expected.push_back({{c.id}, {item->GetPluginPath()}});
        EXPECT_EQ(mHosts->mRescans, expected);
        // The relink takes no id and goes over the installed items, so this one has to leave both
        // the map and the disk folder before the next case.
        mService->GetDiskObjects()->erase(c.id);
        mFolders->mDisk->RemoveChild(item.get());
    }
}

TEST_F(PluginRemovalTest, AMoveTakesTheCollectionsInstalledMembersOrTheItemItself)
{
    AddCatalog("m1", "col");
    AddCatalog("m2", "col");
    AddCatalog("x1", "nothing_installed");
    AddInstalled("m1", "mixer");
    AddInstalled("col", "mixer");
    AddInstalled("solo", "mixer");
    struct Case {
        const char* id;
        bool whole;
        bool keyOn;
        // No value means that no move request may be made at all, which is different from a
        // request with an empty list.
        std::optional<Strings> moved;
    };
    // With the key on, "col" stands for its installed members: m1 is moved, m2 is not installed,
    // and the item "col" itself stays out. "solo" has no members in the catalog and is moved as
    // itself.
    const Case cases[] = {
        {"col", true, true, Strings{"m1"}},
        {"col", true, false, Strings{"col"}},
        {"nothing_installed", true, true, std::nullopt},
        {"solo", true, true, Strings{"solo"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.keyOn ? "" : " key off"));
        ConfigKey_931747342727698442.SetValueForTesting(c.keyOn);
        // Left set as if an earlier move had been cancelled. If it were not cleared, the new move
        // would start out cancelled.
        mCancel->store(true);
        const size_t before = mFolders->mDisk->GetMoveRequests().size();
        mRemover->MovePluginData(c.id, "/mnt/dest", c.whole);
        const auto& requests = mFolders->mDisk->GetMoveRequests();
        ASSERT_EQ(requests.size(), before + (c.moved ? 1 : 0));
        if (!c.moved)
            continue;
        Strings moved;
        for (const auto& [id, item] : requests.back().mItems)
            moved.push_back(id);
        EXPECT_EQ(moved, *c.moved);
        EXPECT_EQ(requests.back().mDestination, "/mnt/dest");
        // The request carries the same shared flag and not a copy of its value, so a later cancel
        // reaches the running move.
        EXPECT_EQ(requests.back().mCancel, mCancel);
        EXPECT_FALSE(mCancel->load()) << "cleared before the move";
    }
}

} // namespace
