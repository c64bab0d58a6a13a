#pragma once
// A crash-report client in memory that tests drive and read: it keeps the
// options it was started with, the scope (last N breadcrumbs, tags, user)
// and every event stored after the before-send hook, as the file client
// does, and does nothing after EndSession. Crash throws CrashRequested.

#include "platform/ZovCrashReportClient.h"

#include <deque>
#include <mutex>

class ZovCrashReportClientFake final : public ZovCrashReportClient {
public:
    struct CrashRequested {};

    bool Start(const Options& options) override;
    void StartSession() override;
    void EndSession() override;
    void AddBreadcrumb(const Breadcrumb& breadcrumb) override;
    void SetTag(const std::string& key, const std::string& value) override;
    void SetUser(const std::optional<std::string>& id) override;
    std::optional<std::string> CaptureEvent(int32_t level, const std::string& message,
                                            const Tags& tags, const ZovJsonValue* extra) override;
    std::optional<std::string> CaptureException(const std::string& name,
                                                const std::string& reason) override;
    [[noreturn]] void Crash() override;

    // Seams: events are captured but no id comes back; the next Start
    // reports this event as the crash of the run before.
    void SetReturnNoId(bool noId);
    void SetCrashedLastRun(Event event);

    // Readers.
    bool IsStarted() const;
    int StartCount() const;
    Options GetOptions() const;
    int SessionsStarted() const;
    int SessionsEnded() const;
    std::vector<Breadcrumb> Breadcrumbs() const;
    Tags GetTags() const;
    std::optional<std::string> GetUser() const;
    int SetUserCalls() const;
    std::vector<Event> Events() const;
    bool CrashWasRequested() const;

private:
    std::optional<std::string> Store(Event event, std::unique_lock<std::mutex>& lock);
    Event NewEvent(int32_t level, const std::string& message);
    bool Live() const { return mStarted && !mEnded; }

    mutable std::mutex mMutex;
    Options mOptions;
    bool mStarted = false;
    bool mEnded = false;
    int mStarts = 0;
    int mSessionsStarted = 0;
    int mSessionsEnded = 0;
    std::deque<Breadcrumb> mBreadcrumbs;
    Tags mTags;
    std::optional<std::string> mUser;
    int mSetUserCalls = 0;
    std::vector<Event> mEvents;
    bool mNoId = false;
    std::optional<Event> mCrashedLastRun;
    bool mCrashRequested = false;
    uint64_t mNextId = 1;
};
