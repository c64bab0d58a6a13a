#pragma once
// Runs the current test again in a process of its own under `unshare -rm`
// (a user and a mount namespace), with `variable=folder` in its environment,
// so the inner run may mount tmpfs volumes that nobody else sees and that
// go away with it. The inner run marks its end with a file "passed" in the
// folder. False, with the reason in refused, when such namespaces are
// refused here (the caller skips); true once the inner run ended, its
// failures reported as this test's.

#include "platform/ZovChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace zovtest {

inline bool RerunInMountNamespace(const char* variable, const std::filesystem::path& folder,
                                  std::string& refused)
{
    const std::string unshare = ZovChildProcess::FindProgram("unshare");
    const std::string env = ZovChildProcess::FindProgram("env");
    if (unshare.empty() || env.empty()) {
        refused = "no unshare or env program";
        return false;
    }
    ZovChildProcess::Options quiet;
    quiet.discardOutput = true;
    quiet.discardError = true;
    if (ZovChildProcess::Run(unshare, {"-rm", "true"}, quiet) != 0) {
        refused = "unshare -rm is refused (no user namespaces)";
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status = ZovChildProcess::Run(
        unshare, {"-rm", env, std::string(variable) + "=" + folder.string(), self,
                  std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
    EXPECT_EQ(status, 0) << "the run in the private namespaces failed (its output is above)";
    EXPECT_TRUE(std::filesystem::exists(folder / "passed")) << "the inner run did not finish";
    return true;
}

} // namespace zovtest
