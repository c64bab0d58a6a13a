#pragma once
// Cloud_Service: the process-wide owner of the user's cloud account. It holds
// the user name, the stored password (always in its envelope form), the
// authorisation token and its expiry, the account's id and role and the
// campaign; reads and writes cloud_prefs.json; signs in (password, stored
// credentials, a minted token); publishes /cloud and, with HTTP telemetry on,
// /http_telemetry; and sends the signed-in requests of the rest of the system
// through HTTPRequestVarReauth, which renews an expiring or revoked token and
// replays the requests that met it.
//
// Everything runs on the main context except where a comment says otherwise:
// HTTP completions arrive on the client's thread and post their work back.
// Completions hold the weak self reference and do nothing once the service
// has gone (the user-record completion still answers its caller).

#include "cloud/Cloud_HttpApiUsage.h"
#include "cloud/IHTTP_Client.h"

#include "foundation/ZovBroadcaster.h"
#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/ZovSingleton.h"
#include "runtime/system/ZovConnectionUtils.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Cloud_HttpTelemetryObject;
class Cloud_Object;
class ZovSrv_Root;

class Cloud_ServiceListener : public ZovListener<Cloud_ServiceListener> {
public:
    // A request to a cloud host timed out; the key names which host.
    virtual void RequestTimedOut(const std::string& errorKey) = 0;
    // The signed-in state changed; the user name is lower case, empty after
    // a sign-out.
    virtual void UserChanged(const std::string& userName) = 0;
};

// What an account is built with besides the keys: the application passes
// its request meter, a test what it drives.
struct Cloud_ServiceSettings {
    // The meter /http_telemetry serves and the process's HTTP client, when
    // the account makes it, counts in (it outlives both); none: the
    // account's own.
    Cloud_HttpApiUsage* mUsage = nullptr;
    // Two built-in keys that no setting reaches: the token lifetime (seconds,
    // used when positive) and the HTTP telemetry switch. Empty: the keys'
    // own values.
    std::optional<int64_t> mTokenLifetime;
    std::optional<bool> mHttpTelemetry;
};

class Cloud_Service : public ZovBroadcaster<Cloud_ServiceListener>,
                      public ZovEnableSharedFromThis<Cloud_Service>,
                      public ZovConnectionListener,
                      public HTTP_ClientListener,
                      public ZovSingleton<Cloud_Service> {
public:
    using StatusFn = std::function<void(int32_t status, const std::string& message)>;
    using VarDoneFn = IHTTP_Client::VarDoneFn;

    // One signed-in request while it waits for a fresh token or its reply.
    struct NetworkRequest {
        NetworkRequest(IHTTP_Client::EHTTPType verb, std::string url, VarDoneFn callback,
                       HTTP_OptionsPtr options);
        uint32_t mNumber;
        IHTTP_Client::EHTTPType mVerb;
        std::string mURL;
        VarDoneFn mCallback;
        HTTP_OptionsPtr mOptions;
    };
    using NetworkRequestPtr = std::shared_ptr<NetworkRequest>;

    explicit Cloud_Service(Cloud_ServiceSettings settings = {});
    ~Cloud_Service() override;

    // Life cycle (singleton hooks and the daemon's start-up).
    void Initialize();
    void Shutdown();
    void SetRoot(const std::weak_ptr<ZovSrv_Root>& root);

    // Process-wide mode flags, written by the application before start-up.
    [[nodiscard]] static bool IsCliMode() { return sCliMode; }
    static void SetCliMode(bool cliMode) { sCliMode = cliMode; }
    // Whether the first Initialize signs in with the stored credentials.
    [[nodiscard]] static bool IsAutoSignInEnabled() { return sAutoSignIn; }
    static void SetAutoSignIn(bool enabled) { sAutoSignIn = enabled; }
    // Whether this service's start-up found the flag set.
    bool StartedWithAutoSignIn() const { return mStartedWithAutoSignIn; }

    // State as the served object and the rest of the system read it.
    const std::string& GetUsername() const { return mAccount.mUsername; }
    // The stored text (sent as it is at a sign-in); and what /cloud serves:
    // always an envelope, also for a plain password kept from a file.
    const std::string& GetPassword() const { return mAccount.mPassword; }
    const std::string& GetServedPassword() const { return mAccount.mServedPassword; }
    std::string GetAuthToken() const;
    std::string GetTokenExpiry() const;
    const std::string& GetEncryptedAuthToken() const { return mAccount.mEncryptedToken; }
    const std::string& GetCreatedAt() const { return mAccount.mCreatedAt; }
    const std::string& GetCampaign() const { return mAccount.mCampaign; }
    int32_t GetUserId() const { return mAccount.mUserId; }
    int32_t GetUserRoleId() const { return mAccount.mUserRoleId; }
    bool IsSignedIn() const { return !GetAuthToken().empty(); }
    bool IsBrazeEnabled() const { return mAccount.mBrazeEnabled; }
    bool GetStoreCredentials() const { return mAccount.mStoreCredentials; }
    bool IsUpgradeRequired() const { return mUpgradeRequired.load(); }
    bool IsInteractiveSignIn() const { return mInteractiveSignIn; }
    // Safe from any thread.
    bool IsStoredSignInPending() const { return mStoredSignInPending.load(); }
    uint32_t GetStoredSignInGeneration() const { return mStoredSignInGeneration.load(); }
    const char* GetSignedInState() const;
    std::string GetUserRoleName() const;
    static std::string RoleNameForId(int32_t roleId, bool staging);
    // The served /cloud object, while the tree holds it.
    std::shared_ptr<Cloud_Object> GetCloudObject() const { return mCloudObject.lock(); }
    const std::string& GetAPIBaseURL() const { return mAPIBaseURL; }
    const std::string& GetAPIKey() const { return mAPIKey; }
    std::string GetPrefsPath() const;

    // Setters; each notifies its property on /cloud when the value changed.
    void SetUsername(const std::string& userName);
    void SetPassword(const std::string& password);
    void SetAuthToken(const std::string& token, const std::string& expiry);
    void ClearAuthToken();
    void SetBrazeEnabled(bool enabled);
    void SetCampaign(const std::string& campaign);
    bool ApplyCampaign(const std::string& userName, bool brazeEnabled, const std::string& campaign);
    void NotifyUserChanged();

    // Preferences file. A write that fails leaves the old file whole and
    // LastPrefsWriteFailed true until a later write succeeds; the commands
    // that store or clear credentials answer it.
    void ReadPrefs();
    void WritePrefs();
    void ClearPrefs();
    [[nodiscard]] bool LastPrefsWriteFailed() const { return mPrefsWriteFailed; }
    // A preferences file larger than this is no preferences file: it is set
    // aside unread and the account starts without stored credentials.
    static constexpr uint64_t kMaxPrefsFileBytes = 16ull << 20;

    // Sign-in and sign-out.
    void SignIn(const std::string& userName, const std::string& password, bool store,
                StatusFn callback);
    void SignInWithStoredCreds(StatusFn callback);
    void SignInWithStoredCredsTracked();
    void doSignIn(const std::string& userName, const std::string& password, bool store,
                  bool interactive, StatusFn callback, uint32_t retryCount);
    void SignInWithToken(const std::string& userName, const std::string& password, bool store,
                         const std::string& token, StatusFn callback);
    void RequestUserInfo(StatusFn callback);
    void SignOut();
    void ApplySignIn(const std::string& userName, const std::string& password, bool store,
                     bool interactive, const std::string& token, int64_t lifetimeSeconds);
    void ApplyUserRecord(const ZovJsonValue& record);
    static std::string DecodePassword(const std::string& text);
    // The data envelope as the service uses it: a failure (the key file
    // cannot be had) is logged and gives the empty text, never an exception.
    static std::string Seal(const std::string& text);
    static std::string Open(const std::string& text);
    static const char* HTTPCodeToError(int32_t status);

    // Request options.
    HTTP_OptionsPtr GetHTTPOptions() const;
    static HTTP_OptionsPtr MakeSignedInHTTPOptions(const std::string& apiKey,
                                                   const std::string& token);
    static HTTP_OptionsPtr CreateSignedOutHTTPOptions();
    static void AddCustomRequestHeaders(HTTP_Options& options);

    // Signed-in requests (any thread); the callback runs on the main context,
    // except the "not signed in" answer, which comes at once on the caller's.
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                  VarDoneFn callback, HTTP_OptionsPtr options);
    virtual bool IsTokenAboutToExpire() const;
    void ReauthorizeIfAboutToExpire(StatusFn callback);
    void reauthorize();
    void addNetworkRequestToQueue(const NetworkRequestPtr& request);
    void processNetworkRequestQueue();
    void processNetworkRequestQueueErrors(int32_t status, const std::string& message);
    void UpdateAuthorizationHeader(const HTTP_OptionsPtr& options) const;
    // On the HTTP client's thread, for every finished transfer.
    void CheckUpgradeRequired(const std::string& url, int32_t status);
    size_t GetQueuedRequestCount() const { return mRequestQueue.size(); }
    bool IsReauthorizing() const { return mReauthInFlight; }

    // ZovConnectionListener, HTTP_ClientListener.
    void NetworkGeneralReachabilityChanged(bool reachable) override;
    void RequestTimedOut(const std::string& url) override;

private:
    struct Account {
        std::string mUsername;
        std::string mPassword;
        std::string mServedPassword;
        std::string mAuthToken;
        std::string mTokenExpiry;
        std::string mEncryptedToken;
        std::string mCreatedAt;
        int32_t mUserId = 0;
        int32_t mUserRoleId = 0;
        bool mStateKnown = false;
        bool mBrazeEnabled = false;
        std::string mCampaign;
        bool mStoreCredentials = false;
    };

    void NotifyProperty(const char* name);
    // Stores the password text and its served envelope form.
    void StorePassword(std::string password);
    void ReadCampaign(const ZovJsonValue& prefs);
    // mode: first send, re-send after a 401, replay from the queue.
    uint32_t Send(const NetworkRequestPtr& request, int mode);
    void FinishSignIn(const std::string& userName, const std::string& password, bool store,
                      bool interactive, const StatusFn& callback, uint32_t retryCount,
                      int32_t status, const std::string& message,
                      const ZovJsonDocumentPtr& document);
    void FinishReauthorization(int32_t status, const std::string& message);
    bool CarriesCurrentToken(const NetworkRequest& request) const;

    static inline bool sCliMode = false;
    static inline bool sAutoSignIn = true;

    // The meter of an account handed none (declared before mUsage).
    std::unique_ptr<Cloud_HttpApiUsage> mOwnUsage;
    Cloud_HttpApiUsage& mUsage;
    const std::optional<int64_t> mTokenLifetimeKey;
    const std::optional<bool> mHttpTelemetryKey;
    std::shared_ptr<IHTTP_Client> mHTTPClient;
    // The shares this service holds of the process's HTTP client and
    // connection utilities, taken at Initialize and let go at Shutdown.
    std::shared_ptr<IHTTP_Client> mProcessClient;
    std::shared_ptr<ZovConnectionUtils> mReachability;
    bool mHoldsSingletons = false;
    bool mStartedWithAutoSignIn = false;
    std::weak_ptr<ZovSrv_Root> mRoot;
    std::weak_ptr<Cloud_Object> mCloudObject;
    std::weak_ptr<Cloud_HttpTelemetryObject> mTelemetryObject;
    std::string mAPIBaseURL;
    std::string mAPIKey;

    Account mAccount;
    // Guards the token and its expiry, which HTTPRequestVarReauth reads from
    // any thread; written only on the main context.
    mutable std::mutex mTokenMutex;

    std::deque<NetworkRequestPtr> mRequestQueue;
    std::vector<StatusFn> mStashedCallbacks;
    // One re-sign-in at a time, whether the queue or the stash started it.
    bool mReauthInFlight = false;
    bool mInteractiveSignIn = false;
    // Counted up by every sign-out: a sign-in's answer applies only in the
    // generation that started it (main context).
    uint32_t mSignInGeneration = 0;
    // The service while a sign-in of that generation still counts; none
    // otherwise, and then the callback hears that it was signed out.
    static std::shared_ptr<Cloud_Service> LockForSignIn(const std::weak_ptr<Cloud_Service>& weak,
                                                        uint32_t generation,
                                                        const StatusFn& callback);
    std::atomic<bool> mStoredSignInPending{false};
    std::atomic<uint32_t> mStoredSignInGeneration{0};
    std::atomic<bool> mUpgradeRequired{false};
    bool mPrefsWriteFailed = false;

    mutable std::mutex mHostMutex;
    std::string mAPIHostReference;
    std::string mProxyBaseURL;
};
