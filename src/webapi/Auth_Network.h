#pragma once
// The service's client of the maker's web API: URL builders, the five verbs
// sent with the signed-in account's authorisation (through Auth_CloudLink's
// re-authorising request), automatic retries of transient failures, the
// collection of array replies over pages announced by the Link header, and
// two requests sent without authorisation. Static functions only.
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

class Auth_Network {
public:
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
    static Auth_URLPtr GetAppsURL();
    static Auth_URLPtr GetAppsURLForPhases(const std::vector<std::string>& phases);
    static Auth_URLPtr GetPluginsURL();
    static Auth_URLPtr GetUserAppsURL();
    static Auth_URLPtr GetUserPluginsURL();
    static Auth_URLPtr GetUserDevicesURL();
    static Auth_URLPtr GetUserAppURL(int64_t appID);
    static Auth_URLPtr GetAppVersionsURL(int64_t appID, const std::string& version,
                                         bool allPlatforms);
    static Auth_URLPtr GetAppVersionsOrderedURL(int64_t appID, bool byCreation);
    static Auth_URLPtr GetAppVersionURL(int64_t appID, int64_t versionID);
    static Auth_URLPtr GetPluginVersionsURL(int64_t pluginID, const std::string& version);
    static Auth_URLPtr GetPluginVersionsOrderedURL(int64_t pluginID, bool byCreation);
    static Auth_URLPtr GetPluginComponentsURL(int64_t pluginID, int64_t versionID,
                                              const std::vector<std::string>& matches);
    static Auth_URLPtr GetCustomerEnrichURL();
    static Auth_URLPtr GetCustomerURL();
    static Auth_URLPtr GetRecoverPasswordURL();
    // Adds (key, "mac") without replacing.
    static void AddPlatformParam(const Auth_URLPtr& url, const std::string& key);

    // The verbs; each starts at attempt 1.
    static void GetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props);
    static void PostAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done);
    static void PatchAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done);
    static void PutAPI2Data(const Auth_URLPtr& url, Completion done);
    static void DeleteAPI2Data(const Auth_URLPtr& url, Completion done);
    // GET whose completion always runs as a later task of the main context.
    static void GetAPI2DataMainThread(const Auth_URLPtr& url, Completion done, GetProps props);

    // The attempt forms.
    static void DoGetAPI2Data(const Auth_URLPtr& url, Completion done, GetProps props,
                              int32_t attempt);
    static void DoPostAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                               int32_t attempt);
    static void DoPatchAPI2Data(const Auth_URLPtr& url, const std::string& data, Completion done,
                                int32_t attempt);
    static void DoPutAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt);
    static void DoDeleteAPI2Data(const Auth_URLPtr& url, Completion done, int32_t attempt);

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
    static void GetAPI2DataOnContext(bool onMainContext, const Auth_URLPtr& url, Completion done,
                                     GetProps props);
    // One version record: with preferThin, the thin query first, accepted
    // when it gives exactly one valid record; else (or on any other answer)
    // the URL as given. Completes once.
    static void GetVersionRecordPreferringThin(const Auth_URLPtr& url, bool preferThin,
                                               bool onMainContext, Completion done, GetProps props);
    // A version list of at most maxCount records: with includeThin, the
    // thin list and then the universal list, merged newest first (by
    // created_at or by version, as the URL orders them); else the URL as
    // given. Completes once, on the main context.
    static void GetVersionListIncludingThin(const Auth_URLPtr& url, bool includeThin,
                                            bool orderByCreatedAt, uint32_t maxCount,
                                            Completion done);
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
    static void GetLatestAppVersions(int64_t appID, bool platformSpecific, bool developerPhases,
                                     AppVersionsCompletion done);
    static void GetLatestAppVersionsForPhases(int64_t appID, bool platformSpecific,
                                              const std::vector<std::string>& phases,
                                              uint32_t count, bool orderByCreatedAt,
                                              AppVersionListCompletion done);
    // One version record, by id.
    static void GetAppVersionInfo(int64_t appID, int64_t versionID, Completion done);
    // The developer phases from a name on (exact comparison).
    static std::vector<std::string> GetDeveloperPhasesFrom(const std::string& name);
    // Whether the application must be updated aggressively; answers before
    // returning.
    static void VerifyCurrentAppVersion(int32_t appID, const std::string& appName,
                                        const std::function<void(bool aggressive)>& done);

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
    static void GetLatestPluginVersions(int64_t pluginID, bool platformSpecific,
                                        PluginVersionsCompletion done, bool retryForPublished);
    static void GetLatestPluginVersionsForPhases(int64_t pluginID, bool platformSpecific,
                                                 const std::vector<std::string>& phases,
                                                 uint32_t count, bool orderByCreatedAt,
                                                 PluginVersionsCompletion done,
                                                 bool retryForPublished);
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
    static void GetPluginBundleSize(int64_t pluginID, const std::string& version,
                                    bool includeBranch, SizeCompletion done);

    // ---- component data of a version
    // The components of a version: its one version record (the thin one
    // first for plug-ins), then every page of its components. A content
    // package (platformIndependent) is looked up for this platform and, when
    // that fails or finds nothing, across all platforms. Completes once.
    static void GetComponentData(int64_t pluginID, const std::string& version,
                                 const std::vector<std::string>& phases, bool platformIndependent,
                                 Completion done);
    // One pass; carried is the error of an earlier per-host pass.
    static void GetComponentDataAttempt(int64_t pluginID, const std::string& version,
                                        const std::vector<std::string>& phases,
                                        const std::vector<std::string>& matches,
                                        bool platformIndependent, bool perHost,
                                        const Auth_Error& carried, Completion done);

    // ---- components of a plug-in version
    // Receives the download size and the error (empty code on success).
    using LengthCompletion = std::function<void(uint64_t length, Auth_Error error)>;
    // The root file (the component "name:root.json") of a version, fetched
    // from the URL its component record names. Completes once, on main.
    static void GetRootComponent(int64_t pluginID, int64_t versionID, Completion done);
    // The URL with its path, query and fragment percent-encoded so that it
    // can be requested as it is: the path keeps letters, digits, "-._~/";
    // query and fragment keep what RFC 3986 allows there; "?" and "#" stay
    // delimiters and a valid %XX stays. Scheme, user information, host and
    // port are kept as they are. "" gives "".
    static std::string EncodeURL(const std::string& text);
    // The component's download size by a HEAD request, retried as the
    // requests are. Fails at once (before returning) without an account
    // service or HTTP client. The completion runs where the client answers.
    static void GetContentLength(const Auth_ComponentPtr& component, LengthCompletion done);
    static void DoGetContentLength(const Auth_ComponentPtr& component, LengthCompletion done,
                                   int32_t attempt);

    // Sent without the account's authorisation, not retried, not paged; the
    // completion gets the raw result on the main context. False (and no
    // completion) without an account service or its HTTP client.
    static bool PostSignedOutProxyData(const Auth_URLPtr& url, const std::string& body,
                                       RawCompletion done);
    static bool GetSignedOutPublicData(const std::string& url, RawCompletion done);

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
};
