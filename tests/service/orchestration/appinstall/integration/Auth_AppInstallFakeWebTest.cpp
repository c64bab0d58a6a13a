// The application install as users meet it: the fake web API as its own
// process over HTTPS serves archives the test made, the real HTTP client
// fetches them (ranges, a 503, a server that ignores ranges, a body cut
// short), and the object-tree server serves the application object that
// curl reads while a queue item installs a fixture bundle.

#include "service/orchestration/Auth_AppInstallItem.h"

#include "cloud/Cloud_Curl.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_HTTPPeerRun.h"
#include "platform/ZovWorkspace.h"
#include "platform/testing/ZovWorkspaceFake.h"
#include "runtime/files/ZovVolumeData.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/HelperToolClientFake.h"
#include "support/MakeCloudApp.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/integration/ServedTreeFixture.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1048576;

void Write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class AppInstallFakeWebTest : public zovtest::ServedTreeFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
        zovtest::ServedTreeFixture::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP
        Ntwk_CurlSettings settings;
        settings.mCABundle = mFake.CABundle();
        mCurl = std::make_shared<Cloud_Curl>(1, settings);
        mCurl->Initialize();
        mVolume.mPath = "/";
        mVolume.mUUID = "VOLUME-UUID";
        mVolume.mIsSystem = true;
        mVolume.mFreeSpace = 1ull << 50;
    }
    void TearDown() override
    {
        mItem.reset();
        ZovWorkspace::SetShared(nullptr);
        mCurl->Shutdown();
        zovtest::ServedTreeFixture::TearDown();
    }

    std::string FileURL(const std::string& name) const
    {
        return mFake.HttpsURL("/files/" + name, fakeweb::kFilesHost);
    }
    void ServeFile(const std::string& name, const std::string& entry)
    {
        ASSERT_TRUE(mFake.LoadVersionTable(R"({"plugins":{},"files":{"/files/)" + name +
                                           "\":" + entry + "}}"));
    }
    void MakeItem(int32_t kind, const std::string& url, const std::string& installPath,
                  const std::string& appID, Auth_AppInstaller::Tuning tuning = {})
    {
        ZovJsonDocument data;
        ASSERT_TRUE(ZovVar::ParseJSON(data, "{}"));
        mItem = std::make_shared<Auth_AppInstallItem>(
            mApp, kind, url, installPath, appID, "Foo", "2.0", false, 0, 3, data, false, true, "",
            "",
            Auth_AppInstaller::Clients{.http = mCurl, .helper = mHelper, .dispatch = mDispatch});
        tuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
        mItem->GetInstaller()->SetTuning(tuning);
        mItem->SetCompletion([this](bool success) {
            mCompletions.push_back(success);
            mStatesAtCompletion.push_back(mApp->GetInstallState());
        });
    }
    bool WaitDone()
    {
        return RunMainUntil([this] { return !mCompletions.empty(); }, std::chrono::seconds(90));
    }
    // The ranges of the fake's GETs of a file, in the order they came.
    std::vector<std::string> Ranges(const std::string& name) const
    {
        std::vector<std::string> ranges;
        for (const std::string& line : mFake.LogLines()) {
            ZovJsonDocument document;
            if (!ZovVar::ParseJSON(document, line))
                continue;
            const ZovJsonValue& path = ZovVar::GetMember(document, "path");
            const ZovJsonValue& method = ZovVar::GetMember(document, "method");
            if (!path.IsString() || path.GetString() != "/files/" + name || !method.IsString() ||
                std::string(method.GetString()) != "GET")
                continue;
            const ZovJsonValue& headers = ZovVar::GetMember(document, "headers");
            std::string range;
            for (const char* header : {"Range", "range"})
                if (ZovVar::GetMember(headers, header).IsString())
                    range = ZovVar::GetMember(headers, header).GetString();
            ranges.push_back(range);
        }
        return ranges;
    }
    // What curl prints for a GET of the path of the served tree.
    std::string Curl(const std::string& path)
    {
        auto peer = nettest::SpawnPeer("curl -s -m 10 'http://127.0.0.1:" + std::to_string(mPort) +
                                       path + "'");
        RunMainUntil(
            [&] { return peer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        const nettest::PeerRun run = peer.get();
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    zovtest::TempHome mHome;
    std::shared_ptr<Cloud_Curl> mCurl;
    VolumeData mVolume;
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
    std::shared_ptr<Auth_SrvCloudApp> mApp =
        zovtest::MakeCloudApp("ORLEN", Zov::eInstallItemType_Bundle, 7);
    std::shared_ptr<Auth_AppInstallItem> mItem;
    std::vector<bool> mCompletions;
    std::vector<int32_t> mStatesAtCompletion;
};

TEST_F(AppInstallFakeWebTest, CurlReadsTheInstallStatesWhileAnItemInstallsABundleFromTheFake)
{
    // The fixture bundle with a payload that takes a few seconds at the
    // fake's paced rate.
    const fs::path work = mHome.Path() / "work";
    Write(work / "src/Foo.app/Contents/Info.plist", "<plist/>");
    Write(work / "src/Foo.app/Contents/MacOS/Foo", "#!/bin/sh\nsleep 1000\n");
    // Random bytes: the zip cannot make them smaller.
    std::string payload(2 * kMiB, '\0');
    std::mt19937 random(7);
    for (char& byte : payload)
        byte = static_cast<char>(random());
    Write(work / "src/Foo.app/Contents/Resources/payload.bin", payload);
    const std::string zip = "bsdtar --format zip -cf '" + (work / "Foo.zip").string() + "' -C '" +
                            (work / "src").string() + "' .";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    ServeFile("Foo.zip",
              R"({"path":")" + (work / "Foo.zip").string() + R"(","faults":[{"rate":700000}]})");

    // A running copy that traps the quit request keeps the item moving for
    // the ten seconds of the wait.
    auto workspace = std::make_shared<ZovWorkspaceFake>();
    workspace->mQuitEndsApp = false;
    workspace->AddApp({4242, "com.zovra.orlen", "/Applications/ORLEN.app", false});
    ZovWorkspace::SetShared(workspace);

    auto root = std::make_shared<ZovSrv_Root>(false, false, false);
    auto auth = std::make_shared<ZovSrv_Folder>("auth", "");
    auto apps = std::make_shared<ZovSrv_Folder>("apps", "");
    auto user = std::make_shared<ZovSrv_Folder>("user", "");
    root->AddChild(auth.get());
    auth->AddChild(apps.get());
    apps->AddChild(user.get());
    user->AddChild(mApp.get());
    Serve(root);
    const std::string appPath = "/auth/apps/user/" + mApp->GetName();

    // The LowP thread is held so the unpacking waits while curl looks.
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    ZovDispatch::PostOnLow([held] { held.wait(); });

    const std::string target = (mHome.Path() / "Applications/ORLEN.app").string();
    MakeItem(Zov::eInstallItemType_Bundle, FileURL("Foo.zip") + "?sig=secret", target, "ORLEN");
    mItem->StartProcessing();
    EXPECT_NE(Curl(appPath).find(R"("install_state":{"read_only":true,"value":"downloading"})"),
              std::string::npos)
        << Curl(appPath);
    ASSERT_TRUE(
        RunMainUntil([&] { return mApp->GetInstallState() == Zov::eInstallState_Installing; },
                     std::chrono::seconds(60)));
    EXPECT_NE(Curl(appPath).find(R"("value":"installing")"), std::string::npos);
    release.set_value();
    ASSERT_TRUE(RunMainUntil([&] { return mApp->GetInstallState() == Zov::eInstallState_Moving; }));
    EXPECT_NE(Curl(appPath).find(R"("value":"moving")"), std::string::npos);
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(mCompletions, std::vector<bool>{true});
    EXPECT_EQ(mStatesAtCompletion, std::vector<int32_t>{Zov::eInstallState_Complete});
    // The object reads complete until, a moment later, it settles to the idle
    // state its installed copy gives; curl may come before or after that.
    const std::string done = Curl(appPath);
    const std::string settled = Auth_SrvCloudApp::InstallStateName(mApp->GetInstallState());
    EXPECT_TRUE(done.find(R"("install_state":{"read_only":true,"value":"complete"})") !=
                    std::string::npos ||
                done.find(R"("install_state":{"read_only":true,"value":")" + settled + "\"}") !=
                    std::string::npos)
        << done;
    EXPECT_TRUE(fs::exists(fs::path(target) / "Contents/Resources/payload.bin"));
    EXPECT_EQ(fs::file_size(fs::path(target) / "Contents/Resources/payload.bin"), payload.size());
    // Asked to quit first, forced after the wait.
    ASSERT_EQ(workspace->Calls().size(), 2u);
    EXPECT_EQ(workspace->Calls()[0].what, "terminate");
    EXPECT_EQ(workspace->Calls()[1].what, "force");
    user->RemoveChild(mApp.get());
}

TEST_F(AppInstallFakeWebTest, A503OnceIsRetriedWithItsRangeAndThePackageInstalls)
{
    // The fourth GET is refused once.
    ServeFile("Foo.pkg", R"({"size":)" + std::to_string(6 * kMiB) +
                             R"(,"faults":[{"ok":true},{"ok":true},{"ok":true},{"status":503}]})");
    Auth_AppInstaller::Tuning tuning;
    tuning.segmentSizeMiB = 2; // six segments of 1 MiB
    MakeItem(Zov::eInstallItemType_Installer, FileURL("Foo.pkg"),
             (mHome.Path() / "Foo.pkg").string(), "foo", tuning);
    mItem->StartProcessing();
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(mCompletions, std::vector<bool>{true});
    const auto ranges = Ranges("Foo.pkg");
    ASSERT_EQ(ranges.size(), 7u);
    // The refused range is asked for again.
    std::map<std::string, int> count;
    for (const std::string& range : ranges)
        ++count[range];
    EXPECT_EQ(count.size(), 6u);
    EXPECT_EQ(count.count("bytes=0-1048575"), 1u);
    EXPECT_EQ(mHelper->Commands(), std::vector<std::string>{"install"});
}

// Segments of 6 MiB, one of them met by a fault of the file host: what the helper tool is handed is
// the file, byte for byte, and the fake's log shows how the faulty segment was asked for again.
TEST_F(AppInstallFakeWebTest, AFaultySegmentIsAskedForAgainAndThePackageIsTheFile)
{
    struct Case {
        const char* name;
        const char* fault;
        // The retry's first byte, counted from the faulty range's start:
        // -1 for "some bytes on": a paced body stops wherever the floor
        // stops it.
        int64_t resumedAt;
        // Bytes a second over two seconds; 0: the default. The fake paces
        // one reply at a time, so a paced case fetches one segment at a time.
        int64_t floor;
    };
    const Case cases[] = {
        {"a 206 naming other bytes", R"({"shift":4096})", 0, 0},
        {"a connection cut after 300000 bytes", R"({"cut":300000})", 300000, 0},
        {"a body paced below the speed floor", R"({"rate":2000})", -1, 10000},
    };
    // The fake's pattern bytes (it paces only those).
    std::string bytes(6 * kMiB, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>('A' + i % 26);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mCompletions.clear();
        const std::string name = std::string("Foo") + std::to_string(&c - cases) + ".pkg";
        ServeFile(name, R"({"size":)" + std::to_string(bytes.size()) +
                            R"(,"faults":[{"ok":true},{"ok":true},)" + c.fault + "]}");
        Auth_AppInstaller::Tuning tuning;
        tuning.segmentSizeMiB = 2; // six segments of 1 MiB
        tuning.retryDelay = std::chrono::milliseconds(10);
        if (c.floor > 0) {
            tuning.lowSpeedLimit = c.floor;
            tuning.lowSpeedTime = 2;
            tuning.maxOutstandingDownloads = 1;
        }
        std::string installed;
        mHelper->When({"install",
                       0,
                       "",
                       {},
                       false,
                       [&installed](const zovtest::HelperToolClientFake::Request& r) {
                           std::ifstream in(r.mArgs.at(0), std::ios::binary);
                           installed.assign(std::istreambuf_iterator<char>(in), {});
                       },
                       1});
        MakeItem(Zov::eInstallItemType_Installer, FileURL(name), (mHome.Path() / name).string(),
                 "foo", tuning);
        mItem->StartProcessing();
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(mCompletions, std::vector<bool>{true})
            << (mItem->GetError() ? mItem->GetError() : "");
        EXPECT_TRUE(installed == bytes) << "the package handed on is the file";
        const auto ranges = Ranges(name);
        std::string asked;
        for (const std::string& range : ranges)
            asked += range + " ";
        const size_t segments = c.floor > 0 ? 3 : 6; // one at a time: not halved
        ASSERT_EQ(ranges.size(), segments + 1) << asked;
        // Each segment was asked for once; one GET more asks for the faulty
        // one again, or for its rest.
        std::multiset<std::string> retries(ranges.begin(), ranges.end());
        const uint64_t length = bytes.size() / segments;
        for (uint64_t start = 0; start < bytes.size(); start += length) {
            const std::string range =
                "bytes=" + std::to_string(start) + "-" + std::to_string(start + length - 1);
            ASSERT_TRUE(retries.count(range) > 0) << range;
            retries.erase(retries.find(range));
        }
        ASSERT_EQ(retries.size(), 1u);
        unsigned long long retryStart = 0, retryEnd = 0;
        ASSERT_EQ(std::sscanf(retries.begin()->c_str(), "bytes=%llu-%llu", &retryStart, &retryEnd),
                  2);
        EXPECT_EQ((retryEnd + 1) % length, 0u) << "up to the end of a segment";
        const unsigned long long resumed = retryStart % length;
        if (c.resumedAt >= 0)
            EXPECT_EQ(resumed, static_cast<unsigned long long>(c.resumedAt));
        else
            EXPECT_GT(resumed, 0u) << "the paced bytes that came are kept";
        mItem.reset();
    }
}

TEST_F(AppInstallFakeWebTest, AServerThatIgnoresRangesInstallsThroughOnePlainRequest)
{
    std::string faults;
    for (int i = 0; i < 6; ++i)
        faults += std::string(i ? "," : "") + R"({"whole":true})";
    ServeFile("Foo.pkg",
              R"({"size":)" + std::to_string(6 * kMiB) + R"(,"faults":[)" + faults + "]}");
    Auth_AppInstaller::Tuning tuning;
    tuning.segmentSizeMiB = 2;
    MakeItem(Zov::eInstallItemType_Installer, FileURL("Foo.pkg"),
             (mHome.Path() / "Foo.pkg").string(), "foo", tuning);
    mItem->StartProcessing();
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(mCompletions, std::vector<bool>{true});
    const auto ranges = Ranges("Foo.pkg");
    ASSERT_EQ(ranges.size(), 7u);
    EXPECT_EQ(ranges.back(), "");
}

// One plain request that the file host spoils: a body cut short is an
// interrupted download; a body longer than the size query announced is
// refused before a byte of it is written. Neither reaches the helper tool.
TEST_F(AppInstallFakeWebTest, ASpoiledPlainDownloadFailsAndHandsNothingOn)
{
    struct Case {
        const char* fault;
        const char* error;
    };
    const Case cases[] = {
        {R"({"cut":1000})", "auth.swupdate_download_interrupted"},
        {R"({"total":40000000})", "auth.swupdate_download_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        mCompletions.clear();
        const std::string name = std::string("Foo") + std::to_string(&c - cases) + ".pkg";
        ServeFile(name, R"({"size":300000,"faults":[)" + std::string(c.fault) + "]}");
        MakeItem(Zov::eInstallItemType_Installer, FileURL(name), (mHome.Path() / name).string(),
                 "foo");
        mItem->StartProcessing();
        ASSERT_TRUE(WaitDone());
        EXPECT_EQ(mCompletions, std::vector<bool>{false});
        ASSERT_NE(mItem->GetError(), nullptr);
        EXPECT_STREQ(mItem->GetError(), c.error);
        EXPECT_TRUE(mHelper->Requests().empty());
        const std::string path = mItem->GetInstaller()->GetDownloadPath();
        EXPECT_LE(fs::exists(path) ? fs::file_size(path) : 0, 1000u) << "nothing past the cut";
        mItem.reset();
    }
}

TEST_F(AppInstallFakeWebTest, APlainHttpURLIsNeverFetched)
{
    ServeFile("Foo.pkg", R"({"size":3000})");
    MakeItem(Zov::eInstallItemType_Installer, mFake.HttpURL("/files/Foo.pkg", fakeweb::kFilesHost),
             (mHome.Path() / "Foo.pkg").string(), "foo");
    mItem->StartProcessing();
    ASSERT_TRUE(WaitDone());
    EXPECT_EQ(mCompletions, std::vector<bool>{false});
    EXPECT_TRUE(Ranges("Foo.pkg").empty());
}

} // namespace
