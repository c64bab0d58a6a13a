// The install plans: taken keys, the name hashes of a native bundle's
// children, and the plans each package type's builder makes of real
// extraction folders (what goes where under which key, and what is refused).

#include "PlacingTestSupport.h"

#include "foundation/ZovFnv1a.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"

#include <gmock/gmock.h>

namespace placingtest {
namespace {

using ::testing::ElementsAre;

// "key: source > destination" with the flags, sources relative to the test
// root and destinations relative to the temporary home.
std::vector<std::string> Files(const InstallSpec& plan, const fs::path& root, const fs::path& home)
{
    std::vector<std::string> out;
    // The lines follow the key order of the plan, and the tests compare them as a complete list.
    // An entry that is extra, missing or under another key therefore fails the test.
    for (const auto& [key, entry] : plan.files)
        out.push_back(std::to_string(key) + ": " + entry.source.lexically_relative(root).string() +
                      " > " + entry.destination.lexically_relative(home).string() +
                      (entry.isData ? " data" : "") + (entry.flatten ? " flat" : ""));
    return out;
}

std::vector<std::string> Modes(const InstallSpec& plan, const fs::path& home)
{
    std::vector<std::string> out;
    for (const auto& [key, entry] : plan.modes) {
        // Each entry needs its own stream: std::oct stays in force once it is set, so with a
        // shared stream the next key would be printed in octal too. The key is written before the
        // switch, and 0444 comes out as "444".
        std::ostringstream line;
        line << key << ": " << entry.path.lexically_relative(home).string() << " " << std::oct
             << entry.mode << (entry.recursive ? " r" : "");
        out.push_back(line.str());
    }
    return out;
}

TEST(InstallPlan, AKeyIsUsedOncePerMap)
{
    InstallSpec plan;
    // False means the entry was taken and true means it was refused, since a refusal returns an
    // error. A refused entry changes nothing, which is why key 3 still has the source "/a"
    // afterwards.
    EXPECT_FALSE(plan.AddFile(3, false, "/a", "/b", false));
    EXPECT_TRUE(plan.AddFile(3, true, "/c", "/d", true));
    EXPECT_EQ(plan.files.at(3).source, "/a");
    // Files, modes and touches each have their own keys, so 3 is free here although a file already
    // uses it.
    EXPECT_FALSE(plan.AddChmod(3, "/b", 0444, false));
    EXPECT_TRUE(plan.AddChmod(3, "/x", 0555, true));
    EXPECT_EQ(plan.modes.at(3).mode, 0444);
    EXPECT_FALSE(plan.AddTouch(3, "/b", false));
    EXPECT_TRUE(plan.AddTouch(3, "/x", true));
    EXPECT_FALSE(plan.touches.at(3).recursive);
}

TEST(InstallPlan, NamesHashWithSignExtendedBytes)
{
    // The hash of the empty text is the FNV-1a starting value, since no byte is mixed in. For
    // plain ASCII the sign extension makes no difference; it shows only for bytes from 0x80 on.
    // The last three names are the folder names the native bundle test below uses, so a change in
    // the hash would also stop those children from being recognised.
    const std::vector<std::pair<std::string, uint32_t>> vectors = {
        {"", 0x811c9dc5u},
        {"a", 0xe40c292cu},
        // 0xe9 is taken as -23: 0xffffffe9 goes into the xor (unsigned
        // bytes would give 0x6c0b6c44, and 0xa82b5049 for "café").
        {"\xe9", 0xebf38b44u},
        {"caf\xc3\xa9", 0x7572c049u},
        {"nnxrabkv", 0x9fa61715u},
        {"xzdbaax5", 0x198c3decu},
        {"ts9sada2", 0xb301a512u},
    };
    for (const auto& [text, hash] : vectors)
        EXPECT_EQ(Zov::Fnv1a32(text), hash) << text;
}

class BuilderTest : public PlacingFixture {
protected:
    std::vector<std::string> FilesOf(const InstallSpec& plan) const
    {
        // Sources are shown from the test root, so a line tells whether an entry comes from
        // "extract" or "data-extract".
        return Files(plan, mDir.Path(), mHome.Path());
    }
    // The destination texts below the temporary home of the system folders.
    std::string Home(const fs::path& path) const
    {
        return path.lexically_relative(mHome.Path()).string();
    }
};

TEST_F(BuilderTest, ANativeBundlePlacesItsManifestIconAndFormats)
{
    // unrelated.txt matches nothing the builder knows. It must be passed over without an error and
    // without an entry in the plan.
    WriteTree(Extract() / "X.nativeplugin", {{"manifest.json", "{}"},
                                             {"Contents/Resources/html/images/icon.png", "png"},
                                             {"X.vst3/Contents/x", "v"},
                                             {"X.component/Contents/x", "c"},
                                             {"unrelated.txt", "u"}});
    const char* error = nullptr;
    const auto plan = Auth_DownloadUtils::MakeNativePluginPlan(*mItem, error);
    ASSERT_TRUE(plan);
    const std::string p = Home(PlugIns() / "X.nativeplugin");
    EXPECT_THAT(FilesOf(*plan),
                ElementsAre("0: extract/X.nativeplugin/manifest.json > " + p + "/manifest.json",
                            "1: extract/X.nativeplugin/Contents/Resources/html/images/icon.png > " +
                                p + "/Contents/Resources/html/images/icon.png",
                            // Format bundles in listing order, one key each.
                            ::testing::AnyOf("5: extract/X.nativeplugin/X.vst3 > vst3/X.vst3",
                                             "5: extract/X.nativeplugin/X.component > " +
                                                 Home(Au() / "X.component")),
                            ::testing::AnyOf("6: extract/X.nativeplugin/X.vst3 > vst3/X.vst3",
                                             "6: extract/X.nativeplugin/X.component > " +
                                                 Home(Au() / "X.component"))));
    // The two alternatives above would also accept the same bundle under both keys. Different
    // destinations rule that out, so each bundle appears exactly once in whichever order the
    // folder was listed.
    EXPECT_NE(plan->files.at(5).destination, plan->files.at(6).destination);
    // The native builder leaves the root path empty and asks for no mode changes or touches,
    // unlike the builders for sessions and models below.
    EXPECT_TRUE(plan->rootPath.empty());
    EXPECT_TRUE(plan->modes.empty());
    EXPECT_TRUE(plan->touches.empty());
}

TEST_F(BuilderTest, NativeChildrenAreKnownByTheHashOfTheirName)
{
    // The three names belong to keys 2, 3 and 4. ts9sada2 is a plain file here, so a child is
    // recognised by its name and not by being a folder.
    WriteTree(Extract() / "Y.nativeplugin",
              {{"nnxrabkv/a", "2"}, {"xzdbaax5/Factory/p.preset", "3"}, {"ts9sada2", "4"}});
    const char* error = nullptr;
    const auto plan = Auth_DownloadUtils::MakeNativePluginPlan(*mItem, error);
    ASSERT_TRUE(plan);
    const std::string p = Home(PlugIns() / "Y.nativeplugin");
    // The child under key 3 is not placed itself: its subfolder Factory goes to the user presets
    // folder, while the other two keep their place inside the bundle.
    EXPECT_THAT(FilesOf(*plan),
                ElementsAre("2: extract/Y.nativeplugin/nnxrabkv > " + p + "/nnxrabkv",
                            "3: extract/Y.nativeplugin/xzdbaax5/Factory > " +
                                Home(Auth_FileIO::GetUserPresetsFolder() / "Factory"),
                            "4: extract/Y.nativeplugin/ts9sada2 > " + p + "/ts9sada2"));
}

TEST_F(BuilderTest, PackagesWithTwoOfOneKindOrABadIdAreRefusedBeforeAnythingMoves)
{
    struct Row {
        const char* mName;
        std::string mType;
        std::string mId;
        std::vector<std::pair<std::string, std::string>> mTree;
    };
    // Each tree is refused because something is there twice, is missing or cannot be read, or
    // because the id would not make a single path element. In the second row the format bundle is
    // fine, but the broken manifest still stops the whole package.
    const std::vector<Row> rows = {
        {"two native manifests",
         "native",
         "zovra_x",
         {{"A.nativeplugin/manifest.json", "{}"}, {"B.nativeplugin/manifest.json", "{}"}}},
        {"a native manifest that is not JSON",
         "native",
         "zovra_x",
         {{"A.nativeplugin/manifest.json", "{not json"}, {"A.nativeplugin/A.vst3/x", "v"}}},
        {"two component algo bundles",
         "orlencomponent",
         "zovra_x",
         {{"A.orlencomponent/algo.bundle/x", "a"}, {"B.orlencomponent/algo.bundle/x", "b"}}},
        {"two preset icons",
         "console_channel_strip_presets",
         "zovra_x",
         {{"icon.png", "p"}, {"icon.svg", "s"}, {"Strips/a.preset", "a"}}},
        {"a demo session icon alone", "orlen_demo_session", "zovra_x", {{"icon.png", "p"}}},
        {"two demo sessions",
         "orlen_demo_session",
         "zovra_x",
         {{"One/a.session", "1"}, {"Two/b.session", "2"}}},
        {"a models package without a folder", "orlen_hooks", "zovra_x", {{"icon.png", "p"}}},
        {"an id that climbs", "native", "..", {{"A.nativeplugin/manifest.json", "{}"}}},
        {"an id with a separator", "orlen_hooks", "a/b", {{"M/m.bin", "m"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mName);
        // The rows share one extraction folder. Files left from the row before could turn a
        // package into a refused one for the wrong reason.
        fs::remove_all(Extract());
        WriteTree(Extract(), row.mTree);
        mItem->mID = row.mId;
        mItem->mType = row.mType;
        auto outcome = std::make_shared<Outcome>();
        // The step records the data step and the other callback the final result, both in the same
        // outcome, so one object shows that the second ran and the first did not.
        const auto step = RecordingStep(outcome);
        const auto done = Recording(outcome);
        // The chain has to name each type used in the table, because an unknown one falls through
        // to the models installer at the end.
        if (row.mType == "native")
            Auth_DownloadUtils::InstallNativePlugin(mHelper, mItem, step, done);
        else if (row.mType == "orlencomponent")
            Auth_DownloadUtils::InstallOrlenComponent(mHelper, mItem, false, step, done);
        else if (row.mType == "console_channel_strip_presets")
            Auth_DownloadUtils::InstallChannelStripPresets(mHelper, mItem, step, done);
        else if (row.mType == "orlen_demo_session")
            Auth_DownloadUtils::InstallOrlenDemoSession(mHelper, mItem, step, done);
        else
            Auth_DownloadUtils::InstallOrlenModels(mHelper, mItem, step, done);
        // Refused at once, before the call returns.
        EXPECT_EQ(outcome->mCalls, 1);
        EXPECT_EQ(outcome->mError.value_or("none"), "auth.invlalid_plugin");
        EXPECT_EQ(outcome->mDataSteps, 0);
        for (const auto& [path, text] : row.mTree)
            EXPECT_TRUE(fs::exists(Extract() / path)) << path;
        // The staging folder was not even created, so the refusal came before the file work began.
        EXPECT_FALSE(fs::exists(mItem->GetStagingFolder()));
    }
}

TEST_F(BuilderTest, ComponentDataComesFromTheDataPassWhenExtractedApart)
{
    // mExpected holds only the start of the line for key 2; the destination and the flag are added
    // in the loop.
    struct Row {
        bool mSeparate;
        const char* mDataFolder; // where the data lies, relative to the test root
        const char* mExpected;
    };
    const std::vector<Row> rows = {
        {false, "extract", "2: extract/C.orlencomponent/data > "},
        {true, "data-extract", "2: data-extract/C.orlencomponent/data > "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mDataFolder);
        // Each row gets its own base folder, so the data of the first row cannot be found by the
        // second.
        mItem = MakeItem(mDir.Path() / (row.mSeparate ? "apart" : "together"), "zovra_c",
                         "orlencomponent", row.mSeparate);
        // The parent of the extraction folder holds "extract" and "data-extract" side by side,
        // which lets the relative names in the table reach both.
        const fs::path root = mItem->GetExtractionFolder().parent_path();
        WriteTree(Extract() / "C.orlencomponent",
                  {{"algo.bundle/a", "a"}, {"gui.bundle/g", "g"}, {"C.vst3/v", "v"}});
        Write(root / row.mDataFolder / "C.orlencomponent/data/d.bin", "d");
        const char* error = nullptr;
        const auto plan = Auth_DownloadUtils::MakeOrlenComponentPlan(*mItem, false, error);
        ASSERT_TRUE(plan);
        const fs::path p = PlugIns() / "C.orlencomponent";
        // The data flag is expected only when the data was extracted apart. CheckPlan needs it to
        // know which folder the source has to lie in. The destination is the same in both rows.
        const std::string data = Home(p / "data") + (row.mSeparate ? " data" : "");
        EXPECT_THAT(
            Files(*plan, root, mHome.Path()),
            ElementsAre("0: extract/C.orlencomponent/algo.bundle > " + Home(p) + "/algo.bundle",
                        "1: extract/C.orlencomponent/gui.bundle > " + Home(p) + "/gui.bundle",
                        std::string(row.mExpected) + data,
                        "6: extract/C.orlencomponent/C.vst3 > vst3/C.vst3"));
        // The data goes below the component's own folder. Without a custom base the system path
        // and the relocatable path are the same.
        EXPECT_EQ(plan->rootPath, p);
        EXPECT_EQ(plan->systemDataPath, p / "data");
        EXPECT_EQ(plan->relocatableDataPath, p / "data");
    }
}

TEST_F(BuilderTest, IntegrationFilesOfOutsideHostsFollowTheSetting)
{
    mItem->mType = "orlencomponent";
    WriteTree(Extract() / "C.orlencomponent", {{"extras/a.xml", "x"}, {"extras/readme", "r"}});
    const char* error = nullptr;
    const auto off = Auth_DownloadUtils::MakeOrlenComponentPlan(*mItem, false, error);
    ASSERT_TRUE(off);
    // With the setting off nothing from extras is placed, not even the readme, and the empty plan
    // is still a valid result and not an error.
    EXPECT_TRUE(off->files.empty());
    const auto on = Auth_DownloadUtils::MakeOrlenComponentPlan(*mItem, true, error);
    ASSERT_TRUE(on);
    // With the setting on, a.xml gets a flattened entry of its own into the service folder under
    // key 3. The whole extras folder goes into the plug-in's folder under key 5, and the readme
    // travels only with that.
    EXPECT_THAT(FilesOf(*on),
                ElementsAre("3: extract/C.orlencomponent/extras/a.xml > " +
                                Home(ZovFileUtils::GetServiceCenterFolder() / "a.xml") + " flat",
                            "5: extract/C.orlencomponent/extras > " +
                                Home(PlugIns() / "C.orlencomponent/extras")));
    // With a property list too, key 4 places it in the system preferences.
    Write(Extract() / "C.orlencomponent/extras/com.x.plist", "p");
    const auto both = Auth_DownloadUtils::MakeOrlenComponentPlan(*mItem, true, error);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->files.at(4).destination,
              ZovFileUtils::GetSystemPreferencesFolder() / "com.x.plist");
    // A null result means the plan is accepted. The property list lies directly in the preferences
    // folder, which is the one depth that is allowed there.
    EXPECT_EQ(Auth_DownloadUtils::CheckPlan(*mItem, *both), nullptr);
}

TEST_F(BuilderTest, ACustomBaseHoldsTheRelocatableDataOfComponentsAndSessionsNotModels)
{
    const fs::path base = mDir.Path() / "other-volume";
    // The folder is created before the builders run, so the base is a real place on disk when the
    // paths are worked out.
    fs::create_directories(base);
    mItem->mCustomPluginBase = base;
    const fs::path plugIns = Auth_FileIO::GetPluginsFolder(base.string(), false);
    const char* error = nullptr;

    WriteTree(Extract(), {{"C.orlencomponent/data/d", "d"}});
    const auto component = Auth_DownloadUtils::MakeOrlenComponentPlan(*mItem, false, error);
    ASSERT_TRUE(component);
    // The system path stays in the usual plug-ins folder while the relocatable one moves to the
    // custom base. The file entry follows the relocatable path, so the data itself lands on the
    // other volume.
    EXPECT_EQ(component->systemDataPath, PlugIns() / "C.orlencomponent/data");
    EXPECT_EQ(component->relocatableDataPath, plugIns / "C.orlencomponent/data");
    EXPECT_EQ(component->files.at(2).destination, plugIns / "C.orlencomponent/data");

    // The component's tree has to go, or the session builder would find a second folder beside
    // "Session".
    fs::remove_all(Extract());
    WriteTree(Extract(), {{"Session/a.session", "s"}});
    const auto session = Auth_DownloadUtils::MakeOrlenDemoSessionPlan(*mItem, error);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->systemDataPath, ZovFileUtils::GetOrlenSessionPresetsFolder() / "Session");
    // Below the custom base a session is kept under the plug-in's id, so the path is
    // zovra_x/Session and not just Session.
    EXPECT_EQ(session->relocatableDataPath, plugIns / "zovra_x/Session");
    EXPECT_EQ(Auth_DownloadUtils::CheckPlan(*mItem, *session), nullptr);

    // The same "Session" tree serves as a models package here. The custom base is still set on the
    // item, yet the path stays in the usual models folder.
    const auto models = Auth_DownloadUtils::MakeOrlenModelsPlan(*mItem, error);
    ASSERT_TRUE(models);
    EXPECT_EQ(models->relocatableDataPath, ZovFileUtils::GetOrlenModelsFolder() / "Session");
}

TEST_F(BuilderTest, AnInstalledPresetIsKeptAndTheOthersBecomeReadOnly)
{
    WriteTree(Extract(),
              {{"icon.png", "i"}, {"Strips/a.preset", "new a"}, {"Strips/sub/b.preset", "b"}});
    const fs::path target = ZovFileUtils::GetChannelStripPresetsFolder(true) / "Strips";
    // An older a.preset is already installed, with other text than the one in the package.
    Write(target / "a.preset", "kept");
    const char* error = nullptr;
    const auto plan = Auth_DownloadUtils::MakeChannelStripPresetsPlan(*mItem, error);
    ASSERT_TRUE(plan);
    const fs::path icon = Auth_FileIO::GetContentPath("zovra_x") / "icon.png";
    // The installed preset gets no entry, and it uses up no key either: sub/b.preset takes key 1,
    // the first after the icon.
    EXPECT_THAT(FilesOf(*plan),
                ElementsAre("0: extract/icon.png > " + Home(icon),
                            "1: extract/Strips/sub/b.preset > " + Home(target / "sub/b.preset")));
    // The mode shares key 1 with the file it belongs to. The kept preset and the icon are not
    // given a mode.
    EXPECT_THAT(Modes(*plan, mHome.Path()),
                ElementsAre("1: " + Home(target / "sub/b.preset") + " 444"));
    EXPECT_EQ(plan->rootPath, target);
    EXPECT_EQ(plan->iconPath, icon);
}

TEST_F(BuilderTest, ADemoSessionMakesItsFoldersReadOnlyAndTouchesItsRoot)
{
    // The path that ends in a slash makes an empty folder, so the test also covers a folder with
    // no files in it.
    WriteTree(Extract(), {{"icon.svg", "i"},
                          {"Demo/a.session", "s"},
                          {"Demo/Audio/x.wav", "w"},
                          {"Demo/Audio/Takes/", ""}});
    const char* error = nullptr;
    const auto plan = Auth_DownloadUtils::MakeOrlenDemoSessionPlan(*mItem, error);
    ASSERT_TRUE(plan);
    const fs::path target = ZovFileUtils::GetOrlenSessionPresetsFolder() / "Demo";
    // The session folder moves as one entry, so its files have no keys of their own.
    EXPECT_THAT(FilesOf(*plan),
                ElementsAre("0: extract/Demo > " + Home(target),
                            "1: extract/icon.svg > " +
                                Home(Auth_FileIO::GetContentPath("zovra_x") / "icon.svg")));
    // Folders only: a.session and x.wav get no mode. Key 1 belongs to the icon among the files and
    // stays unused here, so the subfolders are numbered from 2.
    EXPECT_THAT(Modes(*plan, mHome.Path()),
                ElementsAre("0: " + Home(target) + " 555", "2: " + Home(target / "Audio") + " 555",
                            "3: " + Home(target / "Audio/Takes") + " 555"));
    // Has to hold before the entry is read, because at(0) would throw on an empty map.
    ASSERT_EQ(plan->touches.size(), 1u);
    EXPECT_EQ(plan->touches.at(0).path, target);
    EXPECT_EQ(plan->rootPath, target);
    EXPECT_EQ(plan->systemDataPath, target);
    EXPECT_EQ(plan->relocatableDataPath, target);
}

TEST_F(BuilderTest, AModelsFolderMakesEachFileReadOnly)
{
    WriteTree(Extract(), {{"icon.png", "i"}, {"Hooks/a.model", "a"}, {"Hooks/b.model", "b"}});
    const char* error = nullptr;
    const auto plan = Auth_DownloadUtils::MakeOrlenModelsPlan(*mItem, error);
    ASSERT_TRUE(plan);
    const fs::path target = ZovFileUtils::GetOrlenModelsFolder() / "Hooks";
    const fs::path icon = Auth_FileIO::GetContentPath("zovra_x") / "icon.png";
    EXPECT_THAT(FilesOf(*plan), ElementsAre("0: extract/Hooks > " + Home(target),
                                            "1: extract/icon.png > " + Home(icon)));
    // Four modes: the folder, the icon and one for each of the two model files.
    ASSERT_EQ(plan->modes.size(), 4u);
    // The positions in this list equal the keys only because the keys run from 0 to 3 without a
    // gap.
    EXPECT_EQ(Modes(*plan, mHome.Path())[0], "0: " + Home(target) + " 555");
    EXPECT_EQ(Modes(*plan, mHome.Path())[1], "1: " + Home(icon) + " 444");
    // The files in listing order, keys 2 and 3.
    EXPECT_THAT(std::vector<std::string>({plan->modes.at(2).path.filename().string(),
                                          plan->modes.at(3).path.filename().string()}),
                ::testing::UnorderedElementsAre("a.model", "b.model"));
    // The model files get 0555 like their folder, while the icon gets 0444. Both modes take away
    // the write permission, but 0555 also carries the execute bits.
    EXPECT_EQ(plan->modes.at(2).mode, 0555);
    // A models package asks for no touch, whereas a demo session touches its root.
    EXPECT_TRUE(plan->touches.empty());
}

} // namespace
} // namespace placingtest
