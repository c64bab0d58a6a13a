/*
 * Holds one plug-in of the download queue and turns its component records into a list ready to
 * download. A factory fills the item, SetupTempFolders chooses its folders, and AddComponents
 * reads the records, from the public list or from the source it is handed, giving each component a
 * type, paths and a size. The folders must be set up before that, since the component paths are
 * built from them and stored as text. The list is published in mComponents only once it is
 * complete. Install state and cancelability are passed on to the served plug-in objects, and only
 * the link to the parent aggregator is guarded by a mutex.
 */
#include "service/downloads/Auth_Plugin.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/served/Auth_SrvCloudPlugin.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvPluginBase.h"
#include "service/served/Auth_SrvVolumeFolder.h"
#include "webapi/Auth_Network.h"

#include <algorithm>

namespace fs = std::filesystem;

namespace {
constexpr const char* kInvalidPlugin = "auth.invlalid_plugin";
constexpr const char* kVersionNotFound = "auth.version_not_found";

std::string StringMember(const ZovJsonValue& record, const char* name)
{
    const ZovJsonValue& value = ZovVar::GetMember(record, name);
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

bool IsIcon(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return name == "icon.png" || name == "icon.svg";
}

bool IsManifest(const std::string& path)
{
    return fs::path(path).filename().string() == "manifest.json";
}
} // namespace

// Without a cloud plug-in the item keeps its default id, version and type; only the pointers, the
// parent id and the requested version are set. The requested version is kept apart from mVersion,
// which falls back to the cloud's when none was asked for.
std::shared_ptr<Auth_Plugin>
Auth_Plugin::Create(const std::shared_ptr<Auth_SrvCloudPluginBase>& cloud,
                    const std::shared_ptr<Auth_SrvPluginBase>& disk, const std::string& version,
                    const std::string& parentID)
{
    auto item = std::make_shared<Auth_Plugin>();
    item->mCloudPlugin = cloud;
    item->mDiskPlugin = disk;
    item->mParentID = parentID;
    item->mRequestedVersion = version;
    if (cloud) {
        item->mID = cloud->GetPluginID();
        // Catalogue ids of zero or less are all stored as -1.
        item->mNumericID = cloud->GetCatalogueID() > 0 ? cloud->GetCatalogueID() : -1;
        item->mVersion = !version.empty() ? version : cloud->GetPluginVersion();
        if (item->mVersion.empty())
            item->mVersion = ZovStringUtils::MakeSortableVersion(cloud->GetPluginVersion(),
                                                                 cloud->GetPluginBuildNumber());
        item->mType = cloud->GetPluginType();
        item->mDataRelocatable = cloud->IsDataRelocatable();
        // The public list is taken only for the version the cloud plug-in reports. An item for
        // another version goes without it, and AddComponents then asks its record source.
        if (version.empty() || version == cloud->GetPluginVersion())
            item->mPublicComponents = cloud->GetPublicComponents();
    }
    return item;
}

// Such an item has no cloud or disk plug-in behind it, so its progress is an empty weak pointer
// and its state changes stay on the item.
std::shared_ptr<Auth_Plugin> Auth_Plugin::CreateFromArchive(const std::string& id,
                                                            const std::string& version,
                                                            const std::string& type,
                                                            const std::string& name)
{
    auto item = std::make_shared<Auth_Plugin>();
    item->mID = id;
    item->mVersion = version;
    item->mType = type;
    item->mName = name;
    return item;
}

// A name set on the item wins over the cloud's; the id is the last resort.
std::string Auth_Plugin::GetName() const
{
    if (!mName.empty())
        return mName;
    if (mCloudPlugin)
        return mCloudPlugin->GetPluginName();
    return mID;
}

std::weak_ptr<ZovProgress> Auth_Plugin::GetProgress() const
{
    return mCloudPlugin ? mCloudPlugin->GetProgress() : std::weak_ptr<ZovProgress>();
}

void Auth_Plugin::ResetProgress()
{
    if (const auto progress = GetProgress().lock())
        progress->Reset();
}

void Auth_Plugin::StartProcessing()
{
    mState = eProcessing;
    mStep = Auth_DownloadSteps::eInit;
}

bool Auth_Plugin::IsBusy() const
{
    return mStep == Auth_DownloadSteps::eFinishInstallation ||
           mStep == Auth_DownloadSteps::eHandleError || mState == eFinished || mState == eFailed ||
           mState == eCancelled;
}

// An unchanged state returns early, so the cloud plug-in hears of real changes only.
void Auth_Plugin::SetInstallState(Zov::EInstallState state)
{
    if (mInstallState == state)
        return;
    mInstallState = state;
    if (mCloudPlugin)
        mCloudPlugin->SetPluginState(state);
}

// Unlike the install state, this reaches the disk plug-in as well and is passed on even when the
// value is the same.
void Auth_Plugin::SetCancelable(bool cancelable)
{
    mCancelable = cancelable;
    if (mCloudPlugin)
        mCloudPlugin->SetCanCancelInstall(cancelable);
    if (mDiskPlugin)
        mDiskPlugin->SetCanCancelInstall(cancelable);
}

bool Auth_Plugin::IsSystemPlugin() const
{
    return mCloudPlugin && mCloudPlugin->IsSystemPlugin();
}

// Only an Auth_SrvCloudPlugin knows data hashes. The cast gives null for any other kind and for a
// missing cloud plug-in, and the hash is then empty.
std::string Auth_Plugin::GetCloudDataHash() const
{
    const auto* plugin = dynamic_cast<const Auth_SrvCloudPlugin*>(mCloudPlugin.get());
    return plugin ? plugin->GetDataVersionHash(mVersion) : std::string();
}

// Lays out the four working folders. With base "/a/p" and other "/b/p" the staging folders are
// "/a/p/staging" and "/b/p/staging". When other is empty or the same as base, the last one is
// "/a/p/final_staging", so that the two stages never share a folder.
Auth_Plugin::DownloadPaths Auth_Plugin::MakeDownloadPaths(const fs::path& base,
                                                          const fs::path& other)
{
    DownloadPaths paths;
    paths.segments = base / "segments";
    paths.components = base / "components";
    paths.staging = base / "staging";
    paths.finalStaging =
        !other.empty() && other != base ? other / "staging" : base / "final_staging";
    return paths;
}

// Takes effect once per item: the flag is set first and later calls return at once.
// mDataVolumePath must be set before the call, because it decides whether the data gets folders of
// its own.
void Auth_Plugin::SetupTempFolders(const std::shared_ptr<Auth_SrvVolumeFolder>& volumes,
                                   std::shared_ptr<HelperToolClientBase> helper)
{
    if (mTempFoldersReady)
        return;
    mTempFoldersReady = true;
    mTempFoldersHelper = std::move(helper);
    std::error_code error;
    const fs::path uniqueA =
        ZovFileUtils::MakeUniquePath(ZovFileUtils::GetAppTempFolder(false), error);
    const fs::path uniqueB =
        ZovFileUtils::MakeUniquePath(ZovFileUtils::GetSharedAppTempFolder(false), error);
    // The plug-in's folder lies below the unique one. The unique parents are what is recorded, so
    // that removing them takes everything below along.
    mPluginPaths = MakeDownloadPaths(uniqueA / mID, uniqueB / mID);
    mTempFolders.insert(uniqueA);
    mTempFolders.insert(uniqueB);
    // Data on the system volume, or with no volume known, shares the plug-in's folders. Then
    // relocatable and other components go to the same place.
    if (mDataVolumePath.empty() || !volumes || volumes->IsSystemVolume(mDataVolumePath.string())) {
        mDataPaths = mPluginPaths;
        return;
    }
    const fs::path uniqueC = ZovFileUtils::MakeUniquePath(
        Auth_FileIO::GetTempFolder(mDataVolumePath.string(), false), error);
    // Data for another volume is downloaded and first staged in that volume's temp folder, while
    // its final staging still lies under uniqueB, the same as the plug-in's.
    mDataPaths = MakeDownloadPaths(uniqueC / mID, uniqueB / mID);
    mTempFolders.insert(uniqueC);
}

// Removes the recorded folders that exist, through the helper where needed. The completion gets
// the first error or null after the last answer, or is called before this returns when there is
// nothing to remove.
void Auth_Plugin::CleanupTempFolders(ErrorCompletion completion)
{
    std::map<fs::path, bool> folders;
    for (const auto& folder : mTempFolders)
        folders[folder] = ZovFileUtils::Exists(folder);
    // Emptied before any removal starts, so a second call in the meantime finds no folders and
    // completes at once.
    mTempFolders.clear();
    // The full count stands before the first removal is asked for. With two folders, an answer
    // that comes at once takes it from 2 to 1 and cannot end the cleanup early. It is a plain
    // integer, so the answers must not run at the same time on several threads.
    auto pending = std::make_shared<int32_t>(0);
    for (const auto& [folder, exists] : folders)
        *pending += exists ? 1 : 0;
    if (*pending == 0) {
        if (completion)
            completion(nullptr);
        return;
    }
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_MoreInfo,
                   "%s - removing %d temp folders", mID.c_str(), *pending);
    // The callbacks share these and a copy of the id instead of holding the item, which may
    // therefore go before the last folder does.
    auto firstError = std::make_shared<const char*>(nullptr);
    auto done = std::make_shared<ErrorCompletion>(std::move(completion));
    const std::string id = mID;
    for (const auto& [folder, exists] : folders) {
        if (!exists)
            continue;
        Auth_FileIO::HelperToolRemoveIfNeeded(
            mTempFoldersHelper, folder.string(),
            [pending, firstError, done, id](const char* error) {
                if (error && !*firstError) {
                    *firstError = error;
                    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                                   "%s - error %s deleting temp folder", id.c_str(), error);
                }
                // A failed removal counts as answered too, so one error neither stops the others
                // nor holds back the completion.
                if (--*pending > 0)
                    return;
                ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_MoreInfo,
                               "%s - finished temp folders", id.c_str());
                if (*done)
                    (*done)(*firstError);
            });
    }
}

bool Auth_Plugin::IsSafePathElement(const std::string& text)
{
    // The length 3 keeps the NUL in the set of refused characters; without it the string would end
    // there and hold only the two slashes.
    return !text.empty() && text != "." && text != ".." &&
           text.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Walks the text from slash to slash and refuses an element that is empty, "." or "..". So "a/b"
// passes, while "a//b", "a/" and "a/../b" do not.
bool Auth_Plugin::IsSafeRelativePath(const std::string& text)
{
    if (text.empty() || text.front() == '/' || text.find('\0') != std::string::npos)
        return false;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('/', start);
        // For the last element end is npos, and the huge count that results is cut by substr to
        // the rest of the text. After a trailing slash that rest is empty and gets refused.
        const std::string element = text.substr(start, end - start);
        if (element.empty() || element == "." || element == "..")
            return false;
        if (end == std::string::npos)
            return true;
        start = end + 1;
    }
}

bool Auth_Plugin::IsContentType(const std::string& type)
{
    return type == "console_channel_strip_presets" || type == "orlen_demo_session" ||
           type == "orlen_hooks";
}

// The item must be owned by a shared_ptr, as shared_from_this needs one. The completion may be
// called before this returns, for instance when the public list holds all the sizes.
void Auth_Plugin::AddComponents(const std::vector<std::string>& phases,
                                const RecordsSource& records, const SizeSource& sizes,
                                std::function<void(Auth_Error)> completion)
{
    const auto self = shared_from_this();
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info, "%s (%s) - started",
                   "AddComponents", mID.c_str());
    if (mPublicComponents) {
        ReadComponentRecords(mPublicComponents, Auth_Error(), sizes, std::move(completion));
        return;
    }
    if (!records) {
        completion(Auth_Error(kVersionNotFound, "no component source"));
        return;
    }
    // The callback holds the item strongly, so it lives until the records have come. The functions
    // are captured by copy because the references end with this call.
    records(mNumericID, mVersion, phases, IsContentType(mType),
            [self, sizes, completion = std::move(completion)](ZovJsonDocumentPtr reply,
                                                              Auth_Error error) {
                self->ReadComponentRecords(reply, error, sizes, completion);
            });
}

// Has three outcomes: an error key refuses the record, null with a component accepts it, and null
// with an empty out means its format was filtered. The caller must tell the last two apart by
// looking at out.
const char* Auth_Plugin::MakeComponent(const ZovJsonValue& record, Auth_ComponentPtr& out)
{
    auto component = std::make_shared<Auth_Component>();
    component->mPluginID = mID;
    const std::string name = StringMember(record, "name");
    if (!IsSafeRelativePath(name))
        return kInvalidPlugin;
    component->SetName(name);
    fs::path relative = name;
    // For this type a stem ending in "-vst-select" loses that ending: "Foo-vst-select.zip" is
    // staged as "Foo.zip". The component's name stays whole, and since the uid is hashed from it,
    // the downloaded files of the two names do not collide.
    if (mType == "kelto2") {
        const std::string stem = relative.stem().string();
        static const std::string kSelect = "-vst-select";
        const size_t at = stem.find(kSelect);
        if (at != std::string::npos && at + kSelect.size() == stem.size())
            relative =
                relative.parent_path() / (stem.substr(0, at) + relative.extension().string());
    }
    component->mRelativePath = relative.string();
    const std::string rel = component->mRelativePath;
    if (IsFilteredFormat(rel)) {
        out.reset();
        return nullptr;
    }
    component->mType = ComponentTypeOf(record, *component);
    PlaceComponent(record, *component);
    out = std::move(component);
    return nullptr;
}

// Besides answering, this collects each format once in mComponentSDKTypes, before the filter is
// applied. The list thus also names formats that are then skipped, and the bundle install hands it
// on as the offered formats.
bool Auth_Plugin::IsFilteredFormat(const std::string& rel)
{
    const int format = Auth_FileIO::GetArchiveFormat(rel, mType);
    if (format != -1) {
        const auto sdk = static_cast<Zov::ESDKType>(format);
        if (std::find(mComponentSDKTypes.begin(), mComponentSDKTypes.end(), sdk) ==
            mComponentSDKTypes.end())
            mComponentSDKTypes.push_back(sdk);
        // An empty mSDKTypes lets every format through, and a path of no format (-1) is never
        // filtered.
        if (!mSDKTypes.empty() &&
            std::find(mSDKTypes.begin(), mSDKTypes.end(), sdk) == mSDKTypes.end()) {
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info,
                           "AddComponents, skipping filtered sdk type: %s",
                           SDKTypeToString(sdk).c_str());
            return true;
        }
    }
    return false;
}

// Must run before PlaceComponent, which reads the type and the relocatable flag set here. It also
// changes the item: a root record is kept, and the first fitting component decides
// mDataRelativePath. What no branch recognises stays eComponentTypeUnknown but is still listed.
Auth_Component::EComponentType Auth_Plugin::ComponentTypeOf(const ZovJsonValue& record,
                                                            Auth_Component& component)
{
    using C = Auth_Component;
    const std::string& rel = component.mRelativePath;
    const bool archive = Auth_FileIO::IsArchive(rel);
    C::EComponentType type = C::eComponentTypeUnknown;
    if (ZovVar::ToBool(ZovVar::GetMember(record, "root"))) {
        type = C::eComponentTypeRoot;
        // A copy, since the record belongs to a document the item does not keep. If the copying
        // fails, mRootRecord stays as it was.
        auto copy = std::make_shared<ZovJsonDocument>();
        if (ZovVar::Assign(*copy, record))
            mRootRecord = std::move(copy);
    } else if (IsContentType(mType)) {
        if (IsIcon(rel)) {
            type = C::eComponentTypeIcon;
        } else {
            type = archive ? C::eComponentTypeArchive : C::eComponentTypeFile;
            component.mRelocatable = mDataRelocatable;
            // The first relocatable archive names the data folder, its path without the extension:
            // "packs/Drums.zip" gives "packs/Drums". Later archives leave it alone.
            if (archive && mDataRelocatable && mDataRelativePath.empty())
                mDataRelativePath = fs::path(rel).replace_extension();
        }
    } else if (mType == "orlencomponent" || mType == "orlencomponent_with_wrappers" ||
               mType == "kelto2") {
        // Asked before the archive test, so a component that would pass both is listed as a plain
        // file.
        if (Auth_FileIO::IsOrlenComponent(rel)) {
            type = C::eComponentTypeFile;
            component.mRelocatable = mDataRelocatable;
            // For an id "abc" this is "abc.orlencomponent/data".
            if (mDataRelativePath.empty())
                mDataRelativePath = fs::path(mID + ".orlencomponent") / "data";
        } else if (archive) {
            type = C::eComponentTypeArchive;
        } else if (IsManifest(rel)) {
            type = C::eComponentTypeFile;
        } else if (IsIcon(rel)) {
            type = C::eComponentTypeIcon;
        }
    } else if (mType == "native") {
        type = archive           ? C::eComponentTypeArchive
               : IsIcon(rel)     ? C::eComponentTypeIcon
               : IsManifest(rel) ? C::eComponentTypeFile
                                 : C::eComponentTypeUnknown;
    } else if (mType == "external") {
        // The installer test comes first: a package that also counts as an archive is then run as
        // it is, not taken for an archived installer.
        type = Auth_FileIO::IsInstallerPackage(rel) ? C::eComponentTypeInstaller
               : archive                            ? C::eComponentTypeArchivedInstaller
               : IsIcon(rel)                        ? C::eComponentTypeIcon
                                                    : C::eComponentTypeUnknown;
    }
    return type;
}

// Fills in the address, the uid and the three paths. The download is named by its uid in one flat
// folder, while both staging paths keep the folders of the relative path.
void Auth_Plugin::PlaceComponent(const ZovJsonValue& record, Auth_Component& component)
{
    using C = Auth_Component;
    const std::string& name = component.GetName();
    const std::string& rel = component.mRelativePath;
    const C::EComponentType type = component.mType;
    component.SetURL(Auth_Network::EncodeURL(StringMember(record, "url")));
    component.mVersion = StringMember(record, "version");
    component.mUID = C::HashedName(name, component.mVersion);
    component.mState = C::eListed;
    component.mExtension = fs::path(rel).extension().string();
    const DownloadPaths& paths = component.mRelocatable ? mDataPaths : mPluginPaths;
    fs::path file = paths.components / component.mUID.ToDashedString();
    fs::path staging = paths.staging / rel;
    fs::path finalStaging = paths.finalStaging / rel;
    // An archive's extension moves from the staging paths to the download: for "fx/Foo.zip" the
    // file is the uid plus ".zip" and the staging path ends in "fx/Foo", without the extension.
    if (type == C::eComponentTypeArchive || type == C::eComponentTypeArchivedInstaller) {
        file += component.mExtension;
        staging.replace_extension();
        finalStaging.replace_extension();
    }
    component.mFilePath = file.string();
    component.mStagingPath = staging.string();
    component.mFinalStagingPath = finalStaging.string();
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Debug,
                   "AddComponents, type: %s, uid: %s", C::TypeName(type),
                   component.mUID.ToDashedString().c_str());
}

// Builds all components first, then collects their sizes, from the record or from the size source,
// and publishes the list with the last one. The list follows the order in which sizes arrive,
// which need not be that of the records.
void Auth_Plugin::ReadComponentRecords(const ZovJsonDocumentPtr& records, const Auth_Error& error,
                                       const SizeSource& sizes,
                                       std::function<void(Auth_Error)> completion)
{
    if (error.IsError()) {
        completion(error);
        return;
    }
    // Every answer reaches the caller on the main context, once.
    struct Pass {
        std::shared_ptr<ComponentList> list = std::make_shared<ComponentList>();
        size_t pending = 0;
        bool done = false;
        std::function<void(Auth_Error)> completion;
    };
    auto pass = std::make_shared<Pass>();
    pass->completion = std::move(completion);
    // Several size requests may fail or answer late; the flag lets only the first result through.
    const auto finish = [pass](const Auth_Error& result) {
        if (pass->done)
            return;
        pass->done = true;
        pass->completion(result);
    };
    if (!records || !records->IsArray() || records->Empty()) {
        // An empty list would leave the item waiting for ever.
        finish(Auth_Error(kVersionNotFound, "no components for " + mID + " " + mVersion));
        return;
    }
    // Every name is checked before the first size is asked for, so a refused record ends the pass
    // with no request under way.
    std::vector<std::pair<Auth_ComponentPtr, uint64_t>> made;
    if (const char* refused = MakeComponents(*records, made)) {
        finish(Auth_Error(refused, "component name is no relative path"));
        return;
    }
    // Records that were all filtered out are a success with an empty list, unlike a reply that had
    // no records at all.
    if (made.empty()) {
        mComponents = pass->list;
        finish(Auth_Error());
        return;
    }
    // Set to the full count before the loop: with three components of which one has a known size,
    // that one leaves 2 pending and the list waits for the others.
    pass->pending = made.size();
    // Size answers hold the item weakly, so a slow request does not keep it alive. An answer that
    // comes after the item has gone, or after a failure, adds nothing.
    const std::weak_ptr<Auth_Plugin> weak = weak_from_this();
    const auto goOn = [weak, pass, finish](const Auth_ComponentPtr& component, uint64_t size) {
        const auto self = weak.lock();
        if (!self || pass->done)
            return;
        component->mSize = size;
        component->CreateSegments(
            (component->mRelocatable ? self->mDataPaths : self->mPluginPaths).segments.string());
        pass->list->push_back(component);
        if (--pass->pending == 0) {
            // Set before the completion is called, which can therefore read the whole list from
            // the item.
            self->mComponents = pass->list;
            finish(Auth_Error());
        }
    };
    for (const auto& [component, size] : made) {
        if (size > 0) {
            goOn(component, size);
            continue;
        }
        if (!sizes) {
            finish(Auth_Error(kVersionNotFound, "no size for " + component->GetName()));
            return;
        }
        // The init-capture copies the pointer under its own name, as C++17 does not let a lambda
        // capture a structured binding directly.
        sizes(component,
              [goOn, finish, component = component](uint64_t length, Auth_Error lengthError) {
                  if (lengthError.IsError()) {
                      ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                                     "Auth_Plugin::AddComponents failed, type: %s, msg: %s",
                                     lengthError.mCode.c_str(), lengthError.mMessage.c_str());
                      finish(lengthError);
                      return;
                  }
                  goOn(component, length);
              });
    }
}

// Stops at the first refused record, which fails the whole plug-in; filtered ones are only left
// out. The format list is cleared first, so that a repeated pass does not mix in the formats of an
// earlier one.
const char* Auth_Plugin::MakeComponents(const ZovJsonValue& records,
                                        std::vector<std::pair<Auth_ComponentPtr, uint64_t>>& made)
{
    mComponentSDKTypes.clear();
    for (const auto& record : records.GetArray()) {
        Auth_ComponentPtr component;
        if (const char* refused = MakeComponent(record, component)) {
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "AddComponents, refused component name '%s' of %s",
                           StringMember(record, "name").c_str(), mID.c_str());
            return refused;
        }
        if (!component)
            continue;
        const ZovJsonValue& size = ZovVar::GetMember(record, "size");
        // Zero means the size is not known and must be asked for. A missing size, -5 or the text
        // "12" all become 0.
        made.emplace_back(component, size.IsInt64() && size.GetInt64() > 0 ? size.GetUint64() : 0);
    }
    return nullptr;
}

// The item owns this aggregator, so its callbacks hold the item weakly; a strong pointer would
// make a cycle and neither would ever be freed. Progress is only logged here, while an error is
// kept in mError.
void Auth_Plugin::CreateDependencyAggregator()
{
    const std::weak_ptr<Auth_Plugin> weak = weak_from_this();
    mDependencyAggregator = std::make_shared<Auth_DependencyProgressAggregator>(
        [weak](double progress) {
            const auto self = weak.lock();
            if (self && self->mCloudPlugin)
                ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Debug,
                               "DependencyAggregator progress for '%s': %.1f%%", self->mID.c_str(),
                               progress);
        },
        [weak](const char* error) {
            const auto self = weak.lock();
            if (!self || !error)
                return;
            self->mError = error;
            ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                           "DependencyAggregator error for '%s': %s", self->mID.c_str(), error);
        });
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Debug,
                   "%s: created dependency aggregator for plugin '%s'",
                   "CreateDependencyAggregator", mID.c_str());
}

// Sets the aggregator this item reports to, as against mDependencyAggregator, which it owns. It is
// held weakly, so the item does not prolong its parent's life.
void Auth_Plugin::SetDependencyAggregator(
    const std::weak_ptr<Auth_DependencyProgressAggregator>& parent)
{
    std::lock_guard lock(mAggregatorMutex);
    mParentAggregator = parent;
}

bool Auth_Plugin::HasDependencyAggregator() const
{
    // A parent that was set but has since gone counts as none.
    std::lock_guard lock(mAggregatorMutex);
    return !mParentAggregator.expired();
}

void Auth_Plugin::SetAggregatorProgress(double progress)
{
    std::shared_ptr<Auth_DependencyProgressAggregator> aggregator;
    {
        // The lock covers only the taking of a strong pointer. The aggregator then stays alive
        // through the call, and its code runs without this mutex held.
        std::lock_guard lock(mAggregatorMutex);
        aggregator = mParentAggregator.lock();
    }
    if (aggregator)
        aggregator->SetChildProgress(mID, progress);
}

// Takes the pointer in the same way as SetAggregatorProgress and reports under the item's id.
// Without a living parent the error goes nowhere from here.
void Auth_Plugin::ReportErrorToAggregator(const char* error)
{
    std::shared_ptr<Auth_DependencyProgressAggregator> aggregator;
    {
        std::lock_guard lock(mAggregatorMutex);
        aggregator = mParentAggregator.lock();
    }
    if (aggregator)
        aggregator->ReportChildError(mID, error);
}
