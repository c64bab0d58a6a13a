/*
 * Keeps the cloud account: it signs in and out, stores the credentials on disk and sends requests
 * that outlive an expiring token. Initialize reads the preferences file and may sign in with what
 * it finds; doSignIn posts the credentials, FinishSignIn retries or applies the answer, and
 * ApplySignIn stores the token. HTTPRequestVarReauth sends with that token and queues requests
 * while a re-sign-in runs. Answers hop to the main thread before they touch the account, and those
 * of sign-ins begun before a sign-out are recognised by mSignInGeneration and dropped.
 */
#include "cloud/Cloud_Service.h"

#include "cloud/Cloud_AnalyticsIDs.h"
#include "cloud/Cloud_Commands.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/Cloud_HttpTelemetryObject.h"
#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Random.h"
#include "cloud/Cloud_ServiceLog.h"
#include "cloud/CurlPrivate.h"

#include "foundation/ZovBase64.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovTempLeftovers.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ZOV_CLOUD_API_KEY
// The constructor falls back to this when the configuration gives no key. A build that defines it
// beforehand keeps its own value.
#define ZOV_CLOUD_API_KEY ""
#endif

namespace {

constexpr const char* kUninitialized = "uninitialized";
constexpr const char* kNotSignedIn = "not_signed_in";
constexpr const char* kSignedIn = "signed_in";

// The cast to unsigned char matters: std::tolower is undefined for negative values, which a plain
// char can hold for bytes above 127.
std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

void Log(ZovLog_Severity severity, const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, severity))
        ZovLog::Printf(eZovLog_Category_Cloud, severity, format, name);
}

struct RoleName {
    const char* mName;
    int32_t mProduction;
    int32_t mStaging;
};

// The same number can mean different roles on the two systems: 6 is "customer_beta" in production
// and "customer" in staging. A role id is therefore looked up only together with the staging flag.
constexpr RoleName kRoleNames[] = {
    {"customer", 3, 6},       {"customer_all_plugins", 4, 12}, {"customer_alpha", 5, 14},
    {"customer_beta", 6, 15}, {"customer_developer", 20, 28},  {"customer_beta_developer", 21, 29},
};

// Whether a text is the base64 form of an envelope (whatever its key).
bool IsEnvelopeText(const std::string& text)
{
    static constexpr char kMagic[4] = {'Z', 'V', 'N', 'P'};
    const auto bytes = Base64Decode(text);
    // The size is tested before the comparison, so short input is not read past its end. No key is
    // involved: this tells a sealed text that cannot be opened from a text that was never sealed.
    return bytes && bytes->Size() >= 64 && std::memcmp(bytes->Data(), kMagic, 4) == 0;
}

// ---- the preferences file

constexpr const char* kPrefsFileName = "cloud_prefs.json";
// 86,400 seconds, which is one day. WritePrefs adds it to the present time and stores the sum in
// whole seconds.
constexpr int64_t kCampaignLifetimeMicroseconds = 86400000000LL;

void LogWarn(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn, format, name);
}

// The expected steps of a healthy run (no prefs file yet, a sign-out).
void LogInfo(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, format, name);
}

// Wall time, not steady time, because the result is compared with a stamp that an earlier run of
// the process may have stored.
int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               ZovClock::WallNow().time_since_epoch())
        .count();
}

// Writes text to path through a private temporary file; false (and the old
// file untouched) on any failure.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& text)
{
    uint8_t tag[8] = {};
    try {
        // The random tag keeps two writers from picking the same temporary name. Only the low half
        // of each byte is used, so 8 bytes give 8 hex digits: 0x3F adds "f".
        Cloud_Random::Fill(tag, sizeof(tag));
    } catch (const std::exception&) {
        return false;
    }
    std::string suffix;
    for (const uint8_t byte : tag)
        suffix += "0123456789abcdef"[byte & 0x0F];
    const std::filesystem::path temporary = path.string() + ".tmp-" + suffix;
    // O_EXCL refuses a name that already exists, O_NOFOLLOW refuses a symbolic link, and mode 0600
    // applies from the moment of creation, so there is no interval in which other users could open
    // the file.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Error,
                           "cloud prefs: cannot create the temporary file: %s",
                           std::strerror(errno));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    // write may take only part of the text, so the loop goes on from what was written. An
    // interrupted call is repeated. A result of 0 counts as a failure, since the loop would
    // otherwise spin for ever.
    while (ok && done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        ok = put > 0;
        if (ok)
            done += static_cast<size_t>(put);
    }
    // The data is synced before the rename: otherwise a crash could leave the final name on a file
    // whose contents never reached the disk. close stands to the left of && so that the descriptor
    // is released after an earlier failure too, and its own error also counts.
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // errno is saved before unlink, which may overwrite it.
        const int error = errno;
        ::unlink(temporary.c_str());
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Error,
                           "cloud prefs: the write failed: %s", std::strerror(error));
        return false;
    }
    // Syncing the folder makes the rename itself durable. The new file is already in place here,
    // so a folder that cannot be opened does not turn the write into a failure.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// A first-generation password envelope as base64 text, resealed in the
// current generation; empty when any step yields nothing.
std::string MigratePassword(const std::string& text)
{
    // Exceptions count as "nothing" too. ReadPrefs then keeps the old text and does not rewrite
    // the file, so a failed migration loses nothing and is tried again at the next read.
    try {
        const auto bytes = Base64Decode(text);
        if (!bytes || bytes->Size() == 0)
            return std::string();
        const Cloud_Bytes plain = DecryptLegacyBlob(bytes->Data(), bytes->Size());
        if (!plain || plain->Size() == 0)
            return std::string();
        const Cloud_Bytes sealed = EncryptBlob(plain->Data(), plain->Size());
        if (!sealed || sealed->Size() == 0)
            return std::string();
        return Base64Encode(sealed->Data(), sealed->Size());
    } catch (const std::exception&) {
        return std::string();
    }
}

// ---- sign-in and sign-out

constexpr auto kSignInRetryDelay = std::chrono::microseconds(500000);

// Status 0 means that no HTTP answer came. Together with 408 and the gateway errors it may pass by
// itself; a 500 or a 401 is treated as final.
bool IsRetryable(int32_t status)
{
    return status == 0 || status == 408 || status == 502 || status == 503 || status == 504;
}

constexpr const char* kSignedOutMeanwhile = "signed out while signing in";

// Callbacks are optional throughout, and calling an empty std::function would throw.
void Call(const Cloud_Service::StatusFn& callback, int32_t status, const std::string& message)
{
    if (callback)
        callback(status, message);
}

// A member of an object document, or null.
const ZovJsonValue* Member(const ZovJsonDocumentPtr& document, const char* name)
{
    // Accepts a null document and one that is not an object, such as an array. The returned
    // pointer points into the document and is valid only while the caller holds it.
    if (!document || !document->IsObject())
        return nullptr;
    const auto found = document->FindMember(name);
    return found == document->MemberEnd() ? nullptr : &found->value;
}

// What a refused sign-in tells its caller: the wrong-password key for 401
// and 403; otherwise the HTTP status and the server's own message (its
// "message", else its "error" member), printable characters only and
// bounded, as it goes to a terminal; a transfer that got no answer keeps
// the client's error text.
std::string SignInFailureReason(int32_t status, const std::string& message,
                                const ZovJsonDocumentPtr& document)
{
    if (status == 401 || status == 403)
        return ZovSrv_ErrorKeys::kAuthWrongLoginOrPasswordError;
    if (status == 0)
        return message.empty() ? std::string("no answer from the server") : message;
    constexpr size_t kLongest = 200;
    std::string server;
    // The first non-empty string wins. Status 422 with the message "No such" followed by a line
    // break and "user" gives "HTTP 422: No such user"; status 500 with no text at all gives just
    // "HTTP 500".
    for (const char* name : {"message", "error"}) {
        const ZovJsonValue* value = Member(document, name);
        if (value && value->IsString() && value->GetStringLength() > 0) {
            server.assign(value->GetString(), value->GetStringLength());
            break;
        }
    }
    if (server.empty())
        server = message;
    if (server.size() > kLongest)
        server = server.substr(0, kLongest) + "...";
    // Control characters become spaces. The cast to unsigned keeps bytes from 0x80 up, as found in
    // UTF-8 text, from looking negative and being replaced as well.
    for (char& c : server)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    std::string reason = "HTTP " + std::to_string(status);
    return server.empty() ? reason : reason + ": " + server;
}

int32_t IntMember(const ZovJsonValue& record, const char* name)
{
    // Returns 0 when the record is not an object, the member is missing or it is not an integer
    // that fits, so callers cannot tell these cases from a real 0.
    if (!record.IsObject())
        return 0;
    const auto found = record.FindMember(name);
    return found != record.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : 0;
}

// ---- signed-in requests and re-sign-in

constexpr auto kExpiryMargin = std::chrono::seconds(60);

// Numbers the requests for the log lines, starting at 1. It is atomic so that requests made on
// different threads get different numbers.
std::atomic<uint32_t> sRequestCounter{0};

// How a signed-in request goes out: first, re-sent after a 401, replayed from
// the queue.
enum class SendMode { eFirst, eResend, eReplay };

void Info(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info, format, name);
}

const char* Verb(int32_t verb)
{
    return IHTTP_Client::GetHTTPTypeName(verb);
}

} // namespace

// mUsage is a reference to either the caller's collector or the one made here. Members are
// initialised in the order of their declaration, so mOwnUsage must stay declared before mUsage, or
// the reference would be taken from a pointer that is not yet set.
Cloud_Service::Cloud_Service(Cloud_ServiceSettings settings)
    : mOwnUsage(settings.mUsage ? nullptr : std::make_unique<Cloud_HttpApiUsage>()),
      mUsage(settings.mUsage ? *settings.mUsage : *mOwnUsage),
      mTokenLifetimeKey(settings.mTokenLifetime), mHttpTelemetryKey(settings.mHttpTelemetry),
      mAPIBaseURL(Ntwk_HTTPUtils::GetAPI2BaseURL()), mAPIKey(ConfigKey_CloudApiKey.Get())
{
    if (mAPIKey.empty())
        mAPIKey = ZOV_CLOUD_API_KEY;
    mAPIHostReference = mAPIBaseURL;
}

Cloud_Service::~Cloud_Service()
{
    // The client was given a plain pointer to this object, so the registration must end before the
    // object does.
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
}

// Needs a shared_ptr that owns the service, since the weak pointers handed out below come from it;
// it cannot run from a constructor. A second call is allowed: the singletons are made once, and
// the listener is removed before it is added, so it is not registered twice.
void Cloud_Service::Initialize()
{
    // The flag pairs these creations with the deletions in Shutdown, so each is undone exactly
    // once.
    if (!mHoldsSingletons) {
        ZovDispatch::CreateInstance();
        mProcessClient = Cloud_Curl::CreateInstance(mUsage);
        mHoldsSingletons = true;
    }
    std::shared_ptr<IHTTP_Client> client = mProcessClient;
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    mHTTPClient = client;
    if (mHTTPClient)
        mHTTPClient->AddListener(static_cast<HTTP_ClientListener*>(this));

    {
        // CheckUpgradeRequired reads the proxy address under the same mutex.
        std::lock_guard lock(mHostMutex);
        mProxyBaseURL =
            ConfigKey_UseZeridoz.Get() ? Ntwk_HTTPUtils::GetProxyZovAppSpecificBaseURL() : "";
    }

    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    // The observer is process-wide and can outlive the service. It holds only a weak pointer, so
    // it does nothing once the service has gone; Shutdown also removes it.
    CurlPrivate::SetResponseObserver([weak](const std::string& url, int32_t status) {
        if (const std::shared_ptr<Cloud_Service> self = weak.lock())
            self->CheckUpgradeRequired(url, status);
    });

    // Remembers the flag before it is cleared further down. Clearing it means that a later
    // Initialize does not sign in by itself again unless the flag is set anew.
    mStartedWithAutoSignIn = sAutoSignIn;
    // The envelope key's private folder is made now, before other
    // services put files of their own beside it.
    try {
        Cloud_EnvelopeKey::Load();
    } catch (const std::exception& error) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error, error.what(),
                                   "Cloud_Service: no envelope key:");
    }
    Log(eZovLog_Severity_Info, "%s - initializing, reading prefs", "Initialize");
    // Has to come before the sign-in decision, which looks at the username and password just
    // loaded.
    ReadPrefs();
    if (sAutoSignIn) {
        if (!mAccount.mUsername.empty() && !mAccount.mPassword.empty() &&
            DecodePassword(mAccount.mPassword).empty()) {
            // The key cannot open the stored envelope (a damaged key
            // file): nothing is sent, the envelope stays for a key that
            // can, and the account stays signed out.
            Log(eZovLog_Severity_Warn,
                "%s - stored sign-in not tried: the saved password cannot be opened with "
                "this machine's key",
                "SignInIfCreds");
            // Clearing an already empty token is not idle: it marks the state as known, so the
            // account goes from "uninitialized" to "not_signed_in".
            ClearAuthToken();
        } else if (!mAccount.mUsername.empty() && !mAccount.mPassword.empty()) {
            Log(eZovLog_Severity_Warn, "%s - attempting to sign-in with stored credentials",
                "SignInIfCreds");
            SignInWithStoredCredsTracked();
        } else {
            ClearAuthToken();
        }
    }
    sAutoSignIn = false;

    // Registered after the preferences were read, because a reachability change starts a sign-in
    // with the stored credentials.
    if (!mReachability) {
        mReachability = ZovConnectionUtils::CreateInstance();
        if (mReachability)
            mReachability->AddListener(static_cast<ZovConnectionListener*>(this));
    }
}

// Takes down what Initialize built, from the listeners inwards. The client and the observer go
// first so that no further events arrive, and the dispatcher, created first, is deleted last. A
// repeated call finds the pointers empty and the flag cleared and does no harm.
void Cloud_Service::Shutdown()
{
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    mHTTPClient.reset();
    mCloudObject.reset();
    CurlPrivate::SetResponseObserver(nullptr);
    if (const std::shared_ptr<ZovConnectionUtils> reachability = std::move(mReachability)) {
        reachability->RemoveListener(static_cast<ZovConnectionListener*>(this));
        ZovConnectionUtils::DeleteInstance();
    }
    if (mHoldsSingletons) {
        mHoldsSingletons = false;
        // The service's own reference is dropped before the singleton is deleted.
        mProcessClient.reset();
        Cloud_Curl::DeleteInstance();
        ZovDispatch::DeleteInstance();
    }
}

// The object and its commands get weak pointers to the service. Until this has run NotifyProperty
// finds no object, so changes made earlier, such as those of ReadPrefs, are not announced.
void Cloud_Service::SetRoot(const std::weak_ptr<ZovSrv_Root>& root)
{
    mRoot = root;
    const std::shared_ptr<ZovSrv_Root> locked = root.lock();
    if (!locked)
        return;
    const std::weak_ptr<Cloud_Service> self = WeakFromThis();
    auto cloud = std::make_shared<Cloud_Object>(self);
    locked->AddChild(cloud.get());
    mCloudObject = cloud;
    cloud->AddCommand(std::make_shared<Cloud_UpdateUserRole>(self));
    cloud->AddCommand(std::make_shared<Cloud_Reauthorize>(self));
    cloud->AddCommand(std::make_shared<Cloud_RefreshAuthToken>(self));

    // The setting given to the constructor wins, and the configuration key decides only when none
    // was given.
    if (mHttpTelemetryKey.value_or(ConfigKey_13335305594593319595.Get())) {
        auto telemetry = std::make_shared<Cloud_HttpTelemetryObject>(mUsage);
        locked->AddChild(telemetry.get());
        mTelemetryObject = telemetry;
        const std::weak_ptr<Cloud_HttpTelemetryObject> weakTelemetry = telemetry;
        // The usage collector calls this from its reporting thread, so the notification is posted
        // to the main thread. Both steps hold the object weakly and do nothing when it has gone.
        mUsage.SetChangeCallback([weakTelemetry] {
            ZovDispatch::PostOnMain([weakTelemetry] {
                if (const auto object = weakTelemetry.lock())
                    object->NotifyPropertyChanged("stats", std::string(), 0, nullptr);
            });
        });
    }
}

// Returns a copy made under the mutex, so other threads may call it while SetAuthToken replaces
// the token.
std::string Cloud_Service::GetAuthToken() const
{
    std::lock_guard lock(mTokenMutex);
    return mAccount.mAuthToken;
}

std::string Cloud_Service::GetTokenExpiry() const
{
    std::lock_guard lock(mTokenMutex);
    return mAccount.mTokenExpiry;
}

// Three states, not two: until SetAuthToken has run at least once the answer is "uninitialized",
// even though the token is empty then as well. This lets a client tell "not decided yet" from
// "signed out".
const char* Cloud_Service::GetSignedInState() const
{
    if (!mAccount.mStateKnown)
        return kUninitialized;
    return mAccount.mAuthToken.empty() ? kNotSignedIn : kSignedIn;
}

// An id that is not in the table gives an empty string. For 14 the result is "customer_alpha" with
// staging set and empty without it.
std::string Cloud_Service::RoleNameForId(int32_t roleId, bool staging)
{
    for (const RoleName& role : kRoleNames)
        if ((staging ? role.mStaging : role.mProduction) == roleId)
            return role.mName;
    return std::string();
}

std::string Cloud_Service::GetUserRoleName() const
{
    return RoleNameForId(mAccount.mUserRoleId, Ntwk_HTTPUtils::IsStagingHostURL(mAPIBaseURL));
}

// Passes only the property's name and no new value. The account must therefore hold the new value
// before this is called, since a reader asks the service for it.
void Cloud_Service::NotifyProperty(const char* name)
{
    if (const std::shared_ptr<Cloud_Object> cloud = mCloudObject.lock())
        cloud->NotifyPropertyChanged(name, std::string(), 0, nullptr);
}

// Names are kept in lower case and compared that way: setting "Ann@Mail" over "ann@mail" changes
// nothing and notifies no one.
void Cloud_Service::SetUsername(const std::string& userName)
{
    std::string lower = Lower(userName);
    if (lower == mAccount.mUsername)
        return;
    mAccount.mUsername = std::move(lower);
    NotifyProperty("username");
}

// Keeps two forms. mPassword holds the text as given, and mServedPassword an envelope: the text
// itself if this key opens it, else a freshly sealed copy. An empty password clears both. Nothing
// is announced here; SetPassword and ReadPrefs do that themselves.
void Cloud_Service::StorePassword(std::string password)
{
    mAccount.mServedPassword.clear();
    if (!password.empty())
        mAccount.mServedPassword = Open(password).empty() ? Seal(password) : password;
    mAccount.mPassword = std::move(password);
}

void Cloud_Service::SetPassword(const std::string& password)
{
    if (password == mAccount.mPassword)
        return;
    StorePassword(password);
    NotifyProperty("password");
}

// The one place where the token changes, and so where the signed-in state changes. Replacing token
// A with B announces only "auth_token"; going from none to A, or from A to none, also calls the
// listeners and announces "signed_in" and "signed_in_state". Listeners are given the current
// username, so callers must set or clear that first.
void Cloud_Service::SetAuthToken(const std::string& token, const std::string& expiry)
{
    mAccount.mStateKnown = true;
    const bool wasSignedIn = !mAccount.mAuthToken.empty();
    if (token != mAccount.mAuthToken || expiry != mAccount.mTokenExpiry) {
        {
            // The token and its expiry change under one lock. The lock ends before the
            // notifications, because a listener that calls GetAuthToken would otherwise block on
            // it.
            std::lock_guard lock(mTokenMutex);
            mAccount.mAuthToken = token;
            mAccount.mTokenExpiry = expiry;
        }
        mAccount.mEncryptedToken = token.empty() ? std::string() : Seal(token);
        NotifyProperty("auth_token");
    }
    if (wasSignedIn != !token.empty()) {
        NotifyUserChanged();
        NotifyProperty("signed_in");
        NotifyProperty("signed_in_state");
    }
}

void Cloud_Service::ClearAuthToken()
{
    SetAuthToken(std::string(), std::string());
}

void Cloud_Service::SetBrazeEnabled(bool enabled)
{
    if (enabled == mAccount.mBrazeEnabled)
        return;
    mAccount.mBrazeEnabled = enabled;
    NotifyProperty("braze_enabled");
}

// Writes the file only for an account whose credentials are to be stored. Each such write also
// gives the campaign a new one-day lifetime.
void Cloud_Service::SetCampaign(const std::string& campaign)
{
    if (campaign == mAccount.mCampaign)
        return;
    mAccount.mCampaign = campaign;
    if (mAccount.mStoreCredentials)
        WritePrefs();
    NotifyProperty("campaign");
}

// The campaign was fetched for a particular account, and that account may have changed since. The
// name is compared exactly with the stored lower-case one, so the caller must pass it in that
// form.
bool Cloud_Service::ApplyCampaign(const std::string& userName, bool brazeEnabled,
                                  const std::string& campaign)
{
    if (mAccount.mAuthToken.empty() || userName != mAccount.mUsername) {
        Log(eZovLog_Severity_Info,
            "%s - dropping a campaign fetched for an account that is no longer signed in",
            "ApplyCampaign");
        return false;
    }
    SetBrazeEnabled(brazeEnabled);
    SetCampaign(campaign);
    return true;
}

void Cloud_Service::NotifyUserChanged()
{
    // A copy, so that a listener that changes the account does not alter the name the remaining
    // listeners receive.
    const std::string userName = mAccount.mUsername;
    ForEachListener(
        [&userName](Cloud_ServiceListener* listener) { listener->UserChanged(userName); });
}

// Tries the stored credentials when the network comes back, but only without a token; an existing
// sign-in is left alone.
void Cloud_Service::NetworkGeneralReachabilityChanged(bool reachable)
{
    if (reachable && GetAuthToken().empty())
        SignInWithStoredCredsTracked();
}

void Cloud_Service::RequestTimedOut(const std::string& url)
{
    const std::string key = Ntwk_HTTPUtils::GetTimeoutKeyForURL(url);
    ForEachListener([&key](Cloud_ServiceListener* listener) { listener->RequestTimedOut(key); });
}

// Errors end here: they are logged and the caller gets an empty string. Callers must read an empty
// result as "no envelope", not as a sealed empty text.
std::string Cloud_Service::Seal(const std::string& text)
{
    try {
        return EncryptStringToBase64(text);
    } catch (const std::exception& error) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error, error.what(),
                                   "Cloud_Service: cannot seal a data envelope:");
        return std::string();
    }
}

// The counterpart of Seal. Callers also use it as a test: an empty result means that this key
// cannot open the text, as with a password still in plain form.
std::string Cloud_Service::Open(const std::string& text)
{
    try {
        return DecryptStringFromBase64(text);
    } catch (const std::exception& error) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error, error.what(),
                                   "Cloud_Service: cannot open a data envelope:");
        return std::string();
    }
}

// Accepts a password in either form. An envelope of this key gives its contents, a text that does
// not look like an envelope is taken as the plain password, and an envelope that cannot be opened
// gives an empty string, which doSignIn refuses to send.
std::string Cloud_Service::DecodePassword(const std::string& text)
{
    std::string plain = Open(text);
    if (!plain.empty())
        return plain;
    // An envelope this key cannot open is never sent as the password.
    return IsEnvelopeText(text) ? std::string() : text;
}

// Null means success, which includes 304 as well as the whole 2xx range. Anything not named here,
// such as 0, 403 or 500, becomes the general authorization error.
const char* Cloud_Service::HTTPCodeToError(int32_t status)
{
    if ((status >= 200 && status <= 299) || status == 304)
        return nullptr;
    if (status == 426)
        return "zovsrv.upgrade_required";
    if (status == 401)
        return "auth.wrong_login_or_password_error";
    return "auth.authorization_error";
}

// One header per line, trimmed of blanks and carriage returns, with blank lines skipped: "X-A: 1",
// an empty line and "  X-B: 2" give two headers. The loop ends because the last piece sets start
// to one past the size, and an empty setting adds nothing.
void Cloud_Service::AddCustomRequestHeaders(HTTP_Options& options)
{
    const std::string text = ConfigKey_CloudCustomRequestHeader.Get();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            const size_t last = line.find_last_not_of(" \t\r");
            options.mHeaders.push_back(line.substr(first, last - first + 1));
        }
        start = end + 1;
    }
}

HTTP_OptionsPtr Cloud_Service::MakeSignedInHTTPOptions(const std::string& apiKey,
                                                       const std::string& token)
{
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAcceptJSONHeader());
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAPIKeyHeader(apiKey));
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAuthorizationHeader(token));
    AddCustomRequestHeaders(*options);
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    return options;
}

// The token is copied into the header at this moment. A later renewal does not reach options
// already made, which is why queued requests go through UpdateAuthorizationHeader.
HTTP_OptionsPtr Cloud_Service::GetHTTPOptions() const
{
    return MakeSignedInHTTPOptions(mAPIKey, GetAuthToken());
}

HTTP_OptionsPtr Cloud_Service::CreateSignedOutHTTPOptions()
{
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAcceptJSONHeader());
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetJSONContentTypeHeader());
    AddCustomRequestHeaders(*options);
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();
    return options;
}

// ---- the preferences file
// The account preferences file cloud_prefs.json in the workspace folder. It
// holds a password envelope and the campaign, so it is written only through a
// private temporary file (0600, made O_EXCL|O_NOFOLLOW in the same folder),
// synced and renamed over the old one: the old file stays whole when any step
// fails, and no other user can read it at any moment.

std::string Cloud_Service::GetPrefsPath() const
{
    return (ZovFileUtils::GetWorkspaceFolder(true) / kPrefsFileName).string();
}

// Loads the account without starting a sign-in. A missing or oversized file returns early and
// announces nothing. A file that cannot be parsed leaves the account as it was but still reaches
// the log line and the notifications at the end.
void Cloud_Service::ReadPrefs()
{
    const std::string path = GetPrefsPath();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        LogInfo("%s - prefs file not found", "ReadPrefs");
        return;
    }
    // A file this large is no preferences file: reading it would cost the
    // start its time and memory. It goes aside and the account starts empty.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > kMaxPrefsFileBytes) {
        const bool moved = ZovFileUtils::SetAside(path, error);
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                           "%s - prefs file of %llu bytes is too large, %s: %s", "ReadPrefs",
                           static_cast<unsigned long long>(size),
                           moved ? "set aside as cloud_prefs.json.bak" : "not read", path.c_str());
        return;
    }
    ZovJsonDocument prefs;
    bool rewrite = false;
    if (!ZovVar::FromFile(prefs, path) || !prefs.IsObject()) {
        LogWarn("%s - failed to parse prefs file", "ReadPrefs");
    } else {
        const auto version = prefs.FindMember("version");
        // A missing version, one that is not an integer, or 1 marks the old format, whose password
        // envelope needs migrating.
        const bool current = version != prefs.MemberEnd() && version->value.IsInt64() &&
                             version->value.GetInt64() != 1;
        const auto user = prefs.FindMember("username");
        mAccount.mUsername =
            Lower(user != prefs.MemberEnd() && user->value.IsString()
                      ? std::string(user->value.GetString(), user->value.GetStringLength())
                      : std::string());
        const auto password = prefs.FindMember("password");
        std::string stored =
            password != prefs.MemberEnd() && password->value.IsString()
                ? std::string(password->value.GetString(), password->value.GetStringLength())
                : std::string();
        if (!current && !stored.empty()) {
            std::string migrated = MigratePassword(stored);
            if (!migrated.empty()) {
                stored = std::move(migrated);
                rewrite = true;
            }
        }
        // StorePassword and not SetPassword, because the notifications are sent together at the
        // end, when all fields are loaded.
        StorePassword(std::move(stored));
        mAccount.mStoreCredentials = rewrite;
        ReadCampaign(prefs);
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn)) {
        std::time_t modified = 0;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            modified = info.st_mtime;
        const std::string when = FormatLocalTimeIso8601(modified);
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - read prefs: hasUsername=%s, hasPassword=%s, modified=%s", "ReadPrefs",
                       mAccount.mUsername.empty() ? "no" : "yes",
                       mAccount.mPassword.empty() ? "no" : "yes", when.c_str());
    }
    // Written only after ReadCampaign has run, so that a campaign that is still valid is carried
    // over into the new file and not lost with the old one.
    if (rewrite)
        WritePrefs();
    NotifyProperty("username");
    NotifyProperty("password");
    NotifyProperty("braze_enabled");
    NotifyProperty("campaign");
}

// Each failed check leaves the campaign as it was. The expiry is in whole seconds and is itself
// already too late: with 1000 stored, the campaign is used at second 999 and ignored at 1000. An
// expiry that is not an integer reads as 0 and so has passed.
void Cloud_Service::ReadCampaign(const ZovJsonValue& prefs)
{
    const auto campaign = prefs.FindMember("campaign");
    const auto expiry = prefs.FindMember("campaign_expiry");
    if (campaign == prefs.MemberEnd() || expiry == prefs.MemberEnd())
        return;
    const int64_t until = expiry->value.IsInt64() ? expiry->value.GetInt64() : 0;
    if (NowMicroseconds() / 1000000 >= until)
        return;
    const std::string sealed =
        campaign->value.IsString()
            ? std::string(campaign->value.GetString(), campaign->value.GetStringLength())
            : std::string();
    const std::string text = Open(sealed);
    ZovJsonDocument parsed;
    if (text.empty() || !ZovVar::ParseJSON(parsed, text))
        return;
    // Kept as text, exactly as opened; it was parsed only to prove that it is JSON and to find
    // "brazeEnabled", which counts only when it is a literal true.
    mAccount.mCampaign = text;
    const auto braze = parsed.IsObject() ? parsed.FindMember("brazeEnabled") : parsed.MemberEnd();
    mAccount.mBrazeEnabled =
        parsed.IsObject() && braze != parsed.MemberEnd() && braze->value.IsTrue();
}

// Does nothing without a username. The written version is 2, so the next read skips the password
// migration. The password goes out as the account holds it, and the campaign is sealed at this
// point.
void Cloud_Service::WritePrefs()
{
    if (mAccount.mUsername.empty())
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - writing prefs file, hasPassword=%s", "WritePrefs",
                       mAccount.mPassword.empty() ? "no" : "yes");
    ZovJsonDocument prefs(ZovJson::kObjectType);
    auto& allocator = prefs.GetAllocator();
    prefs.AddMember("version", 2, allocator);
    prefs.AddMember("username", ZovJsonValue(mAccount.mUsername, allocator), allocator);
    prefs.AddMember("password", ZovJsonValue(mAccount.mPassword, allocator), allocator);
    if (!mAccount.mCampaign.empty()) {
        prefs.AddMember("campaign", ZovJsonValue(Seal(mAccount.mCampaign), allocator), allocator);
        prefs.AddMember("campaign_expiry",
                        (NowMicroseconds() + kCampaignLifetimeMicroseconds) / 1000000, allocator);
    }
    mPrefsWriteFailed = !WritePrivateFile(GetPrefsPath(), ZovVar::ToJSONString(prefs, true));
}

void Cloud_Service::ClearPrefs()
{
    LogInfo("%s - clearing prefs file", "ClearPrefs");
    // Only a file that was there can still hold credentials after a failure.
    std::error_code error;
    // Asked before the write, because a successful write creates the file and the answer would
    // then always be yes. The file is not deleted but replaced by an empty object, which ReadPrefs
    // loads as an account without a name or password.
    const bool held = std::filesystem::exists(GetPrefsPath(), error);
    mPrefsWriteFailed = !WritePrivateFile(GetPrefsPath(), "{}") && held;
}

// ---- sign-in and sign-out
// Sign-in, the user record and sign-out of the cloud account service.

std::shared_ptr<Cloud_Service>
Cloud_Service::LockForSignIn(const std::weak_ptr<Cloud_Service>& weak, uint32_t generation,
                             const StatusFn& callback)
{
    // Run on the main thread before an answer is used. It has three outcomes: a service that has
    // gone gives null without calling the callback; a generation that has moved on tells the
    // callback and gives null; otherwise the returned pointer keeps the service alive while the
    // caller works with it.
    std::shared_ptr<Cloud_Service> self = weak.lock();
    if (self && self->mSignInGeneration != generation) {
        // A sign-out came in between: the late answer changes nothing.
        Cloud_ServiceLog::Warn("%s - signed out meanwhile, answer dropped", "SignIn");
        Call(callback, 0, kSignedOutMeanwhile);
        return nullptr;
    }
    return self;
}

void Cloud_Service::SignIn(const std::string& userName, const std::string& password, bool store,
                           StatusFn callback)
{
    doSignIn(userName, password, store, true, std::move(callback), 0);
}

void Cloud_Service::SignInWithStoredCreds(StatusFn callback)
{
    doSignIn(mAccount.mUsername, mAccount.mPassword, false, false, std::move(callback), 0);
}

// A stored sign-in whose end is tracked. It has its own counter beside mSignInGeneration: when a
// second attempt starts before the first has ended, only the newest may clear the pending flag.
void Cloud_Service::SignInWithStoredCredsTracked()
{
    const uint32_t generation = ++mStoredSignInGeneration;
    // Set before doSignIn, which may call back before it returns. Without credentials the flag
    // stays false, since doSignIn will send nothing.
    mStoredSignInPending.store(!mAccount.mUsername.empty() && !mAccount.mPassword.empty());
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    doSignIn(
        mAccount.mUsername, mAccount.mPassword, false, false,
        [weak, generation](int32_t status, const std::string&) {
            ZovDispatch::PostOnMain([weak, generation, status] {
                const std::shared_ptr<Cloud_Service> self = weak.lock();
                if (!self || self->mStoredSignInGeneration.load() != generation)
                    return;
                // exchange reads and clears in one step, so the finish is logged only if the
                // attempt was really pending.
                if (self->mStoredSignInPending.exchange(false) &&
                    ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
                    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                   "%s - stored sign-in finished, http %d",
                                   "SignInWithStoredCredsTracked", status);
            });
        },
        0);
}

// Takes the password plain or sealed and opens it only for the request body. The form as given
// travels on to FinishSignIn, so a retry starts from the same input. The checks that fail before
// sending call the callback directly, before this method returns; an answer from the server
// reaches it later on the main thread.
void Cloud_Service::doSignIn(const std::string& userName, const std::string& password, bool store,
                             bool interactive, StatusFn callback, uint32_t retryCount)
{
    if (userName.empty()) {
        Call(callback, 0, "Invalid username");
        return;
    }
    if (password.empty()) {
        Call(callback, 0, "Invalid password");
        return;
    }
    const std::string plain = DecodePassword(password);
    if (plain.empty()) {
        // A saved envelope that this key cannot open: nothing is sent.
        Call(callback, 0, "Invalid password");
        return;
    }
    auto options = std::make_shared<HTTP_Options>();
    {
        ZovJsonDocument body(ZovJson::kObjectType);
        auto& allocator = body.GetAllocator();
        body.AddMember("username", ZovJsonValue(userName, allocator), allocator);
        body.AddMember("password", ZovJsonValue(plain, allocator), allocator);
        options->mPostData = ZovVar::ToJSONString(body, true);
    }
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetJSONContentTypeHeader());
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAPIKeyHeader(mAPIKey));
    AddCustomRequestHeaders(*options);
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();

    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                       "%s - attempting to sign-in to cloud (store = %s, numRetries = %d)",
                       "doSignIn", store ? "yes" : "no", static_cast<int>(retryCount));
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    const std::string url = mAPIBaseURL + "/user/tokens";
    // Noted when the request leaves. SignOut raises the member, so the difference later shows that
    // this answer belongs to an account that was signed out.
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                               "Cloud_Service %s request(sign in):", "POST");
    Cloud_ServiceLog::Payload(options->mPostData);
    // The client is null before Initialize and after Shutdown.
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, url,
        [weak, url, userName, password, store, interactive, callback, retryCount,
         generation](int32_t status, const std::string& message, ZovJsonDocumentPtr document) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
                ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo,
                                       url.c_str(),
                                       "Cloud_Service %s request(sign in) finished with http "
                                       "code %d:",
                                       "POST", static_cast<int>(status));
            // The answer is handled on the main thread, where the account may be changed. The
            // lambda copies everything it needs, since the references passed in end with the outer
            // call.
            ZovDispatch::PostOnMain([=] {
                const std::shared_ptr<Cloud_Service> self =
                    LockForSignIn(weak, generation, callback);
                if (!self)
                    return;
                self->FinishSignIn(userName, password, store, interactive, callback, retryCount,
                                   status, message, document);
            });
        },
        options);
}

void Cloud_Service::FinishSignIn(const std::string& userName, const std::string& password,
                                 bool store, bool interactive, const StatusFn& callback,
                                 uint32_t retryCount, int32_t status, const std::string& message,
                                 const ZovJsonDocumentPtr& document)
{
    const int64_t retryLimit = ConfigKey_15655828693018483988.Get();
    // With a limit of 2, the tries numbered 0 and 1 are repeated and number 2 is final, so at most
    // three requests go out. The callback hears nothing in between.
    if (IsRetryable(status) && static_cast<int64_t>(retryCount) < retryLimit) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Info, message.c_str(),
                                   "Cloud sign in failed with http code %d - will retry (%d)",
                                   static_cast<int>(status), static_cast<int>(retryCount + 1));
        const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
        const uint32_t generation = mSignInGeneration;
        // Waits half a second. The generation is checked again afterwards, so a sign-out during
        // the pause ends the retries and the callback is told.
        ZovDispatch::PostOnMainAfter(kSignInRetryDelay, [=] {
            const std::shared_ptr<Cloud_Service> self = LockForSignIn(weak, generation, callback);
            if (!self)
                return;
            self->doSignIn(userName, password, store, interactive, callback, retryCount + 1);
        });
        return;
    }
    // A 200 without a readable document carries no token. The account is left signed out and
    // without a username, and the caller gets status 0 in place of the 200.
    if (status == 200 && !document) {
        SetUsername(std::string());
        ClearAuthToken();
        Call(callback, 0, "response parse error");
        return;
    }
    if (status == 200) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, "Cloud sign in: success");
        const ZovJsonValue* token = Member(document, "auth_token");
        const ZovJsonValue* lifetime = Member(document, "expires_in");
        // When the answer names no usable "expires_in", an hour is assumed.
        ApplySignIn(userName, password, store, interactive,
                    token && token->IsString()
                        ? std::string(token->GetString(), token->GetStringLength())
                        : std::string(),
                    lifetime && lifetime->IsInt64() ? lifetime->GetInt64() : 3600);
        // Comes after ApplySignIn because the request takes its Authorization header from the
        // token just stored. Its outcome does not affect the sign-in, so it gets no callback.
        RequestUserInfo(nullptr);
        Call(callback, 200, message);
        return;
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Warn, message.c_str(),
                               "Cloud sign in failed with http code %d", static_cast<int>(status));
    // Only the token goes. The stored username and password stay, so a later attempt can use them
    // again.
    ClearAuthToken();
    Call(callback, status, SignInFailureReason(status, message, document));
}

// The order matters. The username comes first because the change of token passes it to the
// listeners; the credentials are written before the token is set; and the token comes last, since
// it announces the sign-in and everything else should be in place by then.
void Cloud_Service::ApplySignIn(const std::string& userName, const std::string& password,
                                bool store, bool interactive, const std::string& token,
                                int64_t lifetimeSeconds)
{
    SetUsername(userName);
    // Only the envelope form is ever kept: a plain password is sealed here.
    SetPassword(Open(password).empty() ? Seal(password) : password);
    mAccount.mStoreCredentials = store;
    if (store)
        WritePrefs();
    // A positive forced lifetime replaces the server's: 90 against 3600 makes the token expire in
    // 90 seconds. Zero or less leaves the server's value.
    const int64_t forced = mTokenLifetimeKey.value_or(ConfigKey_9739676192509796063.Get());
    const std::string expiry =
        FormatUtcTimeIso8601(std::chrono::time_point_cast<std::chrono::microseconds>(
            ZovClock::WallNow() + std::chrono::seconds(forced > 0 ? forced : lifetimeSeconds)));
    mInteractiveSignIn = interactive;
    SetAuthToken(token, expiry);
}

// Tries the token on a read of the user record before adopting it. The request carries the new
// token while the account still holds the old one, so any failure leaves the present sign-in
// untouched. The answer names no lifetime, so an hour is assumed.
void Cloud_Service::SignInWithToken(const std::string& userName, const std::string& password,
                                    bool store, const std::string& token, StatusFn callback)
{
    if (userName.empty() || password.empty() || token.empty()) {
        Call(callback, 0, "Invalid username, password or token");
        return;
    }
    const HTTP_OptionsPtr options = MakeSignedInHTTPOptions(mAPIKey, token);
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    const std::string url = mAPIBaseURL + "/user";
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - checking a minted token before signing in with it (store = %s)",
                       "SignInWithToken", store ? "yes" : "no");
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_GET, url,
        [weak, userName, password, store, token, callback,
         generation](int32_t status, const std::string& message, ZovJsonDocumentPtr document) {
            ZovDispatch::PostOnMain([=] {
                const std::shared_ptr<Cloud_Service> self =
                    LockForSignIn(weak, generation, callback);
                if (!self)
                    return;
                if (status == 200 && document) {
                    Cloud_ServiceLog::Warn("Cloud sign in with token: success");
                    self->ApplySignIn(userName, password, store, true, token, 3600);
                    self->ApplyUserRecord(*document);
                    Call(callback, 200, message);
                } else if (status == 200) {
                    Cloud_ServiceLog::Warn("Cloud sign in with token: the user read did not parse");
                    Call(callback, 0, "response parse error");
                } else {
                    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
                        ZovLog::PrintfWithText(
                            eZovLog_Category_Cloud, eZovLog_Severity_Warn, message.c_str(),
                            "Cloud sign in with token: the user read failed with http code %d",
                            static_cast<int>(status));
                    Call(callback, status, message);
                }
            });
        },
        options);
}

// Fetches the role and user ids for the current token. An answer that arrives after a sign-out is
// not applied to the account, yet the callback still receives its status.
void Cloud_Service::RequestUserInfo(StatusFn callback)
{
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    Cloud_ServiceLog::Info("Requesting User Role ID");
    const std::string url = mAPIBaseURL + "/user";
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                               "Cloud_Service %s request(role):", "GET");
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_GET, url,
        [weak, url, callback, generation](int32_t status, const std::string& error,
                                          ZovJsonDocumentPtr document) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
                ZovLog::PrintfWithText(
                    eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                    "Cloud_Service %s request(role) finished with http code %d:", "GET",
                    static_cast<int>(status));
            ZovDispatch::PostOnMain([=] {
                std::string message = error;
                if (const std::shared_ptr<Cloud_Service> self = weak.lock()) {
                    if (status == 200 && !document) {
                        Cloud_ServiceLog::Warn("Get User Role: parse error");
                        if (message.empty())
                            message = "response parse error";
                    } else if (status == 200 && self->mSignInGeneration != generation) {
                        Cloud_ServiceLog::Warn("Get User Role: signed out meanwhile");
                    } else if (status == 200) {
                        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
                            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                           "Get User Role: success");
                        self->ApplyUserRecord(*document);
                    } else if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud,
                                                     eZovLog_Severity_Warn)) {
                        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                                               message.c_str(),
                                               "Get User Role request failed with http code %d",
                                               static_cast<int>(status));
                    }
                }
                // The caller hears back even when the service has gone.
                Call(callback, status, message);
            });
        },
        GetHTTPOptions());
}

void Cloud_Service::ApplyUserRecord(const ZovJsonValue& record)
{
    mAccount.mUserRoleId = IntMember(record, "role_id");
    mAccount.mUserId = IntMember(record, "id");
    NotifyProperty("user_role_id");
    NotifyProperty("user_id");
}

// In CLI mode only the interactive flag is reset and the stored account stays. Otherwise the
// username, the files, the password, the ids and the campaign are cleared before the token, so
// listeners that hear of the sign-out find an account that is already empty.
void Cloud_Service::SignOut()
{
    mInteractiveSignIn = false;
    if (sCliMode) {
        Cloud_ServiceLog::Warn("%s - skipping sign out in CLI mode", "SignOut");
        return;
    }
    // Every sign-in still under way now belongs to an older generation.
    ++mSignInGeneration;
    Cloud_ServiceLog::Info("%s", "SignOut");
    // Tested before anything is cleared: the analytics ids change only if there was an account to
    // leave.
    if (!GetAuthToken().empty() || !mAccount.mUsername.empty())
        Cloud_AnalyticsIDs::RotateAll();
    if (!mAccount.mUsername.empty()) {
        mAccount.mUsername.clear();
        NotifyProperty("username");
    }
    ClearPrefs();
    // No copy of the credentials stays behind in a temporary file either.
    ZovTempLeftovers::RemoveAll(std::filesystem::path(GetPrefsPath()).parent_path(),
                                std::filesystem::path(GetPrefsPath()).filename().string());
    StorePassword(std::string());
    // Must be false before SetCampaign below, which would otherwise try to write the preferences
    // again.
    mAccount.mStoreCredentials = false;
    mAccount.mUserRoleId = 0;
    NotifyProperty("user_role_id");
    mAccount.mUserId = 0;
    NotifyProperty("user_id");
    SetBrazeEnabled(false);
    SetCampaign(std::string());
    ClearAuthToken();
    if (!mAccount.mCreatedAt.empty()) {
        mAccount.mCreatedAt.clear();
        NotifyProperty("created_at");
    }
}

// ---- signed-in requests and re-sign-in
// Signed-in requests that survive an expiring or revoked token, the callers
// that wait for a fresh token, and the upgrade check on the cloud hosts.
//
// A 401 to a request that carried the current token means the server no
// longer takes that token: the request is queued and a re-sign-in starts.
// Only a request that left with an older token (renewed meanwhile) is sent
// once more with the current one. Replays and re-sends are never queued
// again. One re-sign-in runs at a time; the queue and the stash share it.

Cloud_Service::NetworkRequest::NetworkRequest(IHTTP_Client::EHTTPType verb, std::string url,
                                              VarDoneFn callback, HTTP_OptionsPtr options)
    : mNumber(++sRequestCounter), mVerb(verb), mURL(std::move(url)), mCallback(std::move(callback)),
      mOptions(std::move(options))
{
}

// A token counts as expiring when less than 60 seconds remain. With an expiry of 12:00:00 it is
// still good at 11:59:00 and no longer at 11:59:01. A time already past gives a negative
// difference and so also counts.
bool Cloud_Service::IsTokenAboutToExpire() const
{
    const ZovSystemTimePoint expiry = ParseIso8601(GetTokenExpiry());
    return expiry - ZovClock::WallNow() < kExpiryMargin;
}

// Sends a request with the account's token, in one of three ways. Without a token the callback
// gets 401 at once, before the return. With a token about to expire the request waits in the queue
// for a re-sign-in. Otherwise it goes out directly. The first two return 0, as no transfer has
// started.
uint32_t Cloud_Service::HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                             VarDoneFn callback, HTTP_OptionsPtr options)
{
    if (GetAuthToken().empty()) {
        Cloud_ServiceLog::Request(eZovLog_Severity_Info, verb, true, url,
                                  "Cloud_Service not signed in, skipping %s request:", Verb(verb));
        if (callback)
            callback(401, "not signed in", nullptr);
        return 0;
    }
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    auto request = std::make_shared<NetworkRequest>(verb, url, std::move(callback), options);
    if (IsTokenAboutToExpire()) {
        Cloud_ServiceLog::Request(eZovLog_Severity_Info, verb, true, url,
                                  "Cloud_Service %s request(%u) - will queue:", Verb(verb),
                                  request->mNumber);
        // The queue belongs to the main thread, while this method may run elsewhere. If the
        // service has gone by then, the caller still gets an answer.
        ZovDispatch::PostOnMain([weak, request] {
            if (const std::shared_ptr<Cloud_Service> self = weak.lock())
                self->addNetworkRequestToQueue(request);
            else if (request->mCallback)
                request->mCallback(401, "not signed in", nullptr);
        });
        return 0;
    }
    Cloud_ServiceLog::Request(eZovLog_Severity_MoreInfo, verb, true, url,
                              "Cloud_Service %s request(%u):", Verb(verb), request->mNumber);
    if (options)
        Cloud_ServiceLog::Payload(options->mPostData);
    return Send(request, static_cast<int>(SendMode::eFirst));
}

// Compares whole header lines, and the first Authorization header decides. A request without
// options or without such a header does not carry the token, so a 401 to it alone does not lead to
// a re-sign-in.
bool Cloud_Service::CarriesCurrentToken(const NetworkRequest& request) const
{
    if (!request.mOptions)
        return false;
    for (const std::string& header : request.mOptions->mHeaders)
        if (header.rfind("Authorization:", 0) == 0)
            return header == Ntwk_HTTPUtils::GetAuthorizationHeader(GetAuthToken());
    return false;
}

uint32_t Cloud_Service::Send(const NetworkRequestPtr& request, int mode)
{
    // A local copy keeps the client alive during the call even if Shutdown resets the member.
    const std::shared_ptr<IHTTP_Client> client = mHTTPClient;
    if (!client) {
        ZovDispatch::PostOnMain([request] {
            if (request->mCallback)
                request->mCallback(0, "the HTTP client is not available", nullptr);
        });
        return 0;
    }
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    return client->HTTPRequestVar(
        request->mVerb, request->mURL,
        [weak, request, mode](int32_t status, const std::string& error,
                              ZovJsonDocumentPtr document) {
            ZovDispatch::PostOnMain([weak, request, mode, status, error, document] {
                const char* verb = Verb(request->mVerb);
                // A re-sent or replayed request ends here with whatever it got, even another 401.
                // Without this a server that keeps refusing would make the request circle for
                // ever.
                if (mode != static_cast<int>(SendMode::eFirst)) {
                    Cloud_ServiceLog::Request(
                        eZovLog_Severity_MoreInfo, request->mVerb, false, request->mURL,
                        mode == static_cast<int>(SendMode::eReplay)
                            ? "Cloud_Service %s RE-request(%u) finished with http code %d, error "
                              "'%s', for:"
                            : "Cloud_Service %s RE-request(%u) finished with HTTP code %d, error "
                              "'%s', for:",
                        verb, request->mNumber, static_cast<int>(status), error.c_str());
                    if (request->mCallback)
                        request->mCallback(status, error, document);
                    return;
                }
                if (status == 401) {
                    const std::shared_ptr<Cloud_Service> self = weak.lock();
                    if (!self) {
                        // Nothing left to re-sign-in with: the answer stands.
                        if (request->mCallback)
                            request->mCallback(status, error, document);
                        return;
                    }
                    // Tells two causes of a 401 apart. If the request carried the token that is
                    // still current, that token is no longer accepted and a new one is needed. If
                    // it left with token A and B has replaced it since, a second try with B is
                    // enough.
                    if (self->IsTokenAboutToExpire() || self->CarriesCurrentToken(*request)) {
                        Cloud_ServiceLog::Request(eZovLog_Severity_Info, request->mVerb, true,
                                                  request->mURL,
                                                  "Cloud_Service %s request(%u) queued because of "
                                                  "re-authorization caused by HTTP code 401, for:",
                                                  verb, request->mNumber);
                        self->addNetworkRequestToQueue(request);
                        return;
                    }
                    Cloud_ServiceLog::Request(eZovLog_Severity_Info, request->mVerb, true,
                                              request->mURL,
                                              "Cloud_Service %s request(%u) token has already "
                                              "been reauthorized, so trying again:",
                                              verb, request->mNumber);
                    self->UpdateAuthorizationHeader(request->mOptions);
                    if (request->mOptions)
                        Cloud_ServiceLog::Payload(request->mOptions->mPostData);
                    self->Send(request, static_cast<int>(SendMode::eResend));
                    return;
                }
                Cloud_ServiceLog::Request(
                    eZovLog_Severity_Info, request->mVerb, false, request->mURL,
                    "Cloud_Service %s request(%u) finished with HTTP code %d, error '%s', for:",
                    verb, request->mNumber, static_cast<int>(status), error.c_str());
                if (request->mCallback)
                    request->mCallback(status, error, document);
            });
        },
        request->mOptions);
}

// The first request in the queue starts the re-sign-in; those that follow only wait for the one in
// progress.
void Cloud_Service::addNetworkRequestToQueue(const NetworkRequestPtr& request)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::PrintString(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                            "Adding network request to queue");
    mRequestQueue.push_back(request);
    if (!mReauthInFlight)
        reauthorize();
}

// For callers that need a fresh token but send their own request. With a valid token the callback
// is called at once with 200. Otherwise it waits in the stash and gets the result of the
// re-sign-in. An empty callback is allowed and only triggers the renewal.
void Cloud_Service::ReauthorizeIfAboutToExpire(StatusFn callback)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (!IsTokenAboutToExpire()) {
        Info("%s: authentication token is valid, skipping reauthorization",
             "ReauthorizeIfAboutToExpire");
        if (callback)
            callback(200, std::string());
        return;
    }
    mStashedCallbacks.push_back(std::move(callback));
    if (!mReauthInFlight) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
            ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo,
                           "%s: requesting reauthorization", "ReauthorizeIfAboutToExpire");
        reauthorize();
    } else {
        Info("%s: reauthorization in progress, stashing current request",
             "ReauthorizeIfAboutToExpire");
    }
}

// The flag is raised before doSignIn. The answer is posted to the main thread even when doSignIn
// fails at once, so FinishReauthorization cannot run before this method has returned. A sign-out
// in between also comes back through the callback, with status 0, so the flag does not stay
// raised.
void Cloud_Service::reauthorize()
{
    Info("%s: Attempting to re-sign in with current stored credentials", "reauthorize");
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    mReauthInFlight = true;
    doSignIn(
        mAccount.mUsername, mAccount.mPassword, false, false,
        [weak](int32_t status, const std::string& message) {
            ZovDispatch::PostOnMain([weak, status, message] {
                if (const std::shared_ptr<Cloud_Service> self = weak.lock())
                    self->FinishReauthorization(status, message);
            });
        },
        0);
}

void Cloud_Service::FinishReauthorization(int32_t status, const std::string& message)
{
    // Lowered first, so that a callback called below that needs another renewal can start one and
    // does not wait for the one that has just ended.
    mReauthInFlight = false;
    if (status == 200) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
            ZovLog::PrintString(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                                "re-sign in was successful");
        processNetworkRequestQueue();
    } else {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::PrintString(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                "re-sign in was unsuccessful");
        processNetworkRequestQueueErrors(status, message);
    }
    std::vector<StatusFn> stashed;
    // Taken out before the calls: a callback may add a new entry to the stash, which then belongs
    // to the next re-sign-in.
    stashed.swap(mStashedCallbacks);
    for (const StatusFn& callback : stashed)
        if (callback)
            callback(status, message);
}

void Cloud_Service::processNetworkRequestQueue()
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                       "%s: %lu network requests re-processing", "processNetworkRequestQueue",
                       static_cast<unsigned long>(mRequestQueue.size()));
    // Each request leaves the queue before it is sent and gets the new token in its header. As a
    // replay it does not come back into the queue, so the loop ends.
    while (!mRequestQueue.empty()) {
        const NetworkRequestPtr request = mRequestQueue.front();
        mRequestQueue.pop_front();
        UpdateAuthorizationHeader(request->mOptions);
        Cloud_ServiceLog::Request(
            eZovLog_Severity_Info, request->mVerb, true, request->mURL,
            "Cloud_Service %s RE-request from queue(%u):", Verb(request->mVerb), request->mNumber);
        if (request->mOptions)
            Cloud_ServiceLog::Payload(request->mOptions->mPostData);
        Send(request, static_cast<int>(SendMode::eReplay));
    }
}

void Cloud_Service::processNetworkRequestQueueErrors(int32_t status, const std::string& message)
{
    ZOV_ASSERT(ZovDispatch::IsMainThread());
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_CloudReauth, eZovLog_Severity_Info,
                       "%s: %lu network requests failed with error: %i, %s",
                       "processNetworkRequestQueueErrors",
                       static_cast<unsigned long>(mRequestQueue.size()), static_cast<int>(status),
                       message.c_str());
    std::deque<NetworkRequestPtr> failed;
    // Swapped out for the same reason as the stash: a callback that sends a new request may fill
    // the queue again, and that request must not be failed with this error.
    failed.swap(mRequestQueue);
    for (const NetworkRequestPtr& request : failed)
        if (request->mCallback)
            request->mCallback(status, message, nullptr);
}

// Replaces the first Authorization header in place and adds none where there was none. The options
// are shared, so others who hold the same object see the new header too.
void Cloud_Service::UpdateAuthorizationHeader(const HTTP_OptionsPtr& options) const
{
    if (!options)
        return;
    for (std::string& header : options->mHeaders)
        if (header.rfind("Authorization:", 0) == 0) {
            header = Ntwk_HTTPUtils::GetAuthorizationHeader(GetAuthToken());
            return;
        }
}

// Sees the status of every observed response, so the cheap tests come first. Only a 426 from the
// API host or, if one is set, the proxy host counts; the same status from another server says
// nothing about this client.
void Cloud_Service::CheckUpgradeRequired(const std::string& url, int32_t status)
{
    if (status != 426 || mUpgradeRequired.load())
        return;
    {
        std::lock_guard lock(mHostMutex);
        const bool cloudHost =
            Ntwk_HTTPUtils::IsSameHost(url, mAPIHostReference) ||
            (!mProxyBaseURL.empty() && Ntwk_HTTPUtils::IsSameHost(url, mProxyBaseURL));
        if (!cloudHost)
            return;
    }
    // Two responses can pass the first test at the same time. exchange lets only one of them go
    // on, so the error is logged and announced once.
    if (mUpgradeRequired.exchange(true))
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error, url.c_str(),
                               "Cloud_Service::%s - Zov Cloud answered HTTP 426, this client "
                               "version is no longer supported:",
                               "CheckUpgradeRequired");
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    // Posted because the observer need not be called on the main thread, where property changes
    // are announced.
    ZovDispatch::PostOnMain([weak] {
        if (const std::shared_ptr<Cloud_Service> self = weak.lock())
            self->NotifyProperty("upgrade_required");
    });
}
