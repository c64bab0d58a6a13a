#pragma once
// What the web API client needs of the cloud account service: its web API
// base URL, its request options with and without the account's
// authorisation, its HTTP client, and the re-authorising request, which adds
// the account's authorisation, queues requests that meet an expiring token
// and replays them after one re-authorisation. GetCurrent answers the link
// set with SetCurrent (src/app sets one over the process's account service,
// tests and stand-ins their own), else nothing: the web API client then
// behaves as without an account service.
//
// Any thread.

#include "cloud/IHTTP_Client.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Cloud_Service;

class Auth_CloudLink {
public:
    using ReplyFn =
        std::function<void(int32_t code, const std::string& message, ZovJsonDocumentPtr reply)>;

    virtual ~Auth_CloudLink() = default;

    // The web API base URL taken when the service was made ("https://" and
    // the API host).
    virtual std::string GetAPI2BaseURL() = 0;
    // New options with the JSON accept line, the API key and the
    // authorisation lines, the custom header lines and the user agent.
    virtual HTTP_OptionsPtr GetHTTPOptions() = 0;
    // New options without authorisation: the JSON accept and content-type
    // lines, the custom header lines and the user agent.
    virtual HTTP_OptionsPtr CreateSignedOutHTTPOptions() = 0;
    // The service's HTTP client; may be null.
    virtual std::shared_ptr<IHTTP_Client> GetHTTPClient() = 0;
    // Sends with the account's authorisation and returns the request id. With
    // nobody signed in, calls done at once on the calling thread with 401,
    // "not signed in" and no reply, and returns 0; a request that meets an
    // expiring token is queued (0). Otherwise done runs once, on the main
    // context, with the HTTP code (0 without one), the message and the reply.
    virtual uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                          ReplyFn done, HTTP_OptionsPtr options) = 0;
    // How many times a request that meets a transient failure is sent in
    // all; the configured limit unless the link knows better.
    virtual int64_t GetAttemptLimit();

    static std::shared_ptr<Auth_CloudLink> GetCurrent();
    static void SetCurrent(std::shared_ptr<Auth_CloudLink> link);

    // A link over an account service: its base URL, options and
    // re-authorising requests, and the HTTP client http names at each use.
    using HTTPSource = std::function<std::shared_ptr<IHTTP_Client>()>;
    static std::shared_ptr<Auth_CloudLink> OverAccount(std::shared_ptr<Cloud_Service> service,
                                                       HTTPSource http);
};
