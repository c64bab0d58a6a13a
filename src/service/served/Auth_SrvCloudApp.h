#pragma once
// Auth_SrvCloudApp: the served object of one of the maker's applications, a
// child of an applications folder, named by its cloud id. It brings together
// the cloud record (versions, URLs, phase, remote configuration), the state
// of the installed copy, the compatibility rules with the update cap they
// give on this machine, the install life cycle, and the application's own
// analytics and cloud-log clients. Every property is read-only to clients
// except "user_data"; each setter publishes only a real change.
//
// An application installed as part of another one borrows that one's
// install life cycle (its install provider): 29 of its properties then read
// the provider's values, and the provider's changes of them are published on
// this object too.
//
// Main context only. Posted work holds the object weakly.

#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovRebootStatus.h"
#include "service/core/DownloadAppProps.h"
#include "service/core/doors/Auth_AppInstallListener.h"
#include "service/served/Auth_AppInstallPeers.h"
#include "service/served/Auth_AppInstallRecords.h"
#include "service/served/Auth_Compatibility.h"
#include "service/served/Auth_UserDataOwner.h"
#include "service/served/Auth_UserDataPatcher.h"
#include "telemetry/Cloud_Analytics.h"
#include "telemetry/Cloud_Logs.h"
#include "tree/ZovSrv_Completion.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class Auth_DependencyProgressAggregator;
class Auth_Downloads;

class Auth_SrvCloudApp : public ZovSrv_Object,
                         public Auth_UserDataOwner,
                         public Auth_AppInstallListener {
public:
    // Install item types.
    enum EInstallType : int32_t {
        eInstallType_None = 0,
        eInstallType_Bundle = 1,
        eInstallType_Folder = 2,
        eInstallType_Installer = 3,
        eInstallType_ExternalInstaller = 4,
        eInstallType_Kelto2Installer = 5,
        eInstallType_Kelto2ZovcInstaller = 6,
        eInstallType_InnoInstaller = 7,
    };
    // The install type of the system software installed with its plug-ins.
    static constexpr int32_t kInstallTypeKelto2WithPlugins = eInstallType_Kelto2ZovcInstaller;

    // Install states.
    enum EInstallState : int32_t {
        eInstallState_None = 0,
        eInstallState_Install = 1,
        eInstallState_InstallingDependencies = 2,
        eInstallState_Queued = 3,
        eInstallState_Preparing = 4,
        eInstallState_Downloading = 5,
        eInstallState_Installing = 6,
        eInstallState_Moving = 7,
        eInstallState_Verifying = 8,
        eInstallState_Paused = 10,
        eInstallState_Cancelling = 11,
        eInstallState_Uninstalling = 12,
        eInstallState_Complete = 13,
    };

    // Previous versions by version text, in byte order of the text.
    using PreviousVersions = std::map<std::string, ZovJsonDocumentPtr>;

    // Tells the app of its install provider's changes.
    class InstallProviderWatcher : public ZovSrv_PropertyListener {
    public:
        explicit InstallProviderWatcher(Auth_SrvCloudApp& app) : mApp(app) {}
        void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                         const Ntwk_PathComponents& components,
                                         const std::string& name, ZovSrv_Visibility visibility,
                                         const ZovJsonDocumentPtr& value) override;
        void ChildChanged(ZovSrv_Object*, const std::string&, const Ntwk_PathComponents&,
                          int32_t) override
        {
        }

    private:
        Auth_SrvCloudApp& mApp;
    };

    // Its user-data patches go through webApi.
    Auth_SrvCloudApp(int64_t id, int32_t installType, const Auth_Network& webApi = {});
    ~Auth_SrvCloudApp() override;

    // The names of the install types and states; empty for other numbers.
    static std::string InstallTypeName(int32_t type);
    static std::string InstallStateName(int32_t state);
    // An installed version as the catalogue writes versions ("2.2.0"): the
    // sortable form ("0002.0002.0000.000000", kept inside) without its
    // zero fill and without a build of 0; any other text as it is.
    static std::string CatalogueVersionText(const std::string& version);
    // None, install or complete: no install or uninstall runs.
    [[nodiscard]] static bool IsIdleInstallState(int32_t state)
    {
        return state == eInstallState_None || state == eInstallState_Install ||
               state == eInstallState_Complete;
    }
    // Whether a property reads from the install provider while one is bound.
    [[nodiscard]] static bool IsBorrowedProperty(const std::string& name);

    // ---- ZovSrv_Object
    std::string GetName() const override;
    std::string GetType() const override { return "cloud_app"; }
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // ---- Auth_UserDataOwner
    int64_t GetUserAppID() const override { return mUserAppID; }
    const std::string& GetUserData() const override { return mUserData; }
    const std::string& GetOwnerName() const override { return mName; }
    // Stores the text and publishes "user_data" when it changed.
    void SetUserData(const std::string& userData) override;

    // ---- setters (each publishes its property only on a real change)
    void SetUserAppID(int64_t id) { mUserAppID = id; }
    void SetName(const std::string& name);
    void SetDescription(const std::string& description);
    void SetCatalogType(const std::string& type) { mCatalogType = type; }
    void SetLatestVersionRecord(ZovJsonDocumentPtr record) { mLatestRecord = std::move(record); }
    void SetVersion(const std::string& version);
    void SetRunningVersion(const std::string& version);
    // Compares by content (same keys in order, each bound to an equal record).
    void SetPreviousVersions(PreviousVersions versions);
    // Set while a fetch of the previous versions runs (stored only).
    [[nodiscard]] bool IsGatheringVersions() const { return mGatheringVersions; }
    void SetGatheringVersions(bool gathering) { mGatheringVersions = gathering; }
    void SetReleaseNotes(const std::string& text);
    void SetPhase(const std::string& phase);
    void SetPlatform(const std::string& platform);
    void SetInstallURL(const std::string& url);
    void SetUpdateURL(const std::string& url);
    void SetURLExpiresAt(int64_t time);
    void SetAggressiveUpdateNeeded(bool needed);
    void SetAppData(const ZovJsonValue& value);
    void SetAnalytics(const ZovJsonValue& value);
    void SetLogging(const ZovJsonValue& value);
    void SetErrors(const ZovJsonValue& value);
    void SetAppMeta(const ZovJsonValue& value);
    void SetUserMeta(const ZovJsonValue& value);
    void SetConfigData(const std::string& text);
    void SetInstallType(int32_t type);
    void SetInstallState(int32_t state);
    void SetPercentComplete(double percent);
    // Keeps a copy of the key; null clears it. The error's text goes.
    void SetErrorCode(const char* errorKey);
    // The key and the text that says more of it ("error_description", read
    // as no value when empty); a null key clears both.
    void SetError(const char* errorKey, const std::string& description);
    void SetUpdateAvailable(bool available);
    void SetLocation(const std::string& path);
    void SetPathToInstaller(const std::string& path);
    void SetCanCancelInstall(bool canCancel);
    void SetIsBusy(bool busy);

    // ---- versions, update availability and the compatibility cap
    void SetCompatibility(const ZovJsonValue& value);
    void RefreshUpdateCap();
    // Takes a platform cap (RefreshUpdateCap hands the rules' one): each
    // changed value is published, then whether an update is available is
    // worked out again. A cap without a version leaves nothing to update to.
    void ApplyUpdateCap(const Auth_Compatibility::PlatformCap& cap);
    void RefreshUpdateAvailable();
    // Re-reads the installed copy; true when the installed build changed.
    bool ReadInstalledCopy();
    // The same at the end of an uninstall; a removed copy takes the error of
    // its earlier install along.
    void ReadCopyAfterUninstall();
    bool SetInstalledBuild(const std::string& version,
                           const std::vector<std::string>& architectures);
    void RemoveStaleStagedInstallers();
    void RestorePendingReboot();
    // Null when the install may go ahead (resolved holds the version to
    // install), else "auth.invlalid_app".
    [[nodiscard]] const char* ResolveInstallVersion(const std::string& requested,
                                                    std::string& resolved) const;
    // The idle install state: none after an error, install when an update is
    // offered, none when installed, else install.
    void SettleInstallState();
    // Re-reads the installed copy of the provider root while no install runs
    // there, and settles its state when it changed.
    virtual void RefreshInstalledState();
    // RefreshInstalledState 0.5 s later; at most one pending.
    void ScheduleInstalledStateRefresh();
    // The path of the system software's installer archive; empty without an
    // archive name.
    std::string GetKelto2DownloadPath() const;
    // The staged installers of the system software in folder that are not
    // newer than the installed version.
    static std::vector<std::string> ListStaleKelto2Installers(const std::string& folder,
                                                              const std::string& installedVersion);
    std::string GetReceiptPath() const;

    // ---- per-app analytics and cloud logs
    void UpdateCloudAnalytics();
    void UpdateCloudLogs();
    [[nodiscard]] bool ShouldEnableAnalytics() const;

    // ---- install provider
    void BindInstallProvider(const std::shared_ptr<Auth_SrvCloudApp>& provider);
    void UnbindInstallProvider();
    void OnProviderPropertyChanged(ZovSrv_Object* object, const std::string& name,
                                   ZovSrv_Visibility visibility);
    std::shared_ptr<Auth_SrvCloudApp> GetInstallProvider() const { return mProvider.lock(); }
    // The end of the provider chain: this object when it borrows nothing.
    Auth_SrvCloudApp& GetInstallProviderRoot();

    // ---- reading
    int64_t GetID() const { return mID; }
    const std::string& GetAppName() const { return mName; }
    const std::string& GetDescription() const { return mDescription; }
    const std::string& GetCatalogType() const { return mCatalogType; }
    const ZovJsonDocumentPtr& GetLatestVersionRecord() const { return mLatestRecord; }
    ZovJsonDocumentPtr GetPreviousVersionRecord(const std::string& version) const;
    const PreviousVersions& GetPreviousVersions() const { return mPreviousVersions; }
    const std::string& GetVersion() const { return mVersion; }
    const std::string& GetInstalledVersion() const { return mInstalledVersion; }
    const std::vector<std::string>& GetInstalledArchitectures() const { return mArchitectures; }
    const std::string& GetRunningVersion() const { return mRunningVersion; }
    const std::string& GetPlatform() const { return mPlatform; }
    const std::string& GetUpdateURL() const { return mUpdateURL; }
    const std::string& GetInstallURL() const { return mInstallURL; }
    int64_t GetURLExpiresAt() const { return mURLExpiresAt; }
    [[nodiscard]] bool IsAggressiveUpdateNeeded() const { return mAggressiveUpdateNeeded; }
    const ZovJsonDocument& GetAnalytics() const { return mAnalytics; }
    const ZovJsonDocument& GetLogging() const { return mLogging; }
    const ZovJsonDocument& GetErrors() const { return mErrors; }
    const ZovJsonDocument& GetAppData() const { return mAppData; }
    const ZovJsonDocument& GetAppMeta() const { return mAppMeta; }
    int32_t GetInstallType() const { return mInstallType; }
    int32_t GetInstallState() const { return mInstallState; }
    double GetPercentComplete() const { return mPercentComplete; }
    const std::optional<std::string>& GetErrorCode() const { return mErrorCode; }
    const std::string& GetErrorDescription() const { return mErrorDescription; }
    [[nodiscard]] bool IsUpdateAvailable() const { return mUpdateAvailable; }
    [[nodiscard]] bool IsUpdateCapped() const { return mUpdateCapped; }
    const std::string& GetUpdateCapMaxVersion() const { return mUpdateCapMaxVersion; }
    const std::string& GetUpdateCapReason() const { return mUpdateCapReason; }
    const std::string& GetLocation() const { return mLocation; }
    const std::string& GetPathToInstaller() const { return mPathToInstaller; }
    [[nodiscard]] bool CanCancelInstall() const { return mCanCancelInstall; }
    const std::shared_ptr<Auth_Compatibility>& GetCompatibility() const { return mCompatibility; }
    // How often "update_available" was recomputed.
    int GetUpdateRefreshes() const { return mUpdateRefreshes; }

    // The application's analytics and cloud-log clients; empty while the
    // records give none. The setters stand in for UpdateCloudAnalytics and
    // UpdateCloudLogs where a caller hands its own client.
    const std::shared_ptr<Cloud_Analytics>& GetCloudAnalytics() const { return mCloudAnalytics; }
    const std::shared_ptr<Cloud_Logs>& GetCloudLogs() const { return mCloudLogs; }
    void SetCloudAnalytics(std::shared_ptr<Cloud_Analytics> client)
    {
        mCloudAnalytics = std::move(client);
    }
    void SetCloudLogs(std::shared_ptr<Cloud_Logs> client) { mCloudLogs = std::move(client); }

    // ---- the user data in the account's entry (through the patcher)
    // Each queues a patch; the tracking patches and the client's
    // replacement have no completion.
    using PatchFn = std::function<void(const char* errorKey)>;
    // Sets the account's "product-analytics" member; the completion (may be
    // empty) gets an error key or null.
    virtual void SetProductAnalyticsEnabled(bool enabled, PatchFn completion);
    // Replaces the whole user data: a text is parsed as JSON; false, and
    // nothing sent, when the value is not an object.
    [[nodiscard]] bool SetRemoteUserData(const ZovJsonValue& value);
    // The desktop application's entry of the account's apps folder: the one
    // whose user data carries the options of this process.
    [[nodiscard]] bool IsDesktopAppInUserFolder() const;
    // Takes in the desktop application's user data: its "options" become the
    // feature keys' overrides layer (without the keys that only this machine
    // sets, each dropped with a warning), its "options"."zovlog" the log's
    // severity overrides (the log restarts when they come or go), and its
    // "product-analytics" (missing: true) the account's consent.
    void HandleUserDataOptions();
    // Adds 1 to "launched".
    void TrackAppLaunch();
    // Sets "onboarding".<type>."timestamp".
    void TrackAppOnboardingCompleted(const std::string& type, const std::string& timestamp);
    const std::shared_ptr<Auth_UserDataPatcher>& GetUserDataPatcher() const { return mPatcher; }
    // Replaces the patcher (a test's sender).
    void SetUserDataPatcher(std::shared_ptr<Auth_UserDataPatcher> patcher)
    {
        mPatcher = std::move(patcher);
    }

    // ---- running the installed application (on the install provider root)
    // Null, "auth.app_missing", "auth.app_already_running",
    // "auth.app_update_required" or "auth.command_failed".
    [[nodiscard]] virtual const char* Launch();
    // Asks the application's processes to quit (kills them with force)
    // without waiting for them to exit; null or "auth.command_failed".
    [[nodiscard]] virtual const char* Terminate(bool force);
    // Opens the system software's downloaded installer archive; false when
    // there is none.
    [[nodiscard]] bool OpenKelto2Installer();
    // After an install to the default location: replaces the application's
    // Dock entries by its installed path and restarts the Dock. Nothing for
    // the system software, the helpers and the apps that are never pinned, or
    // while pinning is switched off; failures are only logged.
    void CreateApplicationShortcut();
    // Removes the Dock entries of the path and of the name's first bundle id
    // ("kelto-console" also those of the older "console"); false when the
    // Dock file could not be changed.
    [[nodiscard]] static bool UnpinFromDock(const std::string& name, const std::string& path);

    // ---- installing and uninstalling (on the install provider root)
    // Checks the paths, the versions and an install already running, then
    // routes the request through the download queue (or an installer of its
    // own without one); the outcome is left in "error_code" (none: started,
    // skipped or running), later failures reach it and the finished callback.
    virtual void DownloadAndInstall(const DownloadAppProps& request);
    virtual void CancelInstall();
    // The progress aggregator of a combined install with the plug-ins it
    // brings along, and their ids (set by the download queue).
    void SetBundledAggregator(std::shared_ptr<Auth_DependencyProgressAggregator> aggregator)
    {
        mBundledAggregator = std::move(aggregator);
    }
    std::shared_ptr<Auth_DependencyProgressAggregator> GetBundledAggregator() const
    {
        return mBundledAggregator;
    }
    void SetBundledPluginIds(std::vector<std::string> ids) { mBundledPluginIds = std::move(ids); }
    const std::vector<std::string>& GetBundledPluginIds() const { return mBundledPluginIds; }
    // Removes the installed copy (or the system software with its plug-ins);
    // the completion gets null or an error key and the result document.
    virtual void Uninstall(bool standalone, ZovSrv_Completion completion);
    // The system software's uninstall: answers at once, removes its DSP
    // plug-ins (unless standalone), then uninstalls it from its receipt.
    void UninstallKelto2SystemSoftware(bool standalone, ZovSrv_Completion completion);
    // The system software's receipt uninstall and the state after it.
    void DoUninstallApp();

    // ---- what the installs report
    // Auth_AppInstallListener: only the installer the object drives itself.
    void InstallError(Auth_AppInstaller* installer, const char* error) override;
    void InstallStarted(Auth_AppInstaller* /*installer*/) override {}
    void InstallCompleted(Auth_AppInstaller* installer, bool success) override;
    void InstallProgress(Auth_AppInstaller* installer, double percent) override;
    void InstallMovingInPlace(Auth_AppInstaller* installer) override;
    // The queue's app item succeeded: the Dock, the location (or the
    // installer path), the launch, then the idle state 100 ms later.
    void FinalizeInstall(const std::string& installerPath, const std::string& installPath,
                         bool customLocation, bool launchAfterInstall, bool innoInstaller);
    // The queue's app item failed or was cancelled (null: no error).
    void SetInstallError(const char* error);
    // Publishes and records a reboot an install or uninstall left; none, or
    // the status already held, changes nothing.
    void SetRebootStatus(Zov::ERebootStatus status);
    int32_t GetRebootStatus() const { return mRebootStatus; }
    // Calls fn with the app object of the id in the user's apps, then with
    // the one in all apps, each when present.
    static void ForEachAppWithID(int64_t id, const std::function<void(Auth_SrvCloudApp&)>& fn);
    // The installer the object drives itself, while one is attached.
    const std::shared_ptr<Auth_AppInstallRun>& GetInstaller() const { return mInstaller; }

    // ---- links to the rest of the service (set once at start-up)
    struct Links {
        // Tells the analytics subsystem to identify the product's user.
        std::function<void(const std::string& product, const std::shared_ptr<Cloud_Analytics>&)>
            mAnonymousIdentify;
        // Whether a DSP plug-in of the cloud catalogue has an update waiting.
        std::function<bool()> mAnyKelto2PluginUpdate;
        // The install records (software version, pending reboots); null: none.
        std::shared_ptr<Auth_AppInstallRecords> mInstallRecords;
        // The running OS as major and minor version; empty: the system's.
        std::function<std::pair<int32_t, int32_t>()> mOSVersion;
        // Hands the account's product-analytics choice in the desktop app's
        // user data to the service's consent; empty: nobody hears it.
        std::function<void(Auth_SrvCloudApp& app, bool accountChoice)> mAccountConsent;
        // What the analytics and cloud-log clients of the applications are
        // made with (tests hand fakes); empty: the process's HTTP client and
        // the user's workspace folder.
        std::optional<Telemetry_Parts> mTelemetry;
        // The download queue's door the installs are routed through; empty:
        // the object drives an installer of its own.
        std::weak_ptr<Auth_Downloads> mDownloads;
        // The installer, running checks, plug-in removals, receipt uninstall
        // and helper tool of the installs and uninstalls; null: the defaults.
        std::shared_ptr<Auth_AppInstallPeers> mInstallPeers;
    };
    // Replaces only the links that are set in links.
    static void SetLinks(Links links);
    static const Links& GetLinks();
    static void ResetLinksForTesting();

private:
    // Publishes one property (null value: the name only).
    void Publish(const char* name);
    void NotifyBorrowedPropertiesChanged();
    // True when a live provider was detached.
    bool DetachInstallProvider();
    bool GetOwnPropertyValue(uint32_t hash, ZovJsonValue& out, ZovJsonAllocator& allocator);
    bool SetJson(ZovJsonDocument& stored, const ZovJsonValue& value, const char* name);
    std::string GetOSVersionText() const;
    // Drops the attached installer (no longer heard).
    void DetachInstaller();
    // 100 ms later: the installer dropped (when asked), the installed copy
    // re-read, cancel allowed, the idle state.
    void PostSettle(bool dropInstaller);
    // After a successful install to the default location.
    void FinishInPlace(const std::string& installPath, const std::string& installerPath,
                       bool fromInstaller);
    void RevealContainer(const std::string& appName, const std::string& installPath);

    int64_t mID;
    int64_t mUserAppID = 0;
    std::string mName;
    std::string mDescription;
    std::string mCatalogType;
    ZovJsonDocumentPtr mLatestRecord;

    std::string mVersion;
    std::string mReleaseNotes;
    std::string mPhase;
    std::string mPlatform;
    std::string mInstallURL;
    std::string mUpdateURL;
    int64_t mURLExpiresAt = 0;
    bool mAggressiveUpdateNeeded = false;

    PreviousVersions mPreviousVersions;
    bool mGatheringVersions = false;

    ZovJsonDocument mAppData;
    ZovJsonDocument mAnalytics;
    ZovJsonDocument mLogging;
    ZovJsonDocument mErrors;
    ZovJsonDocument mAppMeta;
    ZovJsonDocument mUserMeta;
    std::string mConfigData;
    std::string mUserData;

    std::string mInstalledVersion;
    std::vector<std::string> mArchitectures;
    std::string mRunningVersion;
    std::string mLocation;
    std::string mPathToInstaller;
    int32_t mInstallType;

    int32_t mInstallState = eInstallState_None;
    double mPercentComplete = 0;
    std::optional<std::string> mErrorCode;
    std::string mErrorDescription;
    bool mCanCancelInstall = true;
    bool mIsBusy = false;
    bool mUpdateAvailable = false;
    int32_t mRebootStatus = 0;
    std::string mRebootSession;

    std::shared_ptr<Auth_Compatibility> mCompatibility = std::make_shared<Auth_Compatibility>();
    // The rules last loaded, as published.
    ZovJsonDocument mCompatibilityDocument;
    bool mUpdateCapped = false;
    std::string mUpdateCapMaxVersion;
    std::string mUpdateCapReason;

    std::shared_ptr<Cloud_Analytics> mCloudAnalytics;
    std::shared_ptr<Cloud_Logs> mCloudLogs;
    // The credentials last given to the cloud-log client.
    struct LogsCredentials {
        std::string mBaseURL;
        std::string mApiKey;
        std::string mTags;
        uint32_t mMaxPerDay = 0;
    };
    LogsCredentials mLogsCredentials;
    std::weak_ptr<Auth_SrvCloudApp> mProvider;
    std::unique_ptr<InstallProviderWatcher> mProviderWatcher;
    std::shared_ptr<std::atomic<uint32_t>> mRefreshCounter =
        std::make_shared<std::atomic<uint32_t>>(0);

    int mUpdateRefreshes = 0;
    std::shared_ptr<Auth_UserDataPatcher> mPatcher;
    std::shared_ptr<Auth_DependencyProgressAggregator> mBundledAggregator;
    std::vector<std::string> mBundledPluginIds;
    std::shared_ptr<Auth_AppInstallRun> mInstaller;
    bool mLaunchAfterInstall = false;
    // The request's callbacks while the object drives its own installer.
    std::function<void(double percent)> mInstallProgress;
    std::function<void(const char* error)> mInstallFinished;
};
