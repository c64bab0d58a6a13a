/*
 * Hands the bundle install to Auth_Kelto2BundleInstall::Start with the helper tool, the item and
 * the completion, and keeps nothing itself, so the result is reported from there.
 */
#include "service/downloads/Auth_DownloadUtils.h"

#include "service/downloads/Auth_Kelto2BundleInstall.h"

void Auth_DownloadUtils::InstallZovcKelto2Plugin(const HelperTool& helper,
                                                 const Auth_PluginPtr& item,
                                                 DataFolderStep dataFolderStep,
                                                 Completion completion)
{
    static_cast<void>(dataFolderStep); // accepted like the other installers', not used
    Auth_Kelto2BundleInstall::Start(helper, item, std::move(completion));
}
