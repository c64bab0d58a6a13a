// The application queue item in the download queue: the manager makes it
// through the item's own factory, starts it at its turn, and its install's
// end reaches the request once, takes it out of the queue and frees the
// application slot. Local bundle artifacts, so that no transfer runs.

#include "service/orchestration/appinstall/AppInstallerFixture.h"

#include "service/core/Auth_ServiceContext.h"
#include "service/core/DownloadAppProps.h"
#include "service/downloads/Auth_DownloadMgr.h"
#include "service/orchestration/Auth_AppInstallItem.h"
#include "service/rooms/downloads/DownloadHostFake.h"
#include "support/MakeCloudApp.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace appinsttest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kAppInstallQueueBundle = Zov::eInstallItemType_Bundle;

class AppInstallQueueTest : public AppInstallerFixture {
protected:
    void SetUp() override
    {
        AppInstallerFixture::SetUp();
        // The context comes before the manager, which is constructed from it.
        mContext = std::make_unique<Auth_ServiceContext>(
            Auth_ServiceContext{*mDispatch, mKeys, mRoot, ZovClock::Process()});
        mManager = std::make_shared<Auth_DownloadMgr>(*mContext, mHost);
        // The item's factory over the fixture's clients, with its tuning on
        // the installer.
        mManager->SetAppItemFactory([this](const DownloadAppProps& request) {
            // The factory runs inside DownloadApp, so mArtifact must be set before the request is
            // made; the path is read here and not when the factory is installed.
            const Auth_AppQueueItemPtr item = Auth_AppInstallItem::FromRequest(
                request, {.http = mHttp, .helper = mHelper, .dispatch = mDispatch});
            // The cast down from the queue's item type holds because FromRequest of this very
            // class made the object. It is needed to reach the installer, which the general item
            // does not offer here.
            const auto& installer = static_cast<Auth_AppInstallItem&>(*item).GetInstaller();
            mTuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
            installer->SetTuning(mTuning);
            // The artifact is local: the item installs it without a transfer.
            item->SetLocalInstallPath(mArtifact);
            return item;
        });
    }
    void TearDown() override
    {
        // The manager goes before the fixture is torn down, because its factory captures this test
        // and uses the fixture's clients and tuning.
        mManager.reset();
        AppInstallerFixture::TearDown();
    }

    // A zip of Foo.app, or a file no unpacking takes.
    std::string MakeArtifact(bool good)
    {
        const fs::path work = mHome.Path() / "work";
        fs::create_directories(work / "src/Foo.app/Contents");
        if (!good) {
            // The name still ends in .zip, so the failure has to come from the unpacking. The
            // temporary stream closes at the end of the statement, and the text is on disk before
            // the path is returned.
            std::ofstream(work / "Foo.zip") << "not an archive";
            return (work / "Foo.zip").string();
        }
        std::ofstream(work / "src/Foo.app/Contents/Info.plist") << "<plist/>";
        const std::string zip = "bsdtar --format zip -cf '" + (work / "Foo.zip").string() +
                                "' -C '" + (work / "src").string() + "' .";
        // An ASSERT would not compile here, as it returns without a value and this method returns
        // a string.
        EXPECT_EQ(std::system(zip.c_str()), 0);
        return (work / "Foo.zip").string();
    }

    dltest::NoKeys mKeys;
    ZovSrv_Root mRoot{false, false, false};
    dltest::FakeHost mHost;
    // Declared after the keys and the root it is built from, so it is destroyed before them.
    std::unique_ptr<Auth_ServiceContext> mContext;
    std::shared_ptr<Auth_DownloadMgr> mManager;
    std::string mArtifact;
};

struct QueueCase {
    const char* name;
    bool good;
    // The error key handed to onComplete, with an empty string standing for the null of a success.
    const char* expected;
};

class AppInstallQueueOutcomeTest : public AppInstallQueueTest,
                                   public ::testing::WithParamInterface<QueueCase> {};

TEST_P(AppInstallQueueOutcomeTest, TheRealItemRunsAtItsTurnAndEndsTheRequestOnce)
{
    mArtifact = MakeArtifact(GetParam().good);
    const auto app = zovtest::MakeCloudApp("foo", kAppInstallQueueBundle);
    DownloadAppProps request;
    request.app = app;
    request.installItemType = Zov::EInstallItemType(kAppInstallQueueBundle);
    request.url = "https://c.test/Foo.zip";
    request.installPath = InstallPath();
    request.name = "foo";
    request.displayName = "Foo";
    request.version = "1.0";
    std::vector<std::string> ends;
    // Turning null into an empty string still adds an entry, so a success counts as an end and a
    // second one would show.
    request.onComplete = [&ends](const char* error) { ends.push_back(error ? error : ""); };
    mManager->DownloadApp(request);
    ASSERT_NE(mManager->GetCurrentApp(), nullptr) << "nothing ahead: it starts at once";
    // The unpacking is real work whose duration virtual time does not govern, hence the generous
    // limit of sixty seconds.
    ASSERT_TRUE(RunMainUntil([&] { return !ends.empty(); }, std::chrono::seconds(60)));
    // Steps posted by the end of the install run here, before the queue and the current
    // application are looked at.
    AdvanceBy(std::chrono::milliseconds(0));
    EXPECT_EQ(ends, std::vector<std::string>{GetParam().expected});
    EXPECT_TRUE(mManager->GetQueue().empty());
    EXPECT_EQ(mManager->GetCurrentApp(), nullptr);
    // The broken archive must leave no bundle at the target, while the good one must be there with
    // its Info.plist.
    EXPECT_EQ(fs::exists(fs::path(InstallPath()) / "Contents/Info.plist"), GetParam().good);
}

// The case names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Artifacts, AppInstallQueueOutcomeTest,
                         ::testing::Values(QueueCase{"bundle", true, ""},
                                           QueueCase{"broken_archive", false, "zov.unknown"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
