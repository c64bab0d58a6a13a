#pragma once
// The account service as the web API client sees it, signed in with a fixed
// token: requests go to the HTTP client with the account's header lines and
// the replies are handed to the main context. For runs against the fake web
// API over the real HTTP client.

#include "runtime/dispatch/ZovDispatch.h"
#include "webapi/Auth_CloudLink.h"

#include <memory>
#include <string>
#include <utility>

namespace zovtest {

// The header lines of a request made while nobody is signed in.
inline HTTP_OptionsPtr SignedOutTestOptions()
{
    auto options = std::make_shared<HTTP_Options>();
    options->mHeaders = {"Accept: application/json", "Content-Type: application/json"};
    return options;
}

class CurlCloudLink : public Auth_CloudLink {
public:
    CurlCloudLink(std::string base, std::shared_ptr<IHTTP_Client> client)
        : mBase(std::move(base)), mClient(std::move(client))
    {
    }
    std::string GetAPI2BaseURL() override { return mBase; }
    HTTP_OptionsPtr GetHTTPOptions() override
    {
        auto options = std::make_shared<HTTP_Options>();
        options->mHeaders = {"Accept: application/json", "X-Api-Key: test-key",
                             "Authorization: test-token"};
        return options;
    }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override { return SignedOutTestOptions(); }
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return mClient; }
    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                  ReplyFn done, HTTP_OptionsPtr options) override
    {
        return mClient->HTTPRequestVar(
            verb, url,
            [done = std::move(done)](int32_t code, const std::string& message,
                                     ZovJsonDocumentPtr reply) {
                ZovDispatch::PostOnMain(
                    [done, code, message, reply] { done(code, message, reply); });
            },
            std::move(options));
    }

private:
    std::string mBase;
    std::shared_ptr<IHTTP_Client> mClient;
};

} // namespace zovtest
