// Rotation on the writer thread while several threads log: no line is lost
// or written twice across the files.
#include "../LogEnvironmentStub.h"

#include <gmock/gmock.h>

#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

class LogRotationTest : public LogStubFixture {};

TEST_F(LogRotationTest, WriterRotatesWithoutLosingLines)
{
    WriteSettings(R"({"zovlog": {"max_log_file_size_bytes": 8192, "max_log_files": 100}})");
    ZovLog::SetCategorySeverity(eZovLog_Category_Cloud,
                                eZovLog_SinkMask_File | eZovLog_SinkMask_Breadcrumb,
                                eZovLog_Severity_Info);
    Create(eZovLog_Strategy_AsyncSignal);

    constexpr int kThreads = 3, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, "line %d-%03d %s", t,
                               i, std::string(60, 'w').c_str());
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(WaitForCount(kThreads * kLines));
    Destroy();

    std::multiset<std::string> seen;
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(LogsFolder())) {
        ++files;
        std::istringstream text(ReadFile(entry.path().string()));
        for (std::string line; std::getline(text, line);) {
            const size_t at = line.find("line ");
            if (at != std::string::npos)
                seen.insert(line.substr(at, 10));
        }
    }
    // One drain may take many lines into one file; the files rotate between drains.
    EXPECT_GE(files, 2u);
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
}

} // namespace
