#pragma once
// Shared pieces of the HTTP client's tests against the fake web API: the
// fixture that runs the fake and makes the client the process's singleton
// with the fake's CA, and a handoff for results that arrive on the driver
// thread.

#include "cloud/Cloud_Curl.h"
#include "support/FakeWebApi/FakeWebApiProcess.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace curltest {

// Generous: the transfers run under the sanitizers.
constexpr auto kPatience = std::chrono::seconds(60);

// One value handed from the driver thread to the test, with the number of
// times it was handed.
template <class T> class Handoff {
public:
    void Set(T value)
    {
        std::lock_guard lock(mMutex);
        mValue = std::move(value);
        ++mCount;
        mChanged.notify_all();
    }
    // Waits for the value; nothing when it does not come in time.
    std::optional<T> Wait(std::chrono::milliseconds limit = kPatience)
    {
        std::unique_lock lock(mMutex);
        mChanged.wait_for(lock, limit, [this] { return mValue.has_value(); });
        return mValue;
    }
    int Count() const
    {
        std::lock_guard lock(mMutex);
        return mCount;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::optional<T> mValue;
    int mCount = 0;
};

// What a completion of HTTPRequest received.
struct Response {
    int32_t status = -1;
    std::string error;
    ZovCharStreamPtr body;
    std::string Text() const
    {
        auto text = IHTTP_Client::ToStringPtr(body);
        return text ? *text : std::string();
    }
};

inline IHTTP_Client::DoneFn Into(const std::shared_ptr<Handoff<Response>>& handoff)
{
    return [handoff](int32_t status, const std::string& error, ZovCharStreamPtr body) {
        handoff->Set(Response{status, error, std::move(body)});
    };
}

// The fake web API and a client trusting its CA. The client is made by the
// test (Start) so that it can pick drivers and seams first.
class FakeWebApiTest : public zovtest::MainLoopFixture {
protected:
    void SetUp() override
    {
        zovtest::MainLoopFixture::SetUp();
        ASSERT_TRUE(mFake.Started()) << mFake.Problem();
    }

    void TearDown() override
    {
        Stop();
        zovtest::MainLoopFixture::TearDown();
    }

    Ntwk_CurlSettings Settings() const
    {
        Ntwk_CurlSettings settings;
        settings.mCABundle = mFake.CABundle();
        // Counted in the process's meter, as the application's client is.
        settings.mUsage = &Cloud_HttpApiUsage::Instance();
        return settings;
    }

    void Start(int32_t drivers = 1) { Start(drivers, Settings()); }
    void Start(int32_t drivers, Ntwk_CurlSettings settings)
    {
        Cloud_Curl::SetInstance(std::make_shared<Cloud_Curl>(drivers, std::move(settings)));
        mCurl = Cloud_Curl::Instance();
    }

    void Stop()
    {
        if (!mCurl)
            return;
        mCurl.reset();
        Cloud_Curl::DeleteInstance();
    }

    Response Get(const std::string& url, HTTP_OptionsPtr options = nullptr,
                 IHTTP_Client::EHTTPType verb = IHTTP_Client::eHTTP_GET)
    {
        auto handoff = std::make_shared<Handoff<Response>>();
        mCurl->HTTPRequest(verb, url, Into(handoff), std::move(options));
        std::optional<Response> response = handoff->Wait();
        EXPECT_TRUE(response) << "no completion for " << url;
        return response.value_or(Response{});
    }

    // The fake's log lines that hold every part.
    std::vector<std::string> LogLinesWith(const std::vector<std::string>& parts) const
    {
        std::vector<std::string> found;
        for (const std::string& line : mFake.LogLines()) {
            bool all = true;
            for (const std::string& part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }

    fakeweb::FakeWebApiProcess mFake{ZOV_FAKE_WEB_API};
    std::shared_ptr<Cloud_Curl> mCurl;
};

} // namespace curltest
