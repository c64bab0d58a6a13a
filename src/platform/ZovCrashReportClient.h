#pragma once
// The client of the crash-report service: start with an options block,
// sessions, breadcrumbs (the last N kept), tags, the user, capture of events
// and of exceptions (a name and a reason), and a crash on request.
//
// Create() gives the file client: every event is a JSON file (level,
// message, tags, extra, user, breadcrumbs, release, exception) written
// under a temporary name and renamed into the 0700 folder "events" of the
// options' folder, after the before-send hook. A handler for SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT, on a stack of its own (sigaltstack),
// writes a marker prepared at start (async-signal-safe: open, write, close)
// and raises the signal again with the default action. The next Start turns
// the marker into an event and calls the crashed-last-run hook with it.
// With an upload hook, every new event file (and every file left by an
// earlier run, at start) is handed to it; the hook removes the files it
// delivered. After EndSession every call does nothing.
//
//     auto client = ZovCrashReportClient::Create();
//     ZovCrashReportClient::Options options;
//     options.mFolder = crashReporterFolder;
//     options.mRelease = "zovcloudhelper@1.2.3.mac";
//     client->Start(options);
//     client->StartSession();
//     client->CaptureEvent(ZovCrashReportClient::eLevelError, "boom", {}, nullptr);
//
// Every call is safe from any thread.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZovCrashReportClient {
public:
    // The library's own level codes.
    enum ELevel : int32_t {
        eLevelDebug = 1,
        eLevelInfo = 2,
        eLevelWarning = 3,
        eLevelError = 4,
        eLevelFatal = 5,
    };

    struct Breadcrumb {
        int32_t mLevel = eLevelInfo;
        std::string mCategory;
        std::string mMessage;
        std::string mType;
    };

    using Tags = std::map<std::string, std::string>;

    // One event as the hooks see it; the before-send hook may change it.
    struct Event {
        std::string mId; // 32 lower-case hexadecimal digits
        int32_t mLevel = eLevelError;
        std::string mMessage;
        Tags mTags;
        std::string mExtraJSON; // an object's JSON text, or empty
        std::optional<std::string> mUser;
        std::vector<Breadcrumb> mBreadcrumbs;
        std::string mRelease;
        bool mIsException = false;
        std::string mExceptionName;
        std::string mExceptionReason;
        int32_t mSignal = 0;    // the signal of a crash of an earlier run
        int64_t mTimestamp = 0; // seconds since the Unix epoch
    };

    struct Options {
        std::string mDSN;
        std::string mFolder; // where the client keeps its files
        std::vector<std::string> mInAppIncludes;
        size_t mMaxBreadcrumbs = 100;
        std::string mRelease;
        // Returns the event to store, or nothing to drop it.
        std::function<std::optional<Event>(Event)> mBeforeSend;
        std::function<void(const Event&)> mOnCrashedLastRun;
        // Handed the path of every stored event file.
        std::function<void(const std::string& path)> mUpload;
        bool mDebug = false;
    };

    static std::shared_ptr<ZovCrashReportClient> Create();

    virtual ~ZovCrashReportClient() = default;

    // False when it cannot start (already started, or its folder is unusable).
    virtual bool Start(const Options& options) = 0;
    virtual void StartSession() = 0;
    virtual void EndSession() = 0;
    virtual void AddBreadcrumb(const Breadcrumb& breadcrumb) = 0;
    virtual void SetTag(const std::string& key, const std::string& value) = 0;
    // Nothing clears the user.
    virtual void SetUser(const std::optional<std::string>& id) = 0;
    // The event id, or nothing when no event was stored. extra is an object
    // or null.
    virtual std::optional<std::string> CaptureEvent(int32_t level, const std::string& message,
                                                    const Tags& tags,
                                                    const ZovJsonValue* extra) = 0;
    virtual std::optional<std::string> CaptureException(const std::string& name,
                                                        const std::string& reason) = 0;
    // Ends the process by SIGSEGV through the crash handler.
    [[noreturn]] virtual void Crash() = 0;

    // Event files as text, for the hooks and the tests.
    static std::string EventToJSON(const Event& event);
    [[nodiscard]] static bool EventFromJSON(const std::string& text, Event& out);
};
