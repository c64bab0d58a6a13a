/*
 * Lists the mounted volumes for a caller and tells it when the set of mounts changes. The two
 * paths are separate: a mount event only runs the owner's callback and carries no volume data, so
 * a caller that wants the new state has to ask for the list again. Both go through the shared
 * volume source, and a listing is built afresh from it on each call, apart from icons, which are
 * kept as files between calls.
 */
#include "runtime/files/ZovDiskChangeNotifier.h"

#include "foundation/log/ZovLog.h"
#include "foundation/ZovVar.h"
#include "platform/ZovPrivateTemp.h"
#include "platform/ZovVolumeSource.h"

#include <functional>

class ZovDiskChangeNotifier::Impl {
public:
    explicit Impl(ZovDiskChangeNotifier* owner) : mOwner(owner)
    {
        // The lambda holds a bare pointer to this object, so the watch must not outlive it;
        // keeping the watch as a member ties the two lifetimes together.
        mWatch = ZovVolumeSource::Get()->WatchMounts([this] { DisksChanged(); });
    }

    ~Impl() { mWatch.reset(); } // signs off: no callback follows

private:
    void DisksChanged()
    {
        // An empty callback is allowed: the change is then dropped.
        if (mOwner && mOwner->mCallback)
            mOwner->mCallback();
    }

    ZovDiskChangeNotifier* mOwner;
    std::unique_ptr<ZovVolumeWatch> mWatch;
};

namespace {

constexpr ZovLog_Category kCat = eZovLog_Category_Disks;

bool Enabled(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kCat, severity);
}

const char* YesNo(bool value)
{
    return value ? "y" : "n";
}

// Keys are written only for the fields the source filled in, so a key missing from the JSON means
// unknown, not false or zero.
void LogDescription(const ZovVolumeDescription& d)
{
    ZovJsonDocument doc(ZovJson::kObjectType);
    auto& alloc = doc.GetAllocator();
    auto setBool = [&](const char* name, bool b) {
        ZovJsonValue v(b);
        ZovVar::SetMember(name, v, doc, alloc);
    };
    if (d.mEjectable)
        setBool("DAMediaEjectable", *d.mEjectable);
    if (d.mName)
        ZovVar::SetStringMember("DAVolumeName", *d.mName, doc, alloc);
    if (d.mPath)
        ZovVar::SetStringMember("DAVolumePath", *d.mPath, doc, alloc);
    if (d.mUUID)
        ZovVar::SetStringMember("DAVolumeUUID", *d.mUUID, doc, alloc);
    if (d.mMediaSize) {
        ZovJsonValue v(static_cast<int64_t>(*d.mMediaSize));
        ZovVar::SetMember("DAMediaSize", v, doc, alloc);
    }
    ZovLog::PrintString(kCat, eZovLog_Severity_Info, ZovVar::ToJSONString(doc, true).c_str());
}

// The icon of the volume, drawn once per mount path into the user's private
// temporary folder (0700, so no one else can plant or swap a file under the
// predictable name); no icon when that folder cannot be had.
ZovFileUtils::Path VolumeIcon(ZovVolumeSource& source, const std::string& mountPath)
{
    const std::string folder = ZovPrivateTemp::UserFolder();
    if (folder.empty())
        return {};
    // Hashing turns a path such as "/media/disk" into plain digits, so its slashes cannot form
    // subfolders in the file name.
    const ZovFileUtils::Path file =
        ZovFileUtils::Path(folder) / (std::to_string(std::hash<std::string>{}(mountPath)) + ".png");
    if (ZovFileUtils::Exists(file))
        return file;
    const std::string png = source.IconPNG(mountPath);
    // A failed drawing or write leaves no file name to return, and the next listing tries again.
    if (png.empty() || !ZovFileUtils::WriteFileAtomically(file, png))
        return {};
    return file;
}

} // namespace

ZovDiskChangeNotifier::ZovDiskChangeNotifier(Callback callback)
    : mCallback(std::move(callback)), mImpl(std::make_shared<Impl>(this))
{
}

ZovDiskChangeNotifier::~ZovDiskChangeNotifier()
{
    // The watch goes first, while the callback is still intact; clearing the callback earlier
    // could let a mount event read it as it changes.
    mImpl.reset();
    mCallback = nullptr;
}

// Appends to `out` without clearing it, so entries already there stay.
void ZovDiskChangeNotifier::GetAllVolumesData(std::vector<VolumeData>& out)
{
    const std::shared_ptr<ZovVolumeSource> source = ZovVolumeSource::Get();
    const std::vector<std::string> paths = source->MountedVolumePaths();
    if (Enabled(eZovLog_Severity_Info))
        ZovLog::Printf(kCat, eZovLog_Severity_Info, "GetAllVolumesData: %d volumes total",
                       static_cast<int>(paths.size()));
    int index = 0;
    for (const std::string& url : paths) {
        if (Enabled(eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kCat, eZovLog_Severity_Info, url.c_str(),
                                   "Iterating volume %d:", index);
        // Counted before any skip, so the logged numbers follow the source's list, not the
        // positions in `out`.
        ++index;
        const std::optional<ZovVolumeDescription> description = source->Describe(url);
        if (!description)
            continue;
        if (Enabled(eZovLog_Severity_Debug))
            LogDescription(*description);

        VolumeData v;
        if (description->mEjectable)
            v.mIsExternal = *description->mEjectable;
        if (description->mName)
            v.mName = *description->mName;
        // Without a mount path the free space, icon, system flag, file system and writability keep
        // their defaults.
        if (description->mPath) {
            const std::string& path = *description->mPath;
            v.mPath = path;
            // Zero stands for both a full volume and an unknown capacity.
            v.mFreeSpace = source->AvailableCapacity(path).value_or(0);
            if (Enabled(eZovLog_Severity_Debug))
                ZovLog::PrintfWithText(kCat, eZovLog_Severity_Debug, path.c_str(),
                                       "getFreeVolumeSpace: %lld",
                                       static_cast<long long>(v.mFreeSpace));
            v.mIsSystem = path == "/";
            v.mIcon = VolumeIcon(*source, path);
            if (const auto fs = source->FileSystemInfo(path)) {
                v.mFileSystem = fs->mType;
                // The root volume counts as writable even when mounted read-only: "/" with
                // mWritable false still logs write=y, sys=y.
                v.mIsWritable = v.mIsSystem || fs->mWritable;
            }
        }
        if (description->mUUID)
            v.mUUID = *description->mUUID;
        if (description->mMediaSize)
            v.mSize = *description->mMediaSize;
        if (Enabled(eZovLog_Severity_Info))
            ZovLog::PrintfWithText(kCat, eZovLog_Severity_Info, v.mName.c_str(),
                                   "write=%s, sys=%s, ex=%s, fs=%s, free=%lld, uid=%s",
                                   YesNo(v.mIsWritable), YesNo(v.mIsSystem), YesNo(v.mIsExternal),
                                   v.mFileSystem.c_str(), static_cast<long long>(v.mFreeSpace),
                                   v.mUUID.c_str());
        // Nameless volumes are logged but not returned. The move empties `v`, so the logging has
        // to come before it.
        if (!v.mName.empty())
            out.push_back(std::move(v));
    }
}
