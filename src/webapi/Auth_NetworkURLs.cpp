// The URL builders of the web API and the account proxy, and the release
// phases of catalogue queries.

#include "webapi/Auth_CloudLink.h"
#include "webapi/Auth_Network.h"

#include "net/Ntwk_HTTPUtils.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

namespace {

// Builds the addresses that requests are sent to; nothing is sent here. Most builders lock the
// link, join its base URL with a path through Make and add query parameters, while the customer
// and password ones take their address from Ntwk_HTTPUtils and need no link. GetPhasesFrom turns a
// configured phase into the list of phases that the app and plug-in catalogue queries name one by
// one.
const char* const kPlatform = "mac";
const char* const kPerPage = "100";

using LinkPtr = std::shared_ptr<Auth_CloudLink>;

// With the link gone the base is empty and the URL is the bare path, such as "/apps". The result
// is never null, so the pointer does not reveal this case.
Auth_URLPtr Make(const LinkPtr& link, const std::string& path, bool allowRepeatedKeys = true)
{
    const std::string base = link ? link->GetAPI2BaseURL() : std::string();
    return std::make_shared<Auth_URL>(base + path, allowRepeatedKeys);
}

// The order is descending either way; byCreation only picks the field.
Auth_URLPtr VersionsOrdered(const LinkPtr& link, const std::string& path, bool byCreation)
{
    Auth_URLPtr url = Make(link, path);
    url->AddParameter("order_by", byCreation ? "created_at" : "version");
    url->AddParameter("order_as", "desc");
    return url;
}

} // namespace

// Gives phase and the ones after it in kPhases: "beta" gives beta, rc and final. The order of that
// list therefore carries meaning.
std::vector<std::string> Auth_Network::GetPhasesFrom(const std::string& phase)
{
    static const std::vector<std::string> kPhases = {"dev", "alpha", "beta", "rc", "final"};
    for (auto it = kPhases.begin(); it != kPhases.end(); ++it)
        if (*it == phase)
            return std::vector<std::string>(it, kPhases.end());
    // An unknown or empty phase, or one in another letter case, selects all five.
    return kPhases;
}

Auth_URLPtr Auth_Network::GetAppsURL() const
{
    return GetAppsURLForPhases(GetPhasesFrom(ConfigKey_7030888283863666812.Get()));
}

Auth_URLPtr Auth_Network::GetAppsURLForPhases(const std::vector<std::string>& phases) const
{
    Auth_URLPtr url = Make(mLink.lock(), "/apps");
    url->AddParameter("version_platform", kPlatform);
    // Each phase is added as a parameter of its own under the same key: "rc" and "final" take two
    // calls. An empty list adds no phase filter.
    for (const std::string& phase : phases)
        url->AddParameter("version_phase", phase);
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetPluginsURL() const
{
    Auth_URLPtr url = Make(mLink.lock(), "/plugins");
    // AddPlatformParam uses kPlatform, while GetPlatformName returns its own "mac" literal; the
    // two must be changed together.
    AddPlatformParam(url, "version_platform");
    for (const std::string& phase : GetPhasesFrom(ConfigKey_8071958229347413166.Get()))
        url->AddParameter("version_phase", phase);
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserAppsURL() const
{
    Auth_URLPtr url = Make(mLink.lock(), "/user/apps");
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserPluginsURL() const
{
    Auth_URLPtr url = Make(mLink.lock(), "/user/plugins");
    url->AddParameter("per_page", kPerPage);
    return url;
}

Auth_URLPtr Auth_Network::GetUserDevicesURL() const
{
    // Passes false for allowRepeatedKeys, where the other users of Make keep the default.
    return Make(mLink.lock(), "/user/devices", false);
}

Auth_URLPtr Auth_Network::GetUserAppURL(int64_t appID) const
{
    return Make(mLink.lock(), "/user/apps/" + std::to_string(appID));
}

Auth_URLPtr Auth_Network::GetAppVersionsURL(int64_t appID, const std::string& version,
                                            bool allPlatforms) const
{
    Auth_URLPtr url = Make(mLink.lock(), "/apps/" + std::to_string(appID) + "/versions");
    url->AddParameter("version", version);
    url->AddParameter("order_by", "version");
    url->AddParameter("order_as", "desc");
    // The platform is named in both cases, whereas GetAppVersionsOrderedURL adds none.
    url->AddParameter("platform", allPlatforms ? "all" : kPlatform);
    return url;
}

Auth_URLPtr Auth_Network::GetAppVersionsOrderedURL(int64_t appID, bool byCreation) const
{
    return VersionsOrdered(mLink.lock(), "/apps/" + std::to_string(appID) + "/versions",
                           byCreation);
}

Auth_URLPtr Auth_Network::GetAppVersionURL(int64_t appID, int64_t versionID) const
{
    return Make(mLink.lock(),
                "/apps/" + std::to_string(appID) + "/versions/" + std::to_string(versionID));
}

// No platform is set here, so a caller can still add one, as GetVersionRecordPreferringThin does
// on its copy of the URL it is given.
Auth_URLPtr Auth_Network::GetPluginVersionsURL(int64_t pluginID, const std::string& version) const
{
    Auth_URLPtr url = Make(mLink.lock(), "/plugins/" + std::to_string(pluginID) + "/versions");
    url->AddParameter("version", version);
    url->AddParameter("order_by", "version");
    url->AddParameter("order_as", "desc");
    return url;
}

Auth_URLPtr Auth_Network::GetPluginVersionsOrderedURL(int64_t pluginID, bool byCreation) const
{
    return VersionsOrdered(mLink.lock(), "/plugins/" + std::to_string(pluginID) + "/versions",
                           byCreation);
}

Auth_URLPtr Auth_Network::GetPluginComponentsURL(int64_t pluginID, int64_t versionID,
                                                 const std::vector<std::string>& matches) const
{
    Auth_URLPtr url = Make(mLink.lock(), "/plugins/" + std::to_string(pluginID) + "/versions/" +
                                             std::to_string(versionID) + "/components");
    // GetRootComponent passes one match, which yields a single match_by; an empty list adds no
    // filter.
    for (const std::string& match : matches)
        url->AddParameter("match_by", match);
    return url;
}

Auth_URLPtr Auth_Network::GetCustomerEnrichURL() const
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetCustomerEnrichURL());
}

Auth_URLPtr Auth_Network::GetCustomerURL() const
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetCustomerURL());
}

Auth_URLPtr Auth_Network::GetRecoverPasswordURL() const
{
    return std::make_shared<Auth_URL>(Ntwk_HTTPUtils::GetRecoverPasswordURL());
}

void Auth_Network::AddPlatformParam(const Auth_URLPtr& url, const std::string& key)
{
    // A null url is ignored, as in AddThinPlatformParam, but here no result tells the caller.
    if (url)
        url->AddParameter(key, kPlatform);
}
