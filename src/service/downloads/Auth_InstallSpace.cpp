/*
 * Weighs a plug-in's two sizes against the free space of the volumes that take them. The data
 * folder's volume must be found first, then the bundle is held against the system volume, and last
 * the content against its target; the first check that fails decides the error. Both space
 * refusals go through Refuse, which also logs the message.
 */
#include "service/downloads/Auth_InstallSpace.h"

#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovByteSize.h"
#include "runtime/files/ZovVolumeLookup.h"

namespace {
Auth_Error Refuse(const char* key, const std::string& message)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Warn, message.c_str(),
                               "%s", "CheckIfInstallationPossible");
    return Auth_Error(key, message);
}
} // namespace

Auth_Error Auth_InstallSpace::CheckIfInstallationPossible(const std::string& dataFolderPath,
                                                          bool content, uint64_t bundleSize,
                                                          uint64_t contentSize)
{
    const VolumeData system = GetBootVolumeData();
    // An empty path stands for the system volume, so the UUIDs match below and both sizes are
    // counted together.
    const VolumeData data = dataFolderPath.empty() ? system : GetVolumeDataForPath(dataFolderPath);
    if (data.mUUID.empty())
        return Auth_Error("auth.volume_for_data_not_found_error",
                          "'" + dataFolderPath + "' not found");
    // Equal sizes are refused too: some space must be left over.
    if (bundleSize >= system.mFreeSpace)
        return Refuse("auth.not_enough_space_for_bundle",
                      "Not enough space for a plugin bundle on the system volume '" + system.mName +
                          "', volume free space " + FormatByteSize(system.mFreeSpace) +
                          ", bundle size " + FormatByteSize(bundleSize));
    if (contentSize == 0 || !content)
        return Auth_Error();
    const bool shared = data.mUUID == system.mUUID;
    // On one volume both sizes draw on the same space: with 100 free, a bundle of 60 and content
    // of 50 would each fit alone, but 110 is refused.
    const uint64_t needed = shared ? bundleSize + contentSize : contentSize;
    const VolumeData& target = shared ? system : data;
    if (needed >= target.mFreeSpace)
        return Refuse("auth.not_enough_space_for_content",
                      "Not enough space for a plugin content on the volume '" + target.mName +
                          "', volume free space " + FormatByteSize(target.mFreeSpace) +
                          ", content size " + FormatByteSize(contentSize) + ", bundle size - " +
                          FormatByteSize(bundleSize));
    return Auth_Error();
}
