// The applications folders watch the recording application's install folder
// with inotify: a burst of changes there gives one installed-state refresh of
// its object in each folder, which then reads the new copy.

#include "service/served/Auth_SrvCloudAppsFolder.h"

#include "service/core/CloudAppTestSupport.h"
#include "service/served/Auth_AppPlacement.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

class AppsFolderMonitorTest : public zovtest::MainLoopFixture {
protected:
    // The folders are released before the bundle is deleted, so the fixture no longer holds them
    // while its files disappear, and before the base fixture ends the main loop's set-up.
    void TearDown() override
    {
        mFolders.clear();
        fs::remove_all(mBundle);
        MainLoopFixture::TearDown();
    }

    // Members are initialised in the order of declaration, so the temporary home is in place
    // before the two install paths are computed.
    zovtest::TempHome mHome;
    fs::path mAppsFolder = Auth_AppPlacement::GetAppInstallFolder("ORLEN");
    fs::path mBundle = Auth_AppPlacement::GetAppInstallPath("ORLEN", "ORLEN");
    std::vector<std::shared_ptr<Auth_SrvCloudAppsFolder>> mFolders;
};

} // namespace

TEST_F(AppsFolderMonitorTest, ABurstOfChangesGivesOneRefreshPerAppObject)
{
    // inotify can watch only what exists, so the applications folder is made first. The bundle is
    // removed so that both objects start without an installed version.
    fs::create_directories(mAppsFolder);
    fs::remove_all(mBundle);
    apptest::Notified notified;
    std::vector<std::shared_ptr<Auth_SrvCloudApp>> apps;
    for (const char* name : {kAuthUserAppsFolderName, kAuthAllAppsFolderName}) {
        auto folder = std::make_shared<Auth_SrvCloudAppsFolder>(name);
        folder->SetMonitorLatency(std::chrono::milliseconds(50));
        folder->Initialize();
        ASSERT_TRUE(folder->GetRecordingAppMonitor());
        // The ids become 1 and 2. The recorded lines start with the id, which is how the count at
        // the end tells the two objects apart.
        auto app = std::make_shared<Auth_SrvCloudApp>(apps.size() + 1, 1);
        app->SetDescription("ORLEN");
        app->SetName("ORLEN");
        folder->AddApp(app);
        // Watching starts after the object was named and added, so those steps are not among the
        // recorded lines.
        notified.Watch(*app);
        apps.push_back(app);
        mFolders.push_back(folder);
    }
    ASSERT_EQ(apps[0]->GetInstalledVersion(), "");

    // A copy that appears in steps: a refresh per change would publish the
    // first version before the last.
    const auto writePlist = [&](const char* version) {
        // The stream is a temporary, so the file is flushed and closed when the statement ends.
        std::ofstream(mBundle / "Contents" / "Info.plist")
            << "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleShortVersionString</key>\n"
            << "\t<string>" << version << "</string>\n\t<key>CFBundleVersion</key>\n"
            << "\t<string>118</string>\n</dict>\n</plist>\n";
    };
    // This also makes Contents, which the property list needs.
    fs::create_directories(mBundle / "Contents" / "MacOS");
    writePlist("1.0.0");
    for (int i = 0; i < 20; ++i)
        std::ofstream(mBundle / "Contents" / ("scratch" + std::to_string(i))) << i;
    // Version 1.4.2 with bundle version 118 is expected as 0001.0004.0002.000118: three parts
    // padded to four digits, the last to six.
    writePlist("1.4.2");

    ASSERT_TRUE(RunMainUntil([&] {
        return apps[0]->GetInstalledVersion() == "0001.0004.0002.000118" &&
               apps[1]->GetInstalledVersion() == "0001.0004.0002.000118";
    })) << apps[0]->GetInstalledVersion()
        << " " << apps[1]->GetInstalledVersion() << " " << mBundle;
    int refreshes[2] = {0, 0};
    // The leading space keeps a longer key that merely ends in installed_version from being
    // counted.
    for (const std::string& line : notified.mLines)
        if (line.find(" installed_version") != std::string::npos)
            ++refreshes[line[0] == '1' ? 0 : 1];
    EXPECT_EQ(refreshes[0], 1);
    EXPECT_EQ(refreshes[1], 1);
}
