#pragma once
// A stand-in HTTP client for the requests the web API client sends past the
// account service: HEAD requests for a download size and requests to hosts
// outside the cloud. Answers are scripted in order and delivered on the main
// context; every request is recorded with its options.

#include "cloud/testing/Cloud_HTTPClientStub.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/dispatch/ZovDispatch.h"

#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace webapitest {

struct ClientAnswer {
    int32_t code = 200;
    std::string error;
    int64_t length = 0;
    std::string body; // JSON text of a GET reply; empty for none
};

class FakeHTTPClient : public Cloud_HTTPClientStub {
public:
    struct Sent {
        EHTTPType verb;
        std::string url;
        HTTP_OptionsPtr options;
    };

    void Script(std::vector<ClientAnswer> answers)
    {
        std::lock_guard lock(mMutex);
        for (ClientAnswer& a : answers)
            mAnswers.push_back(std::move(a));
    }
    std::vector<Sent> Requests()
    {
        std::lock_guard lock(mMutex);
        return mSent;
    }

    uint32_t HTTPRequestVar(EHTTPType verb, const std::string& url, VarDoneFn done,
                            HTTP_OptionsPtr options) override
    {
        const ClientAnswer answer = Next(verb, url, options);
        ZovJsonDocumentPtr reply;
        if (!answer.body.empty()) {
            reply = std::make_shared<ZovJsonDocument>();
            reply->Parse(answer.body.c_str());
        }
        ZovDispatch::PostOnMain([done, answer, reply] { done(answer.code, answer.error, reply); });
        return 1;
    }
    uint32_t HTTPGetContentLength(const std::string& url, LengthDoneFn done,
                                  HTTP_OptionsPtr options) override
    {
        const ClientAnswer answer = Next(eHTTP_HEAD, url, options);
        ZovDispatch::PostOnMain([done, answer] { done(answer.code, answer.error, answer.length); });
        return 1;
    }

private:
    ClientAnswer Next(EHTTPType verb, const std::string& url, HTTP_OptionsPtr options)
    {
        std::lock_guard lock(mMutex);
        mSent.push_back({verb, url, std::move(options)});
        if (mAnswers.empty())
            return {404, "not scripted", 0, ""};
        ClientAnswer answer = mAnswers.front();
        mAnswers.pop_front();
        return answer;
    }

    std::mutex mMutex;
    std::deque<ClientAnswer> mAnswers;
    std::vector<Sent> mSent;
};

} // namespace webapitest
