// Whether a plug-in's bundle and content fit on the volumes they go to.

#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovByteSize.h"
#include "runtime/files/ZovDiskChangeNotifier.h"
#include "runtime/files/ZovVolumeLookup.h"
#include "service/core/Auth_Utils.h"
#include "tree/ZovSrv_ErrorKeys.h"

namespace {

constexpr int32_t kPreconditionKind = 2;

Auth_Error Result(std::string code = {}, std::string message = {})
{
    return Auth_Error(std::move(code), std::move(message), kPreconditionKind);
}

Auth_Error LoggedShortage(const char* key, const std::string& message)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn, message.c_str(),
                               "%s", "CheckIfInstallationPossible");
    return Result(key, message);
}

} // namespace

Auth_Error Auth_Utils::CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                   uint64_t bundleSize, uint64_t contentSize)
{
    std::vector<VolumeData> volumes;
    ZovDiskChangeNotifier::GetAllVolumesData(volumes);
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
    if (bundleSize >= system.mFreeSpace)
        return LoggedShortage(ZovSrv_ErrorKeys::kAuthNotEnoughSpaceForBundle,
                              "Not enough space for a plugin bundle on the system volume '" +
                                  system.mName + "', volume free space " +
                                  FormatByteSize(system.mFreeSpace) + ", bundle size " +
                                  FormatByteSize(bundleSize));
    if (contentSize == 0 || !hasContent)
        return Result();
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
