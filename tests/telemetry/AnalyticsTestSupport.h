/*
 * Lets client tests see what would have gone over the network and choose how it is answered. A
 * client made from Parts() posts into HTTPRequestVar, which stores the request before it calls
 * back, so tests read the traffic from Requests or BatchSizes. The fixture puts process-wide state
 * (reachability, opt-out, identifiers, default client) in place before a test and undoes it
 * afterwards, which is why clients have to come and go between the two steps.
 */
#pragma once
// A recording HTTP client for the analytics and cloud-log clients, and a
// fixture in virtual time with a fake network, a private identifiers folder
// and feature keys of its own.

#include "cloud/Cloud_AnalyticsIDs.h"
#include "cloud/testing/Cloud_HTTPClientStub.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "platform/testing/ZovReachabilityTargetFake.h"
#include "support/FeatureKeyValues.h"
#include "support/MainLoopFixture.h"
#include "support/TempHome.h"
#include "telemetry/Cloud_Analytics.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telemetrytest {

// Records every request; answers them at once with the scripted statuses (200
// when none is left), or, when held, when the test calls Complete.
class RecordingHTTPClient : public Cloud_HTTPClientStub {
public:
    struct Sent {
        EHTTPType mVerb;
        std::string mURL;
        HTTP_OptionsPtr mOptions;
        VarDoneFn mDone;
        ZovClock::TimePoint mTime;

        ZovJsonDocumentPtr Body() const { return ZovVar::ParseJSONShared(mOptions->mPostData); }
        uint32_t BatchSize() const
        {
            // Bodies come in two shapes: {"batch": [a, b]} counts 2 by its member, while a bare
            // array [a, b, c] counts 3 by its own size.
            const ZovJsonDocumentPtr body = Body();
            const ZovJsonValue& batch = ZovVar::GetMember(*body, "batch");
            return batch.IsArray() ? batch.Size() : static_cast<uint32_t>(body->Size());
        }
    };

    void Script(std::vector<int32_t> statuses)
    {
        std::lock_guard lock(mMutex);
        mStatuses.insert(mStatuses.end(), statuses.begin(), statuses.end());
    }
    void ClearScript()
    {
        std::lock_guard lock(mMutex);
        mStatuses.clear();
    }
    void Hold(bool hold) { mHold = hold; }
    // Answers the held request index with status.
    void Complete(size_t index, int32_t status)
    {
        // The callback is copied out under the lock and called after it is let go, because it may
        // send another request and std::mutex can't be locked twice by one thread. An index past
        // the end makes at() throw.
        VarDoneFn done;
        {
            std::lock_guard lock(mMutex);
            done = mSent.at(index).mDone;
        }
        done(status, status == 0 ? "Couldn't connect" : "", nullptr);
    }
    std::vector<Sent> Requests()
    {
        std::lock_guard lock(mMutex);
        // A copy, so the caller can walk it without the lock; requests sent later don't show up in
        // it.
        return mSent;
    }
    std::vector<uint32_t> BatchSizes()
    {
        std::vector<uint32_t> sizes;
        for (const Sent& sent : Requests())
            sizes.push_back(sent.BatchSize());
        return sizes;
    }
    void Clear()
    {
        std::lock_guard lock(mMutex);
        // Forgets the requests only: scripted statuses and the hold stay, and indexes for Complete
        // start again at 0.
        mSent.clear();
    }

    uint32_t HTTPRequestVar(EHTTPType verb, const std::string& url, VarDoneFn done,
                            HTTP_OptionsPtr options) override
    {
        int32_t status = 200;
        {
            std::lock_guard lock(mMutex);
            mSent.push_back({verb, url, options, done, ZovClock::Now()});
            // A scripted status is used up even while holding, although the answer then comes from
            // Complete.
            if (!mStatuses.empty()) {
                status = mStatuses.front();
                mStatuses.pop_front();
            }
        }
        // Runs outside the lock, so a callback may send its next request from here.
        if (!mHold)
            done(status, status == 200 ? "" : "scripted", nullptr);
        return static_cast<uint32_t>(mSent.size());
    }

private:
    std::mutex mMutex;
    std::deque<int32_t> mStatuses;
    std::vector<Sent> mSent;
    bool mHold = false;
};

// Has to stay the host inside kBaseURL, since SetOnline sets the flags by host name.
inline constexpr const char* kHost = "collector.example";
inline constexpr const char* kBaseURL = "https://collector.example/v1";
inline constexpr const char* kWriteKey = "wk_live_0123";

class AnalyticsFixture : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        Zov::SetRunningUnderUnitTest(true);
        VirtualTimeFixture::SetUp();
        ZovReachabilityTargetFake::Install();
        SetOnline(true);
        Cloud_AnalyticsIDs::Use(
            std::make_shared<Cloud_AnalyticsIDs::Store>(mDir.Path() / "analytics_ids"));
        // The switch is static and outlives a test, so it is set on both sides of each one; a test
        // that opts out doesn't affect the next.
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
    }
    void TearDown() override
    {
        // Clients go first, while the recorder, the identifiers and the fake network still stand,
        // because the last release of a client flushes its queue.
        for (Cloud_Analytics::Ptr& client : mClients)
            Cloud_Analytics::Release(client);
        Cloud_Analytics::SetDefault(nullptr);
        Cloud_Analytics::SetProductAnalyticsEnabled(true);
        Cloud_AnalyticsIDs::Use(nullptr);
        VirtualTimeFixture::TearDown();
        ZovReachabilityTargetFake::Uninstall();
        Zov::SetRunningUnderUnitTest(false);
    }

    // What the clients of a test are made with: its recording HTTP client and
    // a workspace in its folder.
    Telemetry_Parts Parts() const { return {mHTTP, mDir.Path() / "workspace"}; }

    static void SetOnline(bool online)
    {
        ZovReachabilityTargetFake::SetFlags(kHost,
                                            online ? ZovReachabilityTarget::kFlagReachable : 0u);
    }

    // An active client of the product with the given fields (JSON text).
    Cloud_Analytics::Ptr MakeClient(const std::string& fields = "{}",
                                    const std::string& product = "Zov_Vadazid")
    {
        // Every call takes one hold on the product's client, and the entry added to mClients below
        // is what gives that hold back in TearDown.
        Cloud_Analytics::Ptr client = Cloud_Analytics::GetOrCreate(product, nullptr, Parts());
        // Reads the field at call time, so a test can flip it after the client is made.
        client->SetUserAboutToBeKnownCheck([this] { return mAboutToBeKnown; });
        ZovJsonDocument document;
        EXPECT_TRUE(ZovVar::ParseJSON(document, fields));
        client->SetCredentials(product, kBaseURL, kWriteKey, document);
        client->SetEnabled(true);
        DrainMainLoop();
        mClients.push_back(client);
        return client;
    }

    static void Track(Cloud_Analytics& client, int count, const std::string& event = "Used")
    {
        for (int i = 0; i < count; ++i) {
            ZovJsonDocument props(ZovJson::kObjectType);
            // "n" counts from 0 in each call, so a test can tell which messages survived and in
            // what order.
            props.AddMember(ZovJson::Value("n", props.GetAllocator()), ZovJson::Value(i),
                            props.GetAllocator());
            client.SendTrackMessage(event, props, "2026-01-01T00:00:00.000Z");
        }
    }

    // Declared first and so destroyed last: the paths given to the clients lie inside it.
    zovtest::TempDir mDir;
    zovtest::FeatureKeyValues mKeys;
    std::shared_ptr<RecordingHTTPClient> mHTTP = std::make_shared<RecordingHTTPClient>();
    std::vector<Cloud_Analytics::Ptr> mClients;
    bool mAboutToBeKnown = false;
};

} // namespace telemetrytest
