#pragma once
// Auth_Plugin: one plug-in or content package on its way from the cloud
// catalogue (or an archive folder) to the disk: its served objects, its
// folders, its components and the bookkeeping of its transfers. Always owned
// by a shared pointer. The download manager drives it and reads and writes
// its members on the main context; only the aggregator links may be used
// from any thread.

#include "service/downloads/Auth_DependencyProgressAggregator.h"
#include "service/downloads/Auth_DownloadTypes.h"
#include "service/downloads/Auth_Downloadable.h"

#include "foundation/json/ZovJsonDocument.h"
#include "webapi/Auth_Component.h"
#include "webapi/Auth_Error.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class Auth_SrvCloudPluginBase;
class Auth_SrvPluginBase;
class Auth_SrvVolumeFolder;
class HelperToolClientBase;

class Auth_Plugin : public Auth_Downloadable, public std::enable_shared_from_this<Auth_Plugin> {
public:
    struct DownloadPaths {
        std::filesystem::path segments;
        std::filesystem::path components;
        std::filesystem::path staging;
        std::filesystem::path finalStaging;
    };
    using ComponentList = std::vector<Auth_ComponentPtr>;
    using PendingSegment = std::pair<Auth_ComponentPtr, Auth_SegmentPtr>;
    // Where the component records come from: the web API's answer for a
    // numeric id at a version, and the size of a record without one.
    using RecordsCompletion = std::function<void(ZovJsonDocumentPtr records, Auth_Error error)>;
    using RecordsSource = std::function<void(int64_t numericID, const std::string& version,
                                             const std::vector<std::string>& phases, bool content,
                                             RecordsCompletion done)>;
    using SizeSource = std::function<void(const Auth_ComponentPtr& component,
                                          std::function<void(uint64_t, Auth_Error)> done)>;

    // The catalogue form: from the served cloud object (may be null in
    // tests of the queue alone), the installed object (may be null), a
    // version (empty: the cloud object's current one) and a parent id.
    static std::shared_ptr<Auth_Plugin>
    Create(const std::shared_ptr<Auth_SrvCloudPluginBase>& cloud,
           const std::shared_ptr<Auth_SrvPluginBase>& disk, const std::string& version,
           const std::string& parentID);
    // The archive form: no served objects.
    static std::shared_ptr<Auth_Plugin> CreateFromArchive(const std::string& id,
                                                          const std::string& version,
                                                          const std::string& type,
                                                          const std::string& name);
    Auth_Plugin() = default;

    // ---- Auth_Downloadable
    std::string GetID() const override { return mID; }
    std::string GetName() const override;
    [[nodiscard]] bool IsApp() const override { return false; }
    int32_t GetState() const override { return mState; }
    void SetState(int32_t state) override { mState = state; }
    Zov::EInstallState GetInstallState() const override { return mInstallState; }
    std::weak_ptr<ZovProgress> GetProgress() const override;
    void ResetProgress() override;
    [[nodiscard]] bool IsCancelable() const override { return mCancelable; }
    void Cancel() override { mState = eCancelled; }
    void StartProcessing() override;
    [[nodiscard]] bool IsBusy() const override;
    const char* GetError() const override { return mError; }
    void CleanupTempFolders(ErrorCompletion completion) override;
    [[nodiscard]] bool StartsAlongside() const override { return false; }

    std::string GetPluginID() const { return mID; }
    std::string GetParentID() const { return mParentID; }
    // Stores the state and publishes it on the served cloud object.
    void SetInstallState(Zov::EInstallState state);
    void SetCancelable(bool cancelable);
    [[nodiscard]] bool IsSystemPlugin() const;
    // The cloud plug-in's data hash of mVersion; empty for content.
    std::string GetCloudDataHash() const;

    // Computes the folder sets once: segments, components and staging
    // follow the data volume; the final staging tree lies in the shared
    // temporary folder. CleanupTempFolders removes them through `helper`
    // (the helper tool's client; none: only what a plain removal can).
    void SetupTempFolders(const std::shared_ptr<Auth_SrvVolumeFolder>& volumes,
                          std::shared_ptr<HelperToolClientBase> helper);
    static DownloadPaths MakeDownloadPaths(const std::filesystem::path& base,
                                           const std::filesystem::path& other);

    // Reads the component records (the public ones when held, else from the
    // source) into a new component list; the completion runs once, on the
    // main context, with an empty error or the first error. An empty list
    // answers "auth.version_not_found"; a record whose name would leave the
    // item's folders answers "auth.invlalid_plugin". The size source's
    // answers are taken where they arrive: the caller hands them to the
    // main context.
    void AddComponents(const std::vector<std::string>& phases, const RecordsSource& records,
                       const SizeSource& sizes, std::function<void(Auth_Error)> completion);
    void ReadComponentRecords(const ZovJsonDocumentPtr& records, const Auth_Error& error,
                              const SizeSource& sizes, std::function<void(Auth_Error)> completion);

    // ---- dependency aggregators
    void CreateDependencyAggregator();
    void SetDependencyAggregator(const std::weak_ptr<Auth_DependencyProgressAggregator>& parent);
    [[nodiscard]] bool HasDependencyAggregator() const;
    void SetAggregatorProgress(double progress);
    void ReportErrorToAggregator(const char* error);

    // An id that is one path element: not empty, no "/", NUL, "." or "..".
    [[nodiscard]] static bool IsSafePathElement(const std::string& text);
    // A relative path of plain elements: not absolute, no "..", ".", empty
    // element or NUL.
    [[nodiscard]] static bool IsSafeRelativePath(const std::string& text);
    [[nodiscard]] static bool IsContentType(const std::string& type);

    // ---- owned by the download manager (main context)
    std::shared_ptr<ComponentList> mComponents = std::make_shared<ComponentList>();
    std::deque<PendingSegment> mPendingSegments;
    std::map<std::string, uint32_t> mSegmentRequests;
    int32_t mNumOutstanding = 0;
    const char* mSegmentError = nullptr;
    std::shared_ptr<std::atomic<uint32_t>> mPendingPosts =
        std::make_shared<std::atomic<uint32_t>>(0);
    // Pending progress reports posted to the main context (one at a time).
    std::shared_ptr<std::atomic<uint32_t>> mPendingProgressPosts =
        std::make_shared<std::atomic<uint32_t>>(0);
    std::filesystem::path mDataRelativePath;
    Zov::EInstallState mInstallState = Zov::eInstallState_None;
    uint32_t mStep = Auth_DownloadSteps::eNone;
    std::filesystem::path mDataVolumePath;
    bool mTempFoldersReady = false;
    DownloadPaths mPluginPaths;
    DownloadPaths mDataPaths;
    bool mUpdateData = false;
    const char* mError = nullptr;
    std::function<void(const char*)> mOnComplete;
    std::function<void(double)> mOnProgress;
    bool mLocalInstall = false;
    std::shared_ptr<Auth_SrvCloudPluginBase> mCloudPlugin;
    std::shared_ptr<Auth_SrvPluginBase> mDiskPlugin;
    std::string mID;
    std::string mParentID;
    std::string mVersion;
    std::string mName;
    ZovJsonDocumentPtr mPublicComponents;
    int64_t mNumericID = -1;
    std::string mType;
    bool mDataRelocatable = false;
    bool mCancelable = true;
    std::set<std::filesystem::path> mTempFolders;
    std::shared_ptr<HelperToolClientBase> mTempFoldersHelper;
    int32_t mState = eWaiting;
    std::vector<Zov::ESDKType> mSDKTypes;
    std::vector<Zov::ESDKType> mRequestedSDKTypes;
    std::vector<Zov::ESDKType> mComponentSDKTypes;
    std::filesystem::path mArchivePath;
    int32_t mArchiveFormat = eArchiveFormat_Install;
    bool mIsDependency = false;
    std::shared_ptr<Auth_DependencyProgressAggregator> mDependencyAggregator;

    // ---- placing by package type (Auth_DownloadUtils)
    // The archives are extracted into the extraction folders; the staging
    // folders hold the tree that travels to the final destinations.
    const std::filesystem::path& GetExtractionFolder() const { return mPluginPaths.staging; }
    const std::filesystem::path& GetDataExtractionFolder() const { return mDataPaths.staging; }
    const std::filesystem::path& GetStagingFolder() const { return mPluginPaths.finalStaging; }
    const std::filesystem::path& GetDataStagingFolder() const { return mDataPaths.finalStaging; }
    // Set when the data components were extracted into the data extraction
    // folder rather than into the extraction folder.
    bool mSeparateData = false;
    // The base folder chosen for this item's relocatable data (another
    // volume, for instance); empty when none.
    std::filesystem::path mCustomPluginBase;
    // The version the item was asked for (empty: the current one).
    std::string mRequestedVersion;
    // The version's root component record; null when it had none.
    ZovJsonDocumentPtr mRootRecord;
    // Where the package's main content and its icon went (InstallFiles).
    std::filesystem::path mRootPath;
    std::filesystem::path mIconPath;

private:
    // Classifies one record into a component, or gives the key that refuses it.
    const char* MakeComponent(const ZovJsonValue& record, Auth_ComponentPtr& out);
    // Every record's component, with the size the record gives (0: none);
    // the key of the first refused record.
    const char* MakeComponents(const ZovJsonValue& records,
                               std::vector<std::pair<Auth_ComponentPtr, uint64_t>>& made);
    // Notes the format of a component's path; true when the formats asked
    // for leave it out.
    bool IsFilteredFormat(const std::string& relativePath);
    // The component's type by the plug-in's type and its path; a root
    // record is kept, a data component marked relocatable.
    Auth_Component::EComponentType ComponentTypeOf(const ZovJsonValue& record,
                                                   Auth_Component& component);
    // The component's URL, version, name hash and its paths in the item's
    // folders.
    void PlaceComponent(const ZovJsonValue& record, Auth_Component& component);

    mutable std::mutex mAggregatorMutex;
    std::weak_ptr<Auth_DependencyProgressAggregator> mParentAggregator;
};

using Auth_PluginPtr = std::shared_ptr<Auth_Plugin>;
