#include "service/downloads/Auth_DownloadUtils.h"

#include "service/downloads/Auth_Kelto2BundleInstall.h"

void Auth_DownloadUtils::InstallZovcKelto2Plugin(
    const std::shared_ptr<Auth_Plugin>& item,
    std::function<void(const std::shared_ptr<Auth_Plugin>&, const std::filesystem::path&,
                       const std::filesystem::path&, std::function<void(const char*)>)>
        dataFolderStep,
    std::function<void(const char*)> completion)
{
    static_cast<void>(dataFolderStep); // accepted like the other installers', not used
    Auth_Kelto2BundleInstall::Start(item, std::move(completion));
}
