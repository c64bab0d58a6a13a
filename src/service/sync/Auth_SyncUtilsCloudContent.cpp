// The record updater of cloud content packages: one content record of a
// cloud sync becomes the served "cloud_content", created on first sight and
// updated in place afterwards; then the end of a cloud plug-in run, which
// fills both cloud folders, prunes them and calls the requesters back.

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/served/Auth_SrvCloudContent.h"
#include "service/served/Auth_SrvCloudFolder.h"
#include "service/sync/Auth_CatalogueJson.h"
#include "service/sync/Auth_SyncLog.h"
#include "service/sync/Auth_SyncUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

using namespace Auth_CatalogueJson;

// FinishCloudPluginsSync drives the pass: UpdateFolder runs once over the catalogue records for
// the folder of all items and once over the user's ids for the user folder, and each record goes
// by its type to UpdateCloudContent or UpdateCloudPlugin. UpdateCloudContent gathers the root
// manifest into a ContentValues, then writes those values and the format error to the item in the
// id-ordered items map. Prune comes after both updates, because their counts decide whether it has
// to run. The requesters are handed back last, once both folders are settled.
constexpr const char* kFunction = "UpdateCloudContent";
constexpr int64_t kNewestFormat = 2;
constexpr int64_t kOldestFormat = 1;

// The format needs exactly two %s, the function name first and the id second; the compiler can't
// check this, as the text arrives as a parameter.
void LogContent(ZovLog_Severity severity, const char* format, const std::string& id)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, severity))
        ZovLog::Printf(eZovLog_Category_Authlib, severity, format, kFunction, id.c_str());
}

// The defaults are what an item gets when its record has no root manifest: no name, a null
// manifest, no hardware and a size of 0.
struct ContentValues {
    std::string mName;
    std::string mIconURL;
    ZovJsonDocumentPtr mManifest;
    bool mDataRelocatable = false;
    Zov::EAutoInstallPolicy mAutoInstall = Zov::eAutoInstallPolicy_None;
    std::vector<std::string> mHardwareNames;
    uint64_t mTotalSize = 0;
};

// A missing or null member gives an empty list, while a value of the wrong type still takes a
// place as an empty text: ["a", 3] gives "a" and "", and a bare 3 gives one "".
std::vector<std::string> HardwareNames(const ZovJsonValue& manifest)
{
    std::vector<std::string> names;
    const ZovJsonValue* value = Member(manifest, "hardware_name");
    if (!value || value->IsNull())
        return names;
    if (value->IsArray()) {
        for (const ZovJsonValue& element : value->GetArray())
            names.push_back(element.IsString() ? element.GetString() : "");
        return names;
    }
    names.push_back(value->IsString() ? value->GetString() : "");
    return names;
}

// Fills the values even when the format is out of range, so the item still shows its name and size
// beside the error; error is left untouched when the format is accepted.
ContentValues ReadContentManifest(const std::string& id, const ZovJsonValue& root,
                                  Auth_Error& error)
{
    ContentValues values;
    values.mIconURL = Text(root, "icon_url");
    // Stands in for a missing manifest so that the reads below need no second branch; mManifest
    // itself then stays null.
    static const ZovJsonValue kNull;
    const ZovJsonValue* manifestValue = Member(root, "manifest");
    const ZovJsonValue& manifest = manifestValue ? *manifestValue : kNull;
    if (manifestValue)
        values.mManifest = Copy(manifest);
    values.mName = Text(manifest, "name");
    const ZovJsonValue* relocatable = Member(manifest, "data_relocatable");
    values.mDataRelocatable = relocatable && relocatable->IsTrue();
    values.mAutoInstall = AutoInstall(Member(manifest, "auto_install"));
    values.mHardwareNames = HardwareNames(manifest);
    values.mTotalSize = Size(root, "total_size");

    const int64_t format = Format(root);
    const int64_t newestKey = ConfigKey_2265899935650577951.Get();
    // A configured limit counts only when it is above 0 here, and at least 2 for the oldest. With
    // neither key set the range is 1 to 2: format 2 passes, 3 is too new and 0 is too old.
    const int64_t newest = newestKey > 0 ? newestKey : kNewestFormat;
    const int64_t oldestKey = ConfigKey_15805299040658350589.Get();
    const int64_t oldest = oldestKey >= 2 ? oldestKey : kOldestFormat;
    const bool tooNew = format > newest;
    if (tooNew || format < oldest) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           tooNew ? "%s: content_id: \"%s\" data format of %d (max %d) is too new"
                                  : "%s: content_id: \"%s\" data format of %d (min %d) is too old",
                           kFunction, id.c_str(), static_cast<int>(format),
                           static_cast<int>(tooNew ? newest : oldest));
        error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteFormatError,
                           tooNew ? ZovSrv_ErrorKeys::kAuthRemoteFormatTooNew
                                  : ZovSrv_ErrorKeys::kAuthRemoteFormatTooOld,
                           Auth_Error::kSeverityMajor);
    }
    return values;
}

// Updates the folder's items from the records (only: the ids to update,
// else every record) and returns how many ids now have their item.
size_t UpdateFolder(Auth_Service* service, const std::map<std::string, ZovJsonDocumentPtr>* only,
                    const CloudPluginSyncStatePtr& state,
                    const std::shared_ptr<Auth_SrvCloudFolder>& folder, Auth_CloudItemsMap& items)
{
    // Both the records and the items are in id order: the walk keeps the
    // place of the next id in the items instead of looking each one up.
    auto place = items.begin();
    size_t updated = 0;
    // Relies on being called with ascending ids, since place only moves forward. Items inserted on
    // the way don't disturb it, as a std::map insert leaves its iterators valid.
    auto update = [&](const std::string& id, const std::shared_ptr<CloudPluginInfo>& record) {
        while (place != items.end() && place->first < id)
            ++place;
        // The content updater looks its id up by itself, so only the plug-in updater is given the
        // place.
        if (Auth_SyncUtils::IsContentID(record->mType))
            Auth_SyncUtils::UpdateCloudContent(service, id, record, folder, items);
        else
            Auth_SyncUtils::UpdateCloudPlugin(service, id, record, folder, items, place);
        // Without the service the updaters report and leave the items.
        if (service)
            ++updated;
    };
    if (!only) {
        // A null record is skipped and not counted, but its id is still a key of the records, so
        // Prune keeps the item.
        for (const auto& [id, record] : state->mCloudRecords)
            if (record)
                update(id, record);
        return updated;
    }
    // After a failed list the owned ids the catalogue did not answer keep
    // their last picture: one warning for the pass, not a report per id.
    size_t unanswered = 0;
    // Only the ids come from this map; the data of each item is taken from the catalogue record of
    // the same id.
    for (const auto& entry : *only) {
        const auto found = state->mCloudRecords.find(entry.first);
        if (found == state->mCloudRecords.end() || !found->second) {
            if (state->mListFailed)
                ++unanswered;
            else
                Zov::ReportAssert("false", "FinishCloudPluginsSync", Zov::FileNameOf(__FILE__),
                                  __LINE__);
            continue;
        }
        update(entry.first, found->second);
    }
    if (unanswered != 0)
        Auth_SyncLog::Both(eZovLog_Severity_Warn, state->mContextName,
                           "UpdateFolder: %d owned plugin(s) without a catalogue record after a "
                           "failed list keep their last state, context:",
                           static_cast<int>(unanswered));
    return updated;
}

// Both maps are ordered by id: one walk over the two finds what to keep.
template <class Keys>
void Prune(const Keys& keep, const std::shared_ptr<Auth_SrvCloudFolder>& folder,
           Auth_CloudItemsMap& items)
{
    // Trace with keep b, d and items a, b, c: a is erased because kept already stands at b, b
    // matches and stays, and for c kept moves on to d, so c is erased.
    auto kept = keep.begin();
    for (auto entry = items.begin(); entry != items.end();) {
        while (kept != keep.end() && kept->first < entry->first)
            ++kept;
        if (kept != keep.end() && kept->first == entry->first) {
            ++entry;
            continue;
        }
        // The child is removed before the erase, since the map entry may hold the last reference
        // to the object behind the raw pointer.
        if (folder && entry->second)
            folder->RemoveChild(entry->second.get());
        // erase returns the following entry, which is why the loop header has no increment.
        entry = items.erase(entry);
    }
}

} // namespace

// The record must not be null, as it is read without a check; a null folder only means that a new
// item is added to no folder.
void Auth_SyncUtils::UpdateCloudContent(Auth_Service* service, const std::string& contentID,
                                        const std::shared_ptr<CloudPluginInfo>& record,
                                        const std::shared_ptr<Auth_SrvCloudFolder>& folder,
                                        Auth_CloudItemsMap& items)
{
    if (!service) {
        Zov::ReportAssert("auth_service!=nullptr", kFunction, Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    int64_t build = 0;
    const std::string version = ZovStringUtils::ParseVersion(record->mVersion, &build);
    Auth_Error error(std::string(), std::string(), Auth_Error::kSeverityMajor);

    ContentValues values;
    // Three cases: a root manifest is read; a record with a latest version but no manifest gets
    // the too old error; a record with no version at all is only logged, as there is nothing to
    // download yet.
    if (record->mRootManifest) {
        values = ::ReadContentManifest(contentID, *record->mRootManifest, error);
    } else if (record->mLatestVersionID != 0) {
        LogContent(eZovLog_Severity_Warn, "%s: content_id: \"%s\" no root manifest", contentID);
        error = Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteFormatError,
                           ZovSrv_ErrorKeys::kAuthRemoteFormatTooOld, Auth_Error::kSeverityMajor);
        if (!record->mPublished) {
            LogContent(eZovLog_Severity_Warn, "%s: content_id: \"%s\" did not publish", contentID);
            // Goes in as the name, so it takes the place of the record's description in
            // SetPluginName below.
            values.mName = "ERROR: " + contentID + " DID NOT PUBLISH";
        }
    } else {
        LogContent(eZovLog_Severity_Info, "%s: content_id: \"%s\" no root manifest", contentID);
    }

    // True when the record names a latest version. The item is given whatever this variable holds
    // after the call below, so that call stays ahead of the setters.
    bool downloadAvailable = record->mLatestVersionID != 0;
    const auto buildNumber = static_cast<int32_t>(build);
    service->IsContentUpdateAvailable(contentID, version, buildNumber, downloadAvailable);
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s(%s) ver: %s build: %d, size=%lld", kFunction, contentID.c_str(),
                       version.c_str(), static_cast<int>(buildNumber),
                       static_cast<long long>(values.mTotalSize));

    std::shared_ptr<Auth_SrvCloudPluginBase> item;
    bool created = false;
    // An entry whose pointer is null counts as not found; the new item then fills the same slot.
    if (const auto found = items.find(contentID); found != items.end() && found->second) {
        item = found->second;
    } else {
        const auto content = Auth_SrvPluginBase::CreateInstance<Auth_SrvCloudContent>(
            contentID,
            service ? service->WeakPluginErrorSink() : std::weak_ptr<Auth_PluginErrorSink>());
        AddCloudItemCommands(*content, true);
        item = content;
        items[contentID] = item;
        created = true;
    }

    // Without a name from the manifest or the unpublished text, the record's description is shown.
    item->SetPluginName(values.mName.empty() ? record->mDescription : values.mName);
    item->SetPluginVersion(version);
    item->SetRecordVersionText(record->mVersion);
    item->SetPluginBuildNumber(buildNumber);
    item->SetPluginAuthor(record->mAuthor);
    item->SetManifest(values.mManifest);
    item->SetPluginIcon(values.mIconURL);
    item->SetPluginReleaseNotes(std::string());
    item->SetPlatform(record->mPlatform);
    item->SetDataFolderSize(values.mTotalSize);
    item->SetDownloadAvailable(downloadAvailable);
    item->SetCatalogueID(record->mCatalogueID);
    item->SetLatestVersionID(record->mLatestVersionID);
    // An empty list leaves the versions the item already has in place instead of clearing them.
    if (!record->mPreviousVersions.empty())
        item->SetPreviousVersions(record->mPreviousVersions);
    item->SetAutoInstall(values.mAutoInstall);
    // Written on every update, so the error of an earlier pass is replaced.
    item->SetError(error);
    item->SetPluginType(record->mType);
    item->SetDataRelocatable(values.mDataRelocatable);
    item->SetHardwareNames(values.mHardwareNames);

    item->FollowDownloadAvailable(downloadAvailable);

    // Only a new item is added, and only after its setters ran, so the folder receives it filled
    // in and an existing child isn't added twice.
    if (created && folder)
        folder->AddChild(item.get());
}

void Auth_SyncUtils::FinishCloudPluginsSync(const CloudPluginSyncStatePtr& state)
{
    // The assert only reports; the rest of the method still runs.
    if (!ZovDispatch::IsMainThread())
        Zov::ReportAssert(ZovDispatchCheck::kMainThreadWithDispatchText, "FinishCloudPluginsSync",
                          Zov::FileNameOf(__FILE__), __LINE__);
    Auth_SyncLog::Both(eZovLog_Severity_Info, state->mContextName,
                       "%s: %d total cloud plugins, %d user plugins, context:",
                       "FinishCloudPluginsSync", static_cast<int>(state->mCloudRecords.size()),
                       static_cast<int>(state->mUserRecords.size()));
    // Has to precede the updates, because the plug-in updater reads mCollectionMasterID from each
    // record.
    AssignCollectionMasters(state);
    // The locks hold the service and the folders for the rest of the pass. If the service is gone,
    // both updates count 0 and leave the items unchanged, while pruning, the pass result and the
    // hand back still take place.
    const std::shared_ptr<Auth_Service> service = state->mService.lock();
    const std::shared_ptr<Auth_SrvCloudFolder> allFolder = state->mAllFolder.lock();
    const std::shared_ptr<Auth_SrvCloudFolder> userFolder = state->mUserFolder.lock();
    const size_t allUpdated =
        UpdateFolder(service.get(), nullptr, state, allFolder, *state->mAllItems);
    const size_t userUpdated =
        UpdateFolder(service.get(), &state->mUserRecords, state, userFolder, *state->mUserItems);

    // A failed list leaves the last good picture: an empty answer is not
    // news that the catalogue or the account lost everything. A folder
    // whose every item got its record this pass has nothing to prune.
    if (state->mPrune && !state->mListFailed) {
        // Each counted id is distinct and has its entry in the map, so equal numbers mean equal
        // sets: 5 items with 5 updated need no walk, 6 items with 5 updated do.
        if (state->mUserItems->size() != userUpdated)
            Prune(state->mUserRecords, userFolder, *state->mUserItems);
        if (state->mAllItems->size() != allUpdated)
            Prune(state->mCloudRecords, allFolder, *state->mAllItems);
    }
    // And says so, beside "complete": the pass's key, or none after a good one.
    for (const auto& folder : {allFolder, userFolder})
        if (folder)
            folder->SetPassResult(state->mListFailed, state->mListErrorKey);
    // Comes last so that the requesters find updated and pruned folders with the pass result
    // already set.
    HandBackCloudPlugins(state);
}
