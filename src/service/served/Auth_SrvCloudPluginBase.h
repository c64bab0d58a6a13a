#pragma once
// Auth_SrvCloudPluginBase: the served object of one item of the cloud
// catalogue (a plug-in or a content package): its latest version, sizes,
// install state, download progress and the catalogue fields the download
// manager reads. Every property is read-only to clients; setters publish
// real changes only, and the fields marked "stored only" publish nothing.
// Main context only.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonFingerprint.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "webapi/Auth_Network.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZovProgress;
class ZovTimeEstimater;

class Auth_SrvCloudPluginBase : public Auth_SrvPluginBase {
public:
    using VersionInfo = Auth_Network::PluginVersionInfo;

    ~Auth_SrvCloudPluginBase() override;

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;
    // The bytes a download of this item brings.
    [[nodiscard]] virtual uint64_t GetDownloadSize() const = 0;

    const std::string& GetPluginIcon() const { return mIconURL; }
    void SetPluginIcon(std::string_view iconURL);
    const std::string& GetPlatform() const { return mPlatform; }
    void SetPlatform(const std::string& platform);
    [[nodiscard]] bool IsDownloadAvailable() const { return mDownloadAvailable; }
    void SetDownloadAvailable(bool available);
    const std::vector<VersionInfo>& GetPreviousVersions() const { return mPreviousVersions; }
    // Publishes when any entry differs (version, id, hash or description).
    void SetPreviousVersions(const std::vector<VersionInfo>& versions);
    // Set while a fetch of the previous versions runs (stored only).
    [[nodiscard]] bool IsGatheringVersions() const { return mGatheringVersions; }
    void SetGatheringVersions(bool gathering) { mGatheringVersions = gathering; }

    // Stored only.
    const std::string& GetRecordVersionText() const { return mRecordVersionText; }
    void SetRecordVersionText(const std::string& text) { Keep(mRecordVersionText, text); }
    int64_t GetCatalogueID() const { return mCatalogueID; }
    void SetCatalogueID(int64_t id) { Keep(mCatalogueID, id); }
    int64_t GetLatestVersionID() const { return mLatestVersionID; }
    void SetLatestVersionID(int64_t id) { Keep(mLatestVersionID, id); }
    const ZovJsonDocumentPtr& GetPublicComponents() const { return mPublicComponents; }
    void SetPublicComponents(const ZovJsonDocumentPtr& components)
    {
        Keep(mPublicComponents, components);
    }
    Zov::EAutoInstallPolicy GetAutoInstall() const { return mAutoInstall; }
    void SetAutoInstall(Zov::EAutoInstallPolicy policy) { Keep(mAutoInstall, policy); }

    // The last update from a catalogue record: the fingerprint of all it
    // read, kept with the change count right after it. The updater skips an
    // update whose inputs have that fingerprint while the count stands, as
    // running it again would change nothing.
    void NoteUpdateInputs(const ZovJsonFingerprint::Value& inputs)
    {
        mUpdateInputs = inputs;
        mUpdateChangeCount = GetChangeCount();
        mHasUpdateInputs = true;
    }
    void ForgetUpdateInputs() { mHasUpdateInputs = false; }
    [[nodiscard]] bool IsUpToDateWith(const ZovJsonFingerprint::Value& inputs) const
    {
        return mHasUpdateInputs && mUpdateChangeCount == GetChangeCount() &&
               mUpdateInputs == inputs;
    }

    Zov::EInstallState GetPluginState() const { return mState; }
    // Publishes a change, or always when forced.
    void SetPluginState(Zov::EInstallState state, bool force = false);
    // The state follows the catalogue's answer: an item with nothing going
    // on (none, complete) can be installed once a download is there, and an
    // installable one (none, install) is complete when none is; an item in
    // any other state (downloading, installing, ...) keeps it.
    void FollowDownloadAvailable(bool downloadAvailable);

    const std::string& GetDownloadFailure() const { return mDownloadFailure; }
    void SetDownloadFailure(const std::string& failure);
    void ClearDownloadFailure() { SetDownloadFailure(std::string()); }
    const std::vector<std::string>& GetHardwareNames() const { return mHardwareNames; }
    void SetHardwareNames(const std::vector<std::string>& names);
    [[nodiscard]] bool IsBuyable() const { return mBuyable; }
    void SetBuyable(bool buyable);
    // A download may start: it is available and the item rests in the None
    // or Install state.
    [[nodiscard]] bool CanStartDownload() const;
    // Something to install: a download is available and the item rests in
    // the None or Install state (the install batch's test).
    [[nodiscard]] bool NeedsInstall() const;

    // At the start of a download: resets the progress object, or makes one
    // (and, when allowed, a time estimater) on the first download.
    void CreateProgress();
    std::weak_ptr<ZovProgress> GetProgress() const { return mProgress; }
    std::weak_ptr<ZovTimeEstimater> GetTimeEstimater() const { return mTimeEstimater; }

protected:
    explicit Auth_SrvCloudPluginBase(std::string pluginID);

    // The plug-in base's properties and this class's, by the hash of the
    // name (see GetPluginBaseProperty).
    [[nodiscard]] PropertyAnswer GetCloudBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                                      ZovJsonAllocator& allocator);
    [[nodiscard]] static bool IsCloudBaseProperty(uint32_t nameHash);

    // Stores a field that publishes nothing, counting a change.
    template <class V, class W> void Keep(V& member, const W& value)
    {
        if (member == value)
            return;
        member = value;
        NoteChange();
    }

private:
    void ProgressChanged(double percent);

    // First, next to the change count they are checked with.
    ZovJsonFingerprint::Value mUpdateInputs;
    uint64_t mUpdateChangeCount = 0;
    bool mHasUpdateInputs = false;
    std::string mRecordVersionText;
    std::string mIconURL;
    std::string mPlatform;
    int64_t mCatalogueID = 0;
    int64_t mLatestVersionID = 0;
    ZovJsonDocumentPtr mPublicComponents;
    std::vector<VersionInfo> mPreviousVersions;
    bool mGatheringVersions = false;
    Zov::EAutoInstallPolicy mAutoInstall = Zov::eAutoInstallPolicy_None;
    bool mDownloadAvailable = false;
    Zov::EInstallState mState = Zov::eInstallState_None;
    std::shared_ptr<ZovProgress> mProgress;
    double mLastProgress = 0;
    std::shared_ptr<ZovTimeEstimater> mTimeEstimater;
    std::string mDownloadFailure;
    std::vector<std::string> mHardwareNames;
    bool mBuyable = false;
};
