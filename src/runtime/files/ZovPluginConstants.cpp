/*
 * Fills the shared plug-in folder record and the product identifiers on first use and hands out
 * references to the same objects from then on.
 */
#include "runtime/files/ZovPluginConstants.h"

#include "runtime/files/ZovFileUtils.h"

namespace {

ZovPluginFolders TakePluginFolders()
{
    ZovPluginFolders folders;
    folders.mCompanyPlugInsFolder = ZovFileUtils::GetCompanyPlugInsFolder();
    folders.mAaxSystemFolder = ZovFileUtils::GetAaxSystemFolder();
    folders.mVst3SystemFolder = ZovFileUtils::GetVst3SystemFolder();
    folders.mVstSystemFolder = ZovFileUtils::GetVstSystemFolder();
    folders.mAuSystemFolder = ZovFileUtils::GetAuSystemFolder();
    folders.mWorkspacePlugInsFolder = ZovFileUtils::GetWorkspaceFolder(true) / "Plug-Ins";
    // Copies the members assigned above, so it has to come after them.
    folders.mPluginExtensionFolders = {{".aaxplugin", folders.mAaxSystemFolder},
                                       {".vst3", folders.mVst3SystemFolder},
                                       {".vst", folders.mVstSystemFolder},
                                       {".component", folders.mAuSystemFolder}};
    return folders;
}

} // namespace

const ZovPluginFolders& GetPluginFolders()
{
    // Initialised once even when threads race for the first call. If building it throws, the next
    // call tries again.
    static const ZovPluginFolders folders = TakePluginFolders();
    return folders;
}

const std::set<std::string>& GetSubscriptionProductIds()
{
    static const std::set<std::string> ids{"zovra_subscription"};
    return ids;
}
