/*
 * Turns a catalogue name into a place on disk. The table gives the folder kind and the display
 * name, while separate name lists choose the shape of the bundle, so a new application may need an
 * entry in both. GetAppInstallPath brings the two together: it asks for the folder, checks the
 * product and appends the bundle name for install type 0. A name with no folder gives an empty
 * path, never a relative one.
 */
#include "service/served/Auth_AppPlacement.h"

#include "foundation/log/ZovLog.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_FileIO.h"

#include <cstdint>
#include <filesystem>
#include <map>

namespace {

// eNone marks a known name without a folder, which GetAppInstallFolder answers just like an
// unknown one. eInsideConsole is no fixed folder: it is worked out from the console's own path.
enum class EFolder {
    eNone,
    eApplications,
    eCompanyApplications,
    eSharedCompany,
    eCompanyApps,
    eUserApplicationSupport,
    eUserCompanyLib,
    eInsideConsole,
};

struct Placement {
    EFolder mFolder;
    const char* mDisplayName; // null: the name unchanged
};

const std::map<std::string, Placement>& Table()
{
    // Spelling matters: "Zov Vadazid" with a space has a folder, "Zov_Vadazid" with an underscore
    // has none. The map is built once on the first call, even when threads race for it, and is
    // const from then on.
    static const std::map<std::string, Placement> sTable = {
        {"ORLEN", {EFolder::eApplications, "ORLEN"}},
        {"ORLEN-Play", {EFolder::eApplications, "ORLEN Play"}},
        {"Zov Vadazid", {EFolder::eApplications, nullptr}},
        {"Zov_Vadazid", {EFolder::eNone, nullptr}},
        {"kelto-console", {EFolder::eCompanyApplications, "Kelto Console"}},
        {"Zov_Mixer_Helper", {EFolder::eInsideConsole, "Zov Mixer Helper"}},
        {"Zov_Services", {EFolder::eCompanyApps, "Zov Services"}},
        {"Zov_Assistant", {EFolder::eCompanyApps, "Zov Assistant"}},
        {"Zov_MCP", {EFolder::eCompanyApps, "Zov MCP"}},
        {"Zov_Labs", {EFolder::eCompanyApps, "Kelto Labs"}},
        {"ZOVC_Onboarding", {EFolder::eCompanyApps, "ZOVC Onboarding"}},
        {"zovnet-clients", {EFolder::eUserCompanyLib, "ZovNet Clients"}},
        {"orlen-builder-sdk", {EFolder::eUserApplicationSupport, "ORLEN Builder SDK"}},
        {"Kelto2", {EFolder::eSharedCompany, nullptr}},
        {"console", {EFolder::eNone, nullptr}},
    };
    return sTable;
}

// For these the product names a folder and the bundle inside it is gui.bundle, so
// GetAppContainerPath turns a path ending in Kelto Labs/gui.bundle into the Kelto Labs folder.
bool IsGuiBundleApp(const std::string& name)
{
    return name == "Zov_Labs" || name == "ZOVC_Onboarding";
}

bool IsAppBundle(const std::string& name)
{
    return name == "ORLEN-Play" || name == "Zov_Assistant" || name == "ORLEN" ||
           name == "kelto-console" || name == "Zov_MCP" || name == "Zov_Mixer_Helper" ||
           name == "Zov_Services";
}

// Whether the bundle name of (name, type 0) is made from the product.
bool UsesProduct(const std::string& name)
{
    // Must name the same two exceptions as GetAppBundleName, which ignores the product for them at
    // type 0; otherwise GetAppInstallPath would check a product that is not used, or skip one that
    // is.
    return name != "zovnet-clients" && name != "orlen-builder-sdk";
}

} // namespace

std::string Auth_AppPlacement::GetAppInstallFolder(const std::string& name)
{
    const auto found = Table().find(name);
    if (found == Table().end())
        return {};
    switch (found->second.mFolder) {
    case EFolder::eNone:
        return {};
    case EFolder::eApplications:
        return ZovFileUtils::GetApplicationsFolder().string();
    case EFolder::eCompanyApplications:
        return ZovFileUtils::GetCompanyApplicationsFolder().string();
    case EFolder::eSharedCompany:
        return ZovFileUtils::GetSharedCompanyFolder().string();
    case EFolder::eCompanyApps:
        return ZovFileUtils::GetCompanyAppsFolder().string();
    case EFolder::eUserApplicationSupport:
        return ZovFileUtils::GetUserApplicationSupportFolder().string();
    case EFolder::eUserCompanyLib:
        return ZovFileUtils::GetCompanyLibFolder().string();
    case EFolder::eInsideConsole: {
        // Comes back into this function once: the console's entry is eCompanyApplications, so the
        // recursion ends there. The result is Kelto Console.app/Contents/Helpers below the company
        // applications folder.
        const std::string console = GetAppInstallPath("kelto-console", "Kelto Console");
        return console.empty() ? std::string()
                               : (std::filesystem::path(console) / "Contents" / "Helpers").string();
    }
    }
    return {};
}

std::string Auth_AppPlacement::GetAppBundleName(const std::string& name, const std::string& product,
                                                int32_t installType)
{
    if (name == "zovnet-clients")
        return installType == 0 ? name : product;
    if (name == "orlen-builder-sdk")
        return installType == 0 ? "ORLEN Builder SDK" : product;
    if (IsGuiBundleApp(name))
        return (std::filesystem::path(product) / "gui.bundle").string();
    if (IsAppBundle(name))
        return product + ".app";
    // GetAppInstallPath passes type 0, so its path for this name ends in .pkg.
    if (name == "Kelto2")
        return installType == 6 ? product : product + ".pkg";
    return product;
}

std::string Auth_AppPlacement::GetAppInstallPath(const std::string& name,
                                                 const std::string& product)
{
    const std::string folder = GetAppInstallFolder(name);
    if (folder.empty())
        return {};
    // A product with separators could lead the join below out of the install folder, and an
    // absolute one would replace the folder altogether.
    if (UsesProduct(name) && !Auth_FileIO::IsSinglePathElement(product)) {
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s - the display name of app %s is not one path element; not installed",
                       "GetAppInstallPath", name.c_str());
        return {};
    }
    return (std::filesystem::path(folder) / GetAppBundleName(name, product, 0)).string();
}

std::string Auth_AppPlacement::GetAppContainerPath(const std::string& name, const std::string& path)
{
    if (IsGuiBundleApp(name))
        return std::filesystem::path(path).parent_path().string();
    return path;
}

std::string Auth_AppPlacement::GetAppDisplayName(const std::string& name)
{
    const auto found = Table().find(name);
    if (found == Table().end() || !found->second.mDisplayName)
        return name;
    return found->second.mDisplayName;
}
