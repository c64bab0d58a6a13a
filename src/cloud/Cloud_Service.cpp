#include "cloud/Cloud_Service.h"

#include "cloud/Cloud_Commands.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_EnvelopeKey.h"
#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/Cloud_HttpTelemetryObject.h"
#include "cloud/Cloud_Object.h"
#include "cloud/CurlPrivate.h"

#include "foundation/ZovBase64.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_Root.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#ifndef ZOV_CLOUD_API_KEY
#define ZOV_CLOUD_API_KEY ""
#endif

namespace {

constexpr const char* kUninitialized = "uninitialized";
constexpr const char* kNotSignedIn = "not_signed_in";
constexpr const char* kSignedIn = "signed_in";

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

constexpr RoleName kRoleNames[] = {
    {"customer", 3, 6},       {"customer_all_plugins", 4, 12}, {"customer_alpha", 5, 14},
    {"customer_beta", 6, 15}, {"customer_developer", 20, 28},  {"customer_beta_developer", 21, 29},
};

// Whether a text is the base64 form of an envelope (whatever its key).
bool IsEnvelopeText(const std::string& text)
{
    static constexpr char kMagic[4] = {'Z', 'V', 'N', 'P'};
    const auto bytes = Base64Decode(text);
    return bytes && bytes->Size() >= 64 && std::memcmp(bytes->Data(), kMagic, 4) == 0;
}

} // namespace

Cloud_Service::Cloud_Service(Cloud_HttpApiUsage& usage)
    : mUsage(usage), mAPIBaseURL(Ntwk_HTTPUtils::GetAPI2BaseURL()),
      mAPIKey(ConfigKey_CloudApiKey.Get())
{
    if (mAPIKey.empty())
        mAPIKey = ZOV_CLOUD_API_KEY;
    mAPIHostReference = mAPIBaseURL;
}

Cloud_Service::~Cloud_Service()
{
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
}

void Cloud_Service::Initialize()
{
    if (!mHoldsSingletons) {
        ZovDispatch::CreateInstance();
        mProcessClient = Cloud_Curl::CreateInstance();
        mHoldsSingletons = true;
    }
    std::shared_ptr<IHTTP_Client> client = mProcessClient;
    if (mHTTPClient)
        mHTTPClient->RemoveListener(static_cast<HTTP_ClientListener*>(this));
    mHTTPClient = client;
    if (mHTTPClient)
        mHTTPClient->AddListener(static_cast<HTTP_ClientListener*>(this));

    {
        std::lock_guard lock(mHostMutex);
        mProxyBaseURL =
            ConfigKey_UseZeridoz.Get() ? Ntwk_HTTPUtils::GetProxyZovAppSpecificBaseURL() : "";
    }

    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    CurlPrivate::SetResponseObserver([weak](const std::string& url, int32_t status) {
        if (const std::shared_ptr<Cloud_Service> self = weak.lock())
            self->CheckUpgradeRequired(url, status);
    });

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

    if (!mReachability) {
        mReachability = ZovConnectionUtils::CreateInstance();
        if (mReachability)
            mReachability->AddListener(static_cast<ZovConnectionListener*>(this));
    }
}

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
        mProcessClient.reset();
        Cloud_Curl::DeleteInstance();
        ZovDispatch::DeleteInstance();
    }
}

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

    if (sHttpTelemetryKey.value_or(ConfigKey_13335305594593319595.Get())) {
        auto telemetry = std::make_shared<Cloud_HttpTelemetryObject>(mUsage);
        locked->AddChild(telemetry.get());
        mTelemetryObject = telemetry;
        const std::weak_ptr<Cloud_HttpTelemetryObject> weakTelemetry = telemetry;
        mUsage.SetChangeCallback([weakTelemetry] {
            ZovDispatch::PostOnMain([weakTelemetry] {
                if (const auto object = weakTelemetry.lock())
                    object->NotifyPropertyChanged("stats", std::string(), 0, nullptr);
            });
        });
    }
}

void Cloud_Service::SetTokenLifetimeKeyForTesting(std::optional<int64_t> seconds)
{
    sTokenLifetimeKey = seconds;
}

void Cloud_Service::SetHttpTelemetryKeyForTesting(std::optional<bool> enabled)
{
    sHttpTelemetryKey = enabled;
}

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

const char* Cloud_Service::GetSignedInState() const
{
    if (!mAccount.mStateKnown)
        return kUninitialized;
    return mAccount.mAuthToken.empty() ? kNotSignedIn : kSignedIn;
}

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

void Cloud_Service::NotifyProperty(const char* name)
{
    if (const std::shared_ptr<Cloud_Object> cloud = mCloudObject.lock())
        cloud->NotifyPropertyChanged(name, std::string(), 0, nullptr);
}

void Cloud_Service::SetUsername(const std::string& userName)
{
    std::string lower = Lower(userName);
    if (lower == mAccount.mUsername)
        return;
    mAccount.mUsername = std::move(lower);
    NotifyProperty("username");
}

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

void Cloud_Service::SetAuthToken(const std::string& token, const std::string& expiry)
{
    mAccount.mStateKnown = true;
    const bool wasSignedIn = !mAccount.mAuthToken.empty();
    if (token != mAccount.mAuthToken || expiry != mAccount.mTokenExpiry) {
        {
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

void Cloud_Service::SetCampaign(const std::string& campaign)
{
    if (campaign == mAccount.mCampaign)
        return;
    mAccount.mCampaign = campaign;
    if (mAccount.mStoreCredentials)
        WritePrefs();
    NotifyProperty("campaign");
}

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
    const std::string userName = mAccount.mUsername;
    ForEachListener(
        [&userName](Cloud_ServiceListener* listener) { listener->UserChanged(userName); });
}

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

std::string Cloud_Service::DecodePassword(const std::string& text)
{
    std::string plain = Open(text);
    if (!plain.empty())
        return plain;
    // An envelope this key cannot open is never sent as the password.
    return IsEnvelopeText(text) ? std::string() : text;
}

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
