// The scanners of the installed-software pass over hand-made bundles: the
// bundle reader (manifests, sizes, data links, icons, architectures), the
// DSP platform's Manifest folder, the outside installers' plug-ins, the
// collection masters and the ids that may not name an object.

#include "service/sync/Auth_SyncUtils.h"

#include "DiskScanSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace disktest;
using Info = Auth_ServiceUtils::DiskPluginInfo;
using Map = Auth_ServiceUtils::DiskPluginMap;

constexpr size_t kMiB = 1048576;

class DiskScanTest : public DiskScanFixture {};

TEST_F(DiskScanTest, AComponentIsReadFromItsAlgoBundleWithSizesArchitecturesAndData)
{
    // The data (4 MiB) and the GUI filler (6 MiB) differ in size, so a mix-up of the two counts
    // would show.
    const fs::path bundle = Component("big", R"({"name": "Big"})", {}, 4 * kMiB);
    WriteFile(bundle / "gui.bundle/Contents/Resources/html/filler", std::string(6 * kMiB, 'g'));
    Info record;
    ASSERT_TRUE(Auth_ServiceUtils::ReadPluginManifest(record, bundle, false));
    EXPECT_EQ(record.mID, "big");
    EXPECT_EQ(record.mPath, bundle.string());
    EXPECT_FALSE(record.mEmbedded);
    EXPECT_EQ(record.mAlgoPath, (bundle / "algo.bundle").string());
    EXPECT_EQ(record.mArchitectures, (std::vector<std::string>{"x86_64"}));
    EXPECT_EQ(record.mDataPath, (bundle / "data").string());
    EXPECT_EQ(record.mDataSize, static_cast<int64_t>(4 * kMiB));
    // The executable, plist and manifest add a few bytes to the 6 MiB.
    EXPECT_EQ(record.mBundleSize / static_cast<int64_t>(kMiB), 6);
    EXPECT_TRUE(mLog.Contains("Scan folders - manifest found for big"));
}

TEST_F(DiskScanTest, ANativePluginIsReadFromItsTopLevelManifestAndTheIdStandsInForTheName)
{
    const fs::path bundle = PlugIns() / "nat.nativeplugin";
    WriteFile(bundle / "manifest.json", R"({"version": "1.0"})");
    // A component-style manifest inside is not the one read.
    WriteFile(bundle / "algo.bundle/Contents/Resources/manifest.json", "{not json");
    Info record;
    ASSERT_TRUE(Auth_ServiceUtils::ReadPluginManifest(record, bundle, true));
    EXPECT_EQ(record.mID, "nat");
    // The flag is simply the third argument of the call. It is not worked out from where the
    // bundle lies.
    EXPECT_TRUE(record.mEmbedded);
    // The manifest is kept as it was read: the id that stands in for the name is not written into
    // it.
    EXPECT_EQ(ZovVar::ToJSONString(*record.mManifest), R"({"version":"1.0"})");
    // Without "name" the size of "nat"'s format bundles is looked for.
    EXPECT_TRUE(mLog.Contains((Prefix() / "lib/vst3/nat.vst3").string()));
}

TEST_F(DiskScanTest, ABundleWithoutAReadableManifestLeavesTheRecordUntouched)
{
    // Two ways to fail: a manifest cut off in the middle of its JSON, and a bundle folder with no
    // manifest at all.
    const fs::path broken = Component("broken", "{\"name\": ");
    const fs::path empty = PlugIns() / "empty.orlencomponent";
    fs::create_directories(empty);
    for (const fs::path& bundle : {broken, empty}) {
        Info record;
        // A value set beforehand shows that a failed read does not clear or half fill the caller's
        // record.
        record.mID = "kept";
        EXPECT_FALSE(Auth_ServiceUtils::ReadPluginManifest(record, bundle, false)) << bundle;
        EXPECT_EQ(record.mID, "kept");
        EXPECT_EQ(record.mManifest, nullptr);
    }
}

TEST_F(DiskScanTest, ADanglingDataLinkIsStillTheDataPath)
{
    const fs::path bundle = Component("linked", "{}");
    // The link's target does not exist. A plain existence check follows links and would report no
    // data folder, so the reader has to look at the link itself. With nothing behind it, the size
    // is 0.
    fs::create_symlink(mHome.Path() / "gone", bundle / "data");
    Info record;
    ASSERT_TRUE(Auth_ServiceUtils::ReadPluginManifest(record, bundle, false));
    EXPECT_EQ(record.mDataPath, (bundle / "data").string());
    EXPECT_EQ(record.mDataSize, 0);
}

TEST_F(DiskScanTest, TheIconIsTheFirstCandidateThatExists)
{
    struct Row {
        const char* mName;
        std::string mGui;                // the html folder's manifest.json, "" for none
        std::vector<std::string> mFiles; // below the bundle
        std::string mExpected;           // below the bundle, "" for none
    };
    const std::string html = "gui.bundle/Contents/Resources/html/";
    // The rows go down the order of candidates: the icon named by the GUI manifest, then
    // images/icon.png in the GUI bundle, then the same file below the bundle's own resources, then
    // none. The first row has files for two candidates, so it proves that the order counts and not
    // just the presence of a file.
    const std::vector<Row> rows = {
        {"the GUI manifest's icon",
         R"({"icon": "art/own.png"})",
         {html + "art/own.png", html + "images/icon.png"},
         html + "art/own.png"},
        {"its icon missing",
         R"({"icon": "art/own.png"})",
         {html + "images/icon.png"},
         html + "images/icon.png"},
        {"no GUI manifest", "", {html + "images/icon.png"}, html + "images/icon.png"},
        {"the bundle's resources",
         "{bad",
         {"Contents/Resources/html/images/icon.png"},
         "Contents/Resources/html/images/icon.png"},
        {"none at all", R"({"icon": ""})", {}, ""},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Each row gets a bundle of its own, "icon0" to "icon4", so no files are left over from
        // the row before.
        const fs::path bundle = Component("icon" + std::to_string(n++), "{}");
        if (!row.mGui.empty())
            WriteFile(bundle / html / "manifest.json", row.mGui);
        for (const std::string& file : row.mFiles)
            WriteFile(bundle / file, "png");
        Info record;
        ASSERT_TRUE(Auth_ServiceUtils::ReadPluginManifest(record, bundle, false)) << row.mName;
        EXPECT_EQ(record.mIconPath, row.mExpected.empty() ? "" : (bundle / row.mExpected).string())
            << row.mName;
        // The row's text tells whether the GUI manifest can be parsed: those starting with a brace
        // and a quote are valid JSON, while "{bad" and the empty text must leave the pointer null.
        // A bad GUI manifest does not make the whole read fail.
        EXPECT_EQ(record.mGuiManifest != nullptr, row.mGui.rfind("{\"", 0) == 0) << row.mName;
    }
}

TEST_F(DiskScanTest, AFolderScanKeepsTheFirstRecordOfAnId)
{
    const fs::path app = mHome.Path() / "apps/A.app/Contents/PlugIns/System Plug-Ins";
    Component("dup", R"({"name": "embedded"})", app);
    Component("dup", R"({"name": "company"})");
    Component("other", "{}");
    WriteFile(PlugIns() / "stray.txt", "not a bundle");
    Map plugins;
    // The order of the two calls decides the result: the map is shared, and the second scan leaves
    // the "dup" that the first one put there.
    Auth_ServiceUtils::ScanPluginFolder(app, plugins, true);
    Auth_ServiceUtils::ScanPluginFolder(PlugIns(), plugins, false);
    // Three bundles and a loose text file give two records: "dup" counts once and the file is
    // passed over.
    ASSERT_EQ(plugins.size(), 2U);
    EXPECT_TRUE(plugins.at("dup").mEmbedded);
    EXPECT_EQ(Auth_CatalogueJson::Text(*plugins.at("dup").mManifest, "name"), "embedded");
    EXPECT_FALSE(plugins.at("other").mEmbedded);
}

// A named pipe in a bundle's place of a file (the manifest, the GUI
// manifest, the Info.plist, the executable) is no file to read: opening it
// would wait for a writer for ever and stop the walk and the main context.
// The bundle is read without it, or skipped, and the walk goes on.
TEST_F(DiskScanTest, ANamedPipeInABundleNeitherStopsNorHangsTheFolderScan)
{
    // Two ordinary bundles that must still be found, to show that the walk covers the whole folder
    // in spite of the pipes.
    Component("first", "{}");
    Component("last", "{}");
    // Only the plug-in's manifest is essential: without it the bundle is skipped. With a pipe in
    // place of one of the other three files, the bundle is still read, just without what that file
    // would have given.
    const struct {
        const char* id;
        const char* file; // made a named pipe in the bundle
        bool read;
    } rows[] = {
        {"pipe_manifest", "algo.bundle/Contents/Resources/manifest.json", false},
        {"pipe_gui", "gui.bundle/Contents/Resources/html/manifest.json", true},
        {"pipe_plist", "algo.bundle/Contents/Info.plist", true},
        {"pipe_binary", "algo.bundle/Contents/MacOS/x", true},
    };
    std::vector<fs::path> pipes;
    for (const auto& row : rows) {
        const fs::path bundle = Component(row.id, "{}");
        const fs::path pipe = bundle / row.file;
        fs::create_directories(pipe.parent_path());
        // Creating a pipe fails where a file already exists, so the one written by Component is
        // removed first. The GUI manifest was never there, and removing a missing file is no
        // error.
        fs::remove(pipe);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
        pipes.push_back(pipe);
    }
    Map plugins;
    // The scan runs on its own thread so that this one can give up waiting and report a failure.
    auto scan = std::async(std::launch::async,
                           [&] { Auth_ServiceUtils::ScanPluginFolder(PlugIns(), plugins, false); });
    // Real files, real time: a scan that opened a pipe waits for its writer.
    const bool finished = scan.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    EXPECT_TRUE(finished) << "the scan waits on a named pipe";
    // The future of std::async waits in its destructor, so a stuck scan has to be freed before the
    // test can return. Opening a pipe for writing without blocking succeeds only while a reader
    // has it open, and closing it again lets that reader go on. The loop repeats because the scan
    // may then stop at the next pipe.
    while (scan.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        for (const fs::path& pipe : pipes)
            if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd); // the waiting reader gets an end of file
    if (!finished)
        return;
    EXPECT_EQ(plugins.count("first"), 1u);
    EXPECT_EQ(plugins.count("last"), 1u);
    for (const auto& row : rows)
        EXPECT_EQ(plugins.count(row.id), row.read ? 1u : 0u) << row.id;
    // The bundle is kept, but with no readable executable there is no architecture to report.
    EXPECT_TRUE(plugins.at("pipe_binary").mArchitectures.empty());
}

class ManifestFolderTest : public DiskScanFixture {
protected:
    // A DSP-platform plug-in: its manifest and, when vst, its ".vst" bundle.
    void Dsp(const std::string& folder, const std::string& manifest, const std::string& vstName,
             const std::string& plistVersion = "2.5")
    {
        // An empty vstName leaves the ".vst" bundle out, which is one of the reasons for an entry
        // to be skipped. The default plist version 2.5 differs from the version in any manifest
        // here, so its source can be recognised.
        WriteFile(mFolders.mManifest / folder / "manifest.json", manifest);
        if (!vstName.empty())
            WriteFile(mFolders.mKeltoChargedPlugIns / (vstName + ".vst") / "Contents/Info.plist",
                      InfoPlist("x", plistVersion));
    }
};

TEST_F(ManifestFolderTest, TheDspRulesDecideIdsRecordsAndAddedMembers)
{
    // With both ids present, "api2_plugin_id" is used. There is no "version", so 2.5 is taken from
    // the bundle's Info.plist.
    Dsp("a", R"({"api2_plugin_id": "kelto_eq", "plugin_id": "zovra_other", "name": "EQ"})", "EQ");
    // Only the leading "zovra_" is exchanged: "zovra_comp_zovra_" becomes "kelto_comp_zovra_". The
    // manifest has its own version 1.0, which stays although the plist says 2.5.
    Dsp("b", R"({"plugin_id": "zovra_comp_zovra_", "name": "Comp", "version": "1.0"})", "Comp");
    // This entry and the two after it have an id and a bundle and must still give no record,
    // because of "console_only", the "kelto_" id given as "plugin_id", and the header's name.
    Dsp("c", R"({"plugin_id": "zovra_console", "name": "Console", "console_only": true})",
        "Console");
    Dsp("d", R"({"plugin_id": "kelto_internal", "name": "Internal"})", "Internal");
    Dsp("e", R"({"plugin_id": "x_hdr", "name": "Kelto Speaker Correction Input Strip Header"})",
        "Kelto Speaker Correction Input Strip Header");
    // Here a needed part is missing: this entry has no ".vst" bundle, and the next one has no id.
    Dsp("f", R"({"plugin_id": "zovra_novst", "name": "NoVst"})", "");
    Dsp("g", R"({"name": "NoId"})", "NoId");
    Dsp("h", R"({"plugin_id": "zovra_typed", "name": "Typed", "type": "native"})", "Typed");
    WriteFile(mFolders.mPlugInIcons / "EQ.png", "png");
    WriteFile(mFolders.mManifest / "loose.json", "{}");

    Map plugins;
    // An empty record already holds the id that "zovra_typed" turns into, so the scan has to leave
    // that entry alone.
    plugins["kelto_typed"] = Info{};
    Auth_ServiceUtils::ScanManifestFolder(plugins);
    std::vector<std::string> ids;
    for (const auto& [id, record] : plugins)
        ids.push_back(id);
    // Eight manifests give two new records beside the one put in beforehand. The map yields its
    // ids in sorted order.
    EXPECT_EQ(ids, (std::vector<std::string>{"kelto_comp_zovra_", "kelto_eq", "kelto_typed"}));

    const Info& eq = plugins.at("kelto_eq");
    EXPECT_EQ(eq.mPath, (mFolders.mKeltoChargedPlugIns / "EQ.vst").string());
    EXPECT_EQ(eq.mIconPath, (mFolders.mPlugInIcons / "EQ.png").string());
    // The manifest names no type, so the scan adds this one. The later passes can then treat the
    // record like any other.
    EXPECT_EQ(Auth_CatalogueJson::Text(*eq.mManifest, "type"), "kelto2");
    EXPECT_EQ(Auth_CatalogueJson::Text(*eq.mManifest, "version"), "2.5");
    const Info& comp = plugins.at("kelto_comp_zovra_");
    EXPECT_EQ(Auth_CatalogueJson::Text(*comp.mManifest, "version"), "1.0");
    EXPECT_EQ(comp.mIconPath, "");
    // The record already in the map stays as it was.
    EXPECT_EQ(plugins.at("kelto_typed").mManifest, nullptr);
}

class ExternalPluginsTest : public DiskScanFixture {
protected:
    void External(const std::string& folder, const std::string& rootFile)
    {
        WriteFile(mFolders.mExternalPlugins / folder / "manifest.json", rootFile);
    }
    void Vst3(const std::string& relative) { fs::create_directories(mFolders.mVst3 / relative); }
};

TEST_F(ExternalPluginsTest, AnInstalledBundleMakesTheRecordAndReplacesAnEarlierOne)
{
    External("foo", R"({"plugin_id": "foo_synth", "name": "Foo Synth"})");
    WriteFile(mFolders.mExternalPlugins / "foo/icon.png", "png");
    External("bar", R"({"plugin_id": "bar", "name": "Bar"})");
    // Neither this entry nor the next can be matched with a bundle: one has no name to look for,
    // the other cannot be parsed. Both are passed over and the reading goes on.
    External("nameless", R"({"plugin_id": "nameless"})");
    External("broken", "{");
    // Bundles are also found in subfolders, such as one for a vendor, but not inside another
    // ".vst3" bundle. "Bar.vst3" on the next line is therefore not seen, and "bar" gets no record.
    Vst3("Vendor/Foo Synth.vst3");
    Vst3("Outer.vst3/Contents/Bar.vst3");

    Map plugins;
    Info earlier;
    earlier.mPath = "/company/foo_synth.orlencomponent";
    plugins["foo_synth"] = earlier;
    Auth_ServiceUtils::ReadExternalPlugins(plugins);
    ASSERT_EQ(plugins.size(), 1U);
    const Info& foo = plugins.at("foo_synth");
    EXPECT_EQ(foo.mID, "foo_synth");
    // The earlier record had a path, so an empty one shows that the record was replaced as a whole
    // and not merged.
    EXPECT_EQ(foo.mPath, "");
    EXPECT_EQ(foo.mIconPath, (mFolders.mExternalPlugins / "foo/icon.png").string());
    EXPECT_EQ(Auth_CatalogueJson::Text(*foo.mManifest, "name"), "Foo Synth");
}

TEST_F(DiskScanTest, IdsThatCannotNameAnObjectAreSkippedWithAWarning)
{
    for (const char* id : {"", ".", "..", "a/b", "../../x"})
        EXPECT_FALSE(Auth_ServiceUtils::IsUsablePluginID(id)) << id;
    // The length is given because a plain literal would end at the zero byte and leave the usable
    // id "a".
    EXPECT_FALSE(Auth_ServiceUtils::IsUsablePluginID(std::string("a\0b", 3)));
    EXPECT_TRUE(Auth_ServiceUtils::IsUsablePluginID("kelto_eq.v2"));

    // Each of the three plug-ins below has its bundle installed, so the id is the only reason left
    // to skip it.
    WriteFile(mFolders.mExternalPlugins / "a/manifest.json",
              R"({"plugin_id": "../x", "name": "A"})");
    WriteFile(mFolders.mExternalPlugins / "b/manifest.json", R"({"name": "B"})");
    fs::create_directories(mFolders.mVst3 / "A.vst3");
    fs::create_directories(mFolders.mVst3 / "B.vst3");
    WriteFile(mFolders.mManifest / "m/manifest.json", R"({"api2_plugin_id": "a/b", "name": "M"})");
    WriteFile(mFolders.mKeltoChargedPlugIns / "M.vst/Contents/Info.plist", InfoPlist("x", "1"));
    Map plugins;
    Auth_ServiceUtils::ReadExternalPlugins(plugins);
    Auth_ServiceUtils::ScanManifestFolder(plugins);
    EXPECT_TRUE(plugins.empty());
    // One warning each for "../x", for "a/b" and for the manifest without an id, which counts as
    // an empty one.
    EXPECT_EQ(mLog.Count("skipped a plug-in with the id"), 3);

    Info record;
    // The id of a collection master becomes an object's name too, so it has to pass the same rule.
    record.mManifest = ZovVar::ParseJSONShared(R"({"collection_master": {"id": ".."}})");
    Map masters;
    Auth_ServiceUtils::AddCollectionMaster("p", record, masters);
    EXPECT_TRUE(masters.empty());
}

TEST_F(DiskScanTest, PluginsOfOneCollectionMakeOneMasterRecord)
{
    const fs::path app = mHome.Path() / "apps/Host.app";
    WriteFile(app / "Contents/Info.plist", InfoPlist("Host", "1.0"));
    WriteFile(app / "Contents/Resources/images/plugin_icons/suite.png", "png");
    const char* manifest = R"({"collection_master": {"id": "suite", "name": "The Suite"}})";
    Info first;
    first.mID = "one";
    first.mEmbedded = true;
    first.mPath = (app / "Contents/PlugIns/System Plug-Ins/one.orlencomponent").string();
    first.mManifest = ZovVar::ParseJSONShared(manifest);
    // The copy shares the manifest and keeps the path, but is marked as not embedded below. This
    // shows whether the second plug-in can change the master made for the first.
    Info second = first;
    second.mID = "two";
    second.mEmbedded = false;
    Map masters;
    Auth_ServiceUtils::AddCollectionMaster("one", first, masters);
    Auth_ServiceUtils::AddCollectionMaster("two", second, masters);
    EXPECT_EQ(first.mCollectionMasterID, "suite");
    EXPECT_EQ(second.mCollectionMasterID, "suite");
    ASSERT_EQ(masters.size(), 1U);
    const Info& master = masters.at("suite");
    EXPECT_EQ(master.mID, "suite");
    // The master takes this flag from the plug-in that created it: "one" is embedded, and the
    // later "two" does not change that.
    EXPECT_TRUE(master.mEmbedded);
    // A master stands for a group and has no bundle, so its path is empty. Its icon is found
    // through the path of the first plug-in, under the master's own id.
    EXPECT_EQ(master.mPath, "");
    EXPECT_EQ(master.mIconPath,
              (app / "Contents/Resources/images/plugin_icons/suite.png").string());
    EXPECT_EQ(ZovVar::ToJSONString(*master.mManifest),
              R"({"name":"The Suite","effect_type":"collection_master"})");
    EXPECT_EQ(mLog.Count("Adding collection master suite(The Suite) for one"), 1);
    EXPECT_EQ(mLog.Count("Adding existing collection master suite(The Suite) for two"), 1);

    // A master that is not an object, one with an empty id and none at all are treated alike: no
    // master record, and no master id on the plug-in.
    for (const char* odd : {R"({"collection_master": "suite"})",
                            R"({"collection_master": {"id": "", "name": "x"}})", "{}"}) {
        Info record;
        record.mManifest = ZovVar::ParseJSONShared(odd);
        Map none;
        Auth_ServiceUtils::AddCollectionMaster("p", record, none);
        EXPECT_TRUE(none.empty()) << odd;
        EXPECT_EQ(record.mCollectionMasterID, "") << odd;
    }
}

TEST_F(DiskScanTest, TheIconsFolderComesFromTheInnermostApplication)
{
    const fs::path outer = mHome.Path() / "Outer.app";
    const fs::path inner = outer / "Contents/PlugIns/Inner.app";
    // Both applications have a resources folder, so the outer one would be a possible answer as
    // well. The icons folder itself is not made: the path is returned without it.
    fs::create_directories(outer / "Contents/Resources");
    fs::create_directories(inner / "Contents/Resources");
    EXPECT_EQ(Auth_SyncUtils::GetPluginIconsFolder(
                  (inner / "Contents/PlugIns/x.orlencomponent").string()),
              (inner / "Contents/Resources/images/plugin_icons").string());
    // Outside an application there is no such folder, and the answer is empty.
    EXPECT_EQ(Auth_SyncUtils::GetPluginIconsFolder((PlugIns() / "x.orlencomponent").string()), "");
}

} // namespace
