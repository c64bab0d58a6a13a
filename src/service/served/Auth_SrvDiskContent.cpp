/*
 * Lists and verifies the files of one installed content package, leaving the manifest reading and
 * hashing to functions it does not define itself. GetManifestPath feeds ListFiles, which picks out
 * the entry of the current data folder; Verify logs, then either answers at once or hands a
 * wrapped completion to VerifyHashes.
 */
#include "service/served/Auth_SrvDiskContent.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"

#include <filesystem>

Auth_SrvDiskContent::Auth_SrvDiskContent(std::string pluginID)
    : Auth_SrvDiskPluginBase(std::move(pluginID))
{
}

Auth_SrvDiskContent::~Auth_SrvDiskContent() = default;

std::string Auth_SrvDiskContent::GetManifestPath()
{
    return Auth_FileIO::GetContentManifestPath(GetPluginID());
}

bool Auth_SrvDiskContent::CheckDataCompatibility(const std::string& /*dataFolderPath*/)
{
    return true;
}

bool Auth_SrvDiskContent::ListFiles(FileHashes& files)
{
    // The manifest keeps each data folder's files under the folder's name.
    std::filesystem::path folder = GetDataFolderRealPath();
    // A path with a trailing separator has an empty filename: "/x/Data/" becomes "/x/Data", which
    // gives the name "Data".
    if (!folder.empty() && folder.filename().empty())
        folder = folder.parent_path();
    const std::string name = folder.filename().string();
    // No data folder means nothing to list, which counts as success and leaves files as it was.
    if (name.empty())
        return true;
    ZovJsonDocument manifest;
    const ZovJsonValue* entries = ReadManifestFiles(GetManifestPath(), manifest);
    return !entries ||
           CollectFileHashes(files, ZovVar::GetMember(*entries, name), ZovFileUtils::Path());
}

void Auth_SrvDiskContent::Verify(VerifyCompletion completion)
{
    constexpr auto kCategory = eZovLog_Category_AuthDownload;
    if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_MoreInfo, GetDataFolderPath().c_str(),
                               "%s  data size = %llu", "Verify",
                               static_cast<unsigned long long>(GetDataFolderSize()));
    // This answer comes before Verify returns, so a caller must be ready for its completion to run
    // inside the call.
    if (GetPluginType() == "console_channel_strip_presets") {
        if (completion)
            completion(passed);
        return;
    }
    VerifyHashes(ReportVerification(std::move(completion)));
}
