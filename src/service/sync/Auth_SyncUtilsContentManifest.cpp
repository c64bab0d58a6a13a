// The reader of the content install manifests: the file an install of a
// content package leaves in the package's folder of the content folder.

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/sync/Auth_SyncUtils.h"

#include <system_error>

ZovJsonDocumentPtr Auth_SyncUtils::ReadContentManifest(const std::string& contentID)
{
    return ReadContentManifest(contentID, ZovFileUtils::GetVadazidContentFolder());
}

ZovJsonDocumentPtr Auth_SyncUtils::ReadContentManifest(const std::string& contentID,
                                                       const std::filesystem::path& contentFolder)
{
    // The id becomes a folder name: one that would leave the content folder
    // names no manifest.
    if (!IsSafeCatalogueName(contentID))
        return nullptr;
    const std::filesystem::path path = contentFolder / contentID / "manifest.json";
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return nullptr;
    auto document = std::make_shared<ZovJsonDocument>();
    if (!ZovVar::FromFile(*document, path.string())) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintfWithText(
                eZovLog_Category_Authlib, eZovLog_Severity_Error, path.string().c_str(),
                "%s - unable to parse content install manifest file", "ReadContentManifest");
        return nullptr;
    }
    return document;
}
