#pragma once
// An HTTP client that records the string requests it is given and keeps
// their completions for the test to answer, as the client's thread would.

#include "cloud/testing/Cloud_HTTPClientStub.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace commandstest {

class RecordingHTTPClient : public Cloud_HTTPClientStub {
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

    uint32_t HTTPRequestString(EHTTPType verb, const std::string& url, StringDoneFn done,
                               HTTP_OptionsPtr options) override
    {
        mSent.push_back({verb, url, std::move(options), std::move(done)});
        return static_cast<uint32_t>(mSent.size());
    }
};

} // namespace commandstest
