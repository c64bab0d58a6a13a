#pragma once
// The service's client of the maker's web API: URL builders, the five verbs
// sent with the signed-in account's authorisation (through Auth_CloudLink's
// re-authorising request), automatic retries of transient failures, the
// collection of array replies over pages announced by the Link header, and
// two requests sent without authorisation.
//
// An Auth_Network is a small value over one cloud link (the account service's
// base URL, options, re-authorising request and HTTP client): the service
// holds one in its context (context.webApi), tests make theirs over a
// stand-in link. It holds the link weakly: whoever made the link keeps it
// (src/app until the account service goes, a test its fixture), and every
// attempt of a request asks for it again. Without the link (none given, or
// gone) a request fails as without an account service and the URL builders
// give paths without a base. The pure helpers (phases, version records, URL
// encoding, error replies, retry policy) are static.
//
// Requests may start on any thread. Reply handling and every completion run
// on the main context; retries are sent from ZovContextLowP after a delay.
// Every request completes exactly once, unless the dispatcher is gone.

#include "cloud/IHTTP_Client.h"
#include "webapi/Auth_Component.h"
#include "webapi/Auth_Error.h"
#include "webapi/Auth_URL.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Auth_CloudLink;

class Auth_Network {
public:
    Auth_Network() = default;
    explicit Auth_Network(const std::shared_ptr<Auth_CloudLink>& link) : mLink(link) {}

    // The link this client sends through; null without one or once it has
    // gone.
    std::shared_ptr<Auth_CloudLink> GetLink() const { return mLink.lock(); }
    // Over the link set with Auth_CloudLink::SetCurrent, for the callers
    // that are not handed a client yet.
    static Auth_Network Current();

    // Receives the reply document (null when there is none) and the error,
    // whose code is empty on success. May be empty: the result is dropped.
    using Completion = std::function<void(ZovJsonDocumentPtr reply, Auth_Error error)>;
    // The raw HTTP result of the signed-out requests; must not be empty.
    using RawCompletion =
        std::function<void(int32_t status, const std::string& message, ZovJsonDocumentPtr reply)>;

    // The expected shape of a GET reply, passed by value; copies handed along
    // one request share its options (made at the first attempt) and its
    // collected array.
    class GetProps {
    public:
        virtual ~GetProps() = default;

        HTTP_OptionsPtr mOptions;
        ZovJsonDocumentPtr mCollected;
        bool mArray = false;
        uint32_t mMaxCount = std::numeric_limits<uint32_t>::max();
    };
    // One object.
    class GetObjectData : public GetProps {};
    // An array over every page.
    class GetArrayData : public GetProps {
    public:
        GetArrayData() { mArray = true; }
    };
    // An array over pages, at most `maxCount` elements.
    class GetArrayDataMax : public GetProps {
    public:
        explicit GetArrayDataMax(uint32_t maxCount)
        {
            mArray = true;
            mMaxCount = maxCount;
        }
    };

    struct ErrorInfo {
        std::string mCode;
        std::string mMessage;
    };

    // Release phases, least to most stable; a name stands for itself and
    // every more stable phase. Any other name (case counts) gives all five.
    static std::vector<std::string> GetPhasesFrom(const std::string& phase);

    // URL builders; <base> is the account service's web API base URL, the
    // empty text without a service.
    Auth_URLPtr GetAppsURL() const;
    Auth_URLPtr GetAppsURLForPhases(const std::vector<std::string>& phases) const;
    Auth_URLPtr GetPluginsURL() const;
    Auth_URLPtr GetUserAppsURL() const;
    Auth_URLPtr GetUserPluginsURL() const;
    Auth_URLPtr GetUserDevicesURL() const;
    Auth_URLPtr GetUserAppURL(int64_t appID) const;
    Auth_URLPtr GetAppVersionsURL(int64_t appID, const std::string& version,
                                  bool allPlatforms) const;
    Auth_URLPtr GetAppVersionsOrderedURL(int64_t appID, bool byCreation) const;
    Auth_URLPtr GetAppVersionURL(int64_t appID, int64_t versionID) const;
    Auth_URLPtr GetPluginVersionsURL(int64_t pluginID, const std::string& version) const;
    Auth_URLPtr GetPluginVersionsOrderedURL(int64_t pluginID, bool byCreation) const;
    Auth_URLPtr GetPluginComponentsURL(int64_t pluginID, int64_t versionID,
                                       const std::vector<std::string>& matches) const;
    Auth_URLPtr GetCustomerEnrichURL() const;
    Auth_URLPtr GetCustomerURL() const;
    Auth_URLPtr GetRecoverPasswordURL() const;
    // Adds (key, "mac") without replacing.
    static void AddPlatformParam(const Auth_URLPtr& url, const std::string& key);

    // The verbs; each starts at attempt 1.
    void GetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props) const;
    void PostAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done) const;
    void PatchAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done) const;
    void PutAPI2Data(const Auth_URLPtr& url, Completion done) const;
    void DeleteAPI2Data(const Auth_URLPtr& url, Completion done) const;
    // GET whose completion always runs as a later task of the main context.
    void GetAPI2DataMainThread(const Auth_URLPtr& url, Completion done, GetProps props) const;

    // The attempt forms.
    void DoGetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props,
                       int32_t attempt) const;
    void DoPostAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                        int32_t attempt) const;
    void DoPatchAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                         int32_t attempt) const;
    void DoPutAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt) const;
    void DoDeleteAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt) const;

    // ---- version records of this platform and its thin builds
    // A version record is valid when its "id" holds a 64-bit integer other
    // than 0; records that are not are dropped by every merge and never
    // accepted as the thin record.
    //
    // "mac", the platform name the web API publishes universal builds under.
    static std::string GetPlatformName();
    // "mac_" + this machine's architecture while thin builds are enabled
    // (key thin_binary_support), else "".
    static std::string GetThinPlatform();
    // Sets key = thin platform (replacing the key's values); false and no
    // change while thin builds are off.
    static bool AddThinPlatformParam(const Auth_URLPtr& url, const std::string& key);
    // GetAPI2DataMainThread when onMainContext, else GetAPI2Data.
    void GetAPI2DataOnContext(bool onMainContext, const Auth_URLPtr& url, Completion done,
                              GetProps props) const;
    // One version record: with preferThin, the thin query first, accepted
    // when it gives exactly one valid record; else (or on any other answer)
    // the URL as given. Completes once.
    void GetVersionRecordPreferringThin(const Auth_URLPtr& url, bool preferThin, bool onMainContext,
                                        Completion done, GetProps props) const;
    // A version list of at most maxCount records: with includeThin, the
    // thin list and then the universal list, merged newest first (by
    // created_at or by version, as the URL orders them); else the URL as
    // given. Completes once, on the main context.
    void GetVersionListIncludingThin(const Auth_URLPtr& url, bool includeThin,
                                     bool orderByCreatedAt, uint32_t maxCount,
                                     Completion done) const;
    // An object whose "id" holds a 64-bit integer other than 0.
    static bool HasNumericID(const ZovJson::Value* value);
    // The newer of two records of which either may be invalid or null;
    // ties go to the candidate. Second: whether the candidate was chosen.
    static std::pair<const ZovJson::Value*, bool>
    PickNewerVersionRecord(const ZovJson::Value* current, const ZovJson::Value* candidate);

    // ---- latest app versions
    // (latest version id, 0 when none; the list newest first, null on
    // failure; error).
    using AppVersionListCompletion =
        std::function<void(int64_t latestID, ZovJsonDocumentPtr list, Auth_Error error)>;
    // (the latest version's own record, null without; the recent versions,
    // null unless asked for; error).
    using AppVersionsCompletion =
        std::function<void(ZovJsonDocumentPtr record, ZovJsonDocumentPtr recent, Auth_Error error)>;

    // The latest version in the configured phases (developer phases with
    // developerPhases) with its record and, with recent_app_versions above
    // 0, the recent versions followed by the branch and internal builds.
    // Completes once, on main.
    void GetLatestAppVersions(int64_t appID, bool platformSpecific, bool developerPhases,
                              AppVersionsCompletion done) const;
    void GetLatestAppVersionsForPhases(int64_t appID, bool platformSpecific,
                                       const std::vector<std::string>& phases, uint32_t count,
                                       bool orderByCreatedAt, AppVersionListCompletion done) const;
    // One version record, by id.
    void GetAppVersionInfo(int64_t appID, int64_t versionID, Completion done) const;
    // The developer phases from a name on (exact comparison).
    static std::vector<std::string> GetDeveloperPhasesFrom(const std::string& name);
    // Whether the application must be updated aggressively; answers before
    // returning.
    void VerifyCurrentAppVersion(int32_t appID, const std::string& appName,
                                 const std::function<void(bool aggressive)>& done) const;

    // ---- latest plug-in versions
    // One plug-in version offered for install.
    struct PluginVersionInfo {
        int64_t mId = 0;
        std::string mVersion;
        std::string mDescription;
        std::string mDataVersionHash;
        bool mPublished = false;
    };
    // The latest version (id 0 when there is none), its recent versions
    // (empty unless asked for), its root component data (null without) and
    // whether it is published.
    using PluginVersionsCompletion = std::function<void(
        int64_t versionID, const std::string& version, const std::string& description,
        const std::vector<PluginVersionInfo>& recent, const ZovJsonDocumentPtr& rootData,
        bool published, Auth_Error error)>;
    using SizeCompletion = std::function<void(uint64_t size, Auth_Error error)>;

    // The latest version in the configured phases and, with
    // recent_plugin_versions above 0, as many recent versions besides it
    // followed by the branch builds. Completes once, on main.
    void GetLatestPluginVersions(int64_t pluginID, bool platformSpecific,
                                 PluginVersionsCompletion done, bool retryForPublished) const;
    void GetLatestPluginVersionsForPhases(int64_t pluginID, bool platformSpecific,
                                          const std::vector<std::string>& phases, uint32_t count,
                                          bool orderByCreatedAt, PluginVersionsCompletion done,
                                          bool retryForPublished) const;
    // Reads a version record; rootData is left as it is when the record has
    // no "plugin_meta" object or text, and null when the text is not JSON.
    static void ReadPluginVersionInfo(int64_t pluginID, const ZovJson::Value& record,
                                      int64_t& versionID, std::string& version,
                                      std::string& description, ZovJsonDocumentPtr& rootData,
                                      bool& published);
    // As ReadPluginVersionInfo, for a record inside owner that nobody reads
    // again: an object "plugin_meta" moves out of the record into rootData
    // (which keeps owner alive) instead of being copied.
    static void TakePluginVersionInfo(int64_t pluginID, ZovJson::Value& record,
                                      const ZovJsonDocumentPtr& owner, int64_t& versionID,
                                      std::string& version, std::string& description,
                                      ZovJsonDocumentPtr& rootData, bool& published);
    static void ReadPluginVersionListEntry(int64_t pluginID, const ZovJson::Value& record,
                                           PluginVersionInfo& entry);
    // The download size ("total_size" of the text form of "plugin_meta") of
    // one version. Completes once, on main.
    void GetPluginBundleSize(int64_t pluginID, const std::string& version, bool includeBranch,
                             SizeCompletion done) const;

    // ---- component data of a version
    // The components of a version: its one version record (the thin one
    // first for plug-ins), then every page of its components. A content
    // package (platformIndependent) is looked up for this platform and, when
    // that fails or finds nothing, across all platforms. Completes once.
    void GetComponentData(int64_t pluginID, const std::string& version,
                          const std::vector<std::string>& phases, bool platformIndependent,
                          Completion done) const;
    // One pass; carried is the error of an earlier per-host pass.
    void GetComponentDataAttempt(int64_t pluginID, const std::string& version,
                                 const std::vector<std::string>& phases,
                                 const std::vector<std::string>& matches, bool platformIndependent,
                                 bool perHost, const Auth_Error& carried, Completion done) const;

    // ---- components of a plug-in version
    // Receives the download size and the error (empty code on success).
    using LengthCompletion = std::function<void(uint64_t length, Auth_Error error)>;
    // The root file (the component "name:root.json") of a version, fetched
    // from the URL its component record names. Completes once, on main.
    void GetRootComponent(int64_t pluginID, int64_t versionID, Completion done) const;
    // The URL with its path, query and fragment percent-encoded so that it
    // can be requested as it is: the path keeps letters, digits, "-._~/";
    // query and fragment keep what RFC 3986 allows there; "?" and "#" stay
    // delimiters and a valid %XX stays. Scheme, user information, host and
    // port are kept as they are. "" gives "".
    static std::string EncodeURL(const std::string& text);
    // The component's download size by a HEAD request, retried as the
    // requests are. Fails at once (before returning) without an account
    // service or HTTP client. The completion runs where the client answers.
    void GetContentLength(const Auth_ComponentPtr& component, LengthCompletion done) const;
    void DoGetContentLength(const Auth_ComponentPtr& component, LengthCompletion done,
                            int32_t attempt) const;

    // Sent without the account's authorisation, not retried, not paged; the
    // completion gets the raw result on the main context. False (and no
    // completion) without an account service or its HTTP client.
    bool PostSignedOutProxyData(const Auth_URLPtr& url, const std::string& body,
                                RawCompletion done) const;
    bool GetSignedOutPublicData(const std::string& url, RawCompletion done) const;

    // The server's error code and message of an error reply: the top-level
    // "code" and "message", each filled in from the first element of
    // "errors" when empty.
    static ErrorInfo ParseServerError(const ZovJsonDocumentPtr& reply);

    // Retry policy: whether a code is transient, the wait after a failed
    // attempt (waited on the clock seam, which tests move), and the attempt
    // limit.
    static bool IsRetryableCode(int32_t code);
    static int64_t RetryDelayMicroseconds(int32_t failedAttempt);
    // The configured attempt limit; a request asks its cloud link's.
    static int64_t GetAttemptLimit();

    // The next page announced by the Link header of the last response in a
    // block of raw response header lines: page and per_page of the rel="next"
    // link, 0 each when there is none.
    struct NextPage {
        int32_t mPage = 0;
        int32_t mPerPage = 0;
    };
    static NextPage ReadNextPage(const char* headers, size_t length);

    // The failure report: a line naming the request, then tab-indented URL,
    // HTTP code, HTTP message, error and reply lines.
    static std::string BuildFailureReport(const char* name, const Auth_URLPtr& url, int32_t code,
                                          const std::string& message, const Auth_Error& error,
                                          const ZovJsonDocumentPtr& reply);

private:
    std::weak_ptr<Auth_CloudLink> mLink;
};
