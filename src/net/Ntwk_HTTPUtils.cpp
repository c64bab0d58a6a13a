/*
 * Builds endpoint URLs, request header lines and the user-agent text from feature keys and daemon
 * state, and classifies URLs by comparing them with the same hosts. The base host is looked up
 * first, the API and apps hosts put their label before it, and the base URLs and customer paths
 * are added on top. None of these results is cached, so two calls can differ if the key changes
 * between them. State kept here is the subdomain, guarded by its mutex, and the user agent, which
 * is fixed on first use.
 */
#include "net/Ntwk_HTTPUtils.h"
#include "net/Ntwk_ErrorKeys.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/system/ZovDaemon.h"

#include <boost/url/parse.hpp>

#include <memory>
#include <mutex>
#include <optional>

namespace Ntwk_HTTPUtils {

const char* const kProductionBaseHost = "zovra.com";
const char* const kStagingBaseHost = "zovrastage.com";
const char* const kProductionProxyLabel = "shopproxy";
const char* const kStagingProxyLabel = "shopproxy-stage";

namespace {

constexpr const char* kScheme = "https://";

std::mutex sSubdomainMutex;
std::string sSubdomain = "default";

// The host of an absolute URL, or nothing when it does not parse.
std::optional<std::string> ParseHost(const std::string& url)
{
    // An absolute URI with a scheme is required, so a bare host name or a relative path ends up as
    // nullopt.
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed)
        return std::nullopt;
    // The host comes without port or user info, so callers compare names only.
    return parsed->host();
}

} // namespace

std::string GetCloudBaseHost()
{
    // An empty cloud_server counts as unset: an empty base host would make
    // every endpoint a bare label such as "https://api2.".
    std::string host = ConfigKey_CloudServer.Get();
    if (!host.empty())
        return host;
    if (ZovDaemon::IsTestMode())
        return kStagingBaseHost;
    return kProductionBaseHost;
}

std::string GetAPI2Host()
{
    return "api2." + GetCloudBaseHost();
}

std::string GetAppsHost()
{
    return "apps." + GetCloudBaseHost();
}

std::string GetAPI2BaseURL()
{
    return kScheme + GetAPI2Host();
}

std::string GetWebBaseURL()
{
    const std::string host = GetCloudBaseHost();
    // A cloud_server value that merely contains the staging host also selects "mage.", not just
    // the exact built-in one.
    const char* label = ZovStringUtils::Contains(host, kStagingBaseHost) ? "mage." : "www.";
    // The inner parentheses make the first addition one with a std::string; two plain char
    // pointers cannot be added.
    return kScheme + (label + host);
}

std::string GetProxyZovAppSpecificBaseURL()
{
    // The customer URLs below are built through this function, so the precondition holds for them
    // too.
    ZOV_ASSERT(ConfigKey_UseZeridoz.Get());
    const std::string apps = GetAppsHost();
    const char* label = ZovStringUtils::Contains(apps, kStagingBaseHost) ? kStagingProxyLabel
                                                                         : kProductionProxyLabel;
    return kScheme + (label + ("." + apps));
}

std::string GetCustomerEnrichURL()
{
    return GetProxyZovAppSpecificBaseURL() + "/customer?enrich=true";
}

std::string GetCustomerURL()
{
    return GetProxyZovAppSpecificBaseURL() + "/customer";
}

std::string GetRecoverPasswordURL()
{
    return GetProxyZovAppSpecificBaseURL() + "/customer/recover_password";
}

void SetAppSpecificSubdomain(const std::string& subdomain)
{
    {
        // The lock covers only the assignment; logging runs after its release and reads the
        // argument, not the shared string.
        std::lock_guard lock(sSubdomainMutex);
        sSubdomain = subdomain;
    }
    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, "%s - %s", __func__,
                   subdomain.c_str());
}

std::string GetAppSpecificSubdomain()
{
    std::lock_guard lock(sSubdomainMutex);
    return sSubdomain;
}

std::string GetJSONContentTypeHeader()
{
    return "Content-Type: application/json";
}

std::string GetAcceptJSONHeader()
{
    return "Accept: application/json";
}

std::string GetAPIKeyHeader(const std::string& key)
{
    return "X-Api-Key: " + key;
}

std::string GetAuthorizationHeader(const std::string& value)
{
    return "Authorization: " + value;
}

std::string ComposeUserAgent()
{
    std::string name = "ZovUnknown";
    std::string version = "1.0.0.0";
    // The local shared_ptr keeps the daemon alive while both fields are read.
    if (const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent) {
        name = daemon->GetDaemonName();
        version = daemon->mVersion;
    }
    if (std::string value = ConfigKey_UserAgentAppName.Get(); !value.empty())
        name = std::move(value);
    if (std::string value = ConfigKey_UserAgentAppVersion.Get(); !value.empty())
        version = std::move(value);
    return name + "/" + version;
}

std::string GetUserAgent()
{
    // Filled once even when the first calls race on several threads.
    static std::once_flag sOnce;
    static std::string sUserAgent;
    // A daemon or key that is set after the first call no longer changes the result.
    std::call_once(sOnce, [] { sUserAgent = ComposeUserAgent(); });
    return sUserAgent;
}

bool IsStagingHostURL(const std::string& url)
{
    const std::optional<std::string> host = ParseHost(url);
    return host && ZovStringUtils::Contains(*host, kStagingBaseHost);
}

bool IsSameHost(const std::string& url1, const std::string& url2)
{
    const std::optional<std::string> host1 = ParseHost(url1);
    const std::optional<std::string> host2 = ParseHost(url2);
    // Two URLs with empty hosts would otherwise compare equal; checking one side is enough, since
    // an empty host never equals a non-empty one.
    if (!host1 || !host2 || host1->empty())
        return false;
    // Host names are case-insensitive; scheme, port and path play no part.
    return ZovStringUtils::ToLowerAsciiCopy(*host1) == ZovStringUtils::ToLowerAsciiCopy(*host2);
}

std::string GetTimeoutKeyForURL(const std::string& url)
{
    // The web test must come first: the web base URL contains the cloud base host, so the broader
    // test below would match web URLs too.
    if (ZovStringUtils::Contains(url, GetWebBaseURL()))
        return Ntwk_ErrorKeys::kWebServiceTimeout;
    if (ZovStringUtils::Contains(url, GetCloudBaseHost()))
        return Ntwk_ErrorKeys::kCloudServiceTimeout;
    return Ntwk_ErrorKeys::kUnknown;
}

} // namespace Ntwk_HTTPUtils
