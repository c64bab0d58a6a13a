// How the operations library starts programs: absolute paths only, exit
// statuses passed on, a child ended by a signal reported as -1.

#include "zovhelper.h"

#include "HelperToolHarness.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(ZovHelperPrograms, StartFailuresAndSignals)
{
    zovtest::TempDir dir;
    const std::string killed = (dir.Path() / "killed").string();
    const std::string env = (dir.Path() / "env").string();
    helpertest::WriteScript(killed, "kill -9 $$\n");
    helpertest::WriteScript(env, "env > " + (dir.Path() / "env.out").string() + "\n");

    zovhelper_programs relative{"installer", "systemctl", "killall", "insmod"};
    EXPECT_EQ(zovhelper_launchctl(&relative, "remove", "x.y", nullptr), -1);
    EXPECT_EQ(zovhelper_kmutil_load(&relative, "/x.ko"), -1);
    EXPECT_EQ(zovhelper_install(&relative, "/p.pkg", "/", nullptr, nullptr), -1);

    zovhelper_programs missing{"/nonexistent/installer", "/nonexistent/systemctl",
                               "/nonexistent/killall", "/nonexistent/insmod"};
    EXPECT_EQ(zovhelper_launchctl(&missing, "remove", "x.y", nullptr), -1);
    // An installer that cannot be executed is a failed run, not a success.
    EXPECT_EQ(zovhelper_install(&missing, "/p.pkg", "/", nullptr, nullptr), 127);

    zovhelper_programs signalled{killed.c_str(), killed.c_str(), killed.c_str(), killed.c_str()};
    EXPECT_EQ(zovhelper_kmutil_load(&signalled, "/x.ko"), -1);
    EXPECT_EQ(zovhelper_install(&signalled, "/p.pkg", "/", nullptr, nullptr), -1);

    // Children see a fixed environment, nothing of the caller's.
    setenv("ZOV_SHOULD_NOT_LEAK", "1", 1);
    zovhelper_programs printing{env.c_str(), env.c_str(), env.c_str(), env.c_str()};
    EXPECT_EQ(zovhelper_kmutil_load(&printing, "/x.ko"), 0);
    unsetenv("ZOV_SHOULD_NOT_LEAK");
    std::ifstream in(dir.Path() / "env.out");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("ZOV_SHOULD_NOT_LEAK"), std::string::npos) << text;
    EXPECT_NE(text.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), std::string::npos) << text;
}

} // namespace
