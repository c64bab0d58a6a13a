/*
 * Drives one Auth_AppInstaller at a time, with the test giving each HTTP answer. Make wires the
 * installer to the fakes, the dispatcher and the listener; StartWithLength then starts it and
 * settles the size query. From there a test answers the GETs on mHttp and waits with
 * WaitForLowWork or WaitEnded before it looks at mListener and the files on disk. The listener's
 * record is not cleared by Make, so a second installer in the same test adds to the first one's
 * events.
 */
#pragma once
// An application installer in virtual time over a scripted HTTP client, a
// scripted helper tool and a volume listing the test decides, with a
// listener that records what the installer tells it.

#include "service/orchestration/appinstall/AppInstallHttpFake.h"

#include "foundation/ZovVar.h"
#include "runtime/ZovProgress.h"
#include "runtime/files/ZovVolumeData.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "support/HelperToolClientFake.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace appinsttest {

// 64 bits wide, so that products stay exact: 5000 * kMiB is 5242880000, more than 32 bits hold.
constexpr uint64_t kMiB = 1048576;

inline void Write(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
inline std::string Read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fixture bundle: Info.plist and a /bin/sh executable.
inline void MakeBundle(const std::filesystem::path& bundle, const std::string& version)
{
    Write(bundle / "Contents/Info.plist",
          "<plist><dict><key>CFBundleShortVersionString</key><string>" + version +
              "</string></dict></plist>");
    Write(bundle / "Contents/MacOS/Foo", "#!/bin/sh\necho " + version + "\n");
    // A stream creates the file without execute permission, so the mode is set afterwards.
    std::filesystem::permissions(bundle / "Contents/MacOS/Foo", std::filesystem::perms(0755));
}

class RecordingListener : public Auth_AppInstallListener {
public:
    void InstallError(Auth_AppInstaller*, const char* error) override
    {
        // A null error is kept as "error:none", which Ended still takes for an end.
        mEvents.push_back(std::string("error:") + (error ? error : "none"));
    }
    void InstallStarted(Auth_AppInstaller*) override { mEvents.push_back("started"); }
    void InstallCompleted(Auth_AppInstaller*, bool success) override
    {
        mEvents.push_back(success ? "completed:yes" : "completed:no");
    }
    // Kept apart from mEvents, so the number of progress reports does not disturb the order of
    // events a test compares.
    void InstallProgress(Auth_AppInstaller*, double percent) override
    {
        mProgress.push_back(percent);
    }
    void InstallMovingInPlace(Auth_AppInstaller* installer) override
    {
        mEvents.push_back("moving");
        // Copied during the callback, so the path can still be read once the installer has gone on
        // or been released.
        mMovedFrom = installer->GetPackagePath();
    }

    bool Ended() const
    {
        // rfind at position 0 is a prefix test: "completed:no" ends the run as "completed:yes"
        // does, while "started" and "moving" do not.
        for (const std::string& e : mEvents)
            if (e.rfind("error:", 0) == 0 || e.rfind("completed:", 0) == 0)
                return true;
        return false;
    }
    size_t Count(const std::string& event) const
    {
        return static_cast<size_t>(std::count(mEvents.begin(), mEvents.end(), event));
    }

    std::vector<std::string> mEvents;
    std::vector<double> mProgress;
    std::string mMovedFrom;
};

class AppInstallerFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 1); // ZovContextLowP: unpacking and joins, in order
        mVolume.mName = "Data";
        mVolume.mPath = "/";
        mVolume.mUUID = "VOLUME-UUID";
        mVolume.mIsSystem = true;
        mVolume.mFreeSpace = 1ull << 50;
    }
    void TearDown() override
    {
        // Released while the dispatcher and the fakes it was given still exist.
        mInstaller.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }

    std::string InstallPath(const std::string& name = "Foo.app") const
    {
        return (mHome.Path() / "Applications" / name).string();
    }

    std::shared_ptr<Auth_AppInstaller> Make(int32_t kind, const std::string& url,
                                            const std::string& installPath,
                                            const std::string& appData = "{}",
                                            int32_t archiveFormat = 0,
                                            const std::string& appID = "foo")
    {
        ZovJsonDocument data;
        EXPECT_TRUE(ZovVar::ParseJSON(data, appData));
        mInstaller = Auth_AppInstaller::Create(
            kind, url, installPath, appID, "Foo", "1.0", false, archiveFormat, 3, data, "",
            {.http = mHttp, .helper = mHelper, .dispatch = mDispatch});
        // Reads mVolume at each call, so a test can change the free space after Make and the next
        // listing shows it.
        mTuning.listVolumes = [this](std::vector<VolumeData>& volumes) { volumes = {mVolume}; };
        mInstaller->SetTuning(mTuning);
        mInstaller->AddListener(&mListener);
        return mInstaller;
    }

    // Starts the installer and answers its size query.
    void StartWithLength(int64_t length, int32_t code = 200)
    {
        mInstaller->Start();
        // Answers only a query already recorded, hence after Start; the reply is posted to the
        // main context, and the zero advance lets it run without moving the clock.
        mHttp->AnswerLength(code, length);
        AdvanceBy(std::chrono::milliseconds(0));
    }

    // Waits until the low-priority work posted so far and what it posted
    // back to the main context have run (one thread: in order).
    void WaitForLowWork()
    {
        bool done = false;
        // The marker queues behind the earlier low-priority work, then behind what that work
        // posted to main. Low-priority work posted later from main is not covered.
        ZovDispatch::PostOnLow([&done] { ZovDispatch::PostOnMain([&done] { done = true; }); });
        ASSERT_TRUE(RunMainUntil([&done] { return done; }));
    }

    bool WaitEnded()
    {
        return RunMainUntil([this] { return mListener.Ended(); }, std::chrono::seconds(60));
    }

    zovtest::TempHome mHome;
    VolumeData mVolume;
    Auth_AppInstaller::Tuning mTuning;
    std::shared_ptr<AppInstallHttpFake> mHttp = std::make_shared<AppInstallHttpFake>();
    std::shared_ptr<zovtest::HelperToolClientFake> mHelper =
        std::make_shared<zovtest::HelperToolClientFake>();
    RecordingListener mListener;
    // Declared after mListener and so destroyed before it, as the installer was handed the
    // listener's address.
    std::shared_ptr<Auth_AppInstaller> mInstaller;
};

} // namespace appinsttest
