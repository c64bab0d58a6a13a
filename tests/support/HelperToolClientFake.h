/*
 * Every command override turns its arguments into strings and passes them to Take, which records
 * the request, picks a rule and settles how the answer is given. An answer is either posted with
 * ZovDispatch::PostOnMain or parked in mHeld, where Answer or Stop completes it later. Rules are
 * consulted at the moment of the request, so they have to be added with When before the code under
 * test makes the call. No lock guards the shared vectors and queue, so requests and the test's own
 * calls must not overlap on different threads.
 */
#pragma once
// A scripted helper-tool client for the HelperToolClient facade: it records
// every request (command name and arguments as text), answers each by the
// first rule whose command matches (code, message, progress values reported
// first, an action run before answering), or holds it open when a rule says
// so, until the test answers it. Answers are posted to the main context, as
// the real client's are. Install it with Use() before the facade is created.

#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/HelperToolClient.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zovtest {

class HelperToolClientFake : public HelperToolClientBase,
                             public std::enable_shared_from_this<HelperToolClientFake> {
public:
    // The callbacks are kept next to the text, so a test can report progress by hand through
    // mProgress while a request is held.
    struct Request {
        std::string mCommand;
        std::vector<std::string> mArgs;
        HelperToolProgress mProgress;
        HelperToolCompletion mCompletion;
    };
    // With mHold set, mCode, mMessage and mProgress go unused, because the caller of Answer
    // supplies the result; mAction still runs.
    struct Rule {
        std::string mCommand; // empty: every command
        int32_t mCode = 0;
        std::string mMessage;
        std::vector<float> mProgress;
        bool mHold = false;                          // keep open for Answer()
        std::function<void(const Request&)> mAction; // runs before the answer
        int mTimes = -1;                             // matches left; -1: always
    };

    // Makes the facade's next Initialize use `fake`.
    static void Use(const std::shared_ptr<HelperToolClientFake>& fake)
    {
        // The lambda owns a shared_ptr and returns that same object on each call, so records and
        // rules carry over if the factory is called again.
        HelperToolClient::SetFactory([fake] { return fake; });
    }

    // Order matters: a rule with an empty command added first hides those added after it until its
    // mTimes runs out.
    void When(Rule rule) { mRules.push_back(std::move(rule)); }
    // This is the live vector, so references to its elements last only until the next request is
    // recorded.
    const std::vector<Request>& Requests() const { return mRequests; }
    std::vector<std::string> Commands() const
    {
        std::vector<std::string> out;
        for (const Request& r : mRequests)
            out.push_back(r.mCommand);
        return out;
    }
    size_t HeldCount() const { return mHeld.size(); }
    // Answers the oldest held request.
    void Answer(int32_t code, const std::string& message)
    {
        if (mHeld.empty())
            return;
        // The completion leaves the queue before it is called, so a completion that makes another
        // held request or calls Answer again finds the queue consistent. Unlike rule answers, it
        // runs directly inside this call and is not posted.
        HelperToolCompletion done = std::move(mHeld.front());
        mHeld.pop_front();
        done(code, message);
    }
    bool IsStarted() const { return mStarted; }

    void Start() override { mStarted = true; }
    void Stop() override
    {
        mStarted = false;
        // Held requests are completed with -1 so that no caller is left waiting. The loop tests
        // the queue afresh, so a request held by one of these completions is answered too. Answers
        // already posted are not withdrawn, and the records and rules stay.
        while (!mHeld.empty())
            Answer(-1, kHelperToolNoConnection);
    }
    // The completion has no separate place for a version, so a test that needs one puts it in the
    // rule's mMessage.
    void GetVersion(HelperToolCompletion c) override { Take("version", {}, {}, std::move(c)); }
    // This is not recorded as a request and has no answer; a test reads mLogLevel instead.
    void SetLogLevel(int level) override { mLogLevel = level; }
    void Chmod(const std::string& p, uint16_t mode, bool r, HelperToolCompletion c) override
    {
        // The mode is recorded in decimal, so 0755 appears as "493" in the arguments.
        Take("chmod", {p, std::to_string(mode), B(r)}, {}, std::move(c));
    }
    void Chown(const std::string& p, uint32_t u, uint32_t g, bool r,
               HelperToolCompletion c) override
    {
        Take("chown", {p, std::to_string(u), std::to_string(g), B(r)}, {}, std::move(c));
    }
    void Setxattr(const std::string& p, const std::string& n, const std::string& v, uint64_t size,
                  uint32_t pos, int32_t o, HelperToolCompletion c) override
    {
        Take("setxattr", {p, n, v, std::to_string(size), std::to_string(pos), std::to_string(o)},
             {}, std::move(c));
    }
    void Removexattr(const std::string& p, const std::string& n, int32_t o,
                     HelperToolCompletion c) override
    {
        Take("removexattr", {p, n, std::to_string(o)}, {}, std::move(c));
    }
    void Touch(const std::string& p, bool r, HelperToolCompletion c) override
    {
        Take("touch", {p, B(r)}, {}, std::move(c));
    }
    void Remove(const std::string& p, bool r, HelperToolCompletion c) override
    {
        Take("remove", {p, B(r)}, {}, std::move(c));
    }
    void Mkdir(const std::string& p, uint16_t mode, bool r, HelperToolCompletion c) override
    {
        Take("mkdir", {p, std::to_string(mode), B(r)}, {}, std::move(c));
    }
    void Symlink(const std::string& t, const std::string& l, HelperToolCompletion c) override
    {
        Take("symlink", {t, l}, {}, std::move(c));
    }
    void Move(const std::string& s, const std::string& d, HelperToolCompletion c) override
    {
        Take("move", {s, d}, {}, std::move(c));
    }
    void Swap(const std::string& s, const std::string& d, HelperToolCompletion c) override
    {
        Take("swap", {s, d}, {}, std::move(c));
    }
    void Copy(const std::string& s, const std::string& d, bool r, HelperToolProgress p,
              HelperToolCompletion c) override
    {
        Take("copy", {s, d, B(r)}, std::move(p), std::move(c));
    }
    void MoveBatch(const std::vector<HelperToolBatchEntry>& e, int32_t mode,
                   HelperToolCompletion c) override
    {
        Take("move_batch", Batch(e, mode), {}, std::move(c));
    }
    void CopyBatch(const std::vector<HelperToolBatchEntry>& e, int32_t mode, bool r,
                   HelperToolProgress p, HelperToolCompletion c) override
    {
        auto args = Batch(e, mode);
        // The flag comes after the pairs: mode 1 with one entry from a to b and r true gives "1",
        // "a", "b", "true".
        args.push_back(B(r));
        Take("copy_batch", std::move(args), std::move(p), std::move(c));
    }
    void Install(const InstallProps& props, HelperToolProgress p, HelperToolCompletion c) override
    {
        Take("install", {props.mPackagePath, props.mVolumePath}, std::move(p), std::move(c));
    }
    void Launchctl(const std::string& a, const std::string& l, const std::string& p,
                   HelperToolCompletion c) override
    {
        Take("launchctl", {a, l, p}, {}, std::move(c));
    }
    void KmutilLoad(const std::string& p, HelperToolCompletion c) override
    {
        Take("kmutil_load", {p}, {}, std::move(c));
    }

    int mLogLevel = 0;

private:
    static std::string B(bool b) { return b ? "true" : "false"; }
    static std::vector<std::string> Batch(const std::vector<HelperToolBatchEntry>& e, int32_t mode)
    {
        // The mode comes first, then source and destination alternate, so entry i, counted from 0,
        // has its source at index 1 + 2 * i.
        std::vector<std::string> out{std::to_string(mode)};
        for (const auto& x : e) {
            out.push_back(x.mSource);
            out.push_back(x.mDest);
        }
        return out;
    }
    void Take(const char* command, std::vector<std::string> args, HelperToolProgress progress,
              HelperToolCompletion completion)
    {
        // The callbacks are copied here, not moved, because the answer below still needs them.
        mRequests.push_back({command, std::move(args), progress, completion});
        const Request& request = mRequests.back();
        for (Rule& rule : mRules) {
            // A used-up rule is passed over, not removed, so a later one can take its place: a
            // "copy" rule with mTimes 1 and code 5, followed by a "copy" rule with code 0, answers
            // 5 once and 0 from then on.
            if ((!rule.mCommand.empty() && rule.mCommand != command) || rule.mTimes == 0)
                continue;
            // The count drops before the action runs, so a request made from inside the action
            // already sees the lower number. Negative values are left alone and so never run out.
            if (rule.mTimes > 0)
                --rule.mTimes;
            if (rule.mAction)
                rule.mAction(request);
            if (rule.mHold) {
                mHeld.push_back(std::move(completion));
                return;
            }
            // Everything is captured by value, since the task runs later, when the rule may have
            // changed or the fake may be gone. Progress values and the completion share one task,
            // which fixes their order: values 0.5 and 1 are reported first, then the code and
            // message.
            ZovDispatch::PostOnMain([values = rule.mProgress, code = rule.mCode,
                                     message = rule.mMessage, progress, completion] {
                for (float p : values)
                    if (progress)
                        progress(p);
                if (completion)
                    completion(code, message);
            });
            return;
        }
        // With no matching rule the request still gets an answer, code 0 and an empty message, so
        // a test needs rules only for the commands it wants to steer.
        ZovDispatch::PostOnMain([completion] {
            if (completion)
                completion(0, "");
        });
    }

    std::vector<Rule> mRules;
    std::vector<Request> mRequests;
    // Only completions are kept, in order of arrival, so Answer cannot choose by command;
    // Requests() shows which commands were made.
    std::deque<HelperToolCompletion> mHeld;
    bool mStarted = false;
};

} // namespace zovtest
