#include "service/core/Auth_FileIO.h"

#include "runtime/files/ZovFileUtils.h"

std::string Auth_FileIO::GetTempFolder(const std::string& base, bool create)
{
    const ZovFileUtils::Path folder =
        ZovFileUtils::Path(base) / "Zovra" / "Temp" / ZovFileUtils::GetApplicationFolderName();
    if (create)
        static_cast<void>(ZovFileUtils::EnsureDirectory(folder));
    return folder.string();
}

std::string Auth_FileIO::GetPluginsFolder(const std::string& base, bool create)
{
    const std::string joined = (ZovFileUtils::Path(base) / "Zovra" / "Plug-Ins").string() + "/";
    if (create)
        static_cast<void>(ZovFileUtils::CreateDirectories(joined));
    std::error_code error;
    const ZovFileUtils::Path canonical = std::filesystem::canonical(joined, error);
    return error ? joined : canonical.string();
}
