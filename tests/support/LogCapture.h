#pragma once
// A synchronous log for one test, in a temporary home, that collects the
// texts reaching the breadcrumb sink. Levels are set for every category
// before the log is made.
//
//     zovtest::LogCapture log(eZovLog_Severity_Debug);
//     ...
//     EXPECT_TRUE(log.Contains("Directory monitor stopped!"));

#include "foundation/log/ZovLog.h"
#include "support/TempHome.h"

#include <mutex>
#include <string>
#include <vector>

namespace zovtest {

class LogCapture {
public:
    explicit LogCapture(ZovLog_Severity severity)
    {
        ZovLog::sConfiguredSeverities = {};
        ZovLog::SetSeverityOverrides(nullptr);
        ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb, severity);
        ZovLog::SetBreadcrumbCallback(
            [this](ZovLog_Category, ZovLog_Severity lineSeverity, const char* text) {
                std::lock_guard lock(mMutex);
                mTexts.emplace_back(text);
                mSeverities.push_back(lineSeverity);
            });
        const char* argv[] = {"/opt/zovra/bin/CaptureTest"};
        ZovLog::Create(1, argv, eZovLog_Strategy_Sync, true);
    }

    ~LogCapture()
    {
        ZovLog::Destroy();
        ZovLog::SetBreadcrumbCallback(nullptr);
        ZovLog::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Breadcrumb,
                                    eZovLog_Severity_None);
    }

    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Texts() const
    {
        std::lock_guard lock(mMutex);
        return mTexts;
    }

    // Index of the first text holding part, or -1.
    int Find(const std::string& part) const
    {
        const std::vector<std::string> texts = Texts();
        for (size_t i = 0; i < texts.size(); ++i)
            if (texts[i].find(part) != std::string::npos)
                return static_cast<int>(i);
        return -1;
    }
    bool Contains(const std::string& part) const { return Find(part) >= 0; }
    // The level of the first text holding part, or eZovLog_Severity_None.
    ZovLog_Severity SeverityOf(const std::string& part) const
    {
        const int index = Find(part);
        std::lock_guard lock(mMutex);
        return index < 0 ? eZovLog_Severity_None : mSeverities[static_cast<size_t>(index)];
    }
    int Count(const std::string& part) const
    {
        int n = 0;
        for (const std::string& t : Texts())
            n += t.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        mTexts.clear();
        mSeverities.clear();
    }

private:
    TempHome mHome;
    mutable std::mutex mMutex;
    std::vector<std::string> mTexts;
    std::vector<ZovLog_Severity> mSeverities;
};

} // namespace zovtest
