// The directory monitor over inotify, with a short latency so the tests stay
// quick; batches are still gathered the way the 3 s latency gathers them.

#include "runtime/files/ZovFlatDirMonitor.h"

#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr auto kLatency = std::chrono::milliseconds(300);

void Touch(const fs::path& file, const std::string& text = "x")
{
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

class FlatDirMonitorTest : public zovtest::MainLoopFixture {
protected:
    std::shared_ptr<ZovFlatDirMonitor> Make()
    {
        auto monitor = std::make_shared<ZovFlatDirMonitor>(
            [calls = mCalls](const std::shared_ptr<ZovFlatDirMonitor>& fired) {
                ++*calls;
                EXPECT_TRUE(fired != nullptr);
                EXPECT_TRUE(ZovDispatch::IsMainThread());
            });
        monitor->SetLatency(kLatency);
        return monitor;
    }

    // Waits for the count to reach n, then a while longer to see that no
    // further batch follows.
    bool CallsSettleAt(int n)
    {
        const bool reached = RunMainUntil([&] { return *mCalls >= n; });
        RunMainFor(kLatency * 2);
        return reached && *mCalls == n;
    }

    zovtest::TempDir mDir;
    std::shared_ptr<int> mCalls = std::make_shared<int>(0);
};

} // namespace

TEST_F(FlatDirMonitorTest, ABurstOfChangesIsOneCallbackAfterTheLatency)
{
    auto monitor = Make();
    monitor->StartMonitor(mDir.Path().string());
    ASSERT_TRUE(monitor->IsRunning());

    const auto start = std::chrono::steady_clock::now();
    Touch(mDir.Path() / "a");
    fs::rename(mDir.Path() / "a", mDir.Path() / "b");
    fs::remove(mDir.Path() / "b");
    ASSERT_TRUE(RunMainUntil([&] { return *mCalls >= 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, kLatency);
    EXPECT_TRUE(CallsSettleAt(1));

    Touch(mDir.Path() / "c");
    EXPECT_TRUE(CallsSettleAt(2)) << "a later change is a new batch";
}

TEST_F(FlatDirMonitorTest, ChangesInSubFoldersCountAlsoInFoldersMadeLater)
{
    fs::create_directories(mDir.Path() / "one" / "two");
    auto monitor = Make();
    monitor->StartMonitor(mDir.Path().string());

    Touch(mDir.Path() / "one" / "two" / "deep");
    ASSERT_TRUE(CallsSettleAt(1));

    fs::create_directories(mDir.Path() / "new" / "inner");
    ASSERT_TRUE(CallsSettleAt(2));
    Touch(mDir.Path() / "new" / "inner" / "file");
    EXPECT_TRUE(CallsSettleAt(3)) << "a folder made after the start is watched too";
}

TEST_F(FlatDirMonitorTest, TheWatchedFolderItselfRenamedOrDeleted)
{
    const fs::path root = mDir.Path() / "root";
    fs::create_directories(root);
    auto monitor = Make();
    monitor->StartMonitor(root.string());
    fs::rename(root, mDir.Path() / "moved");
    ASSERT_TRUE(CallsSettleAt(1));

    fs::create_directories(root);
    monitor->StartMonitor(root.string());
    fs::remove_all(root);
    EXPECT_TRUE(CallsSettleAt(2));
}

TEST_F(FlatDirMonitorTest, ASecondPathRestartsOnItAndAnEmptyPathKeepsTheWatch)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    const fs::path first = mDir.Path() / "first";
    const fs::path second = mDir.Path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    auto monitor = Make();
    monitor->StartMonitor(first.string());
    monitor->StartMonitor(second.string());
    const int stopped = log.Find("DestroyStream - Directory monitor stopped!");
    const std::vector<std::string> texts = log.Texts();
    std::vector<int> starts;
    for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i].find("Impl - Directory monitor started for path -") != std::string::npos)
            starts.push_back(static_cast<int>(i));
    ASSERT_GE(stopped, 0);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_LT(starts[0], stopped) << "the first stream stops before the second starts";
    EXPECT_GT(starts[1], stopped);
    EXPECT_NE(texts[starts[0]].find(first.string()), std::string::npos);
    EXPECT_NE(texts[starts[1]].find(second.string()), std::string::npos);

    Touch(first / "ignored");
    RunMainFor(kLatency * 2);
    EXPECT_EQ(*mCalls, 0) << "the first folder is no longer watched";

    monitor->StartMonitor(boost::filesystem::path());
    EXPECT_TRUE(
        log.Contains("StartMonitor - monitor start failed because path is empty or Impl is NULL"));
    EXPECT_TRUE(monitor->IsRunning());
    Touch(second / "seen");
    EXPECT_TRUE(CallsSettleAt(1));
}

TEST_F(FlatDirMonitorTest, WithoutCallbackOrFolder)
{
    zovtest::LogCapture log(eZovLog_Severity_Info);
    auto silent = std::make_shared<ZovFlatDirMonitor>(nullptr);
    silent->SetLatency(kLatency);
    silent->StartMonitor(mDir.Path().string());
    EXPECT_TRUE(log.Contains("StartMonitor - callback is NULL"));
    EXPECT_TRUE(silent->IsRunning());
    Touch(mDir.Path() / "a");
    RunMainFor(kLatency * 2); // the batch comes and does nothing

    auto missing = Make();
    missing->StartMonitor((mDir.Path() / "no-such-folder").string());
    EXPECT_FALSE(missing->IsRunning());
    // A folder that does not exist is expected: said at info, not as an error.
    EXPECT_EQ(log.SeverityOf("Directory monitor was not started!"), eZovLog_Severity_Info);
}

TEST_F(FlatDirMonitorTest, AMonitorReleasedOrRestartedDuringItsBatch)
{
    auto monitor = Make();
    monitor->StartMonitor(mDir.Path().string());
    Touch(mDir.Path() / "pending");
    RunMainFor(std::chrono::milliseconds(50)); // the batch has begun
    monitor.reset();
    RunMainFor(kLatency * 2);
    EXPECT_EQ(*mCalls, 0) << "a pending batch of a released monitor does nothing";

    // An owner that restarts the monitor from its own callback.
    const fs::path other = mDir.Path() / "other";
    fs::create_directories(other);
    int restarts = 0;
    auto restarting =
        std::make_shared<ZovFlatDirMonitor>([&](const std::shared_ptr<ZovFlatDirMonitor>& self) {
            ++restarts;
            self->StartMonitor(other.string());
        });
    restarting->SetLatency(kLatency);
    restarting->StartMonitor(mDir.Path().string());
    Touch(mDir.Path() / "again");
    ASSERT_TRUE(RunMainUntil([&] { return restarts == 1; }));
    Touch(other / "there");
    ASSERT_TRUE(RunMainUntil([&] { return restarts == 2; }));
    EXPECT_EQ(restarting->GetPath(), other.string());
}
