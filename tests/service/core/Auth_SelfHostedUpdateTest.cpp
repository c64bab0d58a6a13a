// Quitting after an application install replaced the bundle this process
// runs from: the test program's own folder stands for the bundle, installed
// paths are made around it, and the host's quit comes in virtual time.

#include "service/core/Auth_SelfHostedUpdate.h"

#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_HostQuit.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// Upper-cases byte by byte. The lambda takes unsigned char because std::toupper has undefined
// behaviour for a negative char, which bytes of a non-ASCII path can be.
std::string Upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

class SelfHostedUpdateTest : public zovtest::VirtualTimeFixture {
protected:
    void TearDown() override
    {
        // The handler captures this fixture while the registration is static, so it is withdrawn
        // before mQuits is destroyed.
        Auth_HostQuit::SetHandler(nullptr);
        zovtest::VirtualTimeFixture::TearDown();
    }
    void InstallHandler()
    {
        Auth_HostQuit::SetHandler([this] { ++mQuits; });
    }

    // The folder the running test program reports as its bundle; installed paths are derived from
    // it, so no case depends on where the tests are built.
    const std::string mBundle = ZovFileUtils::GetMainBundlePath().string();
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
    int mQuits = 0;
};

TEST_F(SelfHostedUpdateTest, AnInstallOverTheBundleOrAFolderAboveItContainsIt)
{
    ASSERT_FALSE(mBundle.empty());
    // One case cuts off the last character and must still have a path left to compare.
    ASSERT_GT(mBundle.size(), 2u);
    const std::string parent = mBundle.substr(0, mBundle.rfind('/'));
    struct Case {
        const char* name;
        std::string installed;
        bool contained;
    };
    // Containment goes by whole path components. For a bundle /a/tool the text /a/too is a prefix
    // but names another folder, so it is not contained; /a/tool/Contents lies below the bundle and
    // does not replace it; /a/tool/sub/.. comes back to /a/tool and does. Letter case is ignored,
    // and an empty path contains nothing.
    const Case cases[] = {
        {"equal", mBundle, true},
        {"trailing_separator", mBundle + "/", true},
        {"trailing_dot", mBundle + "/.", true},
        {"other_letter_case", Upper(mBundle) + "/", true},
        {"parent_folder", parent, true},
        {"dot_dot", mBundle + "/sub/..", true},
        {"prefix_without_boundary", mBundle.substr(0, mBundle.size() - 1), false},
        {"a_folder_inside", mBundle + "/Contents", false},
        {"empty", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Auth_SelfHostedUpdate::PathContains(c.installed, mBundle), c.contained)
            << c.name << ": " << c.installed;
    // The other side may be empty too: an unknown process path is not inside anything.
    EXPECT_FALSE(Auth_SelfHostedUpdate::PathContains(mBundle, ""));
}

TEST_F(SelfHostedUpdateTest, ASelfHostedUpdateQuitsThreeSecondsLater)
{
    InstallHandler();
    // The folder above the bundle, so this also covers an install that is not at the bundle's own
    // path.
    const std::string installed = mBundle.substr(0, mBundle.rfind('/'));
    EXPECT_TRUE(Auth_SelfHostedUpdate::QuitIfSelfHosted("Zov_Vadazid", installed));
    EXPECT_TRUE(mLog.Contains("Auth_SelfHostedUpdate::QuitIfSelfHosted - SELF-HOSTED UPDATE: "
                              "Zov_Vadazid was installed to " +
                              installed + ", which contains this process (" + mBundle +
                              "); quitting so the new Zov_Vadazid runs its own helper"));
    EXPECT_TRUE(mLog.Contains("Auth_HostQuit::Request - self-hosted update; quitting in 3000 ms"));
    // One millisecond before the announced 3000 ms the host must still be running; the next step
    // reaches the limit exactly.
    AdvanceBy(2999ms);
    EXPECT_EQ(mQuits, 0);
    AdvanceBy(1ms);
    EXPECT_EQ(mQuits, 1);
    EXPECT_TRUE(mLog.Contains("Auth_HostQuit - quitting"));

    // Another application's folder: nothing, not even a line.
    mLog.Clear();
    // The path begins with the bundle's full text but continues with "-other", so it is a sibling
    // folder and must not match.
    EXPECT_FALSE(Auth_SelfHostedUpdate::QuitIfSelfHosted("ORLEN", mBundle + "-other"));
    EXPECT_TRUE(mLog.Texts().empty());
    AdvanceBy(1h);
    // Still one after a further hour: neither did the sibling schedule a quit nor did the first
    // request fire twice.
    EXPECT_EQ(mQuits, 1);
}

TEST_F(SelfHostedUpdateTest, WithoutAHandlerTheHostStaysUp)
{
    EXPECT_FALSE(Auth_HostQuit::HasHandler());
    // The path matches, so false here means that nobody can quit the host. The log line sets this
    // apart from an install somewhere else, which leaves no line.
    EXPECT_FALSE(Auth_SelfHostedUpdate::QuitIfSelfHosted("Zov_Vadazid", mBundle));
    EXPECT_TRUE(mLog.Contains("Auth_SelfHostedUpdate::QuitIfSelfHosted - Zov_Vadazid was "
                              "installed over this process (" +
                              mBundle + ") but the host does not quit from zorir; staying up"));
    // A null reason is accepted and logged as empty text, which is why the expected line has
    // nothing before its comma.
    EXPECT_FALSE(Auth_HostQuit::Request(nullptr, 0));
    EXPECT_TRUE(mLog.Contains("Auth_HostQuit::Request - , but this host does not quit from "
                              "zorir; staying up"));
    // A request without a handler must not leave a timer behind that could fire once a handler is
    // set.
    EXPECT_EQ(GetClock().GetPendingCount(), 0u);
}

TEST_F(SelfHostedUpdateTest, ARequestIsPostedEvenWithoutDelayAndKeepsItsHandler)
{
    InstallHandler();
    EXPECT_TRUE(Auth_HostQuit::HasHandler());
    ASSERT_TRUE(Auth_HostQuit::Request(nullptr, 0));
    EXPECT_EQ(mQuits, 0); // posted, not called
    EXPECT_TRUE(mLog.Contains("Auth_HostQuit::Request - ; quitting in 0 ms"));
    // A handler cleared after the request does not withdraw it.
    Auth_HostQuit::SetHandler(nullptr);
    EXPECT_FALSE(Auth_HostQuit::HasHandler());
    // Time does not move, but work that is already due gets run. The quit still reaches the
    // handler that was set when the request was made.
    AdvanceBy(0ms);
    EXPECT_EQ(mQuits, 1);
}

} // namespace
