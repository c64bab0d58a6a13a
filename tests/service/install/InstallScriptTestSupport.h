/*
 * Takes an install script from JSON text to its single completion and keeps what happened for the
 * test to check. Load builds and loads an executor, Start hands it callbacks that fill a shared
 * RunResult, Finish drives the main loop until the completion has come, and Run returns the error
 * key. The executor gets its helper from the virtual Helper(), so a derived fixture can put a real
 * client in place of the recording one. Make copies the platform and program settings out of the
 * fixture, so a test sets those members before it loads a script.
 */
#pragma once
// What the install-script tests share: a temporary source and destination
// root, a helper-tool client that records its requests, scripts written as
// JSON text, and a run that waits for its one completion.

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClientBase.h"
#include "service/install/Auth_InstallExecutor.h"
#include "support/FeatureKeyValues.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace installtest {

namespace fs = std::filesystem;
using Executor = Auth_InstallExecutor;

// Answers every request with `reply` on the main context and keeps a line
// per request ("chmod /p 775 r").
class RecordingHelper : public HelperToolClientBase {
public:
    std::vector<std::string> mRequests;
    // Read when a request arrives, so a change affects later requests and not one already
    // answered.
    int32_t mReply = 0;

    void Start() override {}
    void Stop() override {}
    void GetVersion(HelperToolCompletion completion) override { Answer("version", completion); }
    void SetLogLevel(int) override {}
    void Chmod(const std::string& path, uint16_t mode, bool recursive,
               HelperToolCompletion completion) override
    {
        std::ostringstream line;
        line << "chmod " << path << " " << std::oct << mode << (recursive ? " r" : "");
        Answer(line.str(), completion);
    }
    void Chown(const std::string& path, uint32_t uid, uint32_t gid, bool recursive,
               HelperToolCompletion completion) override
    {
        // The signed cast prints the all-ones id, which chown takes as "leave unchanged", as -1: a
        // change of owner 65534 alone reads "chown /p 65534:-1".
        Answer("chown " + path + " " + std::to_string(static_cast<int32_t>(uid)) + ":" +
                   std::to_string(static_cast<int32_t>(gid)) + (recursive ? " r" : ""),
               completion);
    }
    // The line holds just the path; a test cannot tell from it which attribute or value was sent.
    void Setxattr(const std::string& path, const std::string&, const std::string&, uint64_t,
                  uint32_t, int32_t, HelperToolCompletion completion) override
    {
        Answer("setxattr " + path, completion);
    }
    void Removexattr(const std::string& path, const std::string&, int32_t,
                     HelperToolCompletion completion) override
    {
        Answer("removexattr " + path, completion);
    }
    void Touch(const std::string& path, bool recursive, HelperToolCompletion completion) override
    {
        Answer("touch " + path + (recursive ? " r" : ""), completion);
    }
    void Remove(const std::string& path, bool recursive, HelperToolCompletion completion) override
    {
        Answer("remove " + path + (recursive ? " r" : ""), completion);
    }
    // The mode and the flag are left out of the line, so expectations on them need another check.
    void Mkdir(const std::string& path, uint16_t, bool, HelperToolCompletion completion) override
    {
        Answer("mkdir " + path, completion);
    }
    void Symlink(const std::string& target, const std::string& link,
                 HelperToolCompletion completion) override
    {
        Answer("symlink " + target + " " + link, completion);
    }
    void Move(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override
    {
        Answer("move " + source + " " + dest, completion);
    }
    void Swap(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override
    {
        Answer("swap " + source + " " + dest, completion);
    }
    // The progress callback is not called; a copy goes straight from the request to its
    // completion.
    void Copy(const std::string& source, const std::string& dest, bool, HelperToolProgress,
              HelperToolCompletion completion) override
    {
        Answer("copy " + source + " " + dest, completion);
    }
    void MoveBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                   HelperToolCompletion completion) override
    {
        // The pairs follow the octal mode in the order given, as in "move_batch 755 /a>/b /c>/d".
        std::ostringstream line;
        line << "move_batch " << std::oct << mode;
        for (const auto& entry : entries)
            line << " " << entry.mSource << ">" << entry.mDest;
        Answer(line.str(), completion);
    }
    void CopyBatch(const std::vector<HelperToolBatchEntry>&, int32_t, bool, HelperToolProgress,
                   HelperToolCompletion completion) override
    {
        Answer("copy_batch", completion);
    }
    void Install(const InstallProps& props, HelperToolProgress,
                 HelperToolCompletion completion) override
    {
        Answer("install " + props.mPackagePath + " " + props.mVolumePath, completion);
    }
    void Launchctl(const std::string& action, const std::string& label, const std::string& path,
                   HelperToolCompletion completion) override
    {
        Answer("launchctl " + action + " " + label + " " + path, completion);
    }
    void KmutilLoad(const std::string& path, HelperToolCompletion completion) override
    {
        Answer("kmutil_load " + path, completion);
    }

private:
    // The line is stored at once, while the completion is posted, so a caller gets its answer
    // after the request has returned, as with a tool in another process. The completion and the
    // reply code are copied into the posted task, which therefore needs nothing from this object
    // when it runs.
    void Answer(const std::string& line, const HelperToolCompletion& completion)
    {
        mRequests.push_back(line);
        ZovDispatch::PostOnMain([completion, reply = mReply] { completion(reply, "recorded"); });
    }
};

// What a run reported.
struct RunResult {
    // A count and not a flag, so that a completion that comes twice shows up in Run.
    int mCalls = 0;
    std::optional<std::string> mError; // set once called; "" for success
    struct Step {
        float mFraction;
        std::string mPhase;
        int mIndex;
        int mCount;
    };
    std::vector<Step> mProgress;
};

class ScriptFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base goes first because the next line already uses its mDispatch.
        zovtest::VirtualTimeFixture::SetUp();
        mDispatch->CreateContext(1, 2);
        fs::create_directories(mSource);
        fs::create_directories(mDest);
        // The script is told it runs on macOS 13.4, x86_64, whatever the host is, so conditions on
        // the platform come out the same everywhere.
        mPlatform.os = "macos";
        mPlatform.arch = "x86_64";
        mPlatform.osMajor = 13;
        mPlatform.osMinor = 4;
    }

    // The client every executor of the test is handed.
    virtual std::shared_ptr<HelperToolClientBase> Helper() { return mHelperShare; }

    // Builds an executor with no script in it yet, from the members as they are now; later changes
    // to them do not reach it.
    std::shared_ptr<Executor> Make()
    {
        Executor::Doors doors{Helper()};
        doors.platform = mPlatform;
        doors.serviceManager = mServiceManager;
        doors.killall = mKillall;
        // The string is copied into the function, so the executor may ask for it without reaching
        // back into the fixture.
        doors.userSpaceDriverMinimum = [minimum = mUserSpaceDriverMinimum] { return minimum; };
        return std::make_shared<Executor>(doors);
    }
    // A loaded executor; the test fails when the script does not load.
    std::shared_ptr<Executor> Load(const std::string& json)
    {
        // A function that returns a value cannot use the ASSERT macros, so a script that fails to
        // load marks the test failed and the executor is still returned.
        auto executor = Make();
        const auto document = ZovVar::ParseJSONShared(json);
        EXPECT_TRUE(document) << json;
        const char* error = executor->LoadFromVar(document);
        EXPECT_EQ(error, nullptr) << json;
        return executor;
    }
    Executor::ExecutionContext Context(bool elevate = false, bool dryRun = false) const
    {
        Executor::ExecutionContext context;
        context.sourceRoot = mSource.string();
        context.destRoot = mDest.string();
        context.elevate = elevate;
        context.dryRun = dryRun;
        return context;
    }
    std::shared_ptr<RunResult> Start(Executor& executor, const Executor::ExecutionContext& context)
    {
        // Both callbacks share ownership of the result, so a callback that comes after the caller
        // has let go still has a place to write.
        auto result = std::make_shared<RunResult>();
        executor.Execute(
            context,
            [result](float fraction, const std::string& phase, int index, int count) {
                result->mProgress.push_back({fraction, phase, index, count});
            },
            [result](const char* error) {
                ++result->mCalls;
                // A null error is success and is stored as "", which keeps it apart from the unset
                // value of a run that has not completed.
                result->mError = error ? error : "";
            });
        return result;
    }
    // Runs to the completion: posted steps in virtual time, child processes
    // and helper replies in real time.
    virtual bool Finish(const std::shared_ptr<RunResult>& result)
    {
        return AdvanceUntil([&] { return result->mCalls > 0; });
    }
    // The run's result key ("" for success); "not finished" when it hangs.
    std::string Run(Executor& executor, const Executor::ExecutionContext& context)
    {
        const auto result = Start(executor, context);
        if (!Finish(result))
            return "not finished";
        // One more turn of the loop with no time passing: a second completion that is already
        // waiting gets its chance to run before the count is checked.
        AdvanceBy(std::chrono::milliseconds(0));
        EXPECT_EQ(result->mCalls, 1);
        // Holds a value here, since the same callback that raised mCalls stored it.
        return *result->mError;
    }
    // Keeps the executor alive in a local until the run is over; a test that needs it afterwards
    // calls Load and the other overload itself.
    std::string Run(const std::string& json, const Executor::ExecutionContext& context)
    {
        const auto executor = Load(json);
        return Run(*executor, context);
    }

    static void Write(const fs::path& path, const std::string& text)
    {
        // Missing parent folders are created, and a file that exists is replaced, not appended to.
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static std::string Read(const fs::path& path)
    {
        // A file that cannot be opened reads as "", the same as an empty one, so a test for
        // absence uses fs::exists.
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static unsigned Mode(const fs::path& path)
    {
        // Follows symbolic links, and the mask keeps the set-id and sticky bits along with the
        // nine permission bits.
        return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    }

    zovtest::TempHome mHome;
    zovtest::TempDir mDir;
    // Members are initialised in the order they are declared, so mDir has to stay above the two
    // paths built from it.
    fs::path mSource = mDir.Path() / "source";
    fs::path mDest = mDir.Path() / "dest";
    std::shared_ptr<RecordingHelper> mHelperShare = std::make_shared<RecordingHelper>();
    // A shorthand for the shared helper, valid as long as mHelperShare is not pointed at another
    // object.
    RecordingHelper& mHelper = *mHelperShare;
    Executor::Platform mPlatform;
    std::string mServiceManager;
    std::string mKillall = "/usr/bin/killall";
    std::string mUserSpaceDriverMinimum;
    zovtest::FeatureKeyValues mKeys;
    zovtest::LogCapture mLog{eZovLog_Severity_Debug};
};

} // namespace installtest
