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
