// Terminate's steps and ranking with the workspace and the signals scripted:
// the outcomes a real process cannot be made to give (a survivor of SIGKILL,
// EPERM) and the probe counts, without waiting.

#include "zov_addon_codes.h"
#include "zov_cloud_helper_linux.h"
#include "zov_vadazid_linux.h"

#include "platform/testing/ZovWorkspaceFake.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <map>

namespace {

// When a scripted process ends.
enum EEnd { eNever, eOnQuit, eOnForce, eOnSigterm, eOnSigkill };

// The script of one process. The tests fill it by position, so the order of the fields matters:
// {true, true, eOnQuit, 0, 0, 9} accepts both requests, ends on the quit request and is still seen
// by nine probes.
struct Process {
    bool quitAccepted = false;
    bool forceAccepted = false;
    EEnd endsOn = eNever;
    int sigtermErrno = 0;
    int sigkillErrno = 0;
    int lingeringProbes = 0; // probes that still see it after it ended
};

// Plays the workspace and the signals in one object, which the tests pass for both parameters of
// Terminate. A quit request, a signal and a probe therefore act on the same process state.
class ScriptedSystem : public ZovWorkspaceFake, public ZovCloudHelper::ProcessSignals {
public:
    // Process ids count up from 100 in the order of the scripts. Each process is entered twice: in
    // mProcesses with its script, and as a running application in the fake workspace.
    explicit ScriptedSystem(const std::vector<Process>& processes)
    {
        int32_t pid = 100;
        for (const Process& p : processes) {
            mProcesses[pid] = {p, false};
            AddApp({pid, "com.zovra.zov-cloud-helper", "/x/Zov Cloud Helper.app", false});
            ++pid;
        }
    }

    // Accepting a request and ending on it are separate. A process with both answers true and
    // eNever accepts everything and stays, while a refused request does not end its process even
    // if endsOn names it.
    bool Terminate(int32_t pid, bool force) override
    {
        auto& [script, ended] = mProcesses.at(pid);
        const bool accepted = force ? script.forceAccepted : script.quitAccepted;
        if (accepted && script.endsOn == (force ? eOnForce : eOnQuit))
            ended = true;
        return accepted;
    }

    // The signal is recorded first, and the process may end whatever error is returned. This
    // allows the case where sending reports EPERM and the process is gone at the next probe. Any
    // signal other than SIGTERM is handled as SIGKILL.
    int Send(int32_t pid, int signal) override
    {
        mSignals.push_back(signal);
        auto& [script, ended] = mProcesses.at(pid);
        if (script.endsOn == (signal == SIGTERM ? eOnSigterm : eOnSigkill))
            ended = true;
        return signal == SIGTERM ? script.sigtermErrno : script.sigkillErrno;
    }

    // Counts every probe, also those of a process that has not ended. Lingering probes are used up
    // only after the end: with 2 left, two more probes still see the process and the third does
    // not.
    bool Exists(int32_t pid) override
    {
        ++mProbes;
        auto& [script, ended] = mProcesses.at(pid);
        if (!ended)
            return true;
        if (script.lingeringProbes > 0) {
            --script.lingeringProbes;
            return true;
        }
        return false;
    }

    // Counts instead of sleeping, so the waits cost no time and their length can be checked
    // exactly.
    void Pause() override { ++mPauses; }

    // By process id: the script and whether the process has ended. Lookups use at(), so a call for
    // an id that was not scripted throws and fails the test.
    std::map<int32_t, std::pair<Process, bool>> mProcesses;
    std::vector<int> mSignals;
    int mProbes = 0;
    int mPauses = 0;
};

TEST(ZovCloudHelperTerminate, StepsAndRankingOfEachInstance)
{
    const Process obeysQuit{true, true, eOnQuit};
    const Process obeysForce{false, true, eOnForce};
    const Process obeysSigterm{false, false, eOnSigterm};
    // Sending SIGTERM fails with EPERM, yet the process is gone afterwards. The end cannot be
    // credited to the signal, so eNotRunning is expected and not eSuccess.
    const Process goneDespiteEperm{false, false, eOnSigterm, EPERM, 0};
    const Process goneAfterSigkill{false, false, eOnSigkill};
    // Both signals report EPERM. The process outlives SIGTERM, so the run has to go on to SIGKILL
    // before it finds the process gone.
    const Process killedWithEperm{false, false, eOnSigkill, EPERM, EPERM};
    const Process survivor{true, true, eNever};
    // The errno alone must not decide the outcome: ESRCH says there is no such process, but the
    // probes still see it, so the result is a failure.
    const Process unsignallable{false, false, eNever, ESRCH, ESRCH};
    // The rows with several processes check how single results combine. eTerminateFailed outranks
    // eNotRunning, which outranks eSuccess, and the order of the instances makes no difference.
    const struct {
        const char* name;
        std::vector<Process> processes;
        int expected;
    } cases[] = {
        {"no instance", {}, ZovAddon::eNone},
        {"the quit request is obeyed", {obeysQuit}, ZovAddon::eSuccess},
        {"the forced end is obeyed", {obeysForce}, ZovAddon::eSuccess},
        {"SIGTERM ends it", {obeysSigterm}, ZovAddon::eSuccess},
        {"gone after SIGTERM failed with EPERM", {goneDespiteEperm}, ZovAddon::eNotRunning},
        {"SIGKILL ends it", {goneAfterSigkill}, ZovAddon::eSuccess},
        {"gone after SIGKILL failed with EPERM", {killedWithEperm}, ZovAddon::eNotRunning},
        {"survives SIGKILL", {survivor}, ZovAddon::eTerminateFailed},
        {"signals fail with another error", {unsignallable}, ZovAddon::eTerminateFailed},
        {"0 with 11 is 11", {obeysQuit, goneDespiteEperm}, ZovAddon::eNotRunning},
        {"11 with 0 is 11", {goneDespiteEperm, obeysQuit}, ZovAddon::eNotRunning},
        {"any 10 is 10", {obeysQuit, survivor, goneDespiteEperm}, ZovAddon::eTerminateFailed},
        {"10 first stays 10", {survivor, obeysQuit}, ZovAddon::eTerminateFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSystem system(c.processes);
        EXPECT_EQ(ZovCloudHelper::Terminate(system, system, "com.zovra.zov-cloud-helper"),
                  c.expected);
    }
}

TEST(ZovCloudHelperTerminate, WaitsTenProbesPerRequestThenSignals)
{
    // A survivor: two waits of ten probes and nine pauses, then SIGTERM and
    // SIGKILL, each followed by one probe.
    ScriptedSystem survivor({{true, true, eNever}});
    EXPECT_EQ(ZovCloudHelper::Terminate(survivor, survivor, "com.zovra.zov-cloud-helper"),
              ZovAddon::eTerminateFailed);
    // Nine pauses in each of the two waits make 18: there is none after a wait's tenth probe, nor
    // around the signals.
    EXPECT_EQ(survivor.mPauses, 18);
    // Two waits of ten probes and one probe after each of the two signals: 20 + 2 = 22.
    EXPECT_EQ(survivor.mProbes, 22);
    EXPECT_EQ(survivor.mSignals, (std::vector<int>{SIGTERM, SIGKILL}));

    // Seen ended on the tenth probe: ended, no further step; seen on none of
    // the ten: the forced end, whose wait sees it at once.
    const struct {
        // With 9, probes one to nine still see the process and the tenth does not, within the
        // first wait. With 10, the whole first wait sees it, and probe 11 is the first of the
        // forced wait.
        int lingering;
        int expectedProbes;
    } waits[] = {{9, 10}, {10, 11}};
    for (const auto& w : waits) {
        SCOPED_TRACE(w.lingering);
        ScriptedSystem slow({{true, true, eOnQuit, 0, 0, w.lingering}});
        EXPECT_EQ(ZovCloudHelper::Terminate(slow, slow, "com.zovra.zov-cloud-helper"),
                  ZovAddon::eSuccess);
        EXPECT_EQ(slow.mProbes, w.expectedProbes);
        // Both rows pause nine times, because the forced wait of the second row succeeds on its
        // first probe and needs no pause.
        EXPECT_EQ(slow.mPauses, 9);
        EXPECT_TRUE(slow.mSignals.empty());
    }
}

TEST(ZovCloudHelperTerminate, SkipsInstancesThatHaveEnded)
{
    ScriptedSystem system({});
    // The last value marks the application as ended. Id 7 has no script, so any request, signal or
    // probe for it would throw from at(). The result is eNone, as if nothing were listed.
    system.AddApp({7, "com.zovra.zov-cloud-helper", "/x/Zov Cloud Helper.app", true});
    EXPECT_EQ(ZovCloudHelper::Terminate(system, system, "com.zovra.zov-cloud-helper"),
              ZovAddon::eNone);
    EXPECT_FALSE(ZovCloudHelper::IsRunning(system, "com.zovra.zov-cloud-helper"));
}

TEST(ZovCloudHelperNames, OnlyPlainFileNamesPass)
{
    // A name passes only as a single path component. Just the exact names "." and ".." are
    // refused, so "..so" is allowed. The name with a NUL needs its length given, or the string
    // would stop after the "a".
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"libZovAuth.so", true},
        {"Sentry", true},
        {"", false},
        {".", false},
        {"..", false},
        {"../libZovAuth.so", false},
        {"a/b", false},
        {"/lib/x.so", false},
        {std::string("a\0b", 3), false},
        {"..so", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ZovCloudHelper::IsPlainFileName(c.name), c.plain);
    }
}

TEST(ZovCloudHelperLaunch, ApplicationPathAndOutcomes)
{
    EXPECT_EQ(ZovCloudHelper::ApplicationPath("/opt/Zovra", "Zov Cloud Helper.app"),
              "/opt/Zovra/Zov Cloud Helper.app");
    // A trailing slash on the folder is not doubled.
    EXPECT_EQ(ZovCloudHelper::ApplicationPath("/opt/Zovra/", "X.app"), "/opt/Zovra/X.app");

    ZovWorkspaceFake workspace;
    EXPECT_EQ(ZovCloudHelper::Launch(workspace, "/opt", "X.app", "com.x"), ZovAddon::eSuccess);
    workspace.mLaunchAnswer = false;
    EXPECT_EQ(ZovCloudHelper::Launch(workspace, "/opt", "X.app", "com.x"), ZovAddon::eLaunchFailed);
    // The running copy lies in another folder, so it is matched by its bundle identifier and not
    // by its path. The launch answer is still false, so eAlreadyRunning also shows that this check
    // comes before the launch.
    workspace.AddApp({5, "com.x", "/elsewhere/X.app", false});
    EXPECT_EQ(ZovCloudHelper::Launch(workspace, "/opt", "X.app", "com.x"),
              ZovAddon::eAlreadyRunning);
    const auto calls = workspace.Calls();
    // Only the first two launches reached the workspace; the third was answered without a call.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/opt/X.app"}));
}

// The desktop application's own addon: only the first instance, no waits.
TEST(ZovVadazidTerminate, FirstInstanceOnly)
{
    // Gives each kind of request its own answer, while the base class keeps the record of calls
    // that the test reads afterwards.
    class Refusing : public ZovWorkspaceFake {
    public:
        bool Terminate(int32_t pid, bool force) override
        {
            static_cast<void>(ZovWorkspaceFake::Terminate(pid, force)); // recorded only
            return force ? mForceAnswer : mQuitAnswer;
        }
        bool mQuitAnswer = false;
        bool mForceAnswer = false;
    };
    const struct {
        const char* name;
        bool quit;
        bool force;
        int expected;
        // How many calls must be recorded: an accepted quit request stops there with 1, a refused
        // one is followed by the forced request, which makes 2.
        size_t requests;
    } cases[] = {
        {"quit accepted", true, false, ZovAddon::eSuccess, 1},
        {"force accepted", false, true, ZovAddon::eSuccess, 2},
        {"both refused", false, false, ZovAddon::eTerminateFailed, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Refusing workspace;
        workspace.mQuitAnswer = c.quit;
        workspace.mForceAnswer = c.force;
        workspace.AddApp({10, ZovVadazid::kBundleIdentifier, "/a/Zov Vadazid.app", false});
        // A second running instance that must be left alone: each recorded call has to carry id
        // 10.
        workspace.AddApp({11, ZovVadazid::kBundleIdentifier, "/b/Zov Vadazid.app", false});
        EXPECT_TRUE(ZovVadazid::IsRunning(workspace));
        EXPECT_EQ(ZovVadazid::Terminate(workspace), c.expected);
        const auto calls = workspace.Calls();
        ASSERT_EQ(calls.size(), c.requests);
        for (const auto& call : calls)
            EXPECT_EQ(call.pid, 10);
    }

    // Only the first listed instance counts. It has ended, so the answer is not running and no
    // request is sent, although the second one is still alive.
    ZovWorkspaceFake ended;
    ended.AddApp({10, ZovVadazid::kBundleIdentifier, "/a/Zov Vadazid.app", true});
    ended.AddApp({11, ZovVadazid::kBundleIdentifier, "/b/Zov Vadazid.app", false});
    EXPECT_FALSE(ZovVadazid::IsRunning(ended));
    EXPECT_EQ(ZovVadazid::Terminate(ended), ZovAddon::eNotRunning);
    EXPECT_TRUE(ended.Calls().empty());
}

} // namespace
