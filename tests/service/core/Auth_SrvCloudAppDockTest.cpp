// The application object's Dock entries after an install (a Dock file in the
// test's home, a restart command that records its runs) and the opening of
// the system software's installer archive.

#include "service/served/Auth_SrvCloudApp.h"

#include "platform/ZovCFConversions.h"
#include "platform/ZovPlist.h"
#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/served/Auth_AppPlacement.h"
#include "support/LogCapture.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The Dock path, the restart command and the shared workspace are process-wide settings. SetUp
// points them at the temporary home and at a fake, so no test touches the user's real Dock, and
// TearDown puts them back.
class CloudAppDockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDock = (mHome.Path() / "Preferences/com.apple.dock.plist").string();
        mRestarts = (mHome.Path() / "restarts").string();
        ZovSystemUtils::SetDockPreferencesPath(mDock);
        // Each run appends one line to the file, which is what Restarts counts. The path is in
        // single quotes for the shell.
        RestartCommand("echo restarted >> '" + mRestarts + "'");
        ZovWorkspace::SetShared(mWorkspace);
    }
    void TearDown() override
    {
        // Set by one test only, but cleared after each, so a switched-off key can't leak into the
        // next test even when an assertion ends that one early.
        ConfigKey_11354960288837487506.SetValueForTesting(std::nullopt);
        ZovWorkspace::SetShared(nullptr);
        ZovSystemUtils::SetDockRestartCommand({});
        ZovSystemUtils::SetDockPreferencesPath({});
    }
    // Goes through sh -c so that a test can give a redirection or a bare exit status as the
    // command.
    void RestartCommand(const std::string& script)
    {
        ZovSystemUtils::SetDockRestartCommand({"sh", "-c", script});
    }

    // A Dock with the entries of both console apps, one by path only, and
    // an application of another maker.
    void WriteDock(const std::string& consolePath)
    {
        // An output stream creates the file but not its folder, so the folder has to exist first.
        fs::create_directories(fs::path(mDock).parent_path());
        // An empty id leaves the bundle-identifier key out altogether, so such an entry can be
        // recognised by its URL only.
        const auto entry = [](const std::string& id, const std::string& url) {
            std::string tile = "<dict><key>tile-data</key><dict>";
            if (!id.empty())
                tile += "<key>bundle-identifier</key><string>" + id + "</string>";
            return tile + "<key>file-data</key><dict><key>_CFURLString</key><string>" + url +
                   "</string><key>_CFURLStringType</key><integer>15</integer></dict></dict>"
                   "</dict>";
        };
        // Opening the stream truncates the file, so each call replaces whatever Dock an earlier
        // step left.
        std::ofstream(mDock) << "<plist version=\"1.0\"><dict><key>persistent-apps</key><array>" +
                                    entry("com.zovra.console3", "file:///Old/Console3.app/") +
                                    entry("com.zovra.console2", "file:///Old/Console2.app/") +
                                    entry("", consolePath) +
                                    entry("com.other.app", "file:///Applications/Other.app/") +
                                    "</array></dict></plist>";
    }

    // "<bundle id> <URL>" per Dock entry, in order.
    std::vector<std::string> Entries() const
    {
        ZovCFRef dock = ZovPlist::ReadFile(mDock);
        ZovCFTypeRef apps = ZovCFDictionaryGetValue(dock.Get(), "persistent-apps");
        std::vector<std::string> entries;
        for (size_t i = 0; i < ZovCFArrayGetCount(apps); ++i) {
            ZovCFTypeRef tile =
                ZovCFDictionaryGetValue(ZovCFArrayGetValueAtIndex(apps, i), "tile-data");
            // An entry without an identifier comes out with nothing before the space, so a tile
            // pinned by path reads " " + path.
            entries.push_back(
                CFStringToStdString(ZovCFDictionaryGetValue(tile, "bundle-identifier")) + " " +
                CFStringToStdString(ZovCFDictionaryGetValue(
                    ZovCFDictionaryGetValue(tile, "file-data"), "_CFURLString")));
        }
        return entries;
    }
    int Restarts() const
    {
        // Before the first restart the file does not exist; the stream then yields no line and the
        // count is 0.
        std::ifstream in(mRestarts);
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    }

    zovtest::TempHome mHome;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::shared_ptr<ZovWorkspaceFake> mWorkspace = std::make_shared<ZovWorkspaceFake>();
    std::string mDock;
    std::string mRestarts;
};

TEST_F(CloudAppDockTest, TheConsoleReplacesItsOwnAndTheOlderConsolesEntries)
{
    const auto app = zovtest::MakeCloudApp("kelto-console", 1);
    app->SetDescription("Kelto Console");
    const std::string path = Auth_AppPlacement::GetAppInstallPath("kelto-console", "Kelto Console");
    ASSERT_FALSE(path.empty());
    // The third entry carries the very path the application will pin. Of the four entries two go
    // by identifier and this one by path, which leaves the other maker's entry, with the new one
    // added behind it.
    WriteDock(path);

    app->CreateApplicationShortcut();
    EXPECT_EQ(Entries(), (std::vector<std::string>{"com.other.app file:///Applications/Other.app/",
                                                   " " + path}));
    EXPECT_EQ(Restarts(), 1);

    // Again: the path is there once, and the Dock restarts once more.
    app->CreateApplicationShortcut();
    EXPECT_EQ(Entries().size(), 2u);
    EXPECT_EQ(Restarts(), 2);
}

TEST_F(CloudAppDockTest, HelpersTheSystemSoftwareAndASwitchedOffKeyChangeNoEntry)
{
    // The first three cases are excluded by name, the two Kelto2 ones as system software with
    // install types 5 and 6, and the last only because the key is off.
    struct Case {
        const char* name;
        int32_t installType;
        bool pinning;
    };
    for (const Case& c :
         {Case{"Zov_MCP", 1, true}, Case{"ZOVC_Onboarding", 1, true}, Case{"Zov_Services", 1, true},
          Case{"Kelto2", 5, true}, Case{"Kelto2", 6, true}, Case{"ORLEN", 1, false}}) {
        // The install type is part of the trace because Kelto2 appears twice.
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(c.installType));
        ConfigKey_11354960288837487506.SetValueForTesting(c.pinning);
        WriteDock("file:///Applications/ORLEN.app/");
        // Compared as a whole, so a removed, added or reordered entry would show.
        const std::vector<std::string> before = Entries();
        const auto app = zovtest::MakeCloudApp(c.name, c.installType);
        app->SetDescription("ORLEN");
        app->CreateApplicationShortcut();
        EXPECT_EQ(Entries(), before);
        // The restart file is not cleared between the cases, so 0 here also covers the cases
        // before.
        EXPECT_EQ(Restarts(), 0);
    }
}

TEST_F(CloudAppDockTest, AFailedUnpinPinsNothingAndAFailedRestartIsLogged)
{
    // The first half breaks the unpin and the second the restart. They end differently: a failed
    // unpin stops the pinning but not the restart, while a failed restart does not undo the
    // pinning.
    const auto app = zovtest::MakeCloudApp("ORLEN", 1);
    app->SetDescription("ORLEN");
    // A Dock file that does not read.
    fs::create_directories(fs::path(mDock).parent_path());
    std::ofstream(mDock) << "not a property list";
    app->CreateApplicationShortcut();
    EXPECT_TRUE(mLog.Contains("CreateApplicationShortcut: Failed to unpin application from Dock"));
    EXPECT_FALSE(mLog.Contains("Failed to pin"));
    EXPECT_EQ(Restarts(), 1);
    // Reading the raw text shows that the unreadable file was left as it was and not replaced by a
    // new Dock.
    std::ifstream in(mDock);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "not a property list");

    // The Dock changes, its restart fails: the entry stays, the failure shows.
    WriteDock("file:///Old/ORLEN.app/");
    RestartCommand("exit 3");
    // Drops the messages of the first half, so the ones checked below come from the failed
    // restart.
    mLog.Clear();
    app->CreateApplicationShortcut();
    const std::string path = Auth_AppPlacement::GetAppInstallPath("ORLEN", "ORLEN");
    EXPECT_EQ(Entries().back(), " " + path);
    EXPECT_TRUE(mLog.Contains("CreateApplicationShortcut: Failed to refresh Dock"));
    EXPECT_EQ(mLog.SeverityOf("Failed to refresh Dock"), eZovLog_Severity_Error);
}

TEST_F(CloudAppDockTest, TheSystemSoftwareOpensItsArchiveOrClearsThePathToIt)
{
    const auto app = zovtest::MakeCloudApp("Kelto2", 5);
    // The URL is set before the download path is asked for, and that path is where the test puts
    // the archive.
    app->SetUpdateURL("https://cdn.example/k/Kelto2_1_2_3.pkg?sig=a");
    const std::string archive = app->GetKelto2DownloadPath();
    ASSERT_FALSE(archive.empty());
    struct Case {
        bool present;
        bool opened;
        const char* launch;
        const char* pathAfter;
    };
    for (const Case& c :
         {Case{true, true, "", "/kept"}, Case{false, false, "auth.command_failed", ""}}) {
        SCOPED_TRACE(c.present);
        // Removing a file that is not there is no error, so this also works in the first case; in
        // the second it takes away the archive the first one left.
        fs::remove(archive);
        if (c.present) {
            fs::create_directories(fs::path(archive).parent_path());
            std::ofstream(archive) << "xar!";
        }
        // The fake keeps its calls across both cases, so only those beyond this count belong to
        // the current one.
        const size_t callsBefore = mWorkspace->Calls().size();
        EXPECT_EQ(app->OpenKelto2Installer(), c.opened);
        // Set between the two calls, so the path checked afterwards shows what Launch did: kept
        // when the archive opened, cleared when it did not.
        app->SetPathToInstaller("/kept");
        const char* key = app->Launch();
        // Launch returns null on success, and a std::string must not be built from a null pointer.
        EXPECT_EQ(key ? std::string(key) : "", c.launch);
        EXPECT_EQ(app->GetPathToInstaller(), c.pathAfter);
        const std::vector<ZovWorkspaceFake::Call> calls = mWorkspace->Calls();
        // With the archive present both OpenKelto2Installer and Launch open it, which makes two
        // calls; without it neither reaches the workspace.
        ASSERT_EQ(calls.size(), callsBefore + (c.opened ? 2 : 0));
        for (size_t i = callsBefore; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].what, "openFile");
            EXPECT_EQ(calls[i].args, std::vector<std::string>{archive});
        }
    }
}

} // namespace
