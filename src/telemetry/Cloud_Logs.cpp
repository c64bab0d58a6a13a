/*
 * Ships log lines to an HTTP intake as JSON batches, under a daily limit for each of two kinds of
 * line. While some client is active, the log system's cloud callback hands lines to the main
 * context, where the default client masks identifiers, queues the line and posts the batch once
 * enough wait; a timer sends the rest. Offline, messages stay queued up to a fixed number. The
 * day's counts live in a usage file named after the source, so a restart does not begin a new day.
 * Initialize comes first, as it makes the semaphore that finished posts signal; then
 * SetCredentials and SetEnabled make the client active. Shutdown sends what waits, saves the
 * counts and clears the credentials.
 */
#include "telemetry/Cloud_Logs.h"

#include "foundation/ZovSemaphore.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "telemetry/Telemetry_URI.h"

#include <atomic>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

// The one client that receives the lines of the cloud callback. It is read on the main context
// when the posted line runs, and with none set the line is dropped.
Cloud_Logs::Ptr Cloud_Logs::sDefault;

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_CloudLogs;
// 86400.999999 seconds, which is 24 hours plus just under one second. A stamp whose age is 24
// hours and a fraction of a second still counts as current.
constexpr auto kWindow = std::chrono::microseconds(86400999999);
// The least time between two saves made by the timer. SetCredentials and Shutdown save without
// regard to it.
constexpr auto kUsageSaveSpacing = std::chrono::seconds(61);

// Asked before a line is formatted, so that a disabled severity costs no text; this matters most
// in SendBatchMessage, which would otherwise turn the whole batch into JSON.
bool On(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kLog, severity);
}

const char* YN(bool value)
{
    return value ? "y" : "n";
}

std::string sDefaultAppId;
std::string sDefaultAppVersion;

// Clients whose active flag is set; the cloud callback is installed while
// there is one.
int sActiveClients = 0;

// Set while this thread hands a line to the main context, so that a line
// logged on the way is not handed on again.
thread_local bool tInCallback = false;

// Lower-case digits only: a capital A to F ends a run, so identifiers in capitals are not matched
// by MaskIdentifiers.
bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// True when 32 hex digits start at the position. The length is checked first, so a position near
// or at the end of the text gives false and reads nothing. What follows the 32 digits is not
// looked at.
bool HexRun(const std::string& text, size_t at)
{
    if (at + 32 > text.size())
        return false;
    for (size_t i = at; i < at + 32; ++i)
        if (!IsHex(text[i]))
            return false;
    return true;
}

// Null stands for a severity without a level name; SendCloudLog then leaves the "level" member out
// of the message.
const char* LevelOf(ZovLog_Severity severity)
{
    switch (severity) {
    case eZovLog_Severity_Error:
        return "ERROR";
    case eZovLog_Severity_Warn:
        return "WARN";
    case eZovLog_Severity_Info:
        return "INFO";
    case eZovLog_Severity_Debug:
        return "DEBUG";
    default:
        return nullptr;
    }
}

void AddString(ZovJsonValue& object, const char* name, const std::string& text,
               ZovJson::MemoryPoolAllocator& allocator)
{
    object.AddMember(ZovJson::Value(name, allocator), ZovJson::Value(text, allocator), allocator);
}

// A value that is not an int reads as 0, so a damaged or new usage file starts the count afresh
// instead of failing.
int32_t ReadCounter(const ZovJsonValue& usage, const char* name)
{
    const ZovJsonValue& value = ZovVar::GetMember(usage, name);
    return value.IsInt() ? value.GetInt() : 0;
}

void SetCounter(ZovJsonValue& usage, const char* name, int32_t value,
                ZovJson::MemoryPoolAllocator& allocator)
{
    static_cast<void>(ZovVar::ReplaceMember(usage, name, value, allocator, int32_t{0}));
}

} // namespace

Cloud_Logs::Cloud_Logs(Telemetry_Parts parts)
    : mLastUsageSave(ZovClock::Now()), mParts(std::move(parts))
{
}

// Covers a client destroyed without Shutdown. Shutdown clears both the timer id and the active
// flag, so after it nothing is stopped or subtracted a second time.
Cloud_Logs::~Cloud_Logs()
{
    if (mBatchTimer != 0)
        if (const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch())
            dispatch->StopTimer(0, mBatchTimer, false);
    if (mActive)
        SetActiveCount(true, false);
}

// Wall time, because the window's start is stored in a file and compared in later runs. Save
// spacing uses ZovClock::Now instead.
ZovSystemTimePoint Cloud_Logs::Now()
{
    return std::chrono::time_point_cast<std::chrono::microseconds>(ZovClock::WallNow());
}

bool Cloud_Logs::IsCloudCallbackInstalled()
{
    return sActiveClients > 0;
}

// Counts changes of the active flag, not calls: equal values return at once, so a repeated call
// cannot unbalance the count. The callback goes in on the step from 0 to 1 and out on the step
// from 1 to 0; with two clients active, one leaving changes nothing.
void Cloud_Logs::SetActiveCount(bool wasActive, bool isActive)
{
    if (wasActive == isActive)
        return;
    sActiveClients += isActive ? 1 : -1;
    if (isActive && sActiveClients == 1)
        ZovLog::SetCloudCallback(&Cloud_Logs::ZovLogCallback);
    else if (!isActive && sActiveClients == 0)
        ZovLog::SetCloudCallback(nullptr);
}

void Cloud_Logs::Initialize()
{
    mUplink.Attach(mParts.mHTTP);
    mCompletion = std::make_shared<ZovSemaphore>(0);
    ParseUsageState();
}

void Cloud_Logs::URLEncodeChar(char c, std::string& out)
{
    // Made unsigned first, since a char may be negative and the shift below would then give an
    // index outside the digit table. Bytes are encoded one by one, so a multi-byte UTF-8 character
    // becomes several escapes.
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
        c == '.' || c == '/' || c == '_' || c == '~') {
        out.push_back(c);
        return;
    }
    // The high four bits give the first digit and the low four the second: ':' is 0x3A and becomes
    // "%3A".
    static const char* const kHex = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0x0F]);
}

// Replaces 32-digit identifiers that follow a slash, or that are a whole quoted value after a
// colon and one space, with "<uid>". Other text is kept as it is, including 32 digits that stand
// elsewhere.
std::string Cloud_Logs::MaskIdentifiers(const std::string& text)
{
    // Two passes, as the two expressions run one after the other; each jumps
    // from one candidate's first character to the next and copies the text
    // between them whole.
    std::string slashed;
    slashed.reserve(text.size());
    size_t copied = 0;
    for (size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i)) {
        if (!HexRun(text, i + 1)) {
            ++i;
            continue;
        }
        slashed.append(text, copied, i - copied);
        slashed += "/<uid>";
        // Skips the slash and its 32 digits. Digits beyond these are kept: a slash with 33 digits
        // becomes "/<uid>" and the last digit.
        i += 33;
        copied = i;
    }
    // Copies the tail after the last match, or the whole text when there was none. With a match at
    // the very end, copied equals the size and nothing is added.
    slashed.append(text, copied, std::string::npos);

    std::string quoted;
    quoted.reserve(slashed.size());
    copied = 0;
    for (size_t i = slashed.find(':'); i != std::string::npos; i = slashed.find(':', i)) {
        // The colon, space and opening quote take i to i+2, the digits i+3 to i+34, and the
        // closing quote must stand at i+35. That makes the 36 characters skipped on a match.
        // Without the closing quote, a longer value is left alone.
        if (slashed.compare(i, 3, ": \"") != 0 || !HexRun(slashed, i + 3) ||
            i + 35 >= slashed.size() || slashed[i + 35] != '"') {
            ++i;
            continue;
        }
        quoted.append(slashed, copied, i - copied);
        quoted += ": \"<uid>\"";
        i += 36;
        copied = i;
    }
    quoted.append(slashed, copied, std::string::npos);
    return quoted;
}

void Cloud_Logs::SetCredentials(const std::string& source, const std::string& baseURL,
                                const std::string& apiKey, const std::string& tags,
                                uint32_t maxPerDay, uint32_t maxAnalyticsPerDay)
{
    // Must come before any field changes: the counts so far belong to the old source and go to its
    // file, whose name is replaced below.
    SaveUsageState();
    mUsage.reset();
    mBaseURL = baseURL;
    mApiKey = apiKey;
    mSource = source;
    mTags = tags;
    mMaxPerDay[0] = maxPerDay;
    mMaxPerDay[1] = maxAnalyticsPerDay;

    // Only file-name characters of the source name the file; no other
    // character leaves the folder.
    std::string fileSource = source;
    // "Zov App/2" gives "usage.zov_app_2.json". Names that differ only in case or in replaced
    // characters share one file, and so one daily count.
    for (char& c : fileSource) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!keep)
            c = '_';
    }
    mUsageFileName = "usage." + fileSource + ".json";
    mHeaders = {Ntwk_HTTPUtils::GetJSONContentTypeHeader()};

    // With the tags "env:dev" and the source "app" the address ends in
    // "?ddtags=env%3Adev&ddsource=app". Without tags it ends in "?ddsource=app".
    mIntakeURL = mBaseURL + "/" + mApiKey + "?";
    if (!mTags.empty()) {
        mIntakeURL += "ddtags=";
        for (char c : mTags)
            URLEncodeChar(c, mIntakeURL);
        mIntakeURL += "&";
    }
    mIntakeURL += "ddsource=";
    for (char c : mSource)
        URLEncodeChar(c, mIntakeURL);

    // Held weakly, so that the watch does not keep the client alive. This needs a client owned by
    // a shared_ptr; otherwise the pointer stays empty and the state changes are ignored.
    std::weak_ptr<Cloud_Logs> weak = weak_from_this();
    mOnline = mUplink.Watch(mBaseURL, [weak](ZovConnectionUtils::IReachability::State state) {
        if (const Ptr self = weak.lock())
            self->ReachabilityCallback(state);
    });
    if (On(eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(kLog, eZovLog_Severity_MoreInfo, mBaseURL.c_str(),
                               "%s - online: %s, base URL:", "SetCredentials", YN(mOnline));
    // Loads the counts of the new source, now that its file name is set.
    ParseUsageState();
    CheckActive();
}

void Cloud_Logs::SetEnabled(bool enabled)
{
    mEnabled = enabled;
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - enabled: %s", "SetEnabled",
                       enabled ? "yes" : "no");
    CheckActive();
}

// Active means enabled with both a base URL and a key; being online is not part of it, so lines
// are still queued offline. Called after each change to one of these, and harmless to repeat.
void Cloud_Logs::CheckActive()
{
    const bool active = mEnabled && !mBaseURL.empty() && !mApiKey.empty();
    if (active != mActive) {
        SetActiveCount(mActive, active);
        mActive = active;
        if (On(eZovLog_Severity_Info))
            ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - active: %s, online: %s",
                           "CheckActive", YN(mActive), YN(mOnline));
    }
    const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch();
    if (mActive) {
        // Outside the change check above, so that a client that became active while there was no
        // dispatcher gets its timer on a later call.
        if (mBatchTimer == 0 && dispatch) {
            std::weak_ptr<Cloud_Logs> weak = weak_from_this();
            mBatchTimer = dispatch->StartTimer(
                0,
                [weak] {
                    if (const Ptr self = weak.lock())
                        self->OnTimer();
                },
                kBatchInterval);
        }
    } else if (mBatchTimer != 0) {
        if (dispatch)
            dispatch->StopTimer(0, mBatchTimer, false);
        mBatchTimer = 0;
    }
}

void Cloud_Logs::SetOnline(bool online, const char* name)
{
    if (online != mOnline) {
        mOnline = online;
        if (On(eZovLog_Severity_Info))
            ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - active: %s, online: %s", name,
                           YN(mActive), YN(mOnline));
    }
    // Coming online sends nothing by itself; the waiting messages leave with the next timer tick,
    // or with a new line that takes them over the threshold.
    CheckActive();
}

void Cloud_Logs::NetworkGeneralReachabilityChanged(bool online)
{
    SetOnline(online, "NetworkGeneralReachabilityChanged");
}

void Cloud_Logs::ReachabilityCallback(const ZovConnectionUtils::IReachability::State& state)
{
    SetOnline(state.mReachable, "ReachabilityCallback");
}

void Cloud_Logs::SetDefaultAppInfo(const std::string& appId, const std::string& appVersion)
{
    sDefaultAppId = appId;
    sDefaultAppVersion = appVersion;
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "%s - appID: %s, appVersion: %s",
                       "SetDefaultAppInfo", appId.c_str(), appVersion.c_str());
}

// Runs on the thread that logs, so it does no more than copy the line and post it. The queue and
// the counters are touched on the main context.
void Cloud_Logs::ZovLogCallback(ZovLog_Category category, ZovLog_Severity severity,
                                const char* text)
{
    // The client's own lines stay on the machine: shipping them would feed
    // every line it writes about shipping back into it.
    if (category == kLog || tInCallback || !text)
        return;
    tInCallback = true;
    // Taken here and not in the posted function, so that the message carries the time it was
    // logged even when the main context is late.
    const ZovSystemTimePoint time = Now();
    if (On(eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(kLog, eZovLog_Severity_MoreInfo, text, "%s", "ZovLogCallback");
    // The text is copied, as the pointer is only known to hold during this call. The app id and
    // version are read when the function runs, so a line can carry values set after it was logged.
    ZovDispatch::PostOnMain([category, severity, line = std::string(text), time] {
        if (const Ptr client = sDefault)
            client->SendCloudLog(category, severity, line, time, sDefaultAppId, sDefaultAppVersion);
    });
    tInCallback = false;
}

void Cloud_Logs::CreateBatch()
{
    mPending = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
}

uint32_t Cloud_Logs::GetPendingCount() const
{
    return mPending && mPending->IsArray() ? mPending->Size() : 0;
}

void Cloud_Logs::SendCloudLog(ZovLog_Category category, ZovLog_Severity severity,
                              const std::string& text, ZovSystemTimePoint time,
                              const std::string& appId, const std::string& appVersion)
{
    if (category == kLog)
        return;
    // Set before the limit is checked, so that lines that are cut off also lead to a save.
    // SaveUsageState is where an expired window resets the counts, which lets lines through again.
    mUsageDirty = true;
    const int kind = category == eZovLog_Category_CloudAnalytics ? 1 : 0;
    int32_t& counter = mSentToday[kind];
    counter += 1;
    // With a limit of 2, the third line raises the counter to 3; it is put back to 2 and the line
    // dropped. The counter thus stays at the limit however many lines follow.
    if (static_cast<uint32_t>(counter) > mMaxPerDay[kind]) {
        counter = static_cast<int32_t>(mMaxPerDay[kind]);
        if (!mLimitWarned[kind]) {
            if (On(eZovLog_Severity_Warn))
                ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                               "%s - sent too many %s messages (%u), cutting off", "SendCloudLog",
                               kind == 1 ? "analytics" : "regular", mMaxPerDay[kind]);
            mLimitWarned[kind] = true;
        }
        return;
    }
    if (!mPending)
        CreateBatch();
    if (static_cast<int>(mPending->Size()) >= kOfflineLimit) {
        if (!mOfflineWarned) {
            if (On(eZovLog_Severity_Warn))
                ZovLog::Printf(kLog, eZovLog_Severity_Warn,
                               "%s - dropping message (over offline limit of %d)", "SendCloudLog",
                               kOfflineLimit);
            mOfflineWarned = true;
        }
        return;
    }
    std::string message = MaskIdentifiers(text);
    // "done \n" becomes "done". A text of spaces and line feeds only has no end position and is
    // emptied, but still queued.
    const size_t end = message.find_last_not_of(" \n");
    message.erase(end == std::string::npos ? 0 : end + 1);

    // The item is built with the allocator of the document it is pushed into, so CreateBatch must
    // have run before this point.
    ZovJson::MemoryPoolAllocator& allocator = mPending->GetAllocator();
    ZovJson::Value item(ZovJson::kObjectType);
    AddString(item, "message", message, allocator);
    if (const char* level = LevelOf(severity))
        AddString(item, "level", level, allocator);
    if (ZovLog::IsRunning())
        AddString(item, "service", ZovLog::CategoryToString(category), allocator);
    AddString(item, "timestamp", FormatUtcTimeIso8601Ms(time), allocator);
    if (!appId.empty()) {
        if (On(eZovLog_Severity_Debug))
            ZovLog::Printf(kLog, eZovLog_Severity_Debug, "%s - adding app_id: %s", "SendCloudLog",
                           appId.c_str());
        AddString(item, "app_id", appId, allocator);
    }
    if (!appVersion.empty()) {
        if (On(eZovLog_Severity_Debug))
            ZovLog::Printf(kLog, eZovLog_Severity_Debug, "%s - adding app_version: %s",
                           "SendCloudLog", appVersion.c_str());
        AddString(item, "app_version", appVersion, allocator);
    }
    mPending->PushBack(item, allocator);
    SendBatchMessage(kSendThreshold);
}

// Posts the whole pending batch when more than threshold messages wait, so 0 sends anything there
// is. Offline, or without an HTTP client, the batch stays as it is for a later call.
void Cloud_Logs::SendBatchMessage(uint32_t threshold)
{
    const std::shared_ptr<IHTTP_Client>& http = mUplink.GetHTTP();
    if (!http)
        return;
    // Collects the posts that have finished since the last call, without waiting. What remains in
    // the count is what Shutdown has to wait for.
    while (mInFlight > 0 && mCompletion->TryWait())
        --mInFlight;
    if (!mPending || GetPendingCount() <= threshold || !mOnline)
        return;
    if (On(eZovLog_Severity_MoreInfo)) {
        const std::string text = Telemetry_URI::RedactedJSON(*mPending);
        ZovLog::PrintfWithText(kLog, eZovLog_Severity_MoreInfo, text.c_str(),
                               "%s - sending batch with %d messages", "SendBatchMessage",
                               static_cast<int>(GetPendingCount()));
    }
    ++mInFlight;
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders = mHeaders;
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    options->mPostData = ZovVar::ToJSONString(*mPending);
    // Log lines, time-outs and the usage report name the intake without its key.
    options->mLogName = mBaseURL + "/{key}";
    // The completion holds the semaphore and not the client, so it can still signal after the
    // client is gone.
    std::shared_ptr<ZovSemaphore> completion = mCompletion;
    http->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, mIntakeURL,
        [completion](int32_t status, const std::string& error, ZovJsonDocumentPtr) {
            if (status != 200 && On(eZovLog_Severity_Info))
                ZovLog::Printf(kLog, eZovLog_Severity_Info,
                               "Cloud_Logs got http code %d from server (%s)", status,
                               error.c_str());
            // Signalled whatever the status, as Shutdown counts finished posts and not successful
            // ones.
            completion->Signal(1);
        },
        options);
    // The body was already written to a string above, so the queue can start anew at once. A batch
    // whose post fails is logged and not queued again.
    CreateBatch();
}

void Cloud_Logs::OnTimer()
{
    SendBatchMessage(0);
    if (ZovClock::Now() - mLastUsageSave >= kUsageSaveSpacing) {
        SaveUsageState();
        mLastUsageSave = ZovClock::Now();
    }
}

fs::path Cloud_Logs::GetUsageFilePath() const
{
    fs::path workspace = mParts.mWorkspace;
    if (workspace.empty())
        workspace = ZovFileUtils::GetWorkspaceFolder(true);
    return workspace / "cloud_logs" / mUsageFileName;
}

// Needs mUsage to be set. A missing, empty or non-string stamp counts as expired, which makes a
// new usage document start a window of its own.
bool Cloud_Logs::IsWindowCurrent() const
{
    const ZovJsonValue& stamp = ZovVar::GetMember(*mUsage, "timestamp");
    if (!stamp.IsString() || stamp.GetStringLength() == 0)
        return false;
    return Now() - ParseIso8601(stamp.GetString()) <= kWindow;
}

// Loads the counts of the current source, or starts a window at zero when the file is absent,
// unreadable, not an object or too old. Does nothing until SetCredentials has given the file a
// name.
void Cloud_Logs::ParseUsageState()
{
    if (mUsageFileName.empty())
        return;
    const fs::path path = GetUsageFilePath();
    const fs::path folder = path.parent_path();
    std::error_code ec;
    // A plain file in the folder's place would make create_directories fail, so it is removed
    // first.
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        fs::remove(folder, ec);
    if (!fs::exists(folder, ec))
        fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        Zov::ReportAssert("false", "ParseUsageState", "Cloud_Logs", __LINE__);
        if (On(eZovLog_Severity_Error))
            ZovLog::Printf(kLog, eZovLog_Severity_Error, "%s - unable to access cloud logs folder",
                           "ParseUsageState");
        return;
    }
    mUsage = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    if (fs::is_regular_file(path, ec))
        if (!ZovVar::FromFile(*mUsage, path.string()) || !mUsage->IsObject())
            mUsage->SetObject();
    mSentToday[0] = 0;
    mSentToday[1] = 0;
    if (IsWindowCurrent()) {
        mSentToday[0] = ReadCounter(*mUsage, "num_sent_today");
        mSentToday[1] = ReadCounter(*mUsage, "num_analytics_sent_today");
        return;
    }
    // Only the document in memory changes here; SaveUsageState writes it once a line has been
    // counted.
    ZovJson::MemoryPoolAllocator& allocator = mUsage->GetAllocator();
    ZovVar::SetStringMember("timestamp", FormatUtcTimeIso8601(Now()), *mUsage, allocator);
    SetCounter(*mUsage, "num_sent_today", 0, allocator);
    SetCounter(*mUsage, "num_analytics_sent_today", 0, allocator);
}

// Writes the counts only when a line was counted since the last save. An expired window is noticed
// here too, so a client that runs for days starts each new count at a save and not exactly at the
// 24th hour.
void Cloud_Logs::SaveUsageState()
{
    if (!mUsage || !mUsage->IsObject() || !mUsageDirty || mUsageFileName.empty())
        return;
    const fs::path path = GetUsageFilePath();
    ZovJson::MemoryPoolAllocator& allocator = mUsage->GetAllocator();
    if (!IsWindowCurrent()) {
        mSentToday[0] = 0;
        mSentToday[1] = 0;
        ZovVar::SetStringMember("timestamp", FormatUtcTimeIso8601(Now()), *mUsage, allocator);
    }
    SetCounter(*mUsage, "num_sent_today", std::max(mSentToday[0], 0), allocator);
    SetCounter(*mUsage, "num_analytics_sent_today", std::max(mSentToday[1], 0), allocator);
    // The file is read back and compared, so that an unchanged state is not written again.
    ZovJsonDocument onDisk;
    std::error_code ec;
    if (!fs::exists(path, ec) || !ZovVar::FromFile(onDisk, path.string()) ||
        !ZovVar::Equals(onDisk, *mUsage))
        static_cast<void>(ZovVar::ToFile(*mUsage, path.string(), true, false)); // next save retries
    mUsageDirty = false;
}

void Cloud_Logs::Shutdown()
{
    if (mBatchTimer != 0) {
        if (const std::shared_ptr<ZovDispatch> dispatch = mUplink.GetDispatch())
            dispatch->StopTimer(0, mBatchTimer, false);
        mBatchTimer = 0;
    }
    // Must come before the credentials are cleared and the uplink detached, as it needs the intake
    // URL, the online state and the HTTP client.
    SendBatchMessage(0);
    // There is no semaphore, and no post to wait for, when Initialize never ran.
    if (mCompletion)
        Telemetry_URI::AwaitBatches(*mCompletion, mInFlight, kLog);
    SaveUsageState();
    mUplink.StopWatching();
    mBaseURL.clear();
    mApiKey.clear();
    mTags.clear();
    mIntakeURL.clear();
    mEnabled = false;
    // A client that is shut down no longer keeps the cloud callback.
    SetActiveCount(mActive, false);
    mActive = false;
    mUplink.Detach();
}
