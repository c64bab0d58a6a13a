#pragma once
// Addresses of the maker's cloud endpoints, the standard request header lines
// and the user-agent text, for the HTTP client, the cloud account, the web API
// client and the analytics. Every endpoint derives from one cloud base host
// (the feature key cloud_server, else the staging host in the daemon's test
// mode, else the production host), so a whole process talks either to the
// production or to the staging service. Safe to call from any thread.

#include <string>

namespace Ntwk_HTTPUtils {

// The built-in hosts and e-commerce proxy labels.
extern const char* const kProductionBaseHost;
extern const char* const kStagingBaseHost;
extern const char* const kProductionProxyLabel;
extern const char* const kStagingProxyLabel;

// Hosts and base URLs. Each call resolves cloud_server again, so a change of
// the key takes effect at once.
std::string GetCloudBaseHost();
std::string GetAPI2Host();    // "api2." + base host
std::string GetAppsHost();    // "apps." + base host
std::string GetAPI2BaseURL(); // "https://" + API2 host
std::string GetWebBaseURL();  // "https://" + "mage."/"www." + base host
std::string GetProxyZovAppSpecificBaseURL();
std::string GetCustomerEnrichURL();  // proxy + "/customer?enrich=true"
std::string GetCustomerURL();        // proxy + "/customer"
std::string GetRecoverPasswordURL(); // proxy + "/customer/recover_password"

// The short lower-case name of the desktop application ("default" until the
// application sets it at start-up). None of the URLs above includes it.
void SetAppSpecificSubdomain(const std::string& subdomain);
std::string GetAppSpecificSubdomain();

// Complete header lines as the HTTP client takes them.
std::string GetJSONContentTypeHeader();
std::string GetAcceptJSONHeader();
std::string GetAPIKeyHeader(const std::string& key);
std::string GetAuthorizationHeader(const std::string& value);

// "name/version": built once, on the first call, and then kept for the life
// of the process.
std::string GetUserAgent();
// The text GetUserAgent caches, composed now: the running daemon's name and
// version (else "ZovUnknown" and "1.0.0.0"), each replaced by
// user_agent_app_name / user_agent_app_version when those are set.
std::string ComposeUserAgent();

// URL classification. The two host tests parse their URLs and look only at
// the host; a URL that does not parse gives false.
[[nodiscard]] bool IsStagingHostURL(const std::string& url);
[[nodiscard]] bool IsSameHost(const std::string& url1, const std::string& url2);
// The error key of a request to `url` that timed out.
std::string GetTimeoutKeyForURL(const std::string& url);

} // namespace Ntwk_HTTPUtils
