// The URL builders of the web API and the account proxy, and the release
// phases of catalogue queries.

#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include "net/Ntwk_HTTPUtils.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

namespace {

const char* const kPlatform = "mac";
const char* const kPerPage = "100";

std::string Base()
{
    const std::shared_ptr<Auth_CloudLink> link = Auth_CloudLink::GetCurrent();
    return link ? link->GetAPI2BaseURL() : std::string();
}

Auth_URLPtr Make(const std::string& path, bool allowRepeatedKeys = true)
{
    return std::make_shared<Auth_URL>(Base() + path, allowRepeatedKeys);
}

Auth_URLPtr VersionsOrdered(const std::string& path, bool byCreation)
{
    Auth_URLPtr url = Make(path);
    url->AddParameter("order_by", byCreation ? "created_at" : "version");
    url->AddParameter("order_as", "desc");
    return url;
}

} // namespace

std::vector<std::string> Auth_Network::GetPhasesFrom(const std::string& phase)
{
    static const std::vector<std::string> kPhases = {"dev", "alpha", "beta", "rc", "final"};
    for (auto it = kPhases.begin(); it != kPhases.end(); ++it)
        if (*it == phase)
            return std::vector<std::string>(it, kPhases.end());
    return kPhases;
}

Auth_URLPtr Auth_Network::GetAppsURL()
{
    return GetAppsURLForPhases(GetPhasesFrom(ConfigKey_7030888283863666812.Get()));
}

Auth_URLPtr Auth_Network::GetAppsURLForPhases(const std::vector<std::string>& phases)
{
    Auth_URLPtr url = Make("/apps");
    url->AddParameter("version_platform", kPlatform);
    for (const std::string& phase : phases)
        url->AddParameter("version_phase", phase);
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetPluginsURL()
{
    Auth_URLPtr url = Make("/plugins");
    AddPlatformParam(url, "version_platform");
    for (const std::string& phase : GetPhasesFrom(ConfigKey_8071958229347413166.Get()))
        url->AddParameter("version_phase", phase);
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserAppsURL()
{
    Auth_URLPtr url = Make("/user/apps");
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserPluginsURL()
{
    Auth_URLPtr url = Make("/user/plugins");
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserDevicesURL()
{
    return Make("/user/devices", false);
}

Auth_URLPtr Auth_Network::GetUserAppURL(int64_t appID)
{
    return Make("/user/apps/" + std::to_string(appID));
}

Auth_URLPtr Auth_Network::GetAppVersionsURL(int64_t appID, const std::string& version,
                                            bool allPlatforms)
{
    Auth_URLPtr url = Make("/apps/" + std::to_string(appID) + "/versions");
    url->AddParameter("version", version);
    url->AddParameter("order_by", "version");
    url->AddParameter("order_as", "desc");
    url->AddParameter("platform", allPlatforms ? "all" : kPlatform);
    return url;
}

Auth_URLPtr Auth_Network::GetAppVersionsOrderedURL(int64_t appID, bool byCreation)
{
    return VersionsOrdered("/apps/" + std::to_string(appID) + "/versions", byCreation);
}

Auth_URLPtr Auth_Network::GetAppVersionURL(int64_t appID, int64_t versionID)
{
    return Make("/apps/" + std::to_string(appID) + "/versions/" + std::to_string(versionID));
}

Auth_URLPtr Auth_Network::GetPluginVersionsURL(int64_t pluginID, const std::string& version)
{
    Auth_URLPtr url = Make("/plugins/" + std::to_string(pluginID) + "/versions");
    url->AddParameter("version", version);
    url->AddParameter("order_by", "version");
    url->AddParameter("order_as", "desc");
    return url;
}

Auth_URLPtr Auth_Network::GetPluginVersionsOrderedURL(int64_t pluginID, bool byCreation)
{
    return VersionsOrdered("/plugins/" + std::to_string(pluginID) + "/versions", byCreation);
}

Auth_URLPtr Auth_Network::GetPluginComponentsURL(int64_t pluginID, int64_t versionID,
                                                 const std::vector<std::string>& matches)
{
    Auth_URLPtr url = Make("/plugins/" + std::to_string(pluginID) + "/versions/" +
                           std::to_string(versionID) + "/components");
    for (const std::string& match : matches)
        url->AddParameter("match_by", match);
    return url;
}

Auth_URLPtr Auth_Network::GetCustomerEnrichURL()
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetCustomerEnrichURL());
}

Auth_URLPtr Auth_Network::GetCustomerURL()
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetCustomerURL());
}

Auth_URLPtr Auth_Network::GetRecoverPasswordURL()
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetRecoverPasswordURL());
}

void Auth_Network::AddPlatformParam(const Auth_URLPtr& url, const std::string& key)
{
    if (url)
        url->AddParameter(key, kPlatform);
}
