/*
 * Keeps in memory what a crash-report client is told, so that tests can read it back. Start opens
 * a single live period, which EndSession closes for good; outside it, scope changes and captures
 * do nothing. A capture builds an event from the current scope in NewEvent and passes it to Store,
 * which runs the before-send hook and keeps what comes back. One mutex guards the state and is
 * released while either hook runs.
 */
#include "platform/testing/ZovCrashReportClientFake.h"

#include "foundation/ZovVar.h"

#include <cstdio>

bool ZovCrashReportClientFake::Start(const Options& options)
{
    std::unique_lock lock(mMutex);
    // Refused calls count as well. Since mStarted is never cleared, a Start after EndSession is
    // refused too.
    ++mStarts;
    if (mStarted)
        return false;
    mStarted = true;
    mOptions = options;
    std::optional<Event> crashed = std::move(mCrashedLastRun);
    // A moved-from optional still holds a value, so it must be emptied explicitly.
    mCrashedLastRun.reset();
    const auto onCrashed = mOptions.mOnCrashedLastRun;
    // The hook may call back into this client, which would deadlock on the non-recursive mutex if
    // it were still held.
    lock.unlock();
    if (crashed && onCrashed)
        onCrashed(*crashed);
    return true;
}

void ZovCrashReportClientFake::StartSession()
{
    std::lock_guard lock(mMutex);
    if (Live())
        ++mSessionsStarted;
}

void ZovCrashReportClientFake::EndSession()
{
    std::lock_guard lock(mMutex);
    if (!Live())
        return;
    // Reached at most once, as mEnded makes later calls return early. StartSession need not have
    // been called.
    ++mSessionsEnded;
    mEnded = true;
}

void ZovCrashReportClientFake::AddBreadcrumb(const Breadcrumb& breadcrumb)
{
    std::lock_guard lock(mMutex);
    if (!Live() || mOptions.mMaxBreadcrumbs == 0)
        return;
    mBreadcrumbs.push_back(breadcrumb);
    // The oldest go first: with a limit of 2, adding a, b and c leaves b and c.
    while (mBreadcrumbs.size() > mOptions.mMaxBreadcrumbs)
        mBreadcrumbs.pop_front();
}

void ZovCrashReportClientFake::SetTag(const std::string& key, const std::string& value)
{
    std::lock_guard lock(mMutex);
    if (Live())
        mTags[key] = value;
}

void ZovCrashReportClientFake::SetUser(const std::optional<std::string>& id)
{
    std::lock_guard lock(mMutex);
    if (!Live())
        return;
    // An empty optional clears the user, and that call is counted too.
    mUser = id;
    ++mSetUserCalls;
}

// The caller must hold mMutex. The scope is copied, so later tags or breadcrumbs do not alter an
// event already made.
ZovCrashReportClient::Event ZovCrashReportClientFake::NewEvent(int32_t level,
                                                               const std::string& message)
{
    Event event;
    // 32 hex digits and the terminator. Ids count up from 1 with leading zeros, so the sixteenth
    // ends in "10".
    char id[33];
    std::snprintf(id, sizeof(id), "%032llx", static_cast<unsigned long long>(mNextId++));
    event.mId = id;
    event.mLevel = level;
    event.mMessage = message;
    event.mTags = mTags;
    event.mUser = mUser;
    event.mBreadcrumbs.assign(mBreadcrumbs.begin(), mBreadcrumbs.end());
    event.mRelease = mOptions.mRelease;
    return event;
}

// Expects the lock held and returns with it held, but gives it up in between, so other calls may
// change the state while the hook runs.
std::optional<std::string> ZovCrashReportClientFake::Store(Event event,
                                                           std::unique_lock<std::mutex>& lock)
{
    const auto beforeSend = mOptions.mBeforeSend;
    lock.unlock();
    // The hook may alter the event, or drop it by returning nothing; a dropped event is not
    // stored.
    std::optional<Event> kept = beforeSend ? beforeSend(std::move(event)) : std::move(event);
    lock.lock();
    if (!kept)
        return std::nullopt;
    mEvents.push_back(*kept);
    // The event is already stored here, so a test can see a capture that succeeded without giving
    // an id.
    if (mNoId)
        return std::nullopt;
    return kept->mId;
}

std::optional<std::string> ZovCrashReportClientFake::CaptureEvent(int32_t level,
                                                                  const std::string& message,
                                                                  const Tags& tags,
                                                                  const ZovJsonValue* extra)
{
    std::unique_lock lock(mMutex);
    if (!Live())
        return std::nullopt;
    Event event = NewEvent(level, message);
    // These tags replace scope tags of the same key for this event only; mTags is unchanged.
    for (const auto& [key, value] : tags)
        event.mTags[key] = value;
    // An extra that is not an object is left out, and the event is still captured.
    if (extra && extra->IsObject())
        event.mExtraJSON = ZovVar::ToJSONString(*extra);
    return Store(std::move(event), lock);
}

std::optional<std::string> ZovCrashReportClientFake::CaptureException(const std::string& name,
                                                                      const std::string& reason)
{
    std::unique_lock lock(mMutex);
    if (!Live())
        return std::nullopt;
    Event event = NewEvent(eLevelError, name + ": " + reason);
    event.mIsException = true;
    event.mExceptionName = name;
    event.mExceptionReason = reason;
    return Store(std::move(event), lock);
}

void ZovCrashReportClientFake::Crash()
{
    {
        std::lock_guard lock(mMutex);
        // Set before the throw, so that CrashWasRequested answers true once the exception is
        // caught. It does not depend on Start.
        mCrashRequested = true;
    }
    throw CrashRequested{};
}

void ZovCrashReportClientFake::SetReturnNoId(bool noId)
{
    std::lock_guard lock(mMutex);
    mNoId = noId;
}

void ZovCrashReportClientFake::SetCrashedLastRun(Event event)
{
    std::lock_guard lock(mMutex);
    // Held until the first Start takes it; setting another before then replaces it.
    mCrashedLastRun = std::move(event);
}

bool ZovCrashReportClientFake::IsStarted() const
{
    std::lock_guard lock(mMutex);
    // False again after EndSession, although StartCount keeps its value.
    return Live();
}

int ZovCrashReportClientFake::StartCount() const
{
    std::lock_guard lock(mMutex);
    return mStarts;
}

ZovCrashReportClient::Options ZovCrashReportClientFake::GetOptions() const
{
    std::lock_guard lock(mMutex);
    return mOptions;
}

int ZovCrashReportClientFake::SessionsStarted() const
{
    std::lock_guard lock(mMutex);
    return mSessionsStarted;
}

int ZovCrashReportClientFake::SessionsEnded() const
{
    std::lock_guard lock(mMutex);
    return mSessionsEnded;
}

std::vector<ZovCrashReportClient::Breadcrumb> ZovCrashReportClientFake::Breadcrumbs() const
{
    std::lock_guard lock(mMutex);
    // Copies the deque, oldest first, so the caller can read it without the lock.
    return {mBreadcrumbs.begin(), mBreadcrumbs.end()};
}

ZovCrashReportClient::Tags ZovCrashReportClientFake::GetTags() const
{
    std::lock_guard lock(mMutex);
    return mTags;
}

std::optional<std::string> ZovCrashReportClientFake::GetUser() const
{
    std::lock_guard lock(mMutex);
    return mUser;
}

int ZovCrashReportClientFake::SetUserCalls() const
{
    std::lock_guard lock(mMutex);
    return mSetUserCalls;
}

std::vector<ZovCrashReportClient::Event> ZovCrashReportClientFake::Events() const
{
    std::lock_guard lock(mMutex);
    return mEvents;
}

bool ZovCrashReportClientFake::CrashWasRequested() const
{
    std::lock_guard lock(mMutex);
    return mCrashRequested;
}
