/*
 * Drives Cloud_Analytics through its public calls and judges it by the requests the recorder saw
 * and by the pending count. Messages queue up until 33 are waiting or the flush timer fires, and
 * the tests check both ways out, as well as what holds, drops or discards messages on the way.
 * Time is virtual, so AdvanceBy can stop a microsecond short of a timer. Several tests run a table
 * whose rows build on the state left by the rows before, so their order matters.
 */
#include "AnalyticsTestSupport.h"

#include "foundation/ZovBase64.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using telemetrytest::AnalyticsFixture;

namespace {

// A missing member or one that isn't a string gives "", so a wrong body fails the comparison
// instead of reading a string that isn't there.
std::string Text(const ZovJsonValue& value, const char* name)
{
    const ZovJsonValue& member = ZovVar::GetMember(value, name);
    return member.IsString() ? member.GetString() : std::string();
}

// Names come in the order the object stores them, so comparing the list checks order as well as
// presence.
std::vector<std::string> MemberNames(const ZovJsonValue& object)
{
    std::vector<std::string> names;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m)
        names.emplace_back(m->name.GetString());
    return names;
}

} // namespace

class CloudAnalyticsTest : public AnalyticsFixture {};

TEST_F(CloudAnalyticsTest, ThresholdSendsAtTheThirtyThirdMessageAndTheTimerSendsTheRest)
{
    Cloud_Analytics::Ptr client = MakeClient();
    // One short of the batch size of 33, so only the timer can send these.
    Track(*client, 32);
    EXPECT_TRUE(mHTTP->Requests().empty());
    // Stopping 1 us early and then adding it pins the flush to the exact end of the interval.
    AdvanceBy(Cloud_Analytics::kFlushInterval - 1us);
    EXPECT_TRUE(mHTTP->Requests().empty());
    AdvanceBy(1us);
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{32});

    mHTTP->Clear();
    // No time passes here: the 33rd message alone sets off the request and leaves the queue empty.
    Track(*client, 33);
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{33});
    EXPECT_EQ(client->GetPendingCount(), 0u);
}

TEST_F(CloudAnalyticsTest, AFlushOfSeventyHeldMessagesSendsThirtyThreeThirtyThreeAndFour)
{
    // Holding lets 70 messages gather without the threshold sending at 33, so a single flush has
    // to split them: 70 = 33 + 33 + 4.
    mAboutToBeKnown = true;
    Cloud_Analytics::Ptr client = MakeClient();
    Track(*client, 70);
    EXPECT_TRUE(mHTTP->Requests().empty());
    mAboutToBeKnown = false;
    AdvanceBy(Cloud_Analytics::kFlushInterval);
    EXPECT_EQ(mHTTP->BatchSizes(), (std::vector<uint32_t>{33, 33, 4}));
    // The messages keep their order over the requests.
    const auto requests = mHTTP->Requests();
    // Two full requests carry n 0 to 65, so the third has to open with n = 66.
    const ZovJsonDocumentPtr last = requests[2].Body();
    EXPECT_EQ(ZovVar::GetMember((*last)["batch"][0]["properties"], "n").GetInt(), 66);
}

TEST_F(CloudAnalyticsTest, RemovedEventsFollowTheSettingAtRunTime)
{
    Cloud_Analytics::Ptr client = MakeClient();
    struct Row {
        const char* setting; // null: the default
        const char* event;
        bool queued;
    };
    // The setting stays in force from one row to the next, so the null rows have to come first.
    // "Foo;;Bar" replaces the default list, which lets "Opened Plugin" through; the empty part
    // between the semicolons doesn't match an event with an empty name, and "foo" shows that case
    // counts.
    const Row rows[] = {
        {nullptr, "Opened Plugin", false}, {nullptr, "Unloaded Plugin", false},
        {nullptr, "Loaded Plugin", true},  {"Foo;;Bar", "Opened Plugin", true},
        {"Foo;;Bar", "Bar", false},        {"Foo;;Bar", "", true},
        {"Foo;;Bar", "foo", true},
    };
    for (const Row& row : rows) {
        if (row.setting)
            mKeys.Set("removed_segment_events", row.setting);
        // Queued messages stay pending over the rows, so the difference is checked, not the total.
        // Four rows queue one, far from the 33 that would flush and upset the count.
        const uint32_t before = client->GetPendingCount();
        Track(*client, 1, row.event);
        EXPECT_EQ(client->GetPendingCount() - before, row.queued ? 1u : 0u) << row.event;
    }
}

TEST_F(CloudAnalyticsTest, AnIdentifyIsQueuedOncePerTraitsAndUser)
{
    mKeys.Set("enable_identify_analytic", true);
    Cloud_Analytics::Ptr client = MakeClient(R"({"userId": "u1"})");
    ZovJsonDocument traits;
    ASSERT_TRUE(ZovVar::ParseJSON(traits, R"({"plan": "pro"})"));
    client->SendIdentifyMessage("", traits, "t1");
    // Differs from the first in its timestamp only, which doesn't make it a new identify.
    client->SendIdentifyMessage("", traits, "t2");
    EXPECT_EQ(client->GetPendingCount(), 1u);
    client->SendIdentifyMessage("", ZovVar::GetNull(), "t3");
    EXPECT_EQ(client->GetPendingCount(), 2u);
    // The traits of the first identify again, but the one just before had null traits, so this
    // counts as a change.
    client->SendIdentifyMessage("", traits, "t4");
    EXPECT_EQ(client->GetPendingCount(), 3u) << "the key is the last identify only";

    ZovJsonDocument fields;
    ASSERT_TRUE(ZovVar::ParseJSON(fields, R"({"userId": "u2"})"));
    // Changing the user from u1 to u2 sends the three pending identifies first, so they don't go
    // out under the new id.
    client->SetCredentials("Zov_Vadazid", telemetrytest::kBaseURL, telemetrytest::kWriteKey,
                           fields);
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{3}) << "flushed under the old user";
    // Same traits as the last identify; the new user alone makes it count as new.
    client->SendIdentifyMessage("", traits, "t5");
    EXPECT_EQ(client->GetPendingCount(), 1u);

    // Null traits differ from the last identify and would be queued with the key on, so the
    // unchanged count comes from the key.
    mKeys.Set("enable_identify_analytic", false);
    client->SendIdentifyMessage("", ZovVar::GetNull(), "t6");
    EXPECT_EQ(client->GetPendingCount(), 1u);
}

TEST_F(CloudAnalyticsTest, HoldingKeepsTheNewestFiveHundredAndTimesOutOnce)
{
    mAboutToBeKnown = true;
    Cloud_Analytics::Ptr client = MakeClient();
    Track(*client, 600);
    EXPECT_TRUE(mHTTP->Requests().empty());
    // Of n 0 to 599 the oldest 100 are dropped, which leaves 100 to 599; the first request below
    // therefore starts at n = 100.
    EXPECT_EQ(client->GetPendingCount(), 500u);
    EXPECT_EQ(client->GetDroppedHeldCount(), 100u);

    // The timer ticks at 30 s (still holding) and at 60 s (timed out).
    AdvanceBy(30s);
    EXPECT_TRUE(mHTTP->Requests().empty());
    AdvanceBy(30s);
    const auto sizes = mHTTP->BatchSizes();
    // 500 = 15 * 33 + 5, which makes 15 full requests and one of 5.
    ASSERT_EQ(sizes.size(), 16u);
    EXPECT_EQ(sizes.back(), 500u % 33u);
    const ZovJsonDocumentPtr first = mHTTP->Requests()[0].Body();
    EXPECT_EQ(ZovVar::GetMember((*first)["batch"][0]["properties"], "n").GetInt(), 100);

    // The latch: no new hold while the user id stays the same.
    mHTTP->Clear();
    // mAboutToBeKnown is still true, so without the latch these 33 would be held.
    Track(*client, 33);
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{33});

    // A new user id clears the latch; with the id set nothing is held.
    ZovJsonDocument fields;
    ASSERT_TRUE(ZovVar::ParseJSON(fields, R"({"userId": 7})"));
    client->SetCredentials("Zov_Vadazid", telemetrytest::kBaseURL, telemetrytest::kWriteKey,
                           fields);
    mHTTP->Clear();
    Track(*client, 33);
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{33});
    // Back to no user id while the check still answers true. The id has changed since the timeout,
    // so holding starts afresh and 33 messages send nothing.
    ASSERT_TRUE(ZovVar::ParseJSON(fields, R"({})"));
    client->SetCredentials("Zov_Vadazid", telemetrytest::kBaseURL, telemetrytest::kWriteKey,
                           fields);
    mHTTP->Clear();
    Track(*client, 33);
    EXPECT_TRUE(mHTTP->Requests().empty()) << "held again after the user id changed";
}

TEST_F(CloudAnalyticsTest, TheBodyCarriesTheAnonymousIdOrTheUserId)
{
    struct Row {
        const char* fields;
        bool anonymous;
    };
    // An empty userId counts as none, while "42" and 42 both identify the user. Without a user the
    // email given in the fields must not reach the body.
    const Row rows[] = {
        {R"({"email": "a@b.example", "context": {"app": "x"}})", true},
        {R"({"userId": "", "email": "a@b.example"})", true},
        {R"({"userId": "42", "email": "a@b.example"})", false},
        {R"({"userId": 42, "email": "a@b.example"})", false},
    };
    for (const Row& row : rows) {
        mHTTP->Clear();
        Cloud_Analytics::Ptr client = MakeClient(row.fields);
        ZovJsonDocument props;
        ASSERT_TRUE(ZovVar::ParseJSON(props, R"({"k": 1})"));
        client->SendTrackMessage("Used", props, "t");
        client->SendBatchMessage(0, false);
        ASSERT_EQ(mHTTP->Requests().size(), 1u) << row.fields;
        const ZovJsonDocumentPtr body = mHTTP->Requests()[0].Body();
        const ZovJsonValue& message = (*body)["batch"][0];
        // Read from the store the fixture installed in the test's folder, the same one the client
        // asks.
        const std::string anonymousId = Cloud_AnalyticsIDs::GetAnonymousId("Zov_Vadazid");
        if (row.anonymous) {
            EXPECT_EQ(Text(*body, "anonymousId"), anonymousId);
            EXPECT_EQ(Text(message, "anonymousId"), anonymousId);
            EXPECT_FALSE(body->HasMember("email"));
            EXPECT_FALSE(body->HasMember("userId"));
        } else {
            EXPECT_FALSE(body->HasMember("anonymousId"));
            EXPECT_FALSE(message.HasMember("anonymousId"));
            // Compared as JSON values, since the id may be a string or a number.
            EXPECT_TRUE(ZovVar::Equals((*body)["userId"], message["userId"]));
            EXPECT_EQ(Text(*body, "email"), "a@b.example");
        }
        EXPECT_TRUE(ZovVar::GetMember((*body)["context"], "userAgent").IsString()) << row.fields;
        // Gives back the hold MakeClient took, so the next row gets a new client with its own
        // fields. The list is emptied as well, or TearDown would release this client a second
        // time.
        Cloud_Analytics::Release(client);
        mClients.clear();
    }
}

TEST_F(CloudAnalyticsTest, MessagesListTheirMembersInOrderAndTheRequestCarriesItsHeaders)
{
    Cloud_Analytics::Ptr client = MakeClient();
    ZovJsonDocument props;
    ASSERT_TRUE(ZovVar::ParseJSON(props, R"({"k": 1})"));
    client->SendTrackMessage("E", props, "t");
    client->SendScreenMessage("S", props, "t");
    // Null properties on purpose: the last check expects an object in the message all the same.
    client->SendPageMessage("P", ZovVar::GetNull(), "t");
    client->SendBatchMessage(0, true);
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    const auto sent = mHTTP->Requests()[0];
    EXPECT_EQ(sent.mURL, std::string(telemetrytest::kBaseURL) + "/batch");
    EXPECT_EQ(sent.mVerb, IHTTP_Client::eHTTP_POST);
    const std::string key = telemetrytest::kWriteKey;
    EXPECT_EQ(
        sent.mOptions->mHeaders,
        (std::vector<std::string>{"Content-Type: application/json",
                                  "Authorization: Basic " + Base64Encode(key.data(), key.size())}));
    EXPECT_EQ(sent.mOptions->mPostData.find('\n'), std::string::npos) << "compact JSON";
    const ZovJsonDocumentPtr body = sent.Body();
    const ZovJsonValue& batch = (*body)["batch"];
    using Names = std::vector<std::string>;
    // A track message puts its timestamp before the properties; screen and page messages put it
    // after them.
    EXPECT_EQ(MemberNames(batch[0]),
              (Names{"type", "event", "timestamp", "properties", "anonymousId"}));
    EXPECT_EQ(MemberNames(batch[1]),
              (Names{"type", "name", "properties", "timestamp", "anonymousId"}));
    EXPECT_EQ(MemberNames(batch[2]),
              (Names{"type", "name", "properties", "timestamp", "anonymousId"}));
    EXPECT_TRUE(batch[2]["properties"].IsObject());
}

TEST_F(CloudAnalyticsTest, OfflineAndOptedOutFlushesDiscard)
{
    Cloud_Analytics::Ptr client = MakeClient();
    // The main loop is drained after each change of the flags, before the client is asked whether
    // it is online.
    SetOnline(false);
    DrainMainLoop();
    ASSERT_FALSE(client->IsOnline());
    // Reaches the threshold while offline: the flush empties the queue without a request, so these
    // messages are lost and not kept for later.
    Track(*client, 33);
    EXPECT_TRUE(mHTTP->Requests().empty());
    EXPECT_EQ(client->GetPendingCount(), 0u);

    SetOnline(true);
    DrainMainLoop();
    ASSERT_TRUE(client->IsOnline());
    // Below the threshold, so these five are still queued when the user opts out and it is the
    // timer's flush that has to discard them.
    Track(*client, 5);
    Cloud_Analytics::SetProductAnalyticsEnabled(false);
    AdvanceBy(Cloud_Analytics::kFlushInterval);
    EXPECT_EQ(client->GetPendingCount(), 0u);
    // Had they been batched as usual, 40 would leave 40 - 33 = 7 pending, so a count of 0 shows
    // that none stayed queued.
    Track(*client, 40);
    EXPECT_EQ(client->GetPendingCount(), 0u);
    EXPECT_TRUE(mHTTP->Requests().empty());

    // Opting in again leaves the feature key as the only cause for what follows.
    Cloud_Analytics::SetProductAnalyticsEnabled(true);
    mKeys.Set("use_segment_analytics", false);
    Track(*client, 33);
    EXPECT_EQ(client->GetPendingCount(), 0u);
    EXPECT_TRUE(mHTTP->Requests().empty());
}

TEST_F(CloudAnalyticsTest, AnonymousIdentifyNamesTheFirstReasonNotToPost)
{
    Cloud_Analytics::Ptr client = MakeClient();
    zovtest::ScopedKeyValue anonymousIdentify(ConfigKey_2402572010491618529, true);
    ZovJsonDocument user;
    user.SetString("42", user.GetAllocator());
    struct Row {
        std::function<void()> arrange;
        const char* reason; // null: posted
    };
    // The rows have to run in this order: each lifts the cause before it and sets up the next. The
    // third also disables the client, so two causes hold at once and the feature key has to be the
    // one named; the fourth lifts the key and the inactive client comes to light.
    const Row rows[] = {
        {[] { Cloud_Analytics::SetProductAnalyticsEnabled(false); }, "opted out"},
        {[this] {
             Cloud_Analytics::SetProductAnalyticsEnabled(true);
             mKeys.Set("use_segment_analytics", false);
         },
         "analytics disabled (use_segment_analytics)"},
        // enable_anonymous_identify is built in: only a test switches it off.
        {[&] {
             mKeys.Set("use_segment_analytics", true);
             ConfigKey_2402572010491618529.SetValueForTesting(false);
             client->SetEnabled(false);
         },
         "disabled (enable_anonymous_identify)"},
        {[&] { ConfigKey_2402572010491618529.SetValueForTesting(true); }, "analytics not active"},
        {[&] {
             client->SetEnabled(true);
             SetOnline(false);
             DrainMainLoop();
         },
         "offline"},
        {[] {
             SetOnline(true);
             DrainMainLoop();
         },
         nullptr},
    };
    for (const Row& row : rows) {
        row.arrange();
        const auto reason = client->SendAnonymousIdentify(user, "anon-1", [](int32_t) {});
        // No reason means the identify was posted, so both sides turn an absent reason into the
        // same word.
        EXPECT_EQ(reason.value_or("posted"), row.reason ? row.reason : "posted");
    }
    // Every other condition is met by now, so only the missing id can stop these two calls.
    EXPECT_EQ(client->SendAnonymousIdentify(ZovVar::GetNull(), "anon-1", {}).value_or(""),
              "no userId or anonymousId");
    EXPECT_EQ(client->SendAnonymousIdentify(user, "", {}).value_or(""), "no userId or anonymousId");

    // Eight calls were made, and only the row without a reason may have posted.
    ASSERT_EQ(mHTTP->Requests().size(), 1u);
    const auto sent = mHTTP->Requests()[0];
    EXPECT_EQ(sent.mURL, std::string(telemetrytest::kBaseURL) + "/identify");
    const ZovJsonDocumentPtr body = sent.Body();
    EXPECT_EQ(MemberNames(*body),
              (std::vector<std::string>{"anonymousId", "userId", "type", "context"}));
    EXPECT_EQ(Text(*body, "userId"), "42");
}

TEST_F(CloudAnalyticsTest, RegistrySharesClientsAndShutsEachDownOnce)
{
    bool created = false;
    Cloud_Analytics::Ptr a = Cloud_Analytics::GetOrCreate("ORLEN", &created, Parts());
    EXPECT_TRUE(created);
    Cloud_Analytics::Ptr b = Cloud_Analytics::GetOrCreate("ORLEN", &created, Parts());
    EXPECT_FALSE(created);
    EXPECT_EQ(a, b);
    // A plain copy of the pointer isn't a hold in the registry; it keeps the object alive so it
    // can be looked at after the last release.
    Cloud_Analytics::Ptr keep = a;
    ZovJsonDocument fields(ZovJson::kObjectType);
    a->SetCredentials("ORLEN", telemetrytest::kBaseURL, telemetrytest::kWriteKey, fields);
    a->SetEnabled(true);
    Track(*a, 3);

    // The first of two holds: the caller's pointer is cleared, but the client goes on working.
    Cloud_Analytics::Release(b);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(keep->IsActive()) << "one holder left";
    Cloud_Analytics::Release(a);
    EXPECT_FALSE(keep->IsActive());
    EXPECT_EQ(mHTTP->BatchSizes(), std::vector<uint32_t>{3}) << "the last release flushes";

    // Released again without a hold: not shut down a second time.
    Cloud_Analytics::Ptr again = keep;
    Cloud_Analytics::Release(again);
    EXPECT_EQ(mHTTP->Requests().size(), 1u);

    // The product's entry went with the last hold, so a new client is made even though keep still
    // points to the old one.
    Cloud_Analytics::Ptr fresh = Cloud_Analytics::GetOrCreate("ORLEN", &created, Parts());
    EXPECT_TRUE(created);
    EXPECT_NE(fresh, keep);
    // These clients didn't come from MakeClient, so TearDown doesn't know them and the test has to
    // release them itself.
    Cloud_Analytics::Release(fresh);
}

TEST_F(CloudAnalyticsTest, TrackEventUsesTheActiveDefaultClient)
{
    Cloud_Analytics::Ptr client = MakeClient();
    ZovJsonDocument props(ZovJson::kObjectType);
    Cloud_Analytics::TrackEvent("Downloaded", props);
    EXPECT_EQ(client->GetPendingCount(), 0u) << "no default yet";
    // The default is static; the fixture's TearDown clears it again.
    Cloud_Analytics::SetDefault(client);
    Cloud_Analytics::TrackEvent("Downloaded", props);
    EXPECT_EQ(client->GetPendingCount(), 1u);
    // The message queued earlier stays, so a count still at 1 shows that the event sent to an
    // inactive default was dropped.
    client->SetEnabled(false);
    Cloud_Analytics::TrackEvent("Downloaded", props);
    EXPECT_EQ(client->GetPendingCount(), 1u);
}
