// The process-wide network id as separate runs of a program see it: each run
// is a child process that starts with no id and reads or makes the file in
// the user's preferences folder.

#include "net/Ntwk_NetworkID.h"

#include "runtime/files/ZovFileUtils.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

namespace {

// The id a fresh run reports, or "" when the run failed.
std::string IdOfOneRun()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const std::string text = Ntwk_NetworkID::GetNetworkID().ToDashedString();
        const bool written =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    std::array<char, 64> buffer{};
    ssize_t n;
    while ((n = ::read(fds[0], buffer.data(), buffer.size())) > 0)
        out.append(buffer.data(), static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "";
}

TEST(NetworkIDProcess, RunsShareTheIdUntilTheFileIsDeleted)
{
    zovtest::TempHome home;
    const std::filesystem::path file =
        Ntwk_NetworkID(ZovFileUtils::GetUserPreferencesFolder()).GetFilePath();
    ASSERT_EQ(file.filename(), "nework_uid.json");

    const std::string first = IdOfOneRun();
    ASSERT_EQ(first.size(), 36u) << first;
    EXPECT_EQ(Ntwk_NetworkID(file.parent_path()).LoadOrCreate().ToDashedString(), first);
    EXPECT_EQ(IdOfOneRun(), first);

    // Deleting the file gives the machine a new identity on the next run.
    std::filesystem::remove(file);
    const std::string renewed = IdOfOneRun();
    ASSERT_EQ(renewed.size(), 36u) << renewed;
    EXPECT_NE(renewed, first);
    EXPECT_EQ(IdOfOneRun(), renewed);
}

} // namespace
