#pragma once
// Auth_SrvDiskPluginBase: the base of the served objects of installed items
// (plug-ins and content). It holds what an installed item has on disk (its
// bundle path, version, build number, release notes, icon, data folder and
// data size), the state of the last verification of its data and the
// progress of a move of its data folder, all read-only properties.
//
// Two operations work on the data folder: RelinkDataFolder finds a missing
// or incompatible data folder again on another volume and links it in;
// VerifyHashes checks the files the item's manifest lists against their
// SHA-384 digests on the background context ("ZovContextLowP"). Everything
// else runs on the main context. A relink's link steps go to the helper tool's
// client the maker hands in when the plain routine cannot do them.

#include "runtime/files/ZovFileUtils.h"
#include "service/served/Auth_SrvPluginBase.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HelperToolClientBase;

class Auth_SrvDiskPluginBase : public Auth_SrvPluginBase {
public:
    enum VerifyState : int32_t {
        unverified = 0,
        passed = 1,
        failed_data_hash = 2,
    };
    // The served name of a state; "unverified" for one without a name.
    static const char* VerifyStateName(VerifyState state);

    // Relative path below the data folder (ordered component by component)
    // to its expected digest.
    using FileHashes = std::map<ZovFileUtils::Path, std::string>;
    // The error key (null on success).
    using RelinkCompletion = std::function<void(const char* errorKey)>;
    using VerifyHashesCompletion = std::function<void(bool allMatched)>;
    using VerifyCompletion = std::function<void(VerifyState state)>;

    ~Auth_SrvDiskPluginBase() override;

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // Stores a path that differs (as a path) and publishes "path".
    virtual void LoadFromPath(const std::string& path);
    // Fills files from the manifest; false when it names an entry that is
    // not one plain path element (nothing of it is added).
    [[nodiscard]] virtual bool ListFiles(FileHashes& files);
    // Reports the state of the item's data through the completion (may be
    // empty).
    virtual void Verify(VerifyCompletion completion) = 0;
    // True when the data at that folder fits the installed item.
    [[nodiscard]] virtual bool CheckDataCompatibility(const std::string& dataFolderPath) = 0;
    // The manifest that lists the data files; empty when there is none.
    virtual std::string GetManifestPath() = 0;

    // Adds the entries below the object to files, paths under prefix; false
    // when an entry's name is empty, ".", "..", or holds "/" or NUL.
    [[nodiscard]] static bool CollectFileHashes(FileHashes& files, const ZovJsonValue& entries,
                                                const ZovFileUtils::Path& prefix);

    // The data folder path with a symbolic link resolved one step (a
    // relative target against the link's folder); empty when the link
    // cannot be read.
    std::string GetDataFolderRealPath() const;

    const std::string& GetPluginPath() const { return mPath; }
    const std::string& GetDataFolderPath() const { return mDataFolderPath; }
    void SetDataFolderPath(const std::string& path);
    // Publishes both data folder paths, changed or not.
    void NotifyDataFolderPaths();
    const std::string& GetPluginIcon() const { return mIconPath; }
    void SetPluginIcon(const std::string& iconPath);
    [[nodiscard]] bool IsMovingDataFolder() const { return mMovingDataFolder; }
    void SetMovingDataFolder(bool moving);
    uint8_t GetMovingDataFolderProgress() const { return mMovingProgress; }
    // The share of the data folder size moved so far, as a percentage of at
    // most 100; nothing while the size is 0.
    void SetMovingDataFolderProgress(uint64_t bytesMoved);
    VerifyState GetVerifyState() const { return mVerifyState; }
    void SetVerifyState(VerifyState state);
    // Set when a relink changed the error code; the service's relink of all
    // items reads and clears it.
    [[nodiscard]] bool HasRelinkChangedError() const { return mRelinkChangedError; }
    void ClearRelinkChangedError() { mRelinkChangedError = false; }

    // The helper tool's client of the relink's link steps; without one such a
    // step the plain routine cannot do fails as for a lost connection.
    void SetHelperTool(std::shared_ptr<HelperToolClientBase> helper)
    {
        mHelper = std::move(helper);
    }

    // Checks the data folder and, when it is missing or incompatible, links
    // in a compatible copy found on another volume. The completion runs once
    // on the main context, also when the object goes meanwhile ("zov.unknown").
    void RelinkDataFolder(RelinkCompletion completion);
    // A compatible data folder of another volume, or the empty text.
    std::string FindDataFolderCandidate();
    // Checks every listed file against its digest off the main context; the
    // completion runs on the main context with the result. A call made while
    // a check runs receives that check's result; a result is delivered also
    // when the object has gone.
    void VerifyHashes(VerifyHashesCompletion completion);

    // The two built-in switches of the data checks, as the checks read them:
    // verification of plug-ins turned off, and a digest mismatch forced.
    [[nodiscard]] static bool IsVerificationOff();
    [[nodiscard]] static bool IsMismatchForced();
    // Tests: answers in place of the built-in keys; none gives them back.
    static void SetDataCheckSwitchesForTesting(std::optional<bool> verificationOff,
                                               std::optional<bool> mismatchForced);

protected:
    explicit Auth_SrvDiskPluginBase(std::string pluginID);

    // The plug-in base's properties and this class's, by the hash of the
    // name (see GetPluginBaseProperty).
    [[nodiscard]] PropertyAnswer GetDiskBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                                     ZovJsonAllocator& allocator);
    [[nodiscard]] static bool IsDiskBaseProperty(uint32_t nameHash);

    // The member "files" of the manifest read into document; null when the
    // file is missing, unreadable or has none.
    static const ZovJsonValue* ReadManifestFiles(const std::string& manifestPath,
                                                 ZovJsonDocument& document);
    // Stores a path that differs as a path and publishes name.
    void StorePath(std::string& member, const std::string& value, const char* name);
    // The continuation Verify gives VerifyHashes: logs the outcome and
    // reports passed or failed_data_hash.
    VerifyHashesCompletion ReportVerification(VerifyCompletion completion);

private:
    // The steps of a relink after its checks; each finds the object again
    // through weak.
    static void LinkStep(const std::weak_ptr<ZovSrv_Object>& weak, const std::string& candidate,
                         const char* errorKey, const RelinkCompletion& completion);
    static void AfterLinkStep(const std::weak_ptr<ZovSrv_Object>& weak, const char* errorKey,
                              const RelinkCompletion& completion);
    static void FinishRelink(const std::weak_ptr<ZovSrv_Object>& weak, const char* errorKey,
                             const RelinkCompletion& completion);

    std::shared_ptr<HelperToolClientBase> mHelper;
    std::string mPath;
    std::string mDataFolderPath;
    bool mRelinkChangedError = false;
    bool mMovingDataFolder = false;
    uint8_t mMovingProgress = 0;
    std::string mIconPath;
    bool mVerifyBusy = false;
    VerifyState mVerifyState = unverified;
    // The completions waiting for the running check.
    std::shared_ptr<std::vector<VerifyHashesCompletion>> mVerifyWaiters;
};
