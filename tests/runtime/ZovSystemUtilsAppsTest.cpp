// Applications through the workspace, background activities and privacy
// permissions, against the fakes.

#include "SystemUtilsFixture.h"

#include "runtime/system/ZovSystemUtils.h"

#include <gmock/gmock.h>

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Fills the fixture's fake workspace with made-up applications, so that lookups and requests are
// answered from that list and the calls made on it can be inspected.
class ZovSystemUtilsApps : public SystemUtilsFixture {
protected:
    // Fake process ids above the kernel's largest, so no real process
    // answers to them.
    static constexpr int32_t kBase = 1000000000;

    // The terminated flag marks an application that is already on its way out but still listed.
    void AddApp(int32_t pid, const std::string& id, bool terminated = false)
    {
        mWorkspace->AddApp({pid, id, "/Applications/" + id + ".app", terminated});
    }
};

TEST_F(ZovSystemUtilsApps, FindsInstancesByBundleIdInSystemOrder)
{
    AddApp(30, "com.zovra.a");
    AddApp(12, "com.zovra.b");
    AddApp(31, "com.zovra.a");
    // The 7 shows that found ids are appended: the caller's vector is not cleared first.
    std::vector<int64_t> pids{7};
    EXPECT_TRUE(ZovSystemUtils::AreAppsWithBundleIdentifierRunning("com.zovra.a", &pids));
    EXPECT_THAT(pids, ElementsAre(7, 30, 31));
    // With several instances the first in workspace order wins, so 30 and not 31; 0 stands for not
    // running.
    EXPECT_EQ(ZovSystemUtils::GetRunningAppPid("com.zovra.a"), 30);
    EXPECT_EQ(ZovSystemUtils::GetRunningAppPid("com.zovra.none"), 0);
    EXPECT_TRUE(ZovSystemUtils::IsAppWithBundleIdentifierRunning("com.zovra.b"));
    EXPECT_FALSE(ZovSystemUtils::AreAppsWithBundleIdentifierRunning("com.zovra.none", &pids));
    EXPECT_TRUE(ZovSystemUtils::IsProcessRunning(12));
    EXPECT_FALSE(ZovSystemUtils::IsProcessRunning(13));
    // Exactly two lines: the search that found nothing and the GetRunningAppPid calls leave none
    // at this level.
    EXPECT_THAT(Lines(eZovLog_Category_Launch, eZovLog_Severity_Debug),
                ElementsAre("AreAppsWithBundleIdentifierRunning - id com.zovra.a, count=2",
                            "IsAppWithBundleIdentifierRunning - id com.zovra.b, count=1"));
}

TEST_F(ZovSystemUtilsApps, TerminateRequestsSkipAppsAlreadyTerminating)
{
    AddApp(40, "com.zovra.a", true);
    // True although no request is sent: an instance was found, and it is terminating already.
    // False, as for com.zovra.none below, means no instance was found.
    EXPECT_TRUE(ZovSystemUtils::TerminateApps("com.zovra.a", false));
    EXPECT_TRUE(mWorkspace->Calls().empty());
    EXPECT_FALSE(ZovSystemUtils::TerminateApps("com.zovra.none", true));

    // A single process: polite requests skip a terminating one, force does not.
    EXPECT_FALSE(ZovSystemUtils::TerminateProcess(40, false));
    // Force reaches process 40 even though it is terminating, which helps when an application
    // hangs on its way out.
    EXPECT_TRUE(ZovSystemUtils::TerminateProcess(40, true));
    EXPECT_FALSE(ZovSystemUtils::TerminateProcess(41, true));
    AddApp(42, "com.zovra.b");
    EXPECT_TRUE(ZovSystemUtils::TerminateProcess(42, false));
    // Only the two successful requests reached the workspace; the skipped process 40 and the
    // unknown 41 left no call.
    ASSERT_EQ(mWorkspace->Calls().size(), 2u);
    EXPECT_EQ(mWorkspace->Calls()[0].what, "force");
    EXPECT_EQ(mWorkspace->Calls()[1].what, "terminate");
}

TEST_F(ZovSystemUtilsApps, ActivateAsksTheFirstInstance)
{
    // With no instance there is nobody to ask, so this call adds nothing to the list checked
    // below.
    EXPECT_FALSE(ZovSystemUtils::ActivateRunningApp("com.zovra.a"));
    AddApp(50, "com.zovra.a");
    AddApp(51, "com.zovra.a");
    EXPECT_TRUE(ZovSystemUtils::ActivateRunningApp("com.zovra.a"));
    // The workspace's refusal is passed on as the result, and the second instance is not tried in
    // its place.
    mWorkspace->mActivateAnswer = false;
    EXPECT_FALSE(ZovSystemUtils::ActivateRunningApp("com.zovra.a"));
    // Both requests, the accepted and the refused one, went to process 50.
    for (const auto& call : mWorkspace->Calls())
        EXPECT_EQ(call.pid, 50);
}

TEST_F(ZovSystemUtilsApps, LaunchLogsItsCommandLineAndFailures)
{
    // Starts at -1 so that a pid that was never written would show. 4242 is the fake's answer.
    int64_t pid = -1;
    EXPECT_TRUE(ZovSystemUtils::LaunchProcess("/Applications/A.app", {"--no-window", "-x"}, &pid));
    EXPECT_EQ(pid, 4242);
    // The pid pointer may be left out.
    EXPECT_TRUE(ZovSystemUtils::LaunchProcess("/Applications/B.app", {}));
    ASSERT_EQ(mWorkspace->Calls().size(), 2u);
    // The application path comes first in the recorded arguments, followed by the given ones in
    // order.
    EXPECT_THAT(mWorkspace->Calls()[0].args,
                ElementsAre("/Applications/A.app", "--no-window", "-x"));
    EXPECT_THAT(mWorkspace->Calls()[1].args, ElementsAre("/Applications/B.app"));

    mWorkspace->mLaunchAnswer = false;
    mWorkspace->mError = "The application cannot be opened.";
    EXPECT_FALSE(ZovSystemUtils::LaunchProcess("/Applications/C.app", {}, &pid));
    // A failed launch resets the pid to 0, so the 4242 of the earlier launch does not linger.
    EXPECT_EQ(pid, 0);
    // Without an error text the failure is reported by the return value alone: the error lines
    // below name C.app and not D.app.
    mWorkspace->mError.clear();
    EXPECT_FALSE(ZovSystemUtils::LaunchProcess("/Applications/D.app", {}));

    // The command line is logged for every launch, failed ones included.
    EXPECT_THAT(Lines(eZovLog_Category_General, eZovLog_Severity_Info),
                ElementsAre("/Applications/A.app --no-window -x", "/Applications/B.app",
                            "/Applications/C.app", "/Applications/D.app"));
    EXPECT_THAT(
        Lines(eZovLog_Category_General, eZovLog_Severity_Error),
        ElementsAre("ZovSystemUtils::LaunchProcess - error launching app: /Applications/C.app",
                    "The application cannot be opened."));
}

TEST_F(ZovSystemUtilsApps, ShutdownOfAPoliteAppLogsOneLineAndSendsNoSignal)
{
    // Nothing runs under this id, so the goal is already met: true, and no log line.
    EXPECT_TRUE(ZovSystemUtils::ShutdownAppByBundleId("com.zovra.none"));
    EXPECT_EQ(CountContaining("ShutdownAppByBundleId"), 0u);

    // Ids from kBase up keep any signal sent by mistake from reaching a real process.
    AddApp(kBase + 60, "com.zovra.a");
    AddApp(kBase + 61, "com.zovra.a");
    EXPECT_TRUE(ZovSystemUtils::ShutdownAppByBundleId("com.zovra.a"));
    EXPECT_THAT(
        Lines(eZovLog_Category_Authlib, eZovLog_Severity_Info),
        ElementsAre(
            "ShutdownAppByBundleId - shutting down 'com.zovra.a' (pids: [1000000060,1000000061])"));
    // A warning here would mean that the polite request was not enough.
    EXPECT_TRUE(Lines(eZovLog_Category_Authlib, eZovLog_Severity_Warn).empty());
    // Two instances, two calls; a second round of requests would push the count past 2.
    ASSERT_EQ(mWorkspace->Calls().size(), 2u);
    EXPECT_EQ(mWorkspace->Calls()[0].what, "terminate");
}

TEST_F(ZovSystemUtilsApps, BackgroundActivitiesCarryTheirReason)
{
    // Without an argument the activity gets the default reason checked below.
    auto token = ZovSystemUtils::BeginBackgroundActivity();
    auto install = ZovSystemUtils::BeginBackgroundActivity("Zov install transaction");
    ASSERT_TRUE(token);
    ZovSystemUtils::EndBackgroundActivity(install);
    // A null token is accepted and must not end the activity that is still open.
    ZovSystemUtils::EndBackgroundActivity(nullptr);
    // Read while the first token is still held, so its record is open and only the second one has
    // ended.
    const auto records = mInhibitor->Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].reason, "Zov background work");
    EXPECT_FALSE(records[0].ended);
    EXPECT_EQ(records[1].reason, "Zov install transaction");
    EXPECT_TRUE(records[1].ended);
}

TEST_F(ZovSystemUtilsApps, PermissionsAnswerAsASystemWithoutThem)
{
    using S = ZovSystemUtils;
    // The state is authorized at once, yet a request returns false, so callers should not take
    // that false for a denial.
    for (auto type : {S::ePermissionType_Microphone, S::ePermissionType_FullDiskAccess,
                      S::ePermissionType_ScreenRecording}) {
        EXPECT_EQ(S::GetPermissionState(type), S::ePermission_Authorized);
        EXPECT_FALSE(S::RequestPermission(type));
    }
    // 9 is none of the three types tested above; such a value gives unknown and not the authorized
    // answer.
    EXPECT_EQ(S::GetPermissionState(static_cast<S::EPermissionType>(9)), S::ePermission_Unknown);
    // Opening the privacy settings must not lead to any call on the workspace.
    S::OpenPrivacySettings(1);
    S::OpenPrivacySettings(3);
    EXPECT_TRUE(mWorkspace->Calls().empty());
}

// Runs without the fixture and asks the real machine, so the checks are bounds and shapes instead
// of exact values.
TEST(ZovSystemUtilsInfo, FactsAreSaneAndCached)
{
    EXPECT_GE(ZovSystemUtils::GetLogicalCPUCount(), 1);
    const std::string cpu = ZovSystemUtils::GetCPUDescription();
    // Either the placeholder, or a text with a part in parentheses at its end.
    EXPECT_TRUE(cpu == "<unknown>" || (cpu.back() == ')' && cpu.find(" (") != std::string::npos))
        << cpu;
    EXPECT_EQ(ZovSystemUtils::GetOSVersionString(), ZovSystemUtils::GetOSVersionString());
    EXPECT_FALSE(ZovSystemUtils::GetOSVersionString().empty());
    EXPECT_FALSE(ZovSystemUtils::GetUserName().empty());
    EXPECT_GT(ZovSystemUtils::GetPhysicalMemory(), 1u << 20);
    EXPECT_EQ(ZovSystemUtils::GetPhysicalMemory(), ZovSystemUtils::GetPhysicalMemory());
    // Not compared with a second reading, as the others are, because resident memory may change
    // between two calls.
    EXPECT_GT(ZovSystemUtils::GetResidentMemory(), 0u);
}

} // namespace
