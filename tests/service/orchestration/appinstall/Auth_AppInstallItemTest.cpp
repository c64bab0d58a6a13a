// The queue item of an application: its step and state through an install,
// the served application's properties, one completion per install, the
// release of the installer after the call that ends it, and the progress
// that goes to a bundle's aggregator.

#include "service/orchestration/appinstall/AppInstallerFixture.h"

#include "service/orchestration/Auth_AppInstallItem.h"
#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "support/MakeCloudApp.h"

#include <fstream>
#include <gtest/gtest.h>

using namespace appinsttest;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kBundle = Zov::eInstallItemType_Bundle;

class AppInstallItemTest : public AppInstallerFixture {
protected:
    // Builds an item over the fixture's HTTP, helper and dispatch clients, so its requests land in
    // the fake and its posted steps wait for AdvanceBy. The item comes back waiting; a test may
    // still give it a local path or an aggregator before it calls StartProcessing.
    std::shared_ptr<Auth_AppInstallItem>
    MakeItem(const std::string& url, const std::string& installPath, const char* appData = "{}")
    {
        ZovJsonDocument data;
        EXPECT_TRUE(ZovVar::ParseJSON(data, appData));
        auto item = std::make_shared<Auth_AppInstallItem>(
            mApp, kBundle, url, installPath, "foo", "Foo", "1.0", false, 0, 3, data, false, true,
            "R", "",
            Auth_AppInstaller::Clients{.http = mHttp, .helper = mHelper, .dispatch = mDispatch});
        // The lambda copies mVolume when the installer asks, not when the item is made, so the
        // install sees the fixture's volume as it stands at that moment and never the machine's
        // own disks.
        mTuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
        item->GetInstaller()->SetTuning(mTuning);
        // Every call is appended, so an item that ended twice would leave two entries and fail the
        // comparisons with a one-element vector.
        item->SetCompletion([this](bool success) { mCompletions.push_back(success); });
        return item;
    }

    // One application serves all items of a test. In a loop over cases, the state and error of the
    // previous item are still on it when the next one starts.
    std::shared_ptr<Auth_SrvCloudApp> mApp = zovtest::MakeCloudApp("foo", kBundle);
    std::vector<bool> mCompletions;
};

TEST_F(AppInstallItemTest, ALocalBundleInstallEndsCompleteWithTheInstallerReleasedAfterTheCall)
{
    const fs::path work = mHome.Path() / "work";
    fs::create_directories(work / "src/Foo.app/Contents");
    std::ofstream(work / "src/Foo.app/Contents/Info.plist") << "<plist/>";
    // With -C and the final dot the entries are relative to src, which puts Foo.app at the top of
    // the archive.
    const std::string zip = "bsdtar --format zip -cf '" + (work / "Foo.zip").string() + "' -C '" +
                            (work / "src").string() + "' .";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    auto item = MakeItem("https://c.test/Foo.zip", InstallPath());
    // The local path has to be set before StartProcessing. It sends the item straight to
    // Installing, and the https URL is never requested.
    item->SetLocalInstallPath((work / "Foo.zip").string());
    // A weak pointer watches the installer's lifetime without extending it; a shared one would
    // keep it alive and the expired() check below could not succeed.
    const std::weak_ptr<Auth_AppInstaller> installer = item->GetInstaller();
    EXPECT_EQ(item->GetState(), Auth_Downloadable::eWaiting);
    item->StartProcessing();
    EXPECT_EQ(item->GetInstallState(), Zov::eInstallState_Installing); // told at once, locally
    EXPECT_EQ(item->GetState(), Auth_Downloadable::eProcessing);
    EXPECT_TRUE(mHttp->mRequests.empty());
    ASSERT_TRUE(RunMainUntil([&] { return !mCompletions.empty(); }));
    EXPECT_EQ(mCompletions, std::vector<bool>{true});
    EXPECT_EQ(item->GetInstallState(), Zov::eInstallState_Complete);
    EXPECT_EQ(item->GetState(), Auth_Downloadable::eFinished);
    // IsBusy still holds although the state is already eFinished, so the two must not be taken as
    // opposites.
    EXPECT_TRUE(item->IsBusy());
    EXPECT_EQ(mApp->GetInstallState(), Zov::eInstallState_Complete);
    EXPECT_EQ(mApp->GetPercentComplete(), 100);
    EXPECT_TRUE(fs::exists(fs::path(InstallPath()) / "Contents/Info.plist"));
    // The served application knows where its copy went.
    EXPECT_EQ(mApp->GetLocation(), InstallPath());
    // The item gives up its pointer inside the call that ends the install, but that call still
    // runs in the installer's own code. Destroying the object there would pull it from under its
    // caller, so a posted step holds the last reference.
    EXPECT_EQ(item->GetInstaller(), nullptr);
    EXPECT_FALSE(installer.expired()); // held by the posted release step
    // Advancing by zero moves no time; it only runs what is already due, here the release step.
    AdvanceBy(std::chrono::milliseconds(0));
    EXPECT_TRUE(installer.expired());
    // and settles from complete to an idle state shortly after.
    AdvanceBy(std::chrono::milliseconds(100));
    EXPECT_NE(mApp->GetInstallState(), Zov::eInstallState_Complete);
    // The local artifact stays where the caller put it.
    EXPECT_TRUE(fs::exists(work / "Foo.zip"));
}

struct EventCase {
    const char* name;
    std::vector<std::string> events; // started, moving, done, failed, error, cancel
    // Holds one entry per event and is compared as a whole, so both vectors of a case must have
    // the same length.
    std::vector<int32_t> steps;      // the item's step after each event
    int32_t state;
    std::vector<bool> completions;
    // Null when no error is expected. It also selects the state expected of the application: None
    // with an error, Complete without.
    const char* error;
};

TEST_F(AppInstallItemTest, TheInstallersEventsMoveTheStepAndEndTheItemOnce)
{
    // In the second case the error ends the item with one false completion, and the cancel after
    // it adds neither a completion nor a new step: 6, 6, 6. In the third the error comes first,
    // and the failed end that follows is likewise ignored, leaving 5, 5.
    const EventCase cases[] = {
        {"success", {"started", "moving", "done"}, {6, 7, 13}, 2, {true}, nullptr},
        {"error_then_cancel",
         {"started", "error", "cancel"},
         {6, 6, 6},
         3,
         {false},
         "auth.swupdate_move_error"},
        {"error_then_failed_end",
         {"error", "failed"},
         {5, 5},
         3,
         {false},
         "auth.swupdate_move_error"},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        mCompletions.clear();
        auto item = MakeItem("https://c.test/Foo.zip", InstallPath());
        // Taken before the events because the item drops its installer when it ends. The raw
        // pointer stays valid through the loop, since the posted release cannot run until time is
        // advanced after the checks.
        Auth_AppInstaller* installer = item->GetInstaller().get();
        // Without a local path the item begins with the download. The size query stays unanswered,
        // so the only events are those the case sends by hand.
        item->StartProcessing();
        ASSERT_EQ(item->GetInstallState(), Zov::eInstallState_Downloading);
        ASSERT_EQ(mApp->GetInstallState(), Zov::eInstallState_Downloading);
        std::vector<int32_t> steps;
        for (const std::string& event : c.events) {
            if (event == "started")
                item->InstallStarted(installer);
            else if (event == "moving")
                item->InstallMovingInPlace(installer);
            else if (event == "done")
                item->InstallCompleted(installer, true);
            else if (event == "failed")
                item->InstallCompleted(installer, false);
            else if (event == "error")
                installer->SetError("auth.swupdate_move_error");
            else if (event == "cancel")
                item->Cancel();
            // Reading the step after each event, not just at the end, shows that an event arriving
            // after the end leaves it where it was.
            steps.push_back(item->GetInstallState());
        }
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(item->GetState(), c.state);
        EXPECT_EQ(mCompletions, c.completions);
        EXPECT_EQ(item->GetError() ? std::string(item->GetError()) : "", c.error ? c.error : "");
        // A failed install leaves the application idle with its key, not
        // complete.
        EXPECT_EQ(mApp->GetInstallState(),
                  c.error ? Zov::eInstallState_None : Zov::eInstallState_Complete);
        EXPECT_EQ(mApp->GetErrorCode().value_or(""), c.error ? c.error : "");
        // Runs the release posted by this case before the next item is made on the same
        // application.
        AdvanceBy(std::chrono::milliseconds(0));
    }
}

TEST_F(AppInstallItemTest, ACancelWhileDownloadingLeavesTheAppAtNoneAndNoError)
{
    auto item = MakeItem("https://c.test/Foo.zip", InstallPath());
    item->StartProcessing();
    mHttp->AnswerLength(200, 10 * kMiB);
    // Delivers the answer to the size query; only then does the download request go out. Ten MiB
    // is small enough for a single request without segments.
    AdvanceBy(std::chrono::milliseconds(0));
    ASSERT_EQ(mHttp->Gets().size(), 1u);
    item->Cancel();
    // No time is advanced between the cancel and this check, so the completion must come from
    // within Cancel itself.
    EXPECT_EQ(mCompletions, std::vector<bool>{false});
    // A cancel and a failure share the state eFailed; the missing error key is what tells them
    // apart.
    EXPECT_EQ(item->GetError(), nullptr);
    EXPECT_EQ(item->GetState(), Auth_Downloadable::eFailed);
    EXPECT_TRUE(item->IsBusy());
    EXPECT_EQ(mApp->GetInstallState(), Zov::eInstallState_None);
    EXPECT_EQ(mApp->GetPercentComplete(), 0);
    // A late answer of the cancelled request changes nothing.
    mHttp->AnswerGet(0, 200, 10 * kMiB);
    // A full second gives any step the late answer might have posted the chance to run before the
    // completions are counted again.
    AdvanceBy(std::chrono::seconds(1));
    EXPECT_EQ(mCompletions, std::vector<bool>{false});
}

TEST_F(AppInstallItemTest, WithAnAggregatorTheProgressGoesThereAndEndsAtAHundred)
{
    std::vector<double> combined;
    auto aggregator = std::make_shared<Auth_DependencyProgressAggregator>(
        [&combined](double p) { combined.push_back(p); }, [](const char*) {});
    // The child's name matches the item's ID, and it is the only child with the whole weight of
    // 100, so its 40 percent appears as 40 in the combined progress.
    aggregator->RegisterNamedChild("foo", 100);
    auto item = MakeItem("https://c.test/Foo.zip", InstallPath());
    item->SetDependencyAggregator(aggregator);
    std::vector<double> told;
    item->SetProgressCallback([&told](double p) { told.push_back(p); });
    Auth_AppInstaller* installer = item->GetInstaller().get();
    item->StartProcessing();
    item->InstallProgress(installer, 40);
    EXPECT_EQ(told, std::vector<double>{40});
    // The application's own percentage stays untouched while an aggregator is set; the bundle
    // shows the combined value instead.
    EXPECT_EQ(mApp->GetPercentComplete(), 0);
    item->InstallCompleted(installer, true);
    ASSERT_FALSE(combined.empty());
    // Only the first and last values are fixed. The 100 comes from the completion, since no
    // progress above 40 was ever reported.
    EXPECT_EQ(combined.front(), 40);
    EXPECT_EQ(combined.back(), 100);
    AdvanceBy(std::chrono::milliseconds(0));
}

TEST_F(AppInstallItemTest, TheQueueSeesAnApplicationThatCleansUpAfterItself)
{
    auto item = MakeItem("https://c.test/Foo.zip", InstallPath());
    EXPECT_TRUE(item->IsApp());
    EXPECT_EQ(item->GetID(), "foo");
    EXPECT_EQ(item->GetName(), "Foo");
    EXPECT_TRUE(item->IsCancelable());
    // The progress is a weak pointer, and for an item that has not been started there is nothing
    // behind it.
    EXPECT_TRUE(item->GetProgress().expired());
    bool cleaned = false;
    // The flag starts false and is set only by a call with a null error, so a callback that never
    // came would fail as well. It is read at once, which requires the answer to come before
    // CleanupTempFolders returns.
    item->CleanupTempFolders([&cleaned](const char* error) { cleaned = error == nullptr; });
    EXPECT_TRUE(cleaned);
}

TEST_F(AppInstallItemTest, AnApplicationOfTheDspPlatformStartsAlongsideThePluginsItAsksFor)
{
    // Its plug-ins are queued behind it while it waits for them.
    const auto dsp = MakeItem("https://c.test/Foo.zip", InstallPath(),
                              R"({"plugin_manifest_dict": {"p1": "1.0"}})");
    EXPECT_TRUE(dsp->StartsAlongside());
    const auto plain = MakeItem("https://c.test/Foo.zip", InstallPath());
    EXPECT_FALSE(plain->StartsAlongside());
    // The start-now flag is enough by itself: the same item, with no plug-ins in its data, changes
    // its answer from false to true.
    plain->SetStartNow(true);
    EXPECT_TRUE(plain->StartsAlongside());
}

} // namespace
