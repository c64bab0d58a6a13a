/*
 * Gives each test a log of its own and a way to see what it wrote. Create hooks the breadcrumb
 * callback to a list guarded by a mutex, and the wait functions sleep until that list satisfies a
 * condition. Severities, callbacks and the environment are static, so SetUp and TearDown put them
 * back; levels are to be set between SetUp and Create.
 */
#pragma once
// A log for one test: a temporary home, chosen default levels, and every
// message that reaches the breadcrumb sink collected in order.

#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogEnvironment.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class LogTestFixture : public ::testing::Test {
protected:
    struct Message {
        ZovLog_Category category;
        ZovLog_Severity severity;
        std::string text;
    };

    void SetUp() override
    {
        ZovLog::sConfiguredSeverities = {};
        ZovLog::SetSeverityOverrides(nullptr);
    }

    void TearDown() override
    {
        // The logs go before the callbacks are removed, and both before the members die, since the
        // capturing callback holds this.
        while (mCreated > 0)
            Destroy();
        ZovLog::SetBreadcrumbCallback(nullptr);
        ZovLog::SetCloudCallback(nullptr);
        ZovLogEnvironment::SetCurrent(nullptr);
    }

    // Default levels are set before the log is made, as the daemon does.
    static void Level(ZovLog_Category category, uint32_t mask, ZovLog_Severity severity)
    {
        ZovLog::SetCategorySeverity(category, mask, severity);
    }

    void Create(ZovLog_Strategy strategy = eZovLog_Strategy_Sync, bool capture = true,
                const char* program = "/opt/zovra/bin/LogTest.app", bool noStdout = true)
    {
        if (capture)
            ZovLog::SetBreadcrumbCallback(
                [this](ZovLog_Category c, ZovLog_Severity s, const char* text) {
                    // The message may come from another thread than the test's, depending on the
                    // strategy, so the list is locked.
                    std::lock_guard<std::mutex> lock(mMutex);
                    mMessages.push_back({c, s, text});
                    mChanged.notify_all();
                });
        const char* argv[] = {program, "--flag"};
        ZovLog::Create(2, argv, strategy, noStdout);
        ++mCreated;
    }

    void Destroy()
    {
        ZovLog::Destroy();
        --mCreated;
    }

    std::vector<Message> Messages()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMessages;
    }

    // Waits (generously) until the predicate holds for the collected messages.
    bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                 std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // The predicate runs with mMutex held: it must use the list it is given and not call
        // Messages(), which would lock again.
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, limit, [&] { return done(mMessages); });
    }

    bool WaitForCount(size_t count)
    {
        return WaitFor([count](const std::vector<Message>& m) { return m.size() >= count; });
    }

    // The part of a line after the stamp column.
    static std::string AfterStamp(const std::string& line)
    {
        // The stamp column is 25 characters wide: a line of 30 gives its last 5, one of 25 or
        // fewer gives empty text.
        return line.size() > 25 ? line.substr(25) : std::string();
    }

    static std::string ReadFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    zovtest::TempHome mHome;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Message> mMessages;
    int mCreated = 0;
};
