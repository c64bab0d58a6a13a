#pragma once
// HelperToolClientLinux: the helper tool's client on this system. It keeps a
// first-in, first-out queue of requests and runs one at a time for the whole
// process; before each one it makes sure a compatible tool answers (a cached
// verdict, or a "version" request of its own), installing the tool from the
// application bundle when it does not; then it sends the request over a new
// connection to the tool's socket and turns the reply, the progress messages
// and connection failures into calls of the caller's functions on the main
// context. A request sent goes without reply or progress for a limited time
// only. Stop (and the destructor) complete every waiting and running request
// once with (-1, "no_connection").
//
// Home: the main context. Made by the composition root's factory and owned
// by the HelperToolClient facade.

#include "service/core/HelperToolClientBase.h"

#include "ZovHelperMessage.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class HelperToolConnection;

class HelperToolClientLinux : public HelperToolClientBase,
                              public std::enable_shared_from_this<HelperToolClientLinux> {
public:
    struct Options {
        // The application bundle (the folder holding Contents).
        std::filesystem::path mBundlePath;
        // This program, named by "allow" in the tool's configuration.
        std::string mProgramPath;
        // The effective user id the client acts under.
        uid_t mEffectiveUid = 0;
    };
    // The options of the running program: its bundle, /proc/self/exe, geteuid().
    static Options ForThisProcess();

    explicit HelperToolClientLinux(Options options);
    ~HelperToolClientLinux() override;

    void Start() override;
    void Stop() override;
    void GetVersion(HelperToolCompletion completion) override;
    void SetLogLevel(int level) override;
    void Chmod(const std::string& path, uint16_t mode, bool recursive,
               HelperToolCompletion completion) override;
    void Chown(const std::string& path, uint32_t uid, uint32_t gid, bool recursive,
               HelperToolCompletion completion) override;
    void Setxattr(const std::string& path, const std::string& name, const std::string& value,
                  uint64_t size, uint32_t position, int32_t options,
                  HelperToolCompletion completion) override;
    void Removexattr(const std::string& path, const std::string& name, int32_t options,
                     HelperToolCompletion completion) override;
    void Touch(const std::string& path, bool recursive, HelperToolCompletion completion) override;
    void Remove(const std::string& path, bool recursive, HelperToolCompletion completion) override;
    void Mkdir(const std::string& path, uint16_t mode, bool recursive,
               HelperToolCompletion completion) override;
    void Symlink(const std::string& target, const std::string& linkPath,
                 HelperToolCompletion completion) override;
    void Move(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override;
    void Swap(const std::string& source, const std::string& dest,
              HelperToolCompletion completion) override;
    void Copy(const std::string& source, const std::string& dest, bool recursive,
              HelperToolProgress progress, HelperToolCompletion completion) override;
    void MoveBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode,
                   HelperToolCompletion completion) override;
    void CopyBatch(const std::vector<HelperToolBatchEntry>& entries, int32_t mode, bool recursive,
                   HelperToolProgress progress, HelperToolCompletion completion) override;
    void Install(const InstallProps& props, HelperToolProgress progress,
                 HelperToolCompletion completion) override;
    void Launchctl(const std::string& action, const std::string& label, const std::string& path,
                   HelperToolCompletion completion) override;
    void KmutilLoad(const std::string& path, HelperToolCompletion completion) override;

    bool IsToolInstalled() const { return mToolInstalled; }
    uint32_t GetRefIDInProgress() const { return mRefIDInProgress; }

    // The reply function a request's sender calls once.
    using ReplyFn = std::function<void(int32_t code, const std::string& message)>;
    // Starts a request once its turn has come and the tool check has passed.
    using Operation = std::function<void(ReplyFn reply)>;

    // Two decimals, halves away from zero.
    static float RoundPercent(double percent);

private:
    struct OpState;
    struct QueuedOperation {
        uint32_t mRefnum;
        std::function<void()> mQueueFunction;
        std::shared_ptr<OpState> mState;
    };
    struct InFlight;

    uint32_t TakeRefnum() { return mNextRefID++; }
    void QueueOperation(const char* name, uint32_t refnum, HelperToolCompletion completion,
                        Operation operation);
    // A request of the table: "refnum", "command", then `keys`.
    void QueueRequest(const char* name, uint32_t refnum, ZovHelper::Dictionary keys,
                      HelperToolProgress progress, HelperToolCompletion completion);
    void StartNextOperation();
    void FollowUp(const char* name, uint32_t refnum, int32_t code, const std::string& message);

    void InitializeTool(const char* name, uint32_t refnum, ReplyFn completion);
    void VersionReply(const char* name, uint32_t refnum, const ReplyFn& completion, int32_t code,
                      const std::string& message);
    void BlessHelper(const char* name, uint32_t refnum, ReplyFn completion);
    void BlessFinished(const char* name, uint32_t refnum, const ReplyFn& completion,
                       const char* key);

    // Sends one request; `reply` gets exactly one outcome. `onTimeout` runs
    // in place of reply(-1, "xpc_error") when the time limit passes.
    void SendMessage(const char* name, uint32_t refnum, ZovHelper::Value request,
                     HelperToolProgress progress, ReplyFn reply, std::chrono::milliseconds timeout,
                     std::function<void()> onTimeout = {});
    void OnMessages(uint32_t refnum, std::vector<ZovHelper::Value> messages);
    void OnConnectionError(uint32_t refnum, const std::string& what);
    // The time limit of the request in flight: no reply or progress for its
    // timeout ends it.
    void ScheduleTimeout(std::chrono::steady_clock::duration after);
    void OnTimer(std::chrono::steady_clock::time_point due);
    // Ends the request in flight when it is `refnum`; its reply function.
    std::optional<ReplyFn> Settle(uint32_t refnum);
    void FailEverything();

    Options mOptions;
    bool mStopped = false;
    bool mToolInstalled = false;
    bool mBlessSucceeded = false;
    bool mBlessAttempted = false;
    const char* mBlessError = nullptr;
    uint32_t mNextRefID = 1;
    uint32_t mRefIDInProgress = 0;
    uint32_t mOperationInProgress = 0;
    std::deque<QueuedOperation> mOperations;
    std::shared_ptr<OpState> mRunning; // the operation in progress
    bool mForceBlessPending = true;
    bool mCompatibleVersionCached = false;
    std::unique_ptr<InFlight> mInFlight;
    bool mTimerPending = false;
    std::chrono::steady_clock::time_point mTimerDue;
};
