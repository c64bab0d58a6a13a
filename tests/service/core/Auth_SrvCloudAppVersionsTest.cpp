// What an application object knows of its installed copy and its updates:
// the installed version read from bundles, manifests and package files, the
// rule behind "update_available", the compatibility cap, the version check
// before an install, and the stale staged installers of the system software.

#include "service/served/Auth_SrvCloudApp.h"

#include "platform/ZovPlatformInfo.h"
#include "service/core/CloudAppTestSupport.h"
#include "service/served/Auth_AppPlacement.h"
#include "support/FeatureKeyValues.h"
#include "support/HasErrorKey.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using apptest::Json;
using apptest::Read;

namespace fs = std::filesystem;

namespace {

// Creates the missing folders first. The stream is a temporary that closes at the end of its
// statement, so the content is on disk when the function returns. Binary mode keeps the bytes of
// an ELF header as they are.
void WriteFile(const fs::path& path, const std::string& content)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The first 20 bytes of a little-endian ELF file for the machine number.
std::string ElfHeader(uint16_t machine)
{
    // Twenty bytes reach just to the end of the machine field, which sits at offsets 18 and 19.
    // The bytes not set below stay zero.
    std::string head(20, '\0');
    head[0] = 0x7f;
    head[1] = 'E';
    head[2] = 'L';
    head[3] = 'F';
    head[4] = 2; // 64-bit
    head[5] = 1; // little-endian
    // Low byte first: 0xB7 is stored as b7 00 and 0x3E as 3e 00.
    head[18] = static_cast<char>(machine & 0xff);
    head[19] = static_cast<char>(machine >> 8);
    return head;
}

// The two arguments go into the text unescaped, so they must be plain characters. The executable's
// name is fixed to ORLEN, which is why the architecture test puts its binary at
// Contents/MacOS/ORLEN.
std::string InfoPlist(const std::string& shortVersion, const std::string& build)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleExecutable</key>\n\t<string>ORLEN</string>\n"
           "\t<key>CFBundleShortVersionString</key>\n\t<string>" +
           shortVersion + "</string>\n\t<key>CFBundleVersion</key>\n\t<string>" + build +
           "</string>\n</dict>\n</plist>\n";
}

class AppVersionsTest : public zovtest::VirtualTimeFixture {
protected:
    void TearDown() override
    {
        // InstallPath records a path before the test writes there, so a test that stops halfway
        // still leaves no copy for the next one to find as installed.
        for (const fs::path& path : mMade)
            fs::remove_all(path);
        Auth_SrvCloudApp::ResetLinksForTesting();
        // The architecture override belongs to the process and not to the fixture, so it would
        // otherwise last into later tests.
        SetMachineArchitectureForTesting("");
        VirtualTimeFixture::TearDown();
    }
    // The install path of the name, removed again after the test (the
    // applications folder is fixed for the whole process).
    fs::path InstallPath(const std::string& name, const std::string& product)
    {
        const fs::path path = Auth_AppPlacement::GetAppInstallPath(name, product);
        mMade.push_back(path);
        return path;
    }
    // The description goes in before the name because the install path is made from both. By the
    // time the name arrives, the installed copy can be looked up.
    std::shared_ptr<Auth_SrvCloudApp> Named(const std::string& name, const std::string& product)
    {
        auto app = std::make_shared<Auth_SrvCloudApp>(9, 1);
        app->SetDescription(product);
        app->SetName(name);
        return app;
    }

    zovtest::TempHome mHome;
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    std::vector<fs::path> mMade;
};

} // namespace

TEST_F(AppVersionsTest, ReadsTheInstalledVersionFromEachKindOfCopy)
{
    struct Case {
        const char* name;
        const char* product;
        const char* file; // below the install path
        std::string content;
        const char* installed;
    };
    // The sortable form pads three parts to four digits and the build to six, so 2.3.1 with build
    // 45 becomes 0002.0003.0001.000045 and text order equals number order. A missing part counts
    // as zero. In package files the number after a label is the build: "2.1.0-beta.7" gives 7,
    // while a bare "-7" gives 0.
    const std::vector<Case> cases = {
        {"Zov_Labs", "Kelto Labs", "Contents/Resources/html/manifest.json",
         R"({"version":"2.3.1","build_number":45})", "0002.0003.0001.000045"},
        // A short version still keeps the build as its fourth part.
        {"Zov_Labs", "Kelto Labs", "Contents/Resources/html/manifest.json",
         R"({"version":"2.3","build_number":45})", "0002.0003.0000.000045"},
        {"ZOVC_Onboarding", "ZOVC Onboarding", "Contents/Resources/html/manifest.json",
         R"({"build_number":7})", "0000.0000.0000.000007"},
        {"Zov_Labs", "Kelto Labs", "Contents/Resources/html/manifest.json", "{broken", ""},
        {"zovnet-clients", "ZovNet Clients", "package.json", R"({"version":"2.1.0-beta.7"})",
         "0002.0001.0000.000007"},
        {"zovnet-clients", "ZovNet Clients", "package.json", R"({"version":"2.1.0-7"})",
         "0002.0001.0000.000000"},
        {"orlen-builder-sdk", "ignored", "package.json", R"({"version":"3.0.2"})",
         "0003.0000.0002.000000"},
        {"Zov_Services", "Zov Services", "Contents/Info.plist", InfoPlist("1.4.2", "118"),
         "0001.0004.0002.000118"},
        {"Unknown_App", "Unknown", "Contents/Info.plist", InfoPlist("1.0", "1"), ""},
    };
    for (const Case& row : cases) {
        const fs::path path = InstallPath(row.name, row.product);
        // An unknown name has an empty install path. Joined to the file name it would be a
        // relative path, and the file would land in the working directory.
        if (!path.empty())
            WriteFile(path / row.file, row.content);
        const auto app = Named(row.name, row.product);
        EXPECT_EQ(app->GetInstalledVersion(), row.installed) << row.name << " " << row.content;
        // The location does not depend on a readable version: the row with the broken manifest has
        // an empty version and still gives its path.
        EXPECT_EQ(app->GetLocation(), path.empty() ? "" : path.string()) << row.name;
        // Several rows share one install path, so the copy is removed before the next row and no
        // row reads a file left by another.
        if (!path.empty())
            fs::remove_all(path);
    }
}

TEST_F(AppVersionsTest, ABundleGivesItsExecutablesArchitectures)
{
    const fs::path bundle = InstallPath("ORLEN", "ORLEN");
    WriteFile(bundle / "Contents/Info.plist", InfoPlist("1.4.2", "118"));
    // The architecture comes from the header of the file that CFBundleExecutable names. The
    // machine number 0xB7 reads as arm64.
    WriteFile(bundle / "Contents/MacOS/ORLEN", ElfHeader(0xB7));
    const auto app = Named("ORLEN", "ORLEN");
    EXPECT_EQ(app->GetInstalledVersion(), "0001.0004.0002.000118");
    EXPECT_EQ(app->GetInstalledArchitectures(), (std::vector<std::string>{"arm64"}));

    // Only the architecture changing still counts as a change of the build.
    WriteFile(bundle / "Contents/MacOS/ORLEN", ElfHeader(0x3E));
    EXPECT_TRUE(app->ReadInstalledCopy());
    EXPECT_EQ(app->GetInstalledArchitectures(), (std::vector<std::string>{"x86_64"}));
    EXPECT_FALSE(app->ReadInstalledCopy());
}

TEST_F(AppVersionsTest, ADisplayNameThatIsNotOnePathElementInstallsNowhere)
{
    // The product becomes a folder name below the applications folder. A name that climbs out,
    // goes deeper or is empty must give no path at all, and then neither a location nor a version.
    for (const char* product : {"../../etc", "a/b", "..", ""}) {
        EXPECT_EQ(Auth_AppPlacement::GetAppInstallPath("Zov_Services", product), "") << product;
        const auto app = Named("Zov_Services", product);
        EXPECT_EQ(app->GetLocation(), "");
        EXPECT_EQ(Read(*app, "installed_version"), "\"\"");
    }
    EXPECT_TRUE(mLog.Contains("GetAppInstallPath - the display name of app Zov_Services is not "
                              "one path element; not installed"));
    // A space is allowed, since "Zov Services" is still one path element.
    EXPECT_NE(Auth_AppPlacement::GetAppInstallPath("Zov_Services", "Zov Services"), "");
}

// One situation for the update rule. The installed version is in the sortable form and the cloud
// version is as the catalogue writes it, so each row also compares across the two forms.
struct UpdateCase {
    const char* name;
    const char* installed;
    const char* cloud;
    const char* platform;
    std::vector<std::string> architectures;
    const char* capMax; // null: no rules
    int32_t installType;
    bool thinKeys;
    bool kelto2Update;
    bool available;
};

class UpdateAvailableTest : public AppVersionsTest,
                            public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateAvailableTest, FollowsVersionsCapThinBuildsAndTheSystemSoftware)
{
    const UpdateCase& row = GetParam();
    // Fixed, so that the rows with an x86_64 copy give the same result on whatever machine runs
    // the tests.
    SetMachineArchitectureForTesting("arm64");
    mKeys.Set("thin_binary_support", row.thinKeys);
    Auth_SrvCloudApp::Links links;
    // The row is captured by reference, which holds because the parameter outlives the test body.
    // The answer counts for install type 6: with equal versions it alone makes the update
    // available there, while the row of type 5 has it true and still offers none.
    links.mAnyKelto2PluginUpdate = [&row] { return row.kelto2Update; };
    // Version 12.0 meets the os_version_min of 11 in the rules below, so the cap is in force in
    // the rows that have one.
    links.mOSVersion = [] { return std::pair<int32_t, int32_t>(12, 0); };
    Auth_SrvCloudApp::SetLinks(std::move(links));

    Auth_SrvCloudApp app(1, row.installType);
    app.SetPlatform(row.platform);
    app.SetVersion(row.cloud);
    if (row.capMax)
        app.SetCompatibility(Json(std::string(R"({"platforms":{"mac":[{"os_version_min":"11",)") +
                                  R"("app_version_max":")" + row.capMax +
                                  R"(","reason":"old OS"}]}})"));
    // The installed build comes last, when platform, version and cap are already known, so the
    // answer is worked out with the whole situation in place.
    static_cast<void>(app.SetInstalledBuild(row.installed, row.architectures));
    EXPECT_EQ(app.IsUpdateAvailable(), row.available);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, UpdateAvailableTest,
    ::testing::Values(
        UpdateCase{"same_build",
                   "0001.0004.0002.000118",
                   "1.4.2.118",
                   "mac",
                   {},
                   nullptr,
                   1,
                   false,
                   false,
                   false},
        UpdateCase{"newer_cloud",
                   "0001.0004.0002.000118",
                   "1.4.3",
                   "mac",
                   {},
                   nullptr,
                   1,
                   false,
                   false,
                   true},
        UpdateCase{"three_parts_cloud",
                   "0001.0004.0002.000118",
                   "1.4.2",
                   "mac",
                   {},
                   nullptr,
                   1,
                   false,
                   false,
                   false},
        UpdateCase{"older_patch",
                   "0001.0004.0001.000118",
                   "1.4.2",
                   "mac",
                   {},
                   nullptr,
                   1,
                   false,
                   false,
                   true},
        UpdateCase{"not_installed", "", "1.4.2", "mac", {}, nullptr, 1, false, false, false},
        UpdateCase{
            "at_cap", "0001.0003.0000.000000", "1.4", "mac", {}, "1.3", 1, false, false, false},
        UpdateCase{
            "below_cap", "0001.0002.0009.000000", "1.4", "mac", {}, "1.3", 1, false, false, true},
        UpdateCase{"thin_tie",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac_arm64",
                   {"x86_64"},
                   nullptr,
                   1,
                   true,
                   false,
                   true},
        UpdateCase{"universal_tie",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac",
                   {"x86_64"},
                   nullptr,
                   1,
                   true,
                   false,
                   false},
        UpdateCase{"thin_off",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac_arm64",
                   {"x86_64"},
                   nullptr,
                   1,
                   false,
                   false,
                   false},
        UpdateCase{"system_software_plugins",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac",
                   {},
                   nullptr,
                   6,
                   false,
                   true,
                   true},
        UpdateCase{"system_software_none",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac",
                   {},
                   nullptr,
                   6,
                   false,
                   false,
                   false},
        UpdateCase{"legacy_system_software",
                   "0002.0000.0000.000000",
                   "2.0",
                   "mac",
                   {},
                   nullptr,
                   5,
                   false,
                   true,
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppVersionsTest, TheCapFollowsTheOSVersionAndIsLiftedWithItsRules)
{
    Auth_SrvCloudApp::Links links;
    links.mOSVersion = [] { return std::pair<int32_t, int32_t>(12, 0); };
    Auth_SrvCloudApp::SetLinks(std::move(links));
    Auth_SrvCloudApp app(1, 1);
    apptest::Notified notified;
    notified.Watch(app);
    // 1.4 in the cloud over an installed 1.3.0 is an update, so the object already offers an
    // install before the rules arrive.
    app.SetVersion("1.4");
    static_cast<void>(app.SetInstalledBuild("0001.0003.0000.000000", {}));
    // Here the rules sit inside a "compatibility" object, while the later ones begin at
    // "platforms". Both forms are accepted. OS 12.0 is not above the maximum of 12.5, so the cap
    // of 1.3 applies.
    const std::string rules =
        R"({"compatibility":{"platforms":{"mac":[{"os_version_max":"12.5","app_version_max":"1.3","reason":"old OS"}]}}})";
    notified.Take();
    app.SetCompatibility(Json(rules));
    // The capped-away update no longer offers an install: the idle rule.
    EXPECT_EQ(
        notified.Take(),
        (std::vector<std::string>{"1 compatibility", "1 update_capped", "1 update_cap_max_version",
                                  "1 update_cap_reason", "1 update_available", "1 install_state"}));
    EXPECT_EQ(app.GetInstallState(), Auth_SrvCloudApp::eInstallState_None);
    EXPECT_EQ(Read(app, "update_cap_reason"), "\"old OS\"");
    EXPECT_FALSE(app.IsUpdateAvailable());
    // The same rules parsed anew are equal in content, so nothing is published.
    app.SetCompatibility(Json(rules));
    EXPECT_TRUE(notified.Take().empty());

    // OS 12.0 is above this rule's maximum of 11, so the rule no longer matches. The cap goes
    // although the rule still names 1.3, and the update to 1.4 is offered again.
    app.SetCompatibility(
        Json(R"({"platforms":{"mac":[{"os_version_max":"11","app_version_max":"1.3"}]}})"));
    EXPECT_FALSE(app.IsUpdateCapped());
    EXPECT_TRUE(app.IsUpdateAvailable());
}

TEST_F(AppVersionsTest, AnInstallMustStayWithinTheCap)
{
    Auth_SrvCloudApp app(1, 1);
    std::string resolved;
    // Without a cap the requested version comes back as it was given, even though this object
    // knows no such version.
    EXPECT_THAT(app.ResolveInstallVersion("9.9", resolved), zovtest::IsSuccess());
    EXPECT_EQ(resolved, "9.9");

    app.SetCompatibility(Json(R"({"platforms":{"mac":[{"app_version_max":"1.3","reason":"r"}]}})"));
    ASSERT_TRUE(app.IsUpdateCapped());
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"", nullptr, "1.3.0.0"},
        {"1.2.9", nullptr, "1.2.9"},
        {"1.3", nullptr, "1.3"},
        {"1.3.0.1", "auth.invlalid_app", "1.3.0.1"},
        {"2", "auth.invlalid_app", "2"}};
    for (const auto& [requested, key, expected] : cases) {
        const char* error = app.ResolveInstallVersion(requested, resolved);
        if (key) {
            EXPECT_THAT(error, zovtest::HasErrorKey(key)) << requested;
        } else {
            EXPECT_THAT(error, zovtest::IsSuccess()) << requested;
        }
        EXPECT_EQ(resolved, expected) << requested;
    }
    // The log line gives the cap in its four-part form together with the reason taken from the
    // rule.
    EXPECT_TRUE(mLog.Contains("ResolveInstallVersion: rejecting install of '2' for '' - exceeds "
                              "cap '1.3.0.0' (r)."));
}

TEST_F(AppVersionsTest, StaleStagedInstallersAreOnlyThoseNotNewerThanTheInstalledVersion)
{
    const fs::path stage = mHome.Path() / "stage";
    // One name for each way to be kept or listed: equal to the installed version, newer than it,
    // the other accepted prefix, a different ending, and a foreign name.
    for (const char* name : {"Kelto2_1_2_3.pkg", "Kelto2_9_0_0.pkg", "Kelto_1_0_0.pkg",
                             "Kelto2_0_5_0.zip", "Other_1_0_0.pkg"})
        WriteFile(stage / name, "x");
    // A folder without an ending counts as a staged installer too, and its version is read from
    // the name in the same way.
    fs::create_directories(stage / "Kelto2_1_1_0");
    const auto listed = [&](const std::string& installed) {
        std::vector<std::string> names;
        for (const std::string& path :
             Auth_SrvCloudApp::ListStaleKelto2Installers(stage, installed))
            names.push_back(fs::path(path).filename().string());
        // A directory is read in no fixed order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        return names;
    };
    // A staged 1.2.3 is stale when 1.2.3 is installed: equal counts as not newer. 9.0.0 is newer
    // and stays.
    EXPECT_EQ(listed("1.2.3"),
              (std::vector<std::string>{"Kelto2_1_1_0", "Kelto2_1_2_3.pkg", "Kelto_1_0_0.pkg"}));
    // The installed version may come in either form, and the padded text gives the same list.
    EXPECT_EQ(listed("0001.0002.0003.000000"), listed("1.2.3"));
    EXPECT_EQ(listed("0.1"), (std::vector<std::string>{}));
    // A stage folder that does not exist gives an empty list and not an exception.
    EXPECT_TRUE(
        Auth_SrvCloudApp::ListStaleKelto2Installers((stage / "missing").string(), "1").empty());
}

TEST_F(AppVersionsTest, TheSystemSoftwareArchiveStaysInsideItsFolder)
{
    Auth_SrvCloudApp app(1, 5);
    // The file name is the last path element before the query. The slash in "sig=a/b" must not be
    // taken for a path separator, or the name would be "b". A URL that ends in a slash has no
    // name, and ".." would lead out of the folder, so both give an empty path.
    const std::vector<std::pair<const char*, bool>> urls = {
        {"https://cdn.example/k/Kelto2_1_2_3.pkg?sig=a/b", true},
        {"https://cdn.example/k/", false},
        {"https://cdn.example/k/..?x", false},
        {"", false}};
    for (const auto& [url, named] : urls) {
        // One object goes through all the URLs, so a path from the first must not remain when a
        // later URL has no usable name.
        app.SetUpdateURL(url);
        const std::string path = app.GetKelto2DownloadPath();
        EXPECT_EQ(!path.empty(), named) << url;
        if (named) {
            EXPECT_EQ(fs::path(path).filename(), "Kelto2_1_2_3.pkg");
        }
    }
}

TEST_F(AppVersionsTest, ARebootPendingFromThisBootIsRestoredAndAlwaysPublished)
{
    // Answers for the install records through the link. The status is the return value and the
    // session comes back through the reference.
    class Records : public Auth_AppInstallRecords {
    public:
        std::string RestorePendingReboot(const std::string& item, std::string& session) override
        {
            // The session is filled in for other items too, so the second object below gets a
            // session together with a status that is not a known one.
            session = "boot-1";
            return item == "ORLEN-Play" ? "reboot_required_kext" : "bogus";
        }
    };
    Auth_SrvCloudApp::Links links;
    links.mInstallRecords = std::make_shared<Records>();
    Auth_SrvCloudApp::SetLinks(std::move(links));
    Auth_SrvCloudApp app(3, 1);
    apptest::Notified notified;
    notified.Watch(app);
    // Setting the name is enough to restore the pending reboot, since the name is the item the
    // records are asked for.
    app.SetName("ORLEN-Play");
    const auto lines = notified.Take();
    // Setting a name publishes other properties as well, so this line is counted and the list is
    // not compared as a whole.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "3 reboot_status"), 1);
    EXPECT_EQ(Read(app, "reboot_status"), "\"reboot_required_kext\"");
    EXPECT_EQ(Read(app, "reboot_session"), "\"boot-1\"");
    // Both values are the same as before and are still published. The restore is an exception to
    // the rule that a setter announces just real changes.
    app.RestorePendingReboot();
    EXPECT_EQ(notified.Take(), (std::vector<std::string>{"3 reboot_status", "3 reboot_session"}));

    Auth_SrvCloudApp other(4, 1);
    other.SetName("Zov_MCP");
    // The records answered "bogus" for this name. An unknown status is not taken over, and the
    // property keeps its empty default.
    EXPECT_EQ(Read(other, "reboot_status"), "\"\"");
}

TEST_F(AppVersionsTest, RequestsWithinHalfASecondGiveOneInstalledStateRefresh)
{
    const fs::path bundle = InstallPath("Zov_MCP", "Zov MCP");
    auto app = Named("Zov_MCP", "Zov MCP");
    // The bundle does not exist yet, so the idle object offers an install.
    EXPECT_EQ(Read(*app, "install_state"), "\"install\"");
    apptest::Notified notified;
    notified.Watch(*app);

    app->ScheduleInstalledStateRefresh();
    // Written after the request and still found, because the disk is read when the refresh is due
    // and not when it is asked for.
    WriteFile(bundle / "Contents/Info.plist", InfoPlist("2.0", "1"));
    AdvanceBy(std::chrono::milliseconds(300));
    // The second request joins the first and does not move its time. 300 ms and 199.999 ms make
    // 499.999 ms, where nothing has happened yet, and one more microsecond reaches the 500 ms
    // counted from the first request.
    app->ScheduleInstalledStateRefresh();
    AdvanceBy(std::chrono::microseconds(199999));
    EXPECT_TRUE(notified.Take().empty());
    AdvanceBy(std::chrono::microseconds(1));
    EXPECT_EQ(notified.Take(),
              (std::vector<std::string>{"9 location", "9 installed_version", "9 install_state"}));
    EXPECT_EQ(Read(*app, "install_state"), "\"none\"");
    // A refresh of its own for the second request would have run within this hour. The silence
    // shows that there was just one.
    AdvanceBy(std::chrono::hours(1));
    EXPECT_TRUE(notified.Take().empty());

    // A running install is left alone; a refresh after the object went does nothing.
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_Downloading);
    fs::remove_all(bundle);
    // The bundle is gone, but the download state holds the refresh back, so the version read
    // earlier stays.
    app->RefreshInstalledState();
    // The plist's build follows the short version as the next part, so "2.0" and "1" give 2.0.1
    // with a build of zero. A manifest keeps its build in the fourth part instead.
    EXPECT_EQ(app->GetInstalledVersion(), "0002.0000.0001.000000");
    // Back to idle, so that the refresh asked for next is not held back by a running install.
    app->SetInstallState(Auth_SrvCloudApp::eInstallState_None);
    app->ScheduleInstalledStateRefresh();
    std::weak_ptr<Auth_SrvCloudApp> weak = app;
    // The record is detached while the object is still there to take the call. After that app is
    // the last reference this test holds.
    notified.mWatched.clear();
    app->RemovePropertyListener(ZovSrv_Object::kAllProperties, &notified);
    app.reset();
    // Goes past the half second, so the pending refresh comes due after the object has gone.
    AdvanceBy(std::chrono::seconds(1));
    EXPECT_TRUE(weak.expired());
}

namespace {

// ---- what the object tells a client

TEST(AppStates, TheInstalledVersionIsServedAsTheCatalogueWritesVersions)
{
    // Leading zeros go, and a build of zero is left out: 0002.0002.0000.000000 is served as 2.2.0.
    // A build of 45 is added as the fourth part, and a label after the build stays, as in
    // 10.0.12.beta. Text that does not have the full sortable form is passed through unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0002.0002.0000.000000", "2.2.0"},
        {"0002.0003.0001.000045", "2.3.1.45"},
        {"0010.0000.0012.000000.beta", "10.0.12.beta"},
        {"", ""},
        {"2.2.0", "2.2.0"},                   // not the sortable form: as it is
        {"0002.0002.0000", "0002.0002.0000"}, // no build part: not the sortable form
    };
    for (const auto& [inside, served] : cases)
        EXPECT_EQ(Auth_SrvCloudApp::CatalogueVersionText(inside), served) << inside;
    Auth_SrvCloudApp app(1, 1);
    static_cast<void>(app.SetInstalledBuild("0002.0002.0000.000000", {}));
    // The property gives the catalogue's form, while the getter below keeps the padded one. Code
    // inside the service that compares versions must not mix up the two.
    EXPECT_EQ(apptest::Read(app, "installed_version"), "\"2.2.0\"");
    EXPECT_EQ(app.GetInstalledVersion(), "0002.0002.0000.000000") << "kept inside";
}

// One starting situation for an object that learns of an update. The expected state tells whether
// the idle rule was allowed to move it.
struct IdleCase {
    const char* name;
    int32_t state;     // before the update is found
    const char* error; // recorded before, or null
    int32_t expected;  // after
};

class UpdateFoundTest : public ::testing::TestWithParam<IdleCase> {};

TEST_P(UpdateFoundTest, AnUpdateFoundWhileIdleSettlesTheStateByTheIdleRule)
{
    const IdleCase& row = GetParam();
    Auth_SrvCloudApp app(1, 1);
    // Cloud and installed version are equal at first, so no update is on offer and the state set
    // below stays until the newer version arrives.
    app.SetVersion("2.0.0");
    static_cast<void>(app.SetInstalledBuild("0002.0000.0000.000000", {}));
    // Set after the versions, because setting those can itself move the state of an idle object.
    app.SetInstallState(row.state);
    if (row.error)
        app.SetErrorCode(row.error);
    // A sync brings a newer version.
    app.SetVersion("2.1.0");
    // The update is available in each row, also where the state does not move. A client learns of
    // it from update_available even while a download runs or an error stands.
    EXPECT_TRUE(app.IsUpdateAvailable());
    EXPECT_EQ(app.GetInstallState(), row.expected);
}

// None and complete both count as idle and move to install. A recorded error holds the state at
// none, so the failure is not covered by a new offer, and a running download keeps its own state.
INSTANTIATE_TEST_SUITE_P(States, UpdateFoundTest,
                         ::testing::Values(IdleCase{"none", Zov::eInstallState_None, nullptr,
                                                    Zov::eInstallState_Install},
                                           IdleCase{"complete", Zov::eInstallState_Complete,
                                                    nullptr, Zov::eInstallState_Install},
                                           IdleCase{"with_an_error", Zov::eInstallState_None,
                                                    "auth.swupdate_move_error",
                                                    Zov::eInstallState_None},
                                           IdleCase{"downloading", Zov::eInstallState_Downloading,
                                                    nullptr, Zov::eInstallState_Downloading}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
