#pragma once
// The base of the tests' HTTP clients: every request kind it is not told
// about makes no request (id 0) and never calls its completion, a cancel
// answers false, and the promise-style requests are answered at once with
// empty data. A test's client derives from it and overrides only the kinds
// it records or scripts. Linked by tests only.

#include "cloud/IHTTP_Client.h"

#include <future>
#include <string>
#include <utility>

class Cloud_HTTPClientStub : public IHTTP_Client {
public:
    void Initialize() override {}
    void Shutdown() override {}
    uint32_t HTTPRequest(EHTTPType, const std::string&, DoneFn, HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPRequestVar(EHTTPType, const std::string&, VarDoneFn, HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPRequestString(EHTTPType, const std::string&, StringDoneFn,
                               HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPRequestStreaming(EHTTPType, const std::string&, DataFn, StreamDoneFn,
                                  HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPGetContentLength(const std::string&, LengthDoneFn, HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPGetRedirectURL(const std::string&, URLDoneFn, HTTP_OptionsPtr) override
    {
        return 0;
    }
    void CancelRequest(uint32_t, CancelFn done) override
    {
        if (done)
            done(false);
    }
    std::pair<uint32_t, std::future<HTTPResponseData>>
    MakeHTTPRequest(EHTTPType, const std::string&, HTTP_OptionsPtr) override
    {
        std::promise<HTTPResponseData> promise;
        promise.set_value({});
        return {0, promise.get_future()};
    }
    uint32_t MakeHTTPRequest(EHTTPType, const std::string&, HTTP_OptionsPtr,
                             std::promise<HTTPResponseData>& promise) override
    {
        promise.set_value({});
        return 0;
    }
};
