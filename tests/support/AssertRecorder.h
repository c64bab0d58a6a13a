#pragma once
// Records the assertions reported while it is alive, for tests that check
// which failed checks a call reports.

#include "foundation/ZovAssert.h"

#include <mutex>
#include <string>
#include <vector>

namespace zovtest {

class AssertRecorder : public Zov::AssertListener {
public:
    struct Report {
        std::string condition;
        std::string function;
        std::string file;
    };

    AssertRecorder() { Zov::AddAssertListener(this); }
    ~AssertRecorder() override { Zov::RemoveAssertListener(this); }
    AssertRecorder(const AssertRecorder&) = delete;
    AssertRecorder& operator=(const AssertRecorder&) = delete;

    void OnAssert(const char* condition, const char* function, const char* file, int /*line*/,
                  const std::string& /*reportId*/, const std::string& /*reportLink*/,
                  Zov::EAssertType /*type*/) override
    {
        std::lock_guard lock(mMutex);
        mReports.push_back({condition ? condition : "", function ? function : "", file ? file : ""});
    }

    std::vector<Report> Reports() const
    {
        std::lock_guard lock(mMutex);
        return mReports;
    }

    // True when exactly one assertion was reported, with this condition in
    // this function.
    bool SawOnly(const std::string& condition, const std::string& function) const
    {
        const std::vector<Report> reports = Reports();
        return reports.size() == 1 && reports[0].condition == condition &&
               reports[0].function == function;
    }

    bool Empty() const { return Reports().empty(); }

private:
    mutable std::mutex mMutex;
    std::vector<Report> mReports;
};

} // namespace zovtest
