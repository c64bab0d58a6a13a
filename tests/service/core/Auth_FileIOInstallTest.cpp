/*
 * Checks the path rules, folder lookups, file joining and install roots of Auth_FileIO against
 * real files in temporary folders. Tests that depend on the daemon's name or configuration publish
 * a stub daemon as the current one, and its settings reach the code through the feature-key
 * layers. Daemon and feature-key cache are process-wide state, so the cache is cleared whenever
 * the daemon or its settings change. Environment variables and a temporary home keep the system
 * folders inside the test's own tree.
 */
#include "service/core/Auth_FileIO.h"

#include "foundation/ZovVar.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovSha384.h"
#include "runtime/system/ZovDaemon.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>

namespace {

namespace fs = std::filesystem;

// The smallest daemon that can be published: a chosen name, which the temporary folder is derived
// from, and port 0 for the single-instance query.
class Daemon : public ZovDaemon {
public:
    explicit Daemon(std::string name) : ZovDaemon(0), mName(std::move(name)) {}
    std::string GetDaemonName() override { return mName; }
    bool GetSingleInstancePort(uint16_t& port) override
    {
        port = 0;
        return true;
    }

private:
    std::string mName;
};

// A daemon published as current for the feature-key layers and its name.
class WithDaemon {
public:
    // The cache is cleared after the switch, so that values read under an earlier daemon are not
    // served for this one.
    explicit WithDaemon(const std::string& name) : mDaemon(std::make_shared<Daemon>(name))
    {
        ZovDaemon::SetCurrent(mDaemon);
        ZovFeatureKeys::ClearValueCache();
    }
    // Leaves no daemon current instead of restoring an earlier one. When two of these live in one
    // scope, the later one replaces the first, and after its end the first is not current again.
    ~WithDaemon()
    {
        ZovDaemon::SetCurrent(nullptr);
        ZovFeatureKeys::ClearValueCache();
    }
    // Puts the JSON in the remote configuration or in the local override, so that a test can show
    // which of the two a key listens to.
    void Set(const std::string& json, bool remote)
    {
        ZovJsonDocument doc;
        // A failed ASSERT returns from this method only: the configuration stays as it was and the
        // calling test runs on.
        ASSERT_TRUE(ZovVar::ParseJSON(doc, json));
        if (remote)
            mDaemon->SetRemoteConfig(doc);
        else
            mDaemon->SetConfigOverride(doc);
        ZovFeatureKeys::ClearValueCache();
    }

private:
    std::shared_ptr<Daemon> mDaemon;
};

// Feeds the files into one hash in the given order, which equals the hash of their concatenation.
// That lets a joined file be compared with its parts without loading them all.
std::string Sha384(const std::vector<std::string>& paths)
{
    ZovSha384 sha;
    for (const std::string& path : paths)
        EXPECT_TRUE(sha.UpdateFromFile(path)) << path;
    sha.Finish();
    return sha.ToHexString();
}

} // namespace

TEST(AuthFileIOKinds, ArchiveKindsAreTakenFromTheFileNameExactly)
{
    struct Case {
        const char* name;
        bool archive;
        bool tar;
    };
    // Suffixes are compared with their case, so x.ZIP and x.TAR.GZ are no archives. A bare .gz
    // does not count either, and in /d.tar/x.gz the folder's .tar is ignored because only the file
    // name matters.
    for (const Case& c :
         {Case{"x.tar", true, true}, Case{"x.tgz", true, true}, Case{"x.txz", true, true},
          Case{"/d/x.tar.gz", true, true}, Case{"x.tar.xz", true, true},
          Case{"/d/pkg.zip", true, false}, Case{"x.tar.bz2", false, false},
          Case{"x.gz", false, false}, Case{"x.ZIP", false, false}, Case{"x", false, false},
          Case{"/d.tar/x.gz", false, false}, Case{"x.TAR.GZ", false, false}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Auth_FileIO::IsArchive(c.name), c.archive);
        EXPECT_EQ(Auth_FileIO::IsTarArchive(c.name), c.tar);
    }
}

TEST(AuthFileIOKinds, ComponentFilePredicatesAndFormats)
{
    EXPECT_TRUE(Auth_FileIO::IsIconFile("/x/icon.png"));
    EXPECT_TRUE(Auth_FileIO::IsIconFile("icon.svg"));
    // Names are compared with their case here too, and a further suffix, as in manifest.json.bak
    // below, breaks the match.
    EXPECT_FALSE(Auth_FileIO::IsIconFile("Icon.png"));
    EXPECT_TRUE(Auth_FileIO::IsManifestFile("a/manifest.json"));
    EXPECT_FALSE(Auth_FileIO::IsManifestFile("a/manifest.json.bak"));
    EXPECT_TRUE(Auth_FileIO::IsXmlFile("a.xml"));
    EXPECT_FALSE(Auth_FileIO::IsXmlFile("a.XML"));
    EXPECT_TRUE(Auth_FileIO::IsPlistFile("a.plist"));
    for (const char* name : {"a.pkg", "a.exe", "a.msi"})
        EXPECT_TRUE(Auth_FileIO::IsInstallerPackage(name)) << name;
    EXPECT_FALSE(Auth_FileIO::IsInstallerPackage("a.dmg"));
    EXPECT_TRUE(Auth_FileIO::IsOrlenComponent("X.orlencomponent/data/y"));
    EXPECT_TRUE(Auth_FileIO::IsOrlenComponent("X.orlencomponent/data"));
    // The component folder alone is not enough, and neither is another folder inside it: "data"
    // has to follow directly.
    EXPECT_FALSE(Auth_FileIO::IsOrlenComponent("X.orlencomponent"));
    EXPECT_FALSE(Auth_FileIO::IsOrlenComponent("X.orlencomponent/info"));
    EXPECT_FALSE(Auth_FileIO::IsOrlenComponent("X/data"));

    // The last extension is taken off and that of the remaining stem is returned: x.vst3.zip
    // leaves x.vst3 and gives .vst3, while x.zip leaves x, which has none.
    EXPECT_EQ(Auth_FileIO::GetInnerExtension("/d/x.vst3.zip"), ".vst3");
    EXPECT_EQ(Auth_FileIO::GetInnerExtension("/d/x.zip"), "");
    struct Format {
        const char* name;
        const char* type;
        int format;
    };
    // The format comes from the inner extension and the type together, with -1 for no match. The
    // .component name gives 2 only for the wrappers type and .vst-mono gives 0 only for kelto2,
    // while .vst3 gives 1 for both. An unknown type gives -1 whatever the name, and so does
    // x.vst3, which has no inner extension.
    for (const Format& f :
         {Format{"x.vst-mono.zip", "kelto2", 0}, Format{"x.vst-select.tgz", "kelto2", 0},
          Format{"x.aax.zip", "kelto2", 3}, Format{"x.vst3.zip", "kelto2", 1},
          Format{"x.au.zip", "kelto2", 2}, Format{"x.component.zip", "kelto2", -1},
          Format{"x.vst-mono.zip", "orlencomponent_with_wrappers", -1},
          Format{"x.vst3.zip", "orlencomponent_with_wrappers", 1},
          Format{"x.aaxplugin.zip", "orlencomponent_with_wrappers", 3},
          Format{"x.component.tar.gz", "orlencomponent_with_wrappers", -1}, // stem x.component.tar
          Format{"x.component.zip", "orlencomponent_with_wrappers", 2},
          Format{"x.vst3.zip", "keltox", -1}, Format{"x.vst3", "kelto2", -1}}) {
        SCOPED_TRACE(std::string(f.name) + " " + f.type);
        EXPECT_EQ(Auth_FileIO::GetArchiveFormat(f.name, f.type), f.format);
    }
    EXPECT_EQ(Auth_FileIO::GetFormatBundleExtension(Zov::eSDKType_VST), "");
    EXPECT_EQ(Auth_FileIO::GetFormatBundleExtension(Zov::eSDKType_VST3), ".vst3");
    EXPECT_EQ(Auth_FileIO::GetFormatBundleExtension(Zov::eSDKType_AU), ".component");
    EXPECT_EQ(Auth_FileIO::GetFormatBundleExtension(Zov::eSDKType_AAX), ".aaxplugin");
    EXPECT_EQ(Auth_FileIO::GetFormatBundleExtension(Zov::eSDKType_Kelto2), "");
}

TEST(AuthFileIONames, HashedNameIsTheMd5OfBothJoinedBySlash)
{
    // md5 -s "a/b"
    EXPECT_EQ(Auth_FileIO::GetHashedName("a", "b").ToString(), "a7e86136543b019d72468ceebf71fb8e");
    // With the slash always put between the parts, the first pair is hashed as a/b/ and the second
    // as a/b, so an empty second part still changes the result.
    EXPECT_NE(Auth_FileIO::GetHashedName("a/b", ""), Auth_FileIO::GetHashedName("a", "b"));
}

TEST(AuthFileIOFolders, FoldersFollowTheHomeAndTheDaemonName)
{
    zovtest::TempHome home;
    // Both overrides must be set before the first folder lookup below.
    const zovtest::ScopedEnv vstFolder("ZOV_PLUGINS_VST_DIR_FOR_SYSTEM",
                                       (home.Path() / "vst").string());
    // The format bundles below go into the home, never the machine's folder.
    const zovtest::ScopedEnv vst3Folder("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM",
                                        (home.Path() / "vst3").string());
    WithDaemon daemon("My App");
    const fs::path temp = Auth_FileIO::GetTempFolder(home.Path().string(), true);
    // The daemon's name is lowered and its space becomes an underscore: "My App" gives my_app.
    EXPECT_EQ(temp.filename(), "my_app");
    // The folder comes back with symbolic links resolved, so the expected path starts from the
    // canonical home; otherwise the test would fail where the temporary folder is reached through
    // a link.
    EXPECT_EQ(temp, fs::canonical(home.Path()) / "Zovra/Temp/my_app");
    EXPECT_EQ(Auth_FileIO::GetContentPath("p1"), ZovFileUtils::GetVadazidContentFolder() / "p1");
    EXPECT_EQ(Auth_FileIO::GetContentManifestPath("p1"),
              (ZovFileUtils::GetVadazidContentFolder() / "p1/manifest.json").string());
    EXPECT_EQ(Auth_FileIO::GetUserPresetsFolder().filename(), "Zovra");

    const std::string vst = (home.Path() / "vst").string();
    // .vst is also the beginning of .vst3, so the extension has to match as a whole: A.vst3 gives
    // no root, while A.vst is cut right after its bundle name.
    EXPECT_EQ(Auth_FileIO::GetVstBundleRoot(vst + "/A.vst3/Contents/x"), "");
    EXPECT_EQ(Auth_FileIO::GetVstBundleRoot(vst + "/A.vst/Contents/x"), vst + "/A.vst");

    fs::create_directories(ZovFileUtils::GetVst3SystemFolder() / "P.vst3");
    fs::create_directories(ZovFileUtils::GetAuSystemFolder() / "P.component");
    // The entry put in beforehand shows that paths are appended to the list and that it is not
    // cleared first.
    std::vector<std::string> bundles{"kept"};
    Auth_FileIO::AddFormatBundlePaths("P", bundles);
    EXPECT_EQ(bundles, (std::vector<std::string>{
                           "kept", (ZovFileUtils::GetVst3SystemFolder() / "P.vst3").string(),
                           (ZovFileUtils::GetAuSystemFolder() / "P.component").string()}));
    const fs::path plist =
        ZovFileUtils::GetSystemPreferencesFolder() / "com.native-instruments.P.plist";
    fs::create_directories(plist.parent_path());
    std::ofstream(plist) << "x";
    std::vector<std::string> ni;
    Auth_FileIO::AddNativeInstrumentsPaths("P", ni);
    EXPECT_EQ(ni, std::vector<std::string>{plist.string()});
}

TEST(AuthFileIOFolders, RemoveDirectoryRemovesFoldersOnly)
{
    zovtest::TempDir dir;
    fs::create_directories(dir.Path() / "tree/a/b");
    std::ofstream(dir.Path() / "tree/a/b/f") << "x";
    std::ofstream(dir.Path() / "file") << "x";
    EXPECT_TRUE(Auth_FileIO::RemoveDirectory((dir.Path() / "tree").string()));
    EXPECT_FALSE(fs::exists(dir.Path() / "tree"));
    // The second call finds nothing to remove and reports false, so true means that a folder was
    // really there.
    EXPECT_FALSE(Auth_FileIO::RemoveDirectory((dir.Path() / "tree").string()));
    EXPECT_FALSE(Auth_FileIO::RemoveDirectory((dir.Path() / "file").string()));
    EXPECT_TRUE(fs::exists(dir.Path() / "file"));
}

// The second source cannot be opened: nothing is made and nothing deleted;
// then, with every source there, the join matches them byte for byte.
TEST(AuthFileIOJoin, FailedJoinKeepsEverythingAndASuccessfulOneMatchesTheSources)
{
    zovtest::LogCapture log(eZovLog_Severity_Error);
    zovtest::TempDir dir;
    // A fixed seed gives the same bytes in each run.
    std::mt19937 random(7);
    std::deque<std::string> sources;
    for (int i = 0; i < 3; ++i) {
        sources.push_back((dir.Path() / ("part" + std::to_string(i))).string());
        // part1 stays in the list but is not written, so the join meets a good source before the
        // missing one.
        if (i == 1)
            continue;
        // The lengths differ, 100000 bytes for part0 and 100034 for part2, and neither is a round
        // block size, so a lost tail would change the hash.
        std::string bytes(100000 + 17 * i, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        std::ofstream(sources.back(), std::ios::binary) << bytes;
    }
    const std::string dest = (dir.Path() / "component.bin").string();
    // A successful join empties the list it is given, so the paths are kept here for the checks
    // afterwards.
    const std::deque<std::string> before = sources;
    EXPECT_THAT(Auth_FileIO::JoinPathsToFile(sources, dest),
                zovtest::HasErrorKey("auth.file_io_error"));
    EXPECT_TRUE(log.Contains("JoinPathsToFile - failed to open source file"));
    EXPECT_EQ(sources, before);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(fs::exists(before[0]));
    EXPECT_TRUE(fs::exists(before[2]));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.Path()))
        ++entries;
    // The two are part0 and part2.
    EXPECT_EQ(entries, 2u); // no fresh file left

    std::ofstream(before[1], std::ios::binary) << "middle";
    // Has to be computed before the join, which deletes its sources.
    const std::string expected = Sha384({before[0], before[1], before[2]});
    EXPECT_THAT(Auth_FileIO::JoinPathsToFile(sources, dest), zovtest::IsSuccess());
    EXPECT_EQ(Sha384({dest}), expected);
    EXPECT_TRUE(sources.empty());
    for (const std::string& source : before)
        EXPECT_FALSE(fs::exists(source)) << source;
}

TEST(AuthFileIORoots, DefaultRootsFollowTheTemporaryHome)
{
    zovtest::TempHome home;
    const zovtest::ScopedEnv vst("ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", (home.Path() / "vst").string());
    const zovtest::ScopedEnv vst3("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM",
                                  (home.Path() / "vst3").string());
    const std::vector<std::string> roots = Auth_FileIO::GetInstallRoots();
    ASSERT_EQ(roots.size(), 12u);
    for (const std::string& root : roots) {
        // A root outside the temporary home would mean that the default list reaches the machine's
        // own folders.
        EXPECT_EQ(root.rfind(home.Path().string(), 0), 0u) << root;
        EXPECT_EQ(fs::path(root), fs::path(root).lexically_normal());
    }
    const std::string prefix = (home.Path() / "system").string();
    EXPECT_NE(std::find(roots.begin(), roots.end(), prefix + "/lib/Extensions"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), prefix + "/lib"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), prefix + "/share/Zovra"), roots.end());
    EXPECT_NE(std::find(roots.begin(), roots.end(), ZovFileUtils::GetVst3SystemFolder().string()),
              roots.end());
    EXPECT_TRUE(Auth_FileIO::IsUnderInstallRoot(prefix + "/lib/Extensions/x.ko"));
    // The text begins with a root, but once the two ".." are resolved the path is <prefix>/etc/x,
    // which lies under none. Comparing prefixes alone would accept it.
    EXPECT_FALSE(Auth_FileIO::IsUnderInstallRoot(prefix + "/lib/Extensions/../../etc/x"));
    EXPECT_FALSE(Auth_FileIO::IsUnderInstallRoot(home.Path().string() + "/elsewhere"));
}

TEST(AuthFileIORoots, ConfiguredRootsDropRelativeElementsAndRemoteValues)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    WithDaemon daemon("zovauthd");
    // The value is split at the colons into /a, rel and /b/. The relative element is dropped with
    // a warning, and /b/ loses its trailing slash.
    daemon.Set(R"({"install_roots": "/a:rel:/b/"})", false);
    EXPECT_EQ(Auth_FileIO::GetInstallRoots(), (std::vector<std::string>{"/a", "/b"}));
    EXPECT_TRUE(Auth_FileIO::IsUnderInstallRoot("/a/x"));
    EXPECT_TRUE(Auth_FileIO::IsUnderInstallRoot("/b/c/d"));
    // In turn: a path that climbs out of the root, a name that merely starts like it, the root
    // itself, a foreign path and a relative one. Being under a root means strictly below it.
    for (const char* refused : {"/a/../etc", "/ab", "/a", "/etc/passwd", "a/x"})
        EXPECT_FALSE(Auth_FileIO::IsUnderInstallRoot(refused)) << refused;
    // One dropped element gives one warning, although the eight calls above all depend on the
    // roots.
    EXPECT_EQ(log.Count("install_roots element is not an absolute path"), 1);

    WithDaemon remote("zovauthd");
    // If the remote value counted, "/" would put every absolute path under a root. The key is
    // local only, so /etc/passwd is still refused.
    remote.Set(R"({"install_roots": "/"})", true);
    EXPECT_FALSE(Auth_FileIO::IsUnderInstallRoot("/etc/passwd"));
    EXPECT_TRUE(ZovFeatureKeys::IsLocalOnly("install_roots"));
    EXPECT_FALSE(ZovFeatureKeys::IsRemotelyConfigurable("install_roots"));
}

TEST(AuthFileIOGuards, SinglePathElementAndInsideAreTheSharedRules)
{
    EXPECT_TRUE(Auth_FileIO::IsSinglePathElement("Zov Vadazid.app"));
    // Each of these would name the folder itself, its parent or something deeper when appended to
    // a folder, and not one entry in it.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_FALSE(Auth_FileIO::IsSinglePathElement(bad)) << bad;
    EXPECT_TRUE(Auth_FileIO::IsInside("/a", "/a/b"));
    // The match must end at a path separator, and ".." is resolved before comparing: /a/../etc on
    // the next line is /etc.
    EXPECT_FALSE(Auth_FileIO::IsInside("/a", "/ab"));
    EXPECT_FALSE(Auth_FileIO::IsInside("/a", "/a/../etc"));
}
