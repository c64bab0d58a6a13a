/*
 * Mirrors the mounted volumes as child objects and keeps the default volume and the content
 * location derived from it. Init starts the disk notifier, and from then on each disk change runs
 * VolumesConditionChanged, which adds, updates and removes children by volume id. The default
 * choice lives both in the settings and in mDefaultVolume, where empty text stands for the system
 * volume; both SetDefaultVolume and a settings change end in ApplyDefaultVolume. Free space is
 * refreshed separately, by one query off the main context that answers all waiting callers.
 */
#include "service/served/Auth_SrvVolumeFolder.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovMD5.h"
#include "foundation/ZovUID.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovVolumeSource.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvVolume.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

constexpr uint32_t kHashDefaultVolume = Zov::Fnv1a32("default_volume");
constexpr uint32_t kHashContentLocation = Zov::Fnv1a32("default_content_location");
constexpr uint32_t kHashReadonly = Zov::Fnv1a32("running_from_readonly_volume");

// A name-based (version 3) UUID of the mount path.
std::string MakePathUUID(const std::string& path)
{
    // The digest depends on the path alone, so a volume without a UUID keeps its id between runs
    // while its mount path stays the same. Another prefix would change these ids, and a default
    // volume saved under one would no longer be found.
    const std::string hex = GetMd5HexDigest("zovra-volume:" + path);
    uint8_t bytes[16];
    // Two hex digits make one byte: i = 3 reads digits 6 and 7.
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    // The high half of byte 6 becomes the version, 3, and the top two bits of byte 8 become binary
    // 10, the variant. For example 0xAB turns into 0x3B here, and 0xE7 into 0xA7 on the next line.
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x30);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text = ZovUID(bytes).ToDashedString();
    // Ids are compared as plain text, so the letter case has to be the same each time.
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

Auth_SrvVolumeFolder::Auth_SrvVolumeFolder(std::string name, std::weak_ptr<Auth_Service> service,
                                           Auth_SettingsSource settings)
    : ZovSrv_Folder(std::move(name), std::string()), mService(std::move(service)),
      mSettings(std::move(settings))
{
}

Auth_SrvVolumeFolder::~Auth_SrvVolumeFolder()
{
    // Uses the settings object the listener was added to, not whatever the source would return
    // now. If that object is already gone there is nothing to remove.
    if (const auto settings = mListened.lock())
        settings->RemoveListener(static_cast<Auth_SettingsListener*>(this));
    mNotifier.reset();
}

std::string Auth_SrvVolumeFolder::GetVolumeID(const VolumeData& volume)
{
    // A record with neither UUID nor path gives an empty id.
    if (!volume.mUUID.empty() || volume.mPath.empty())
        return volume.mUUID;
    return MakePathUUID(volume.mPath.string());
}

void Auth_SrvVolumeFolder::Init()
{
    // The notifier's callback holds the folder weakly, so it neither keeps the folder alive nor
    // touches one that is gone.
    const std::weak_ptr<Auth_SrvVolumeFolder> weak = WeakFromThis<Auth_SrvVolumeFolder>();
    mNotifier = std::make_shared<ZovDiskChangeNotifier>([weak] {
        if (const auto self = weak.lock())
            self->VolumesConditionChanged();
    });
    // The children must exist before the saved default is applied, because ApplyDefaultVolume
    // looks for its match among them.
    VolumesConditionChanged();
    if (const auto settings = Settings()) {
        settings->AddListener(static_cast<Auth_SettingsListener*>(this));
        mListened = settings;
        ApplyDefaultVolume(settings->GetDefaultVolumeUUID());
    }
    UpdateRunningFromReadonlyVolume();
}

void Auth_SrvVolumeFolder::VolumesConditionChanged()
{
    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
    // An empty list would remove every volume child below.
    ZOV_ASSERT(!volumes.empty());
    std::vector<std::string> ids;
    for (const VolumeData& record : volumes) {
        const std::string id = GetVolumeID(record);
        ids.push_back(id);
        // Holds a newly made volume until it is added. It is filled first and added last, so it
        // enters the tree with its values already set.
        std::shared_ptr<Auth_SrvVolume> made;
        Auth_SrvVolume* volume = FindVolume(id);
        if (!volume) {
            made = std::make_shared<Auth_SrvVolume>(id);
            volume = made.get();
        }
        volume->SetName(record.mName);
        volume->SetIcon(record.mIcon.string());
        volume->SetPath(record.mPath);
        volume->SetSize(record.mSize);
        volume->SetIsExternal(record.mIsExternal);
        volume->SetIsSystem(record.mIsSystem);
        volume->SetFreeSpace(static_cast<int64_t>(record.mFreeSpace));
        volume->SetWritable(record.mIsWritable);
        volume->SetFilesystem(record.mFileSystem);
        if (made)
            AddChild(made.get());
    }
    // A copy, because RemoveChild changes the list. Children that are not volumes stay.
    const Children children = GetChildren();
    for (const Ptr& child : children) {
        if (!dynamic_cast<Auth_SrvVolume*>(child.get()))
            continue;
        if (std::find(ids.begin(), ids.end(), child->GetName()) == ids.end())
            RemoveChild(child.get());
    }
    if (const auto service = mService.lock()) {
        service->RelinkMissingDataFolder();
    } else if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error)) {
        ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                            "VolumesConditionChanged - Auth_Service::Instance() is not ready");
    }
    // mDefaultVolume is kept when its volume goes away, so the location falls back to the local
    // folder now and returns when the volume is mounted again.
    UpdateDefaultContentLocation();
}

bool Auth_SrvVolumeFolder::SetDefaultVolume(const std::string& id)
{
    // An unknown id is refused before anything changes. Empty text passes without a lookup, since
    // it selects the system volume.
    if (!id.empty() && !FindVolume(id))
        return false;
    ApplyDefaultVolume(id);
    // The choice must outlast a restart: a save that failed fails the call
    // (the store keeps the change pending and retries it).
    const auto settings = Settings();
    return !settings || !settings->LastWriteFailed();
}

void Auth_SrvVolumeFolder::ApplyDefaultVolume(const std::string& id)
{
    for (Auth_SrvVolume* volume : GetVolumes()) {
        // Without a match all flags are cleared, but mDefaultVolume and the settings stay as they
        // were, so a saved volume that is not mounted is not overwritten.
        const bool matches = id.empty() ? volume->IsSystem() : volume->GetName() == id;
        if (!matches) {
            volume->SetIsDefault(false);
            continue;
        }
        volume->SetIsDefault(true);
        // Stores the id as given: for the system volume that is empty text, not the volume's own
        // id.
        mDefaultVolume = id;
        if (const auto settings = Settings())
            settings->SetDefaultVolumeUUID(id);
    }
    UpdateDefaultContentLocation();
}

void Auth_SrvVolumeFolder::UpdateFreeSpace(FreeSpaceDone done)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    // A non-empty list is also the sign that a query is running, so even an empty callback is
    // queued; TakeFreeSpace skips it.
    mFreeSpaceWaiters.push_back(std::move(done));
    if (mFreeSpaceWaiters.size() > 1)
        return; // answered by the query that runs
    // A statvfs of each volume (and, after a change of the mount table, a
    // description that opens the devices) may block: the query runs off the
    // main context and hands its result back.
    std::function<void()> query = [weak = WeakFromThis<Auth_SrvVolumeFolder>(),
                                   source = ZovVolumeSource::Get(), listed = mListed] {
        FreeSpace found = QueryFreeSpace(source, listed);
        ZovDispatch::PostOnMainOrRun([weak, found = std::move(found)]() mutable {
            if (const auto self = weak.lock())
                self->TakeFreeSpace(std::move(found));
        });
    };
    // If the task is not accepted the query runs right here, and the caller waits for it;
    // otherwise the waiters would get no answer.
    if (!ZovDispatch::TryPostOnLow(query))
        query();
}

Auth_SrvVolumeFolder::FreeSpace
Auth_SrvVolumeFolder::QueryFreeSpace(const std::shared_ptr<ZovVolumeSource>& source, Listing listed)
{
    // Describing the volumes opens their devices; the list is read once per
    // change of the mount table, and each refresh asks only for the bytes
    // available.
    FreeSpace found;
    // Read before the volumes are listed. If one is mounted in between, the list is stored under
    // the older number and the next refresh reads it again. With no number available the full list
    // is read each time; with 4 stored, a 4 now takes the short way below and a 5 does not.
    const std::optional<uint64_t> generation = source->MountGeneration();
    if (!generation || generation != listed.mGeneration) {
        std::vector<VolumeData> volumes;
        ZovDiskChangeNotifier::GetAllVolumesData(volumes);
        found.mListing.mGeneration = generation;
        for (const VolumeData& record : volumes) {
            const std::string id = GetVolumeID(record);
            found.mListing.mVolumes.push_back({id, record.mPath});
            found.mFree.emplace_back(id, static_cast<int64_t>(record.mFreeSpace));
        }
        return found;
    }
    // A volume whose capacity cannot be read is reported with 0 bytes and is not left out.
    for (const ListedVolume& volume : listed.mVolumes)
        found.mFree.emplace_back(
            volume.mID, static_cast<int64_t>(source->AvailableCapacity(volume.mPath).value_or(0)));
    found.mListing = std::move(listed);
    return found;
}

void Auth_SrvVolumeFolder::TakeFreeSpace(FreeSpace found)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    mListed = std::move(found.mListing);
    // The error goes to all waiters when nothing was found or when a volume in the result is no
    // longer a child. The other volumes still get their new values.
    const char* result = found.mFree.empty() ? ZovSrv_ErrorKeys::kAuthVolumeCommandError : nullptr;
    for (const auto& [id, bytes] : found.mFree) {
        Auth_SrvVolume* volume = FindVolume(id);
        if (!volume) {
            result = ZovSrv_ErrorKeys::kAuthVolumeCommandError;
            continue;
        }
        volume->SetFreeSpace(bytes);
    }
    // Taken first: a request made by one of them starts a query of its own.
    const std::vector<FreeSpaceDone> waiters = std::exchange(mFreeSpaceWaiters, {});
    for (const FreeSpaceDone& done : waiters)
        if (done)
            done(result);
}

std::string Auth_SrvVolumeFolder::GetDefaultExternalVolumePath() const
{
    if (mDefaultVolume.empty())
        return std::string();
    // A default that is not mounted gives empty text too, so callers cannot tell it from the
    // system volume.
    const Auth_SrvVolume* volume = FindVolume(mDefaultVolume);
    if (!volume || volume->IsSystem())
        return std::string();
    return volume->GetPath().string();
}

void Auth_SrvVolumeFolder::GetVolumePaths(std::vector<std::string>& paths, bool withoutSystem) const
{
    // Appends to the caller's list without clearing it.
    for (const Auth_SrvVolume* volume : GetVolumes()) {
        if (volume->GetPath().empty() || (withoutSystem && volume->IsSystem()))
            continue;
        paths.push_back(volume->GetPath().string());
    }
}

bool Auth_SrvVolumeFolder::IsSystemVolume(const std::string& mountPath) const
{
    const std::filesystem::path path(mountPath);
    for (const Auth_SrvVolume* volume : GetVolumes()) {
        // Only the mount point itself matches, not a path below it; an unknown path gives false.
        if (!volume->GetPath().empty() && volume->GetPath() == path)
            return volume->IsSystem();
    }
    return false;
}

void Auth_SrvVolumeFolder::UpdateDefaultContentLocation()
{
    // The local folder is the fallback: it stays unless the default is a mounted, non-system
    // volume with a path.
    std::string location = ZovFileUtils::GetCompanyPlugInsFolder().string();
    if (!mDefaultVolume.empty()) {
        const Auth_SrvVolume* volume = FindVolume(mDefaultVolume);
        if (volume && !volume->IsSystem() && !volume->GetPath().empty())
            location = Auth_FileIO::GetPluginsFolder(volume->GetPath().string(), false);
    }
    if (location == mDefaultContentLocation)
        return;
    mDefaultContentLocation = location;
    NotifyPropertyChanged("default_content_location", std::string(), 0, nullptr);
}

void Auth_SrvVolumeFolder::UpdateRunningFromReadonlyVolume()
{
    // The volume that holds the running executable decides, whichever volume is the default.
    const VolumeData volume = GetVolumeDataForPath(ZovFileUtils::GetBundleExecutablePath());
    const bool readonly = !volume.mIsWritable;
    if (readonly == mRunningFromReadonly)
        return;
    mRunningFromReadonly = readonly;
    NotifyPropertyChanged("running_from_readonly_volume", std::string(), 0, nullptr);
}

void Auth_SrvVolumeFolder::SettingsChanged(uint32_t what, Auth_Settings& settings)
{
    // An ordered comparison: change codes below the default-volume one also apply the default
    // again, so the order of the enumerators matters.
    if (what <= Auth_SettingsListener::eChange_DefaultVolume)
        ApplyDefaultVolume(settings.GetDefaultVolumeUUID());
}

std::vector<Auth_SrvVolume*> Auth_SrvVolumeFolder::GetVolumes() const
{
    // The pointers are borrowed from the children and must not be kept past a removal.
    std::vector<Auth_SrvVolume*> volumes;
    for (const Ptr& child : GetChildren()) {
        if (auto* volume = dynamic_cast<Auth_SrvVolume*>(child.get()))
            volumes.push_back(volume);
    }
    return volumes;
}

Auth_SrvVolume* Auth_SrvVolumeFolder::FindVolume(const std::string& id) const
{
    // An unknown id and a child of another type both give null.
    return dynamic_cast<Auth_SrvVolume*>(FindChild(id));
}

void Auth_SrvVolumeFolder::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Folder::GetPropertyNames(names);
    // These names must match the texts hashed at the top, or a listed property would not be
    // answered by this class.
    names.emplace_back("default_volume");
    names.emplace_back("default_content_location");
    names.emplace_back("running_from_readonly_volume");
}

bool Auth_SrvVolumeFolder::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                            ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashDefaultVolume:
        out.SetString(mDefaultVolume, allocator);
        return true;
    case kHashContentLocation:
        out.SetString(mDefaultContentLocation, allocator);
        return true;
    case kHashReadonly:
        out.SetBool(mRunningFromReadonly);
        return true;
    default:
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }
}

bool Auth_SrvVolumeFolder::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    // "default_volume" counts as read-only here because the choice is made through
    // SetDefaultVolume, which checks the id and reports a failed save.
    return hash == kHashDefaultVolume || hash == kHashContentLocation || hash == kHashReadonly ||
           ZovSrv_Folder::IsPropertyReadOnly(name);
}
