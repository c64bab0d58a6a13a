#pragma once
// A stand-in for the cloud account service as the web API client sees it.
// Each request takes the next scripted answer of its path (else the default
// answer), appends the answer's header lines to the request's header block
// and delivers the answer on the main context, as the account service does.
// Signed out, it answers at once on the calling thread with 401 and "not
// signed in", as the account service does. Any thread.

#include "foundation/json/ZovJsonDocument.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "webapi/Auth_CloudLink.h"

#include "support/CurlCloudLink.h"

#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace webapitest {

struct Answer {
    int32_t code = 200;
    std::string body;    // JSON text; empty for no document
    std::string headers; // raw header lines, status line included
    std::string message; // the HTTP layer's message text
};

struct SentRequest {
    IHTTP_Client::EHTTPType verb;
    std::string url;
    HTTP_OptionsPtr options;
    ZovClock::TimePoint at;
    bool onMain;
};

class FakeCloudLink : public Auth_CloudLink {
public:
    explicit FakeCloudLink(std::string base = "https://api2.example.test") : mBase(std::move(base))
    {
    }

    std::string GetAPI2BaseURL() override { return mBase; }
    // Another base URL from now on (the thread that sends).
    void SetAPI2BaseURL(std::string base) { mBase = std::move(base); }
    HTTP_OptionsPtr GetHTTPOptions() override
    {
        auto options = std::make_shared<HTTP_Options>();
        options->mHeaders = {"Accept: application/json", "Authorization: token"};
        return options;
    }
    HTTP_OptionsPtr CreateSignedOutHTTPOptions() override
    {
        return zovtest::SignedOutTestOptions();
    }
    std::shared_ptr<IHTTP_Client> GetHTTPClient() override { return mClient; }

    uint32_t HTTPRequestVarReauth(IHTTP_Client::EHTTPType verb, const std::string& url,
                                  ReplyFn done, HTTP_OptionsPtr options) override
    {
        Answer answer;
        {
            std::lock_guard lock(mMutex);
            mSent.push_back({verb, url, options, ZovClock::Now(), ZovDispatch::IsMainThread()});
            if (!mSignedIn) {
                answer.code = -1;
            } else {
                auto& queue = mScript[PathOf(url)];
                if (!queue.empty()) {
                    answer = queue.front();
                    queue.pop_front();
                } else {
                    answer = mDefault;
                }
            }
        }
        if (answer.code == -1) {
            done(401, "not signed in", nullptr);
            return 0;
        }
        if (options && options->mResponseHeaders && !answer.headers.empty()) {
            auto& block = *options->mResponseHeaders;
            const uint64_t size = block.Size();
            block.Resize(static_cast<size_t>(size + answer.headers.size()));
            std::memcpy(block.Data() + size, answer.headers.data(), answer.headers.size());
            block.SetSize(size + answer.headers.size());
        }
        ZovJsonDocumentPtr reply;
        if (!answer.body.empty()) {
            reply = std::make_shared<ZovJsonDocument>();
            reply->Parse(answer.body.c_str());
            if (reply->HasParseError())
                reply.reset();
        }
        ZovDispatch::PostOnMain(
            [done = std::move(done), answer, reply] { done(answer.code, answer.message, reply); });
        return ++mNextID;
    }

    // Answers for the path of a URL (the text between the host and "?").
    void Script(const std::string& path, std::vector<Answer> answers)
    {
        std::lock_guard lock(mMutex);
        for (Answer& a : answers)
            mScript[path].push_back(std::move(a));
    }
    void SetDefault(Answer answer)
    {
        std::lock_guard lock(mMutex);
        mDefault = std::move(answer);
    }
    void SetSignedIn(bool signedIn)
    {
        std::lock_guard lock(mMutex);
        mSignedIn = signedIn;
    }
    void SetHTTPClient(std::shared_ptr<IHTTP_Client> client) { mClient = std::move(client); }
    // A limit in place of the configured one; 0 keeps the configured one.
    void SetAttemptLimit(int64_t limit) { mAttemptLimit.store(limit); }
    int64_t GetAttemptLimit() override
    {
        const int64_t limit = mAttemptLimit.load();
        return limit != 0 ? limit : Auth_CloudLink::GetAttemptLimit();
    }

    std::vector<SentRequest> Sent()
    {
        std::lock_guard lock(mMutex);
        return mSent;
    }

    static std::string PathOf(const std::string& url)
    {
        const size_t scheme = url.find("://");
        const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        if (start == std::string::npos)
            return "/";
        return url.substr(start, url.find('?', start) - start);
    }

private:
    std::mutex mMutex;
    std::string mBase;
    std::map<std::string, std::deque<Answer>> mScript;
    Answer mDefault{404, "{\"message\":\"not found\"}", "", ""};
    std::vector<SentRequest> mSent;
    std::shared_ptr<IHTTP_Client> mClient;
    bool mSignedIn = true;
    uint32_t mNextID = 0;
    std::atomic<int64_t> mAttemptLimit{0};
};

} // namespace webapitest
