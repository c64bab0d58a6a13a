// An envelope made by one process of the user opens in another: the key is
// the user's, not the process's.

#include "cloud/Cloud_Envelope.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(EnvelopeAcrossProcesses, AnotherProcessOfTheUserOpensIt)
{
    zovtest::TempHome home;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit and so runs no destructors: the parent still needs the
    // temporary home, which both share because it was made before the fork.
    if (child == 0) {
        ::close(fds[0]);
        const std::string text = EncryptStringToBase64("made in the child");
        const bool written =
            ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // read returns 0 only when no write end is open. The parent has to close its own copy first,
    // or this loop would wait for ever.
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(DecryptStringFromBase64(text), "made in the child");
}

} // namespace
