#pragma once
// An HTTP client that records the string requests it is given and keeps
// their completions for the test to answer, as the client's thread would.

#include "cloud/IHTTP_Client.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace commandstest {

class RecordingHTTPClient : public IHTTP_Client {
public:
    struct Sent {
        EHTTPType verb;
        std::string url;
        HTTP_OptionsPtr options;
        StringDoneFn done;
    };

    // Answers the oldest request not answered yet; false when there is none.
    bool Answer(int32_t status, const std::string& message, const char* body)
    {
        for (Sent& sent : mSent)
            if (sent.done) {
                const StringDoneFn done = std::move(sent.done);
                sent.done = nullptr;
                done(status, message, body ? std::make_shared<std::string>(body) : nullptr);
                return true;
            }
        return false;
    }
    bool Answer(int32_t status, std::string body) { return Answer(status, "", body.c_str()); }

    std::vector<Sent> mSent;

    void Initialize() override {}
    void Shutdown() override {}
    uint32_t HTTPRequestString(EHTTPType verb, const std::string& url, StringDoneFn done,
                               HTTP_OptionsPtr options) override
    {
        mSent.push_back({verb, url, std::move(options), std::move(done)});
        return static_cast<uint32_t>(mSent.size());
    }
    uint32_t HTTPRequest(EHTTPType, const std::string&, DoneFn, HTTP_OptionsPtr) override
    {
        return 0;
    }
    uint32_t HTTPRequestVar(EHTTPType, const std::string&, VarDoneFn, HTTP_OptionsPtr) override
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
    void CancelRequest(uint32_t, CancelFn) override {}
    std::pair<uint32_t, std::future<HTTPResponseData>>
    MakeHTTPRequest(EHTTPType, const std::string&, HTTP_OptionsPtr) override
    {
        return {0, std::future<HTTPResponseData>()};
    }
    uint32_t MakeHTTPRequest(EHTTPType, const std::string&, HTTP_OptionsPtr,
                             std::promise<HTTPResponseData>&) override
    {
        return 0;
    }
};

} // namespace commandstest
