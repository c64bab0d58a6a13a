/*
 * Checks the folder and path getters of ZovFileUtils against a temporary home, so that the real
 * account's folders play no part in the fixture's tests. The expected paths are built from the
 * fixture's home, data and prefix helpers and compared with what the getters return. Environment
 * variables, the user-dirs file, two process-wide test flags, the published daemon and the
 * workspace_folder key are then changed one after another to show which getters follow them.
 * Getters that take a flag are tried both ways: with false they must leave the disk alone, with
 * true they make the missing levels.
 */
#include "runtime/files/ZovFileUtils.h"

#include "NamedDaemon.h"
#include "foundation/ZovProcessMode.h"
#include "runtime/system/ZovDaemon.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using Path = ZovFileUtils::Path;

namespace {

// A redirected home with neither test flag set and no daemon published.
class Folders : public ::testing::Test {
protected:
    // Both flags are static state of the process, so a test that ran earlier could have left them
    // set. With either one set, the workspace would be expected under workspace_test and most
    // tables below would not match.
    Folders()
    {
        Zov::SetRunningUnderUnitTest(false);
        ZovDaemon::SetTestMode(false);
    }
    // Runs even when a failed assertion leaves a test early, so the flags and the published daemon
    // cannot leak into the next test. The temporary home is a member and is therefore destroyed
    // after this body, once the daemon has been released.
    ~Folders() override
    {
        Zov::SetRunningUnderUnitTest(false);
        ZovDaemon::SetTestMode(false);
        ZovDaemon::sCurrent.reset();
    }

    // Per-user folders are expected below Home() or Data(), shared ones below Prefix(). Data() is
    // the default data folder of the XDG rules, used when XDG_DATA_HOME gives no usable value.
    Path Home() const { return mHome.Path(); }
    Path Data() const { return Home() / ".local/share"; }
    Path Prefix() const { return Home() / "system"; }

    zovtest::TempHome mHome;
};

} // namespace

TEST_F(Folders, UserFoldersFollowHomeAndXdg)
{
    // The getters run while this array is being built, before the first comparison, so a getter
    // that created something would be caught by the two disk checks at the end. The unit_test
    // element in some rows is the application folder name used while no daemon is published.
    const std::pair<Path, Path> rows[] = {
        {ZovFileUtils::GetHomeFolder(), Home()},
        {ZovFileUtils::GetUserApplicationSupportFolder(), Data()},
        {ZovFileUtils::GetUserPreferencesFolder(), Home() / ".config/Zovra"},
        {ZovFileUtils::GetLogsFolder(), Home() / ".local/state/Zovra"},
        {ZovFileUtils::GetDocumentsFolder(), Home() / "Documents"},
        {ZovFileUtils::GetDownloadsFolder(), Home() / "Downloads"},
        {ZovFileUtils::GetMusicFolder(), Home() / "Music"},
        {ZovFileUtils::GetAudioMusicAppsTagsFolder(),
         Home() / "Music/Audio Music Apps/Databases/Tags"},
        {ZovFileUtils::GetUserCompanyFolder(), Data() / "Zovra"},
        {ZovFileUtils::GetCompanyLibFolder(), Data() / "Zovra/lib"},
        {ZovFileUtils::GetSharedApplicationSupportFolder(), Prefix() / "share"},
        {ZovFileUtils::GetSystemPreferencesFolder(), Prefix() / "etc"},
        {ZovFileUtils::GetSharedCompanyFolder(), Prefix() / "share/Zovra"},
        {ZovFileUtils::GetVadazidFolder(), Prefix() / "share/Zovra/Zov Vadazid"},
        {ZovFileUtils::GetVadazidContentFolder(), Prefix() / "share/Zovra/Zov Vadazid/content"},
        {ZovFileUtils::GetCompanyPlugInsFolder(), Prefix() / "share/Zovra/Plug-Ins"},
        {ZovFileUtils::GetKeltoPluginsFolder(), Prefix() / "share/Zovra/ZOVC Kelto-2 Plugins"},
        {ZovFileUtils::GetKeltoChargedPluginsFolder(),
         Prefix() / "share/Zovra/Kelto-2 Charged Plug-Ins"},
        {ZovFileUtils::GetCompanyAppsFolder(), Prefix() / "share/Zovra/Apps"},
        {ZovFileUtils::GetOrlenModelsFolder(), Prefix() / "share/Zovra/ORLEN/Models"},
        {ZovFileUtils::GetOrlenSessionPresetsFolder(),
         Prefix() / "share/Zovra/ORLEN/Presets/session"},
        {ZovFileUtils::GetCompanyXmlPath(), Prefix() / "share/Zovra/Zov.xml"},
        {ZovFileUtils::GetPlugInIconsFolder(), Prefix() / "share/Zovra/Plug-In Icons"},
        {ZovFileUtils::GetAaxSystemFolder(), Prefix() / "share/Avid/Audio/Plug-Ins"},
        {ZovFileUtils::GetAuSystemFolder(), Prefix() / "lib/Audio/Plug-Ins/Components"},
        {ZovFileUtils::GetServiceCenterFolder(),
         Prefix() / "share/Native Instruments/Service Center"},
        {ZovFileUtils::GetConMonBundlePath(), Prefix() / "share/Audinate/ConMon.bundle"},
        {ZovFileUtils::GetWorkspaceFolder(false), Data() / "Zovra/workspace"},
        {ZovFileUtils::GetPreferencesFolder(false), Data() / "Zovra/workspace/preferences"},
        {ZovFileUtils::GetAppTempFolder(false), Data() / "Zovra/workspace/temp/unit_test"},
        {ZovFileUtils::GetStageFolder(false), Data() / "Zovra/workspace/temp/unit_test/stage"},
        {ZovFileUtils::GetCrashReporterFolder(false), Data() / "Zovra/sentry/unit_test"},
        {ZovFileUtils::GetDocumentsCompanyFolder(false), Home() / "Documents/Zovra"},
        {ZovFileUtils::GetNodePresetsFolder(false), Home() / "Documents/Zovra/Node Presets"},
        {ZovFileUtils::GetSharedAppTempFolder(false), Prefix() / "share/Zovra/Temp/unit_test"},
        {ZovFileUtils::GetChannelStripPresetsFolder(false),
         Prefix() / "share/Zovra/Presets/Channel Strip"},
    };
    for (const auto& [got, expected] : rows)
        EXPECT_EQ(got, expected);
    // This form of is_empty throws when the folder does not exist, so the check needs the data
    // folder to be there beforehand and to have stayed without entries.
    EXPECT_TRUE(fs::is_empty(Home() / ".local/share")) << "nothing was created without create";
    EXPECT_FALSE(fs::exists(Prefix() / "share"));
}

TEST_F(Folders, RelativeOrEmptyXdgValuesAreIgnored)
{
    // Three ways of having no usable value: a relative path, an empty string and an unset
    // variable. The XDG rules accept absolute paths only, so each getter must fall back to its
    // default below the home folder instead of resolving against the current directory.
    zovtest::ScopedEnv data("XDG_DATA_HOME", "relative/share");
    zovtest::ScopedEnv config("XDG_CONFIG_HOME", "");
    zovtest::ScopedEnv state("XDG_STATE_HOME", std::nullopt);
    EXPECT_EQ(ZovFileUtils::GetUserCompanyFolder(), Home() / ".local/share/Zovra");
    EXPECT_EQ(ZovFileUtils::GetUserPreferencesFolder(), Home() / ".config/Zovra");
    EXPECT_EQ(ZovFileUtils::GetLogsFolder(), Home() / ".local/state/Zovra");

    // The prefix follows the same rule: "opt" is relative, so it is dropped and the built-in
    // /usr/local takes its place, giving /usr/local/share/Zovra.
    zovtest::ScopedEnv prefix("ZOV_SYSTEM_PREFIX", "opt");
    EXPECT_EQ(ZovFileUtils::GetSharedCompanyFolder(), Path("/usr/local/share/Zovra"));
}

TEST_F(Folders, UserDirsFileMovesDocumentsMusicAndDownloads)
{
    // An output stream creates a file but no folders, so without this step the write below would
    // fail silently and the getters would return their defaults.
    fs::create_directories(Home() / ".config");
    // The stream is a temporary that closes at the end of the statement, so the text is on disk
    // before the first getter reads it. After C++ unescaping, the download line holds \"loads\"
    // with backslashes; the parser must take these off and keep the quotes, which gives the folder
    // name Down "loads".
    std::ofstream(Home() / ".config/user-dirs.dirs")
        << "# written by xdg-user-dirs-update\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
           "XDG_MUSIC_DIR=\"/srv/music\"\n"
           "XDG_DOWNLOAD_DIR=\"$HOME/Down \\\"loads\\\"\"\n"
           "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    EXPECT_EQ(ZovFileUtils::GetDocumentsFolder(), Home() / "Papers") << "the last line wins";
    EXPECT_EQ(ZovFileUtils::GetMusicFolder(), Path("/srv/music"));
    EXPECT_EQ(ZovFileUtils::GetDownloadsFolder(), Home() / "Down \"loads\"");

    // Opening the file again truncates it, so the earlier Papers and /srv/music lines are gone,
    // and the new results show that the file is read again. The music value starts with neither
    // $HOME/ nor a slash and is dropped for the default. "$HOME/" must give the home folder
    // without a trailing slash, because std::filesystem treats /h and /h/ as different paths.
    std::ofstream(Home() / ".config/user-dirs.dirs") << "XDG_MUSIC_DIR=\"$(rm -rf ~)\"\n"
                                                        "XDG_DOCUMENTS_DIR=\"$HOME/\"\n";
    EXPECT_EQ(ZovFileUtils::GetMusicFolder(), Home() / "Music") << "nothing is run as a shell";
    EXPECT_EQ(ZovFileUtils::GetDocumentsFolder(), Home());
}

TEST_F(Folders, TestModesRenameWorkspacePreferencesAndDocuments)
{
    // Each round sets exactly one of the two flags, which proves that either is enough by itself
    // to switch the folder names.
    for (const bool unitTest : {false, true}) {
        SCOPED_TRACE(unitTest ? "unit-test mode" : "test mode");
        Zov::SetRunningUnderUnitTest(unitTest);
        ZovDaemon::SetTestMode(!unitTest);
        EXPECT_TRUE(ZovFileUtils::InTestMode());
        EXPECT_EQ(ZovFileUtils::GetWorkspaceFolder(false), Data() / "Zovra/workspace_test");
        // The suffix is added at two levels, to the workspace and to the preferences folder inside
        // it. The temp folder and the settings file keep their names, as their parent already
        // separates them, and the documents folder uses " Test" with a space instead.
        EXPECT_EQ(ZovFileUtils::GetPreferencesFolder(false),
                  Data() / "Zovra/workspace_test/preferences_test");
        EXPECT_EQ(ZovFileUtils::GetTempFolder(false), Data() / "Zovra/workspace_test/temp");
        EXPECT_EQ(ZovFileUtils::GetDocumentsCompanyFolder(false), Home() / "Documents/Zovra Test");
        EXPECT_EQ(ZovFileUtils::GetAppSettingsPath("zovchcli"),
                  Data() / "Zovra/workspace_test/zovchcli.json");
    }
    // Clearing the flags must bring the normal name back at once, so the mode has to be looked up
    // per call and not remembered from the loop above.
    Zov::SetRunningUnderUnitTest(false);
    ZovDaemon::SetTestMode(false);
    EXPECT_FALSE(ZovFileUtils::InTestMode());
    EXPECT_EQ(ZovFileUtils::GetWorkspaceFolder(false), Data() / "Zovra/workspace");
}

TEST_F(Folders, ApplicationFolderNameComesFromTheDaemon)
{
    // Both test flags are off here, so unit_test comes from the missing daemon and not from a test
    // mode.
    EXPECT_EQ(ZovFileUtils::GetApplicationFolderName(), "unit_test");
    // Publishing a daemon changes the name on the next call. Capitals become lower case and spaces
    // become underscores, so "Zov Cloud Helper" turns into zov_cloud_helper, and the temp, crash
    // and shared temp folders all use that form.
    ZovDaemon::sCurrent = std::make_shared<NamedDaemon>("Zov Cloud Helper");
    EXPECT_EQ(ZovFileUtils::GetApplicationFolderName(), "zov_cloud_helper");
    EXPECT_EQ(ZovFileUtils::GetAppTempFolder(false),
              Data() / "Zovra/workspace/temp/zov_cloud_helper");
    EXPECT_EQ(ZovFileUtils::GetCrashReporterFolder(false),
              Data() / "Zovra/sentry/zov_cloud_helper");
    EXPECT_EQ(ZovFileUtils::GetSharedAppTempFolder(false),
              Prefix() / "share/Zovra/Temp/zov_cloud_helper");
}

TEST_F(Folders, CreatingMakesEachMissingLevelOnce)
{
    // The fresh home has no Zovra folder yet, so one call has to make five levels: Zovra,
    // workspace, temp, unit_test and stage.
    const Path stage = ZovFileUtils::GetStageFolder(true);
    EXPECT_EQ(stage, Data() / "Zovra/workspace/temp/unit_test/stage");
    EXPECT_TRUE(fs::is_directory(stage));
    EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetPreferencesFolder(true)));

    const Path external = ZovFileUtils::GetExternalPluginsFolder();
    EXPECT_EQ(external, Data() / "Zovra/workspace/ExternalPlugins");
    EXPECT_FALSE(fs::exists(external)) << "only the workspace chain is made";

    // These two lie outside the workspace, under Zovra/sentry and Documents/Zovra, so the levels
    // made above do not help them and they must create their own parents.
    EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetCrashReporterFolder(true)));
    EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetNodePresetsFolder(true)));

    // The shared company folder is never made here: its children fail quietly.
    const Path sharedTemp = ZovFileUtils::GetSharedAppTempFolder(true);
    // The path is returned even though nothing could be created, so a caller cannot read success
    // from a non-empty result and has to look at the disk.
    EXPECT_EQ(sharedTemp, Prefix() / "share/Zovra/Temp/unit_test");
    EXPECT_FALSE(fs::exists(Prefix() / "share/Zovra"));
    // Once the shared company folder exists, the same call succeeds and adds the two levels below
    // it, Temp and unit_test.
    fs::create_directories(Prefix() / "share/Zovra");
    EXPECT_TRUE(fs::is_directory(ZovFileUtils::GetSharedAppTempFolder(true)));

    const Path strip = ZovFileUtils::GetChannelStripPresetsFolder(true);
    EXPECT_TRUE(fs::is_directory(strip)) << "with its parents";
}

TEST_F(Folders, SettingsPathsByApplicationName)
{
    const Path workspace = Data() / "Zovra/workspace";
    // The first five names are mapped to a settings file with a fixed name, and the first of them
    // also to a folder outside the workspace. The match is case-sensitive: "zov cloud helper"
    // misses the entry for "Zov Cloud Helper" and falls through to the general rule, the name plus
    // .json in the workspace.
    const std::pair<const char*, Path> rows[] = {
        {"Zov Cloud Helper", Data() / "Zovra/Zov Vadazid/Zov Vadazid.json"},
        {"Zov Mixer Helper", workspace / "Kelto Console.json"},
        {"Zov Plug-In Scanner", workspace / "ORLEN.json"},
        {"ZOVPW", workspace / "ZOVPW.json"},
        {"ZOVPW Remote Editor", workspace / "ZOVPW.json"},
        {"zov cloud helper", workspace / "zov cloud helper.json"},
        {"Other", workspace / "Other.json"},
    };
    for (const auto& [name, expected] : rows)
        EXPECT_EQ(ZovFileUtils::GetAppSettingsPath(name), expected) << name;
    EXPECT_FALSE(fs::exists(workspace)) << "the workspace is taken without creating it";
}

TEST(WorkspaceName, OnlyASingleElementIsAccepted)
{
    // Dots are refused only when they are the whole name, so "ws..2" passes while "." and ".." do
    // not. The last row needs the explicit length of 4: built from the bare literal, the string
    // would end at the zero byte and become the acceptable name "ws".
    const std::pair<std::string, std::string> rows[] = {
        {"workspace", "workspace"}, {"my work", "my work"},
        {"ws..2", "ws..2"},         {"", "workspace"},
        {".", "workspace"},         {"..", "workspace"},
        {"../../etc", "workspace"}, {"a/b", "workspace"},
        {"/abs", "workspace"},      {std::string("ws\0x", 4), "workspace"},
    };
    for (const auto& [configured, expected] : rows)
        EXPECT_EQ(ZovFileUtils::CheckWorkspaceName(configured), expected) << configured;
}

TEST_F(Folders, PluginFormatFoldersAndTheirOverrides)
{
    // Unsets the three overrides first, since values from the environment the tests are started in
    // would hide the built-in defaults checked next.
    zovtest::ScopedEnv vst("ZOV_PLUGINS_VST_DIR_FOR_SYSTEM", std::nullopt);
    zovtest::ScopedEnv vst3("ZOV_PLUGINS_VST3_DIR_FOR_SYSTEM", std::nullopt);
    zovtest::ScopedEnv dev("ZOV_PLUGINS_DIR_FOR_DEV", std::nullopt);
    EXPECT_EQ(ZovFileUtils::GetVstSystemFolder(), Path("/usr/lib/vst"));
    EXPECT_EQ(ZovFileUtils::GetVst3SystemFolder(), Path("/usr/lib/vst3"));
    EXPECT_EQ(ZovFileUtils::GetDevRootFolder(), Path("/opt/kelto"));
    EXPECT_EQ(ZovFileUtils::GetDevPluginsFolder(), Path("/opt/kelto/plugins"));
    // The folder itself counts as inside, with or without a trailing slash, and so does what lies
    // below it. Comparing plain text would also accept plugins-old and plugins2, which merely
    // begin with the same letters.
    EXPECT_TRUE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins/a.vst3"));
    EXPECT_TRUE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins"));
    EXPECT_TRUE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins/"));
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins-old")) << "whole elements";
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins2/a.vst3"));
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugin"));
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto"));

    // The development override names the plug-ins folder itself, not its root: /home/dev/plugins/x
    // matches without a further plugins level. It replaces the default, so the /opt/kelto location
    // stops matching.
    vst.Set("/srv/vst");
    vst3.Set("/srv/vst3");
    dev.Set("/home/dev/plugins");
    EXPECT_EQ(ZovFileUtils::GetVstSystemFolder(), Path("/srv/vst")) << "read on every call";
    EXPECT_EQ(ZovFileUtils::GetVst3SystemFolder(), Path("/srv/vst3"));
    EXPECT_TRUE(ZovFileUtils::IsDevPluginsFolder("/home/dev/plugins/x"));
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/opt/kelto/plugins/x"));

    // An empty path has no elements, so a bare prefix comparison would find it at the start of
    // whatever path it is given. The check must therefore answer false for an empty development
    // folder.
    vst.Set("");
    dev.Set("");
    EXPECT_EQ(ZovFileUtils::GetVstSystemFolder(), Path()) << "a set but empty variable is used";
    EXPECT_FALSE(ZovFileUtils::IsDevPluginsFolder("/anything"));
    EXPECT_EQ(ZovFileUtils::GetDataSubfolder("/p/x.vst3"), Path("/p/x.vst3/data"));
}

TEST_F(Folders, CachedFoldersAreTakenOnce)
{
    // The value is kept from the first call in the process, which may have happened in another
    // test with another temporary home. For that reason only the last element, the relations
    // between the cached paths and their endings are compared, not full paths under this fixture's
    // home.
    const Path applications = ZovFileUtils::GetApplicationsFolder();
    EXPECT_EQ(applications.filename(), "lib");
    EXPECT_EQ(ZovFileUtils::GetCompanyApplicationsFolder(), applications / "Zovra");
    EXPECT_EQ(ZovFileUtils::GetDanteControllerPath(), applications / "Dante Controller.app");
    EXPECT_TRUE(ZovFileUtils::GetUserAudioPresetsFolder().string().ends_with(
        "/.local/share/Audio/Presets"));
    EXPECT_TRUE(
        ZovFileUtils::GetManifestFolder().string().ends_with("/system/share/Zovra/Manifest"));

    // Changing the prefix after the first call separates the two kinds of getter: the applications
    // folder keeps its old value, while the shared company folder follows the new prefix.
    zovtest::ScopedEnv prefix("ZOV_SYSTEM_PREFIX", "/elsewhere");
    EXPECT_EQ(ZovFileUtils::GetApplicationsFolder(), applications);
    EXPECT_EQ(ZovFileUtils::GetSharedCompanyFolder(), Path("/elsewhere/share/Zovra"))
        << "not cached";
}

TEST_F(Folders, AFreshAccountGetsItsXdgFoldersMade)
{
    // The value is absolute, so it is honoured, but neither fresh nor fresh/data exists yet. Both
    // must be made along with the workspace, and the data folder must end up with mode 0700, open
    // to its owner alone.
    zovtest::ScopedEnv data("XDG_DATA_HOME", (Home() / "fresh/data").string());
    const Path workspace = ZovFileUtils::GetWorkspaceFolder(true);
    EXPECT_EQ(workspace, Home() / "fresh/data/Zovra/workspace");
    EXPECT_TRUE(fs::is_directory(workspace));
    EXPECT_EQ(fs::status(Home() / "fresh/data").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(Folders, WorkspaceNameComesFromItsKeyAndBadValuesFallBack)
{
    // The configured name takes the place of "workspace", and the test-mode suffix is added to it
    // afterwards: studio becomes studio_test.
    zovtest::FeatureKeyValues keys;
    keys.Set("workspace_folder", "studio");
    EXPECT_EQ(ZovFileUtils::GetWorkspaceFolder(false), Data() / "Zovra/studio");
    ZovDaemon::SetTestMode(true);
    EXPECT_EQ(ZovFileUtils::GetPreferencesFolder(false),
              Data() / "Zovra/studio_test/preferences_test");
    ZovDaemon::SetTestMode(false);

    // Creation is requested here, so a refused name must lead to the default workspace being made
    // and returned. The settings path has to fall back in the same way, or settings and workspace
    // would end up in different places.
    for (const char* bad : {"../../.ssh", "a/b", "..", ""}) {
        keys.Set("workspace_folder", bad);
        EXPECT_EQ(ZovFileUtils::GetWorkspaceFolder(true), Data() / "Zovra/workspace") << bad;
        EXPECT_EQ(ZovFileUtils::GetAppSettingsPath("Other"), Data() / "Zovra/workspace/Other.json");
    }
    EXPECT_FALSE(fs::exists(Home() / ".ssh"));
    EXPECT_FALSE(fs::exists(Data() / "a"));
}

TEST(WorkspaceName, ABadValueIsReportedOncePerValue)
{
    // This test has no redirected home, so it asks for the path without creating it and compares
    // the last element alone. That element is plain "workspace" only while both test flags are
    // off, which the other fixture's destructor ensures.
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    zovtest::FeatureKeyValues keys;
    const std::string warning = "workspace_folder is not a single folder name, using 'workspace'";
    // A warning is due when the bad value differs from the one reported last. The six steps
    // therefore warn at the first once/1, the first once/2 and the return to once/1, which makes
    // 3; remembering all past values would give 2, and no memory at all would give 6. The values
    // are used by no other test here, since that memory outlives a single test.
    for (const char* bad : {"once/1", "once/1", "once/2", "once/2", "once/2", "once/1"}) {
        keys.Set("workspace_folder", bad);
        EXPECT_EQ(ZovFileUtils::GetWorkspaceFolder(false).filename(), "workspace") << bad;
    }
    EXPECT_EQ(log.Count(warning), 3);
    EXPECT_TRUE(log.Contains("CheckWorkspaceName - "));
}
