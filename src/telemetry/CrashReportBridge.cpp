/*
 * Connects the program's logging to a crash-report client: log lines become breadcrumbs, errors
 * become events or exceptions, and stored event files are posted to the intake named by the DSN.
 * Initialize fills one process-wide state, starts the client and loads the daily usage count;
 * until then, and again after EndSession, the reporting calls return without effect. Errors must
 * first pass the daily cap, then go to the client, which calls back into BeforeSend and the upload
 * function. The state has a single mutex, and values are copied out under it so that calls into
 * the client run without it.
 */
#include "telemetry/CrashReportBridge.h"

#include "cloud/IHTTP_Client.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovSleepNotificationMgr.h"
#include "telemetry/CrashReporting_UsageState.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>

// Kept outside the mutex-guarded state as an atomic, so that the started check on each log line
// needs no lock.
std::atomic<bool> CrashReportBridge::sStarted{false};

namespace {

constexpr ZovLog_Category kSentry = eZovLog_Category_Sentry;

// Every field is read and written under mMutex. The mutex is not recursive, so code holding it
// must not call GetClient, GetReleaseName, MakeIssueLink or another function that locks it.
struct BridgeState {
    std::mutex mMutex;
    std::shared_ptr<ZovCrashReportClient> mClient;
    std::string mDSN;
    std::string mIssuesURL;
    std::string mRelease;
    std::string mFolder;
    // -1 means that no sleep listener is registered.
    int64_t mSleepId = -1;
    // The cap in force until Initialize has read the configured one.
    uint32_t mCap = 10;
    CrashReportBridge::UserIdSource mUserIdSource;
    CrashReportBridge::HTTPSource mHTTP;
};

// The object is never destroyed, so a thread that still logs during static destruction finds a
// valid mutex.
BridgeState& State()
{
    static auto* state = new BridgeState; // lives to process exit
    return *state;
}

// Returns a strong reference, so the client outlives the call using it even if ResetForTesting
// drops the stored pointer meanwhile. Null means reporting is not running.
std::shared_ptr<ZovCrashReportClient> LiveClient()
{
    if (!CrashReportBridge::IsStarted())
        return nullptr;
    BridgeState& s = State();
    std::lock_guard lock(s.mMutex);
    return s.mClient;
}

// Copies by length, so a string with embedded zero characters stays whole. A value of another type
// gives an empty string.
std::string TextOf(const ZovJsonValue& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

// Strips blanks at both ends and keeps inner ones: for " a b\r\n" first is 1 and last is 3, so
// three characters, "a b", remain. Text of blanks alone gives an empty string.
std::string Trim(const std::string& text)
{
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// Asked before a line is formatted, so that a disabled severity costs no string building.
bool Logs(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kSentry, severity);
}

} // namespace

// A severity outside the listed ones is reported as an error rather than dropped to a quieter
// level.
int32_t CrashReportBridge::LevelForSeverity(int32_t severity)
{
    switch (severity) {
    case eZovLog_Severity_None:
    case eZovLog_Severity_Debug:
        return ZovCrashReportClient::eLevelDebug;
    case eZovLog_Severity_Error:
        return ZovCrashReportClient::eLevelError;
    case eZovLog_Severity_Warn:
        return ZovCrashReportClient::eLevelWarning;
    case eZovLog_Severity_Info:
    case eZovLog_Severity_MoreInfo:
        return ZovCrashReportClient::eLevelInfo;
    default:
        return ZovCrashReportClient::eLevelError;
    }
}

std::optional<CrashReportBridge::DSNParts> CrashReportBridge::ParseDSN(const std::string& dsn)
{
    const size_t scheme = dsn.find("://");
    if (scheme == std::string::npos)
        return std::nullopt;
    const size_t at = dsn.find('@', scheme + 3);
    const size_t slash = dsn.find('/', scheme + 3);
    // An "@" behind the first slash belongs to the path, so there is no key in front of the host.
    if (at == std::string::npos || slash == std::string::npos || at > slash)
        return std::nullopt;
    DSNParts parts;
    parts.mKey = dsn.substr(scheme + 3, at - scheme - 3);
    parts.mBase = dsn.substr(0, scheme + 3) + dsn.substr(at + 1, slash - at - 1);
    parts.mProject = dsn.substr(slash + 1);
    // Trailing slashes go first, so "7//" is accepted as "7", while a slash left inside the
    // project fails the check below.
    while (!parts.mProject.empty() && parts.mProject.back() == '/')
        parts.mProject.pop_back();
    if (parts.mKey.empty() || parts.mProject.empty() || slash == at + 1 ||
        parts.mProject.find_first_of("/?#") != std::string::npos)
        return std::nullopt;
    return parts;
}

// Posts one stored event file and deletes it once the intake answers with a 2xx status. After any
// other status the file stays on disk, where UploadPendingEvents can pick it up again. Works from
// its arguments alone and takes no bridge lock, so the client may call it through mUpload at any
// point.
void CrashReportBridge::UploadEventFile(const HTTPSource& source, const DSNParts& dsn,
                                        const std::string& path)
{
    const std::shared_ptr<IHTTP_Client> http = source ? source() : nullptr;
    if (!http)
        return; // stays for the next start
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return;
    std::ostringstream body;
    body << in.rdbuf();
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders = {"Content-Type: application/json",
                         "X-Sentry-Auth: Sentry sentry_key=" + dsn.mKey};
    options->mPostData = body.str();
    options->mUsageName = "crash_report_intake";
    // The intake is a setting of the product's own, not a URL a server
    // names: it may be a plain-http intake of the site's.
    options->mProtocols = "http,https";
    const std::string url = dsn.mBase + "/api/" + dsn.mProject + "/events";
    // The completion holds its own copy of the path, because it may run after this function has
    // returned.
    http->HTTPRequestString(
        IHTTP_Client::eHTTP_POST, url,
        [path](int32_t status, const std::string&, std::shared_ptr<std::string>) {
            if (status >= 200 && status < 300) {
                std::error_code ec;
                std::filesystem::remove(path, ec);
            }
        },
        options);
}

// Offers the event files still in the folder for upload again; it does nothing before Initialize
// or when the DSN does not parse.
void CrashReportBridge::UploadPendingEvents()
{
    if (!IsStarted())
        return;
    std::optional<DSNParts> dsn;
    std::filesystem::path events;
    HTTPSource http;
    {
        // Copies are taken under the lock so that walking the folder and starting requests happen
        // without it.
        BridgeState& s = State();
        std::lock_guard lock(s.mMutex);
        dsn = ParseDSN(s.mDSN);
        events = std::filesystem::path(s.mFolder) / "events";
        http = s.mHTTP;
    }
    if (!dsn)
        return;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(events, ec))
        if (entry.path().extension() == ".json")
            UploadEventFile(http, *dsn, entry.path().string());
}

// Order matters here: the state is filled under the lock, the lock is released, the started flag
// is set, and then the client starts. The client's callbacks can reach MakeIssueLink, which takes
// the same mutex, so Start must not run while it is held.
void CrashReportBridge::Initialize(const std::string& version, const Setup& setup)
{
    BridgeState& s = State();
    std::shared_ptr<ZovCrashReportClient> client;
    ZovCrashReportClient::Options options;
    std::string folder;
    {
        std::lock_guard lock(s.mMutex);
        // These three are stored before the early return, so GetReleaseName and MakeIssueLink have
        // values even when reporting stays off. Version "1.2" gives the project name followed by
        // "@1.2.mac".
        s.mDSN = ConfigKey_CrashReportDSN.Get();
        s.mIssuesURL = ConfigKey_CrashReportIssuesURL.Get();
        s.mRelease = std::string(kProjectName) + "@" + version + ".mac";
        if (IsStarted() || s.mDSN.empty() || s.mIssuesURL.empty())
            return;
        client = setup.mClient ? setup.mClient : ZovCrashReportClient::Create();
        s.mClient = client;
        folder = setup.mFolder.empty() ? ZovFileUtils::GetCrashReporterFolder(true).string()
                                       : setup.mFolder;
        s.mFolder = folder;
        options.mDSN = s.mDSN;
        options.mFolder = folder;
        options.mInAppIncludes = {"ZovAuth"};
        options.mMaxBreadcrumbs = 100;
        options.mRelease = s.mRelease;
        options.mDebug = setup.mVerbose.value_or(ConfigKey_18288926342650341873.Get());
        s.mHTTP = setup.mHTTP;
        // With a DSN that does not parse, mUpload stays unset and the client starts without an
        // upload function.
        if (const auto dsn = ParseDSN(s.mDSN))
            options.mUpload = [dsn = *dsn, http = setup.mHTTP](const std::string& path) {
                UploadEventFile(http, dsn, path);
            };
    }
    options.mBeforeSend = [](ZovCrashReportClient::Event event) {
        return BeforeSend(std::move(event));
    };
    options.mOnCrashedLastRun = &CrashReportBridge::OnCrashedLastRun;
    if (Logs(eZovLog_Severity_Info))
        ZovLog::Printf(kSentry, eZovLog_Severity_Info, "Initializing sentry for release: \"%s\"",
                       options.mRelease.c_str());
    if (options.mDebug && Logs(eZovLog_Severity_Info))
        ZovLog::Printf(kSentry, eZovLog_Severity_Info, "%s enabling verbose sentry logging",
                       "Initialize_block_invoke");
    // Set before Start, so that bridge calls made while the client starts already find it through
    // LiveClient.
    sStarted.store(true, std::memory_order_release);
    if (!client->Start(options) && Logs(eZovLog_Severity_Error))
        ZovLog::Printf(kSentry, eZovLog_Severity_Error,
                       "%s - the crash-report client did not start", "Initialize");
    client->StartSession();
    {
        std::lock_guard lock(s.mMutex);
        s.mCap = static_cast<uint32_t>(ConfigKey_MaxSentryErrorsPerDay.Get());
        // Registers a listener only if none is held; EndSession puts the id back to -1, so a later
        // Initialize registers again.
        if (s.mSleepId == -1)
            s.mSleepId = ZovSleepNotificationMgr::AddListener(
                [](ZovSleepNotificationMgr::EEvent state) { OnSleepWake(state); });
    }
    CrashReporting_UsageState::Get().Parse(folder);
}

// Stops reporting but keeps the client in the state, so GetClient and CrashForTest still find it.
void CrashReportBridge::EndSession()
{
    if (!IsStarted())
        return;
    BridgeState& s = State();
    std::shared_ptr<ZovCrashReportClient> client;
    int64_t sleepId = -1;
    {
        std::lock_guard lock(s.mMutex);
        // Taking the id and resetting it in one locked step means that of two concurrent calls
        // only one removes the listener.
        sleepId = s.mSleepId;
        s.mSleepId = -1;
        client = s.mClient;
    }
    if (sleepId != -1)
        ZovSleepNotificationMgr::RemoveListener(sleepId);
    // Cleared before the session ends, so new callers get no client from LiveClient while it is
    // closing.
    sStarted.store(false, std::memory_order_release);
    if (client)
        client->EndSession();
}

void CrashReportBridge::CrashForTest()
{
    // Reads the stored client directly instead of through LiveClient, so it also works when
    // reporting is not started.
    std::shared_ptr<ZovCrashReportClient> client;
    {
        BridgeState& s = State();
        std::lock_guard lock(s.mMutex);
        client = s.mClient;
    }
    // Without a client the process still ends the way a crash ends it.
    (client ? client : ZovCrashReportClient::Create())->Crash();
    std::abort(); // not reached: Crash does not return
}

// Records the line as a breadcrumb whatever its category. A line holding the autotest marker also
// sets a tag from the rest of its text: "autotest_name: login\n" gives the tag value "login".
void CrashReportBridge::AddLogBreadcrumb(ZovLog_Category, ZovLog_Severity severity,
                                         const char* text)
{
    const auto client = LiveClient();
    if (!client || !text)
        return;
    const std::string message(text);
    client->AddBreadcrumb({LevelForSeverity(severity), "zovlog", message, "user"});
    static constexpr std::string_view kAutotest = "autotest_name:";
    const size_t at = message.find(kAutotest);
    if (at != std::string::npos && IsStarted())
        SetTag("autotest", Trim(message.substr(at + kAutotest.size())));
}

// Empty values are ignored, so a tag cannot be cleared through this call.
void CrashReportBridge::SetTag(const std::string& key, const std::string& value)
{
    if (key.empty() || value.empty())
        return;
    if (const auto client = LiveClient())
        client->SetTag(key, value);
}

// Sends one error, as an exception or as an event depending on the category. The exception branch
// uses only the details in value; text and severity matter only for the event branch.
void CrashReportBridge::SendError(const std::string& text, const ZovJsonValue& value,
                                  int32_t category, int32_t severity)
{
    const auto client = LiveClient();
    if (!client)
        return;
    uint32_t cap = 0;
    {
        BridgeState& s = State();
        std::lock_guard lock(s.mMutex);
        cap = s.mCap;
    }
    CrashReporting_UsageState& usage = CrashReporting_UsageState::Get();
    // The cap is checked before anything is built: a refused error is dropped here, and the usage
    // file is not saved for it.
    if (!usage.CountOne(cap))
        return;

    if (category == eZovLog_Category_Exceptions) {
        std::string name = "some_exception";
        std::string reason;
        if (value.IsObject() && ZovVar::GetMember(value, "details").IsObject()) {
            const ZovJsonValue& details = ZovVar::GetMember(value, "details");
            // The default name survives only if the member is absent; a member that is not a
            // string makes the name empty.
            if (details.FindMember("exception_type") != details.MemberEnd())
                name = TextOf(ZovVar::GetMember(details, "exception_type"));
            if (details.FindMember("message") != details.MemberEnd())
                reason = TextOf(ZovVar::GetMember(details, "message"));
        }
        client->CaptureException(name, reason);
    } else {
        ZovCrashReportClient::Tags tags;
        if (value.IsObject() && ZovVar::GetMember(value, "error").IsString()) {
            const std::string error = TextOf(ZovVar::GetMember(value, "error"));
            tags["error"] = error;
            // The code is the decimal form of a 32-bit hash of the error text, so equal texts
            // always carry the same code.
            tags["error_code"] = std::to_string(Zov::Fnv1a32(error));
        }
        std::string message = text;
        if (value.IsObject() && ZovVar::GetMember(value, "file").IsString()) {
            const ZovJsonValue& line = ZovVar::GetMember(value, "line");
            const int64_t number = line.IsInt64() ? line.GetInt64() : 0;
            message +=
                "(" + TextOf(ZovVar::GetMember(value, "file")) + ":" + std::to_string(number) + ")";
        }
        const auto id = client->CaptureEvent(LevelForSeverity(severity), message, tags,
                                             value.IsObject() ? &value : nullptr);
        // Hands the event id and its link to the assert code, if the client returned an id. The
        // mutex is free at this point, as MakeIssueLink needs it.
        if (id && category == eZovLog_Category_Asserts)
            Zov::SetAssertReportInfo(*id, MakeIssueLink(*id));
    }
    usage.Save();
}

// Passes the current user id to the client as decimal text. A missing source, no id, or id 0 all
// count as no user.
void CrashReportBridge::UpdateUser()
{
    const auto client = LiveClient();
    if (!client)
        return;
    UserIdSource source;
    {
        BridgeState& s = State();
        std::lock_guard lock(s.mMutex);
        source = s.mUserIdSource;
    }
    // The copied source is called without the lock, so it may itself call into the bridge.
    const std::optional<int64_t> id = source ? source() : std::nullopt;
    if (id && *id != 0)
        client->SetUser(std::to_string(*id));
    else
        client->SetUser(std::nullopt);
}

std::string CrashReportBridge::GetReleaseName()
{
    BridgeState& s = State();
    std::lock_guard lock(s.mMutex);
    return s.mRelease;
}

// Appends a further query parameter, so the configured issues URL must already contain a "?" part.
// The caller must not hold the mutex.
std::string CrashReportBridge::MakeIssueLink(const std::string& eventId)
{
    BridgeState& s = State();
    std::lock_guard lock(s.mMutex);
    return s.mIssuesURL + "&query=" + eventId;
}

// Only stores the source; the client learns the id at the next UpdateUser.
void CrashReportBridge::SetUserIdSource(UserIdSource source)
{
    BridgeState& s = State();
    std::lock_guard lock(s.mMutex);
    s.mUserIdSource = std::move(source);
}

// Logs the outgoing event with its link and returns it unchanged. The "<unknown>" placeholders go
// into the log line and link, not into the event.
std::optional<ZovCrashReportClient::Event>
CrashReportBridge::BeforeSend(std::optional<ZovCrashReportClient::Event> event)
{
    if (!event)
        return std::nullopt;
    const std::string id = event->mId.empty() ? "<unknown>" : event->mId;
    const std::string message = event->mMessage.empty() ? "<unknown>" : event->mMessage;
    if (Logs(eZovLog_Severity_Error)) {
        const std::string link = MakeIssueLink(id);
        ZovLog::PrintfWithText(kSentry, eZovLog_Severity_Error, link.c_str(),
                               "Sending sentry event: \"%s\" with URL:", message.c_str());
    }
    return event;
}

void CrashReportBridge::OnCrashedLastRun(const ZovCrashReportClient::Event& event)
{
    if (!event.mId.empty() && Logs(eZovLog_Severity_Error))
        ZovLog::Printf(kSentry, eZovLog_Severity_Error,
                       "Detected sentry crash from last run with ID: \"%s\"", event.mId.c_str());
}

// Writes a log line for sleep and for wake, and ignores other states. It takes no bridge lock,
// which lets Initialize register it while holding the mutex.
void CrashReportBridge::OnSleepWake(int32_t state)
{
    if (!Logs(eZovLog_Severity_Warn))
        return;
    if (state == ZovSleepNotificationMgr::eWillSleep)
        ZovLog::Printf(kSentry, eZovLog_Severity_Warn, "System is going into a sleep mode");
    else if (state == ZovSleepNotificationMgr::eDidWake)
        ZovLog::Printf(kSentry, eZovLog_Severity_Warn, "System is woken up from a sleep mode");
}

std::shared_ptr<ZovCrashReportClient> CrashReportBridge::GetClient()
{
    BridgeState& s = State();
    std::lock_guard lock(s.mMutex);
    return s.mClient;
}

// EndSession comes first because it needs the stored client and listener id, and because it takes
// the mutex itself. Afterwards the fields are back at their starting values, and Initialize can
// run again.
void CrashReportBridge::ResetForTesting()
{
    EndSession();
    BridgeState& s = State();
    {
        std::lock_guard lock(s.mMutex);
        s.mClient.reset();
        s.mDSN.clear();
        s.mIssuesURL.clear();
        s.mRelease.clear();
        s.mFolder.clear();
        s.mCap = 10;
        s.mUserIdSource = nullptr;
        s.mHTTP = nullptr;
    }
    CrashReporting_UsageState::Get().Reset();
}
