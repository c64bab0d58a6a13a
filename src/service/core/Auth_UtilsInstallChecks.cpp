// Whether a plug-in's bundle and content fit on the volumes they go to.

#include "foundation/log/ZovLog.h"
#include "platform/ZovVolumeSource.h"
#include "runtime/files/ZovByteSize.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_Utils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <mutex>
#include <optional>

namespace {

// Goes into each Auth_Error built here, the empty success result included.
constexpr int32_t kPreconditionKind = 2;

// Called without arguments it gives the empty error that means there is room.
Auth_Error Result(std::string code = {}, std::string message = {})
{
    return Auth_Error(std::move(code), std::move(message), kPreconditionKind);
}

// Both shortages go through here, so the log line and the returned error carry the same message. A
// data volume that isn't found returns through Result and logs nothing here.
Auth_Error LoggedShortage(const char* key, const std::string& message)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn, message.c_str(),
                               "%s", "CheckIfInstallationPossible");
    return Result(key, message);
}

// The volumes as the last listing described them, kept while the source
// says nothing was mounted or unmounted since; their free space is read anew
// at each check.
class VolumeListing {
public:
    // The volumes now, of the given source; fresh is set when they were
    // listed by this call (their free space just read).
    std::vector<VolumeData> Current(const std::shared_ptr<ZovVolumeSource>& source, bool& fresh)
    {
        // Read before the listing: a mount that happens while the volumes are being listed leaves
        // an older generation stored, so the next call lists again. Read afterwards, it could mark
        // an outdated list as current.
        const std::optional<uint64_t> generation = source->MountGeneration();
        std::lock_guard lock(mMutex);
        // Without a generation there is no way to tell whether the list still holds, so each call
        // lists again. A new source does the same, as its generations can't be compared with the
        // old one's.
        fresh = !generation || source != mSource || generation != mGeneration;
        if (fresh) {
            mVolumes.clear();
            ZovDiskChangeNotifier::GetAllVolumesData(mVolumes);
            mSource = source;
            mGeneration = generation;
        }
        // Returned as a copy made under the lock, so the caller can overwrite free space without
        // changing the kept list.
        return mVolumes;
    }

private:
    // Guards the three members below, which change together.
    std::mutex mMutex;
    std::shared_ptr<ZovVolumeSource> mSource;
    std::optional<uint64_t> mGeneration;
    std::vector<VolumeData> mVolumes;
};

} // namespace

Auth_Error Auth_Utils::CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                   uint64_t bundleSize, uint64_t contentSize)
{
    // One listing for the whole process, shared by the calls on all threads.
    static VolumeListing listing;
    const std::shared_ptr<ZovVolumeSource> source = ZovVolumeSource::Get();
    bool fresh = false;
    std::vector<VolumeData> volumes = listing.Current(source, fresh);
    // A kept list still has the free space of the time it was listed.
    if (!fresh) {
        // Only the two volumes the check reads.
        const ZovFileUtils::Path system = GetVolumeHoldingPath("/", volumes).mPath;
        const ZovFileUtils::Path data =
            dataFolder.empty() ? system : GetVolumeHoldingPath(dataFolder, volumes).mPath;
        // The empty-path test keeps a lookup that found nothing from matching an entry. A capacity
        // that can't be read counts as 0, which ends in a shortage rather than an install.
        for (VolumeData& volume : volumes)
            if (!volume.mPath.empty() && (volume.mPath == system || volume.mPath == data))
                volume.mFreeSpace = source->AvailableCapacity(volume.mPath).value_or(0);
    }
    return CheckIfInstallationPossible(dataFolder, hasContent, bundleSize, contentSize, volumes);
}

Auth_Error Auth_Utils::CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                   uint64_t bundleSize, uint64_t contentSize,
                                                   const std::vector<VolumeData>& volumes)
{
    const VolumeData system = GetVolumeHoldingPath("/", volumes);
    const VolumeData data = dataFolder.empty() ? system : GetVolumeHoldingPath(dataFolder, volumes);
    if (data.mUUID.empty())
        return Result(ZovSrv_ErrorKeys::kAuthVolumeForDataNotFoundError,
                      "'" + dataFolder + "' not found");
    // An exact fit is refused too: with 100 bytes free a bundle of 99 passes and one of 100
    // doesn't.
    if (bundleSize >= system.mFreeSpace)
        return LoggedShortage(ZovSrv_ErrorKeys::kAuthNotEnoughSpaceForBundle,
                              "Not enough space for a plugin bundle on the system volume '" +
                                  system.mName + "', volume free space " +
                                  FormatByteSize(system.mFreeSpace) + ", bundle size " +
                                  FormatByteSize(bundleSize));
    if (contentSize == 0 || !hasContent)
        return Result();
    // On a shared volume the bundle takes its part first. With 6 GB free, a 2 GB bundle and 5 GB
    // of content need 7 GB and fail; on a separate data volume the 5 GB would fit.
    const bool shared = data.mUUID == system.mUUID;
    const uint64_t needed = shared ? bundleSize + contentSize : contentSize;
    if (needed >= data.mFreeSpace)
        return LoggedShortage(ZovSrv_ErrorKeys::kAuthNotEnoughSpaceForContent,
                              "Not enough space for a plugin content on the volume '" + data.mName +
                                  "', volume free space " + FormatByteSize(data.mFreeSpace) +
                                  ", content size " + FormatByteSize(contentSize) +
                                  ", bundle size - " + FormatByteSize(bundleSize));
    return Result();
}
