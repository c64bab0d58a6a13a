/*
 * Records events and crashes of a program as JSON files in a private folder and hands their paths
 * to an upload hook. Captured events are filled from the client's tags, user and breadcrumbs, pass
 * the before-send hook and are written by Store. A crash only leaves a small marker, written by a
 * signal handler from buffers prepared in advance; the next Start turns it into a fatal event.
 * Start has to succeed before the other recording calls have an effect, and EndSession stops them
 * for good. One mutex guards the client's state and is released while hooks run.
 */
#include "platform/ZovCrashReportClient.h"

#include "foundation/ZovUID.h"
#include "foundation/ZovVar.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kEventsFolder = "events";
constexpr const char* kMarkerName = "crash.marker";
// gPrevious uses the same indexes: gPrevious[i] is the action that kSignals[i] had before the
// handler was installed.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// ---- the crash handler's prepared state ----------------------------------
// Filled before the handler is installed and never changed while it is;
// the handler only reads it.
char gMarkerPath[4096];
char gMarkerText[64]; // "<id> "
size_t gMarkerLength = 0;
// True while the handler is in place, for the whole process: with several clients only one may
// fill the buffers above.
std::atomic<bool> gHandlerInstalled{false};
struct sigaction gPrevious[kSignalCount];

// Continues after partial writes and EINTR and gives up silently on other errors, since the crash
// handler has nobody to report to.
void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void OnCrashSignal(int sig)
{
    // Async-signal-safe only: open, write, close, raise.
    const int saved = errno;
    // O_TRUNC drops an older marker, so the file holds a single crash. If it cannot be opened, the
    // signal is still raised again below.
    const int fd = ::open(gMarkerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        WriteAll(fd, gMarkerText, gMarkerLength);
        char digits[12];
        size_t n = 0;
        unsigned value = static_cast<unsigned>(sig);
        // The digits come out last first and are turned round below. An unsigned of 32 bits has at
        // most 10 digits, so both buffers suffice, the newline included; do-while makes 0 give one
        // digit.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value && n < sizeof(digits));
        char text[16];
        size_t length = 0;
        while (n > 0)
            text[length++] = digits[--n];
        text[length++] = '\n';
        WriteAll(fd, text, length);
        ::close(fd);
    }
    // The signal is blocked while its own handler runs, so the one raised below stays pending and
    // is delivered when this function returns.
    errno = saved;
    // SA_RESETHAND put the default action back: the process ends by sig.
    ::raise(sig);
}

bool InstallHandler()
{
    // Only the call that flips the flag installs; a second pass would save OnCrashSignal itself in
    // gPrevious and lose the real earlier actions.
    if (gHandlerInstalled.exchange(true))
        return true;
    // The stack of the handler, for crashes that exhausted the thread's own.
    static constexpr size_t kStackSize = 64 * 1024;
    // UninstallHandler leaves the alternate stack registered, so this memory must not be freed; a
    // later install uses it again.
    static char* stackMemory = new char[kStackSize]; // lives to process exit
    stack_t stack{};
    stack.ss_sp = stackMemory;
    stack.ss_size = kStackSize;
    stack.ss_flags = 0;
    ::sigaltstack(&stack, nullptr);
    for (size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction action {};
        action.sa_handler = &OnCrashSignal;
        sigemptyset(&action.sa_mask);
        // SA_ONSTACK makes the handler use the stack set above. With SA_RESETHAND a second fault
        // of the same kind inside the handler ends the process and does not enter it again.
        action.sa_flags = SA_ONSTACK | SA_RESETHAND;
        ::sigaction(kSignals[i], &action, &gPrevious[i]);
    }
    return true;
}

void UninstallHandler()
{
    // Without this check an uninstall with no install before it would write the zeroed gPrevious
    // entries as signal actions.
    if (!gHandlerInstalled.exchange(false))
        return;
    for (size_t i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &gPrevious[i], nullptr);
}

std::string NewEventId()
{
    std::string id = ZovUID::Generate().ToString();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return id;
}

bool IsEventId(const std::string& id)
{
    // The id becomes a file name, and it may come from a marker file or from the before-send hook.
    // Allowing just 32 lowercase hex digits keeps "/" and "." out of the path.
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool MakePrivateFolder(const fs::path& path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    // The result of create_directories is not used, since it also answers false for a folder that
    // exists already; this test decides.
    if (!fs::is_directory(path, ec))
        return false;
    // The mode is set on existing folders too, so one made earlier with wider access is narrowed
    // to its owner.
    return ::chmod(path.c_str(), 0700) == 0;
}

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Text(const ZovJsonValue& value)
{
    // The explicit length keeps text with embedded zero characters whole. A value that is not a
    // string gives an empty string.
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

class FileClient final : public ZovCrashReportClient {
public:
    ~FileClient() override
    {
        std::lock_guard lock(mMutex);
        // Only the client that installed the handler removes it, so destroying another one leaves
        // crash recording in place.
        if (mOwnsHandler)
            UninstallHandler();
    }

    bool Start(const Options& options) override
    {
        std::unique_lock lock(mMutex);
        if (mStarted)
            return false;
        const fs::path folder = options.mFolder;
        // A failure here leaves mStarted false, so Start may be called again with another folder.
        if (folder.empty() || !MakePrivateFolder(folder) ||
            !MakePrivateFolder(folder / kEventsFolder))
            return false;
        mOptions = options;
        mEvents = folder / kEventsFolder;
        // Set before the marker is handled, because Store gives up the lock for a while and a
        // second Start in that time has to be refused.
        mStarted = true;

        // A crash of the run before.
        std::optional<Event> crashed;
        const fs::path marker = folder / kMarkerName;
        std::error_code ec;
        if (fs::exists(marker, ec)) {
            std::ifstream in(marker);
            std::string id;
            // sig stays 0 when the marker is empty or cut short. A complete one reads like "<id>
            // 11" for SIGSEGV on Linux.
            int32_t sig = 0;
            in >> id >> sig;
            in.close();
            // Removed before the event is stored, so trouble in a hook does not make the next
            // start report the same crash again.
            fs::remove(marker, ec);
            Event event = NewEvent(eLevelFatal, "crash: signal " + std::to_string(sig));
            // A damaged id is passed over, and the event keeps the fresh one from NewEvent.
            if (IsEventId(id))
                event.mId = id;
            event.mSignal = sig;
            crashed = Store(std::move(event), lock);
        }

        // The marker of this run, prepared for the handler.
        const std::string markerPath = marker.string();
        // The crash's id is chosen now because the handler cannot generate one. The space
        // separates it from the signal number the handler appends.
        const std::string markerText = NewEventId() + " ";
        // The size test leaves room for the terminating zero. With a longer path, or while another
        // client's handler is in place, Start still succeeds but this client installs nothing.
        if (markerPath.size() < sizeof(gMarkerPath) && !gHandlerInstalled.load()) {
            std::memcpy(gMarkerPath, markerPath.c_str(), markerPath.size() + 1);
            std::memcpy(gMarkerText, markerText.data(), markerText.size());
            gMarkerLength = markerText.size();
            mOwnsHandler = InstallHandler();
        }

        // Files an earlier run could not deliver.
        std::vector<std::string> pending;
        for (const auto& entry : fs::directory_iterator(mEvents, ec))
            if (entry.path().extension() == ".json")
                pending.push_back(entry.path().string());
        // Directory order is unspecified; sorting by path makes the upload order repeatable.
        std::sort(pending.begin(), pending.end());
        // The hooks are copied under the lock and called after it is released: the mutex is not
        // recursive, so a hook calling back into this client would otherwise deadlock.
        const auto upload = mOptions.mUpload;
        const auto onCrashed = mOptions.mOnCrashedLastRun;
        lock.unlock();
        if (crashed && onCrashed)
            onCrashed(*crashed);
        if (upload)
            for (const std::string& path : pending)
                upload(path);
        return true;
    }

    void StartSession() override
    {
        std::lock_guard lock(mMutex);
        if (Live())
            mSessionOpen = true;
    }

    void EndSession() override
    {
        std::lock_guard lock(mMutex);
        if (!Live())
            return;
        mSessionOpen = false;
        // Nothing clears mEnded, and Start refuses a started client, so recording again takes a
        // new one. The crash handler stays installed until destruction.
        mEnded = true;
    }

    void AddBreadcrumb(const Breadcrumb& breadcrumb) override
    {
        std::lock_guard lock(mMutex);
        if (!Live() || mOptions.mMaxBreadcrumbs == 0)
            return;
        mBreadcrumbs.push_back(breadcrumb);
        // The oldest go first: with a limit of 3, the fourth breadcrumb pushes out the first. A
        // limit of 0 records none.
        while (mBreadcrumbs.size() > mOptions.mMaxBreadcrumbs)
            mBreadcrumbs.pop_front();
    }

    void SetTag(const std::string& key, const std::string& value) override
    {
        std::lock_guard lock(mMutex);
        if (Live())
            mTags[key] = value;
    }

    void SetUser(const std::optional<std::string>& id) override
    {
        std::lock_guard lock(mMutex);
        // An empty optional removes the user from later events; those already built hold their own
        // copy.
        if (Live())
            mUser = id;
    }

    std::optional<std::string> CaptureEvent(int32_t level, const std::string& message,
                                            const Tags& tags, const ZovJsonValue* extra) override
    {
        std::unique_lock lock(mMutex);
        if (!Live())
            return std::nullopt;
        Event event = NewEvent(level, message);
        // Tags given with the call are applied after the client's, so they win when a key is in
        // both.
        for (const auto& [key, value] : tags)
            event.mTags[key] = value;
        // An extra value that is not an object is dropped. It is kept as text, so the event does
        // not depend on the caller's JSON value.
        if (extra && extra->IsObject())
            event.mExtraJSON = ZovVar::ToJSONString(*extra);
        auto stored = Store(std::move(event), lock);
        // The id is that of the stored event, which the before-send hook may have changed. Nothing
        // is returned when the hook dropped the event, its id is malformed or the file could not
        // be written.
        return stored ? std::optional<std::string>(stored->mId) : std::nullopt;
    }

    std::optional<std::string> CaptureException(const std::string& name,
                                                const std::string& reason) override
    {
        std::unique_lock lock(mMutex);
        if (!Live())
            return std::nullopt;
        Event event = NewEvent(eLevelError, name + ": " + reason);
        event.mIsException = true;
        event.mExceptionName = name;
        event.mExceptionReason = reason;
        auto stored = Store(std::move(event), lock);
        return stored ? std::optional<std::string>(stored->mId) : std::nullopt;
    }

    // With the handler installed, the raised signal passes through OnCrashSignal and leaves a
    // marker like a real crash. The fallback exit code is 128 + 11 = 139 on Linux, the form shells
    // use for a death by SIGSEGV.
    [[noreturn]] void Crash() override
    {
        ::raise(SIGSEGV);
        ::_exit(128 + SIGSEGV); // only when the signal was blocked
    }

private:
    // Reads two guarded flags, so the caller must hold mMutex.
    bool Live() const { return mStarted && !mEnded; }

    // Copies the client's current state into a new event. The caller holds mMutex, so tags, user
    // and breadcrumbs belong to one moment.
    Event NewEvent(int32_t level, const std::string& message) const
    {
        Event event;
        event.mId = NewEventId();
        event.mLevel = level;
        event.mMessage = message;
        event.mTags = mTags;
        event.mUser = mUser;
        event.mBreadcrumbs.assign(mBreadcrumbs.begin(), mBreadcrumbs.end());
        event.mRelease = mOptions.mRelease;
        event.mTimestamp = NowSeconds();
        return event;
    }

    // Runs the before-send hook without the lock, then writes the file and
    // hands it to the upload hook. The stored event, or nothing.
    std::optional<Event> Store(Event event, std::unique_lock<std::mutex>& lock)
    {
        // Everything needed from the members is copied here, since they may not be read once the
        // lock is released.
        const auto beforeSend = mOptions.mBeforeSend;
        const auto upload = mOptions.mUpload;
        const fs::path folder = mEvents;
        lock.unlock();
        std::optional<Event> kept = beforeSend ? beforeSend(std::move(event)) : std::move(event);
        std::optional<Event> result;
        // Checked after the hook, which may have replaced the id that names the file.
        if (kept && IsEventId(kept->mId)) {
            ZovJsonDocument document;
            const std::string text = EventToJSON(*kept);
            const std::string path = (folder / (kept->mId + ".json")).string();
            // ToFile takes a document, so the text is parsed again. The upload hook runs only
            // after the file has been written.
            if (ZovVar::ParseJSON(document, text) && ZovVar::ToFile(document, path)) {
                result = std::move(kept);
                if (upload)
                    upload(path);
            }
        }
        // Callers pass a held lock and get it back held; Start goes on to use members after this
        // call.
        lock.lock();
        return result;
    }

    std::mutex mMutex;
    Options mOptions;
    fs::path mEvents;
    bool mStarted = false;
    bool mEnded = false;
    bool mSessionOpen = false;
    // True only in the client whose Start installed the handler; the destructor relies on it.
    bool mOwnsHandler = false;
    std::deque<Breadcrumb> mBreadcrumbs;
    Tags mTags;
    std::optional<std::string> mUser;
};

} // namespace

std::shared_ptr<ZovCrashReportClient> ZovCrashReportClient::Create()
{
    return std::make_shared<FileClient>();
}

// Builds the JSON form that EventFromJSON reads. Extra, user, release, exception and signal are
// left out when the event has none, while tags and breadcrumbs are present even when empty.
std::string ZovCrashReportClient::EventToJSON(const Event& event)
{
    ZovJsonDocument document;
    document.SetObject();
    auto& a = document.GetAllocator();
    auto add = [&](const char* name, ZovJsonValue&& value) {
        document.AddMember(ZovJsonValue(name, a), std::move(value), a);
    };
    add("event_id", ZovJsonValue(event.mId, a));
    add("timestamp", ZovJsonValue(event.mTimestamp));
    add("level", ZovJsonValue(event.mLevel));
    add("message", ZovJsonValue(event.mMessage, a));
    ZovJsonValue tags(ZovJson::kObjectType);
    for (const auto& [key, value] : event.mTags)
        tags.AddMember(ZovJsonValue(key, a), ZovJsonValue(value, a), a);
    add("tags", std::move(tags));
    ZovJsonDocument extra;
    // The value is copied with the document's own allocator, because extra is destroyed when this
    // function returns. Text that does not parse to an object is left out.
    if (!event.mExtraJSON.empty() && ZovVar::ParseJSON(extra, event.mExtraJSON) && extra.IsObject())
        add("extra", ZovJsonValue(extra, a));
    if (event.mUser) {
        ZovJsonValue user(ZovJson::kObjectType);
        user.AddMember(ZovJsonValue("id", a), ZovJsonValue(*event.mUser, a), a);
        add("user", std::move(user));
    }
    ZovJsonValue crumbs(ZovJson::kArrayType);
    for (const Breadcrumb& b : event.mBreadcrumbs) {
        ZovJsonValue crumb(ZovJson::kObjectType);
        crumb.AddMember(ZovJsonValue("level", a), ZovJsonValue(b.mLevel), a);
        crumb.AddMember(ZovJsonValue("category", a), ZovJsonValue(b.mCategory, a), a);
        crumb.AddMember(ZovJsonValue("message", a), ZovJsonValue(b.mMessage, a), a);
        crumb.AddMember(ZovJsonValue("type", a), ZovJsonValue(b.mType, a), a);
        crumbs.PushBack(crumb, a);
    }
    add("breadcrumbs", std::move(crumbs));
    if (!event.mRelease.empty())
        add("release", ZovJsonValue(event.mRelease, a));
    if (event.mIsException) {
        ZovJsonValue exception(ZovJson::kObjectType);
        exception.AddMember(ZovJsonValue("type", a), ZovJsonValue(event.mExceptionName, a), a);
        exception.AddMember(ZovJsonValue("value", a), ZovJsonValue(event.mExceptionReason, a), a);
        add("exception", std::move(exception));
    }
    // 0 stands for no signal, which is also what EventFromJSON gives when the member is absent or
    // not an integer.
    if (event.mSignal != 0)
        add("signal", ZovJsonValue(event.mSignal));
    return ZovVar::ToJSONString(document);
}

bool ZovCrashReportClient::EventFromJSON(const std::string& text, Event& out)
{
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, text) || !document.IsObject())
        return false;
    // Filled on the side and moved to out at the end, so a failed call leaves out untouched.
    // Members of the wrong type do not fail the call; they give empty text, 0 or nothing.
    Event event;
    event.mId = Text(ZovVar::GetMember(document, "event_id"));
    event.mTimestamp = ZovVar::GetMember(document, "timestamp").IsInt64()
                           ? ZovVar::GetMember(document, "timestamp").GetInt64()
                           : 0;
    event.mLevel = ZovVar::GetMember(document, "level").IsInt()
                       ? ZovVar::GetMember(document, "level").GetInt()
                       : 0;
    event.mMessage = Text(ZovVar::GetMember(document, "message"));
    // A tag whose value is not a string keeps its key with an empty value.
    if (ZovVar::GetMember(document, "tags").IsObject())
        for (const auto& member : ZovVar::GetMember(document, "tags").GetObject())
            event.mTags[Text(member.name)] = Text(member.value);
    if (ZovVar::GetMember(document, "extra").IsObject())
        event.mExtraJSON = ZovVar::ToJSONString(ZovVar::GetMember(document, "extra"));
    // A user object whose id is not a string gives an empty user id, which differs from having no
    // user.
    if (ZovVar::GetMember(document, "user").IsObject())
        event.mUser = Text(ZovVar::GetMember(ZovVar::GetMember(document, "user"), "id"));
    if (ZovVar::GetMember(document, "breadcrumbs").IsArray())
        for (const auto& crumb : ZovVar::GetMember(document, "breadcrumbs").GetArray())
            event.mBreadcrumbs.push_back({ZovVar::GetMember(crumb, "level").IsInt()
                                              ? ZovVar::GetMember(crumb, "level").GetInt()
                                              : 0,
                                          Text(ZovVar::GetMember(crumb, "category")),
                                          Text(ZovVar::GetMember(crumb, "message")),
                                          Text(ZovVar::GetMember(crumb, "type"))});
    event.mRelease = Text(ZovVar::GetMember(document, "release"));
    // The object's presence alone marks the event as an exception, even when its type and value
    // are not strings.
    if (ZovVar::GetMember(document, "exception").IsObject()) {
        event.mIsException = true;
        event.mExceptionName =
            Text(ZovVar::GetMember(ZovVar::GetMember(document, "exception"), "type"));
        event.mExceptionReason =
            Text(ZovVar::GetMember(ZovVar::GetMember(document, "exception"), "value"));
    }
    event.mSignal = ZovVar::GetMember(document, "signal").IsInt()
                        ? ZovVar::GetMember(document, "signal").GetInt()
                        : 0;
    out = std::move(event);
    return true;
}
