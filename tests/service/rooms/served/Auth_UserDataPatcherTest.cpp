/*
 * Exercises the batching of user data patches on virtual time. Queued patches wait for a delay,
 * run over the owner's current text, and leave as one request that carries the whole new text; the
 * send function only records it in mSent, so a test decides when and how it is answered. The usual
 * order is to add a patch, advance by Delay(), then call the recorded answer. The second fixture
 * puts a cloud app in the owner's place and reaches the patcher through the app's own methods.
 */
#include "service/served/Auth_UserDataPatcher.h"

#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Keeps the user data in memory and lets a test set mText directly, which does not count as a
// publication.
class Owner : public Auth_UserDataOwner {
public:
    int64_t GetUserAppID() const override { return 77; }
    const std::string& GetUserData() const override { return mText; }
    const std::string& GetOwnerName() const override { return mName; }
    void SetUserData(const std::string& text) override
    {
        // Setting an equal text is not counted, so mPublished tells how often the text really
        // changed, not how often this was called.
        if (text == mText)
            return;
        mText = text;
        ++mPublished;
    }
    std::string mText;
    std::string mName = "ORLEN";
    int mPublished = 0;
};

// One recorded request. It stays in flight until the test calls mAnswer, and holding mAnswer also
// keeps alive whatever the callback has captured.
struct Sent {
    int64_t mUserAppID;
    std::string mBody;
    std::function<void(Auth_Error)> mAnswer;
};

// Sets one member of the user data.
Auth_UserDataPatcher::PatchFn SetMember(const std::string& name, int64_t value)
{
    // Name and value are captured by copy, because the patch runs after the delay, when the
    // arguments of SetMember are gone.
    return [name, value](const ZovJsonValue& current, ZovJsonDocument& changed) {
        // Starting from a copy of the current data keeps the other members; the request sends the
        // result as a whole.
        changed.CopyFrom(current, changed.GetAllocator());
        static_cast<void>(
            ZovVar::ReplaceMember(changed, name, value, changed.GetAllocator(), int64_t{0}));
    };
}

// The patch delay (a built-in key).
std::chrono::milliseconds Delay()
{
    // Read from the key at each call, so the tests follow its value instead of assuming a number.
    return std::chrono::milliseconds(ConfigKey_5783600066267209975.Get());
}

class AuthUserDataPatcherTest : public zovtest::VirtualTimeFixture {
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the patcher lives entirely within the
        // virtual time it is tested on.
        zovtest::VirtualTimeFixture::SetUp();
        mPatcher = std::make_shared<Auth_UserDataPatcher>(
            mOwner, [this](int64_t id, const std::string& body, std::function<void(Auth_Error)> a) {
                mSent.push_back({id, body, std::move(a)});
            });
    }
    void TearDown() override
    {
        mPatcher.reset();
        zovtest::VirtualTimeFixture::TearDown();
    }
    // Queues a patch whose answer lands in the returned slot.
    std::shared_ptr<std::optional<std::string>> Add(Auth_UserDataPatcher::PatchFn patch,
                                                    const char* name = "P")
    {
        // The slot has three states: empty while unanswered, "" after a null key (success), and
        // otherwise the error key. Callback and test share it, so it outlives whichever lets go
        // first.
        auto answer = std::make_shared<std::optional<std::string>>();
        mPatcher->AddPatch(
            std::move(patch), [answer](const char* key) { *answer = key ? key : ""; }, name);
        return answer;
    }
    static Auth_Error Failure() { return Auth_Error("auth.remote_server_error", "Error 500"); }
    // The "user_data" text of the body of one request, parsed.
    static std::string SentUserData(const Sent& sent)
    {
        // The body is an object with the single member "user_data", whose value is a string
        // holding JSON text, not a nested object. The string is returned unparsed, so callers also
        // compare member order.
        ZovJsonDocument body;
        EXPECT_TRUE(ZovVar::ParseJSON(body, sent.mBody));
        EXPECT_TRUE(body.IsObject() && body.MemberCount() == 1 && body["user_data"].IsString());
        return body["user_data"].GetString();
    }

    Owner mOwner;
    std::vector<Sent> mSent;
    std::shared_ptr<Auth_UserDataPatcher> mPatcher;
};

TEST_F(AuthUserDataPatcherTest, PatchesWithinTheDelayShareOneRequestAndAreAnsweredAfterIt)
{
    mOwner.mText = R"({"keep":true})";
    const auto first = Add(SetMember("a", 1), "A");
    AdvanceBy(Delay() / 2);
    const auto second = Add(SetMember("b", 2), "B");
    // The two halves must add up to the full delay, so it has to be an even number of
    // milliseconds: with 5, the halves would be 2 each and the request would come 1 ms later than
    // checked.
    AdvanceBy(Delay() / 2 - 1ms);
    EXPECT_TRUE(mSent.empty());
    AdvanceBy(1ms);
    // The delay runs from the first patch; adding the second half way through did not start it
    // again.
    ASSERT_EQ(mSent.size(), 1u);
    EXPECT_EQ(mSent[0].mUserAppID, 77);
    // Patches run in the order they were added, each on the result of the one before: "a" joins
    // "keep", then "b" joins both.
    EXPECT_EQ(SentUserData(mSent[0]), R"({"keep":true,"a":1,"b":2})");
    // The owner shows the patched text while the request is in flight.
    EXPECT_EQ(mOwner.mText, R"({"keep":true,"a":1,"b":2})");
    EXPECT_FALSE(first->has_value());
    // A default-constructed Auth_Error stands for success and reaches both callbacks as a null
    // key.
    mSent[0].mAnswer(Auth_Error());
    EXPECT_EQ(**first, "");
    EXPECT_EQ(**second, "");
    EXPECT_FALSE(mPatcher->IsRequestInFlight());
}

TEST_F(AuthUserDataPatcherTest, UnchangedResultsAreRefusedBeforeAnythingIsSent)
{
    mOwner.mText = R"({"a":1})";
    const auto same = Add(SetMember("a", 1));
    AdvanceBy(Delay());
    EXPECT_EQ(**same, "auth.patch_user_data_refused");
    EXPECT_TRUE(mSent.empty());
    EXPECT_FALSE(mPatcher->IsRequestInFlight());
    EXPECT_EQ(mOwner.mPublished, 0);

    // A patch repeating its forerunner in the same batch is refused too.
    const auto first = Add(SetMember("b", 5));
    // The first patch has already made the data {"a":1,"b":5} when this one runs, so it changes
    // nothing. It is refused alone, and the rest of the batch is still sent.
    const auto repeat = Add(SetMember("b", 5));
    AdvanceBy(Delay());
    // Checked before the request is answered: a refusal does not wait for the server.
    EXPECT_EQ(**repeat, "auth.patch_user_data_refused");
    ASSERT_EQ(mSent.size(), 1u);
    mSent[0].mAnswer(Auth_Error());
    EXPECT_EQ(**first, "");
}

TEST_F(AuthUserDataPatcherTest, APatchAddedInFlightGoesAfterTheAnswerAndAnotherDelay)
{
    const auto first = Add(SetMember("a", 1));
    AdvanceBy(Delay());
    ASSERT_EQ(mSent.size(), 1u);
    const auto later = Add(SetMember("b", 2));
    // However long the answer takes, the second patch must not go out beside the first request.
    AdvanceBy(Delay() * 5);
    EXPECT_EQ(mSent.size(), 1u);
    mSent[0].mAnswer(Auth_Error());
    // The new delay counts from the answer, not from the moment the patch was added, which is
    // already five delays ago.
    AdvanceBy(Delay() - 1ms);
    EXPECT_EQ(mSent.size(), 1u);
    AdvanceBy(1ms);
    ASSERT_EQ(mSent.size(), 2u);
    EXPECT_EQ(SentUserData(mSent[1]), R"({"a":1,"b":2})");
    mSent[1].mAnswer(Auth_Error());
    EXPECT_EQ(**later, "");
}

TEST_F(AuthUserDataPatcherTest, AFailedRequestRestoresTheUserDataAndAnswersRemoteDataError)
{
    mOwner.mText = R"({"a":0})";
    const auto first = Add(SetMember("a", 1));
    const auto second = Add(SetMember("c", 3));
    AdvanceBy(Delay());
    ASSERT_EQ(mSent.size(), 1u);
    mSent[0].mAnswer(Failure());
    // The text had become {"a":1,"c":3} when the request was sent; the failure brings back the
    // text from before the whole batch.
    EXPECT_EQ(mOwner.mText, R"({"a":0})");
    // The request failed with "auth.remote_server_error", yet the patches are answered with the
    // patcher's own key.
    EXPECT_EQ(**first, "auth.remote_data_error");
    EXPECT_EQ(**second, "auth.remote_data_error");
    EXPECT_FALSE(mPatcher->IsRequestInFlight());
}

TEST_F(AuthUserDataPatcherTest, UserDataThatIsNoJsonObjectCountsAsEmpty)
{
    // The first two texts do not parse at all; the last two are valid JSON but not objects. All
    // four must lead to the same result.
    for (const char* text : {"", "not json", "[1,2]", "7"}) {
        SCOPED_TRACE(text);
        mOwner.mText = text;
        // Drops the request of the previous round, so that mSent[0] belongs to this one.
        mSent.clear();
        const auto answer = Add(SetMember("a", 1));
        AdvanceBy(Delay());
        ASSERT_EQ(mSent.size(), 1u);
        EXPECT_EQ(SentUserData(mSent[0]), R"({"a":1})");
        mSent[0].mAnswer(Auth_Error());
        EXPECT_EQ(**answer, "");
    }
}

TEST_F(AuthUserDataPatcherTest, DestructionAnswersQueuedAndSentPatchesUnknown)
{
    const auto sent = Add(SetMember("a", 1));
    AdvanceBy(Delay());
    // Added after the first request left, so it is still waiting in the queue when the patcher is
    // destroyed.
    const auto queued = Add(SetMember("b", 1));
    ASSERT_EQ(mSent.size(), 1u);
    mPatcher.reset();
    EXPECT_EQ(**queued, "zov.unknown");
    // The answer finds no patcher; the patches it carried are answered as
    // they go.
    auto answer = std::move(mSent[0].mAnswer);
    // The callback was moved out above; with the list cleared, the local variable is its only
    // holder.
    mSent.clear();
    answer(Auth_Error());
    // Releasing the last holder frees the patches captured in the callback, and that is what
    // answers them.
    answer = nullptr;
    EXPECT_EQ(**sent, "zov.unknown");
    // Gives a delay that was still pending at destruction the chance to fire, now that the patcher
    // is gone.
    AdvanceBy(Delay() * 5);
}

// ---- the application object's patches

class AuthCloudAppUserDataTest : public AuthUserDataPatcherTest {
protected:
    // The base fixture's patcher on mOwner exists here too but gets no patches. The app's patcher
    // records into the same mSent.
    void SetUp() override
    {
        AuthUserDataPatcherTest::SetUp();
        mApp = std::make_shared<Auth_SrvCloudApp>(3, 0);
        mApp->SetName("ORLEN");
        mApp->SetUserDataPatcher(std::make_shared<Auth_UserDataPatcher>(
            *mApp, [this](int64_t id, const std::string& body, std::function<void(Auth_Error)> a) {
                mSent.push_back({id, body, std::move(a)});
            }));
    }
    void TearDown() override
    {
        // The test keeps no pointer to the app's patcher, so letting go of the app is all it does
        // to release both, before the base is torn down.
        mApp.reset();
        AuthUserDataPatcherTest::TearDown();
    }
    // Runs one patch of the app from the given user data; the sent text.
    std::string Patched(const std::string& before, const std::function<void()>& patch)
    {
        // Sets the starting text directly on the app, and the list is cleared after it, so what is
        // found later comes from the patch.
        mApp->SetUserData(before);
        mSent.clear();
        patch();
        AdvanceBy(Delay());
        if (mSent.empty())
            return "<none>";
        // Answered before returning, so the next call does not find a request in flight that would
        // hold its patch back.
        mSent[0].mAnswer(Auth_Error());
        return SentUserData(mSent[0]);
    }
    std::shared_ptr<Auth_SrvCloudApp> mApp;
};

TEST_F(AuthCloudAppUserDataTest, TrackingPatchesCountLaunchesAndRecordOnboarding)
{
    const auto launch = [this] { mApp->TrackAppLaunch(); };
    EXPECT_EQ(Patched("", launch), R"({"launched":1})");
    EXPECT_EQ(Patched(R"({"launched":41})", launch), R"({"launched":42})");
    // A count that is not a number is treated as zero, so this launch makes it 1.
    EXPECT_EQ(Patched(R"({"launched":"x"})", launch), R"({"launched":1})");

    const auto onboarding = [this] { mApp->TrackAppOnboardingCompleted("zovfx", "t2"); };
    EXPECT_EQ(Patched("{}", onboarding), R"({"onboarding":{"zovfx":{"timestamp":"t2"}}})");
    // An "onboarding" value that is no object is replaced by one. In the next case it is an
    // object, so the "oskor" entry stays and just the "zovfx" timestamp changes.
    EXPECT_EQ(Patched(R"({"onboarding":3})", onboarding),
              R"({"onboarding":{"zovfx":{"timestamp":"t2"}}})");
    EXPECT_EQ(Patched(R"({"onboarding":{"oskor":{"timestamp":"t0"},"zovfx":{"timestamp":"t1"}}})",
                      onboarding),
              R"({"onboarding":{"oskor":{"timestamp":"t0"},"zovfx":{"timestamp":"t2"}}})");
}

TEST_F(AuthCloudAppUserDataTest, ProductAnalyticsPatchIsRefusedWhenTheValueIsThere)
{
    std::optional<std::string> answer;
    const auto enable = [&] {
        mApp->SetProductAnalyticsEnabled(true,
                                         [&answer](const char* key) { answer = key ? key : ""; });
    };
    // The value is already true, so the patch changes nothing and is refused without a request.
    EXPECT_EQ(Patched(R"({"product-analytics":true})", enable), "<none>");
    EXPECT_EQ(answer, "auth.patch_user_data_refused");
    EXPECT_EQ(Patched("{}", enable), R"({"product-analytics":true})");
    EXPECT_EQ(answer, "");
}

TEST_F(AuthCloudAppUserDataTest, AClientWritesUserDataThroughThePatcher)
{
    EXPECT_FALSE(mApp->IsPropertyReadOnly("user_data"));
    struct Case {
        const char* json; // the property value the client sets
        const char* sent;
    };
    // A client may pass the object itself or a string holding its JSON text; both send the same
    // kind of text. The new data replaces the old as a whole, so "old" is gone from what is sent.
    for (const Case& c : {Case{R"({"x":1})", R"({"x":1})"}, Case{R"("{\"y\":2}")", R"({"y":2})"}}) {
        SCOPED_TRACE(c.json);
        ZovJsonDocument value;
        ASSERT_TRUE(ZovVar::ParseJSON(value, c.json));
        // A null result means the value was accepted. It is returned at once, while the request
        // leaves after the delay.
        EXPECT_EQ(
            Patched(R"({"old":true})",
                    [&] { EXPECT_EQ(mApp->SetPropertyValueImpl("user_data", value), nullptr); }),
            c.sent);
        EXPECT_EQ(mApp->GetUserData(), c.sent);
    }
    // Anything but an object would wipe the account's user data: refused,
    // and nothing is sent.
    for (const char* json : {R"("not json")", "[1]", "5", "null", R"("[]")", R"("")"}) {
        SCOPED_TRACE(json);
        ZovJsonDocument value;
        ASSERT_TRUE(ZovVar::ParseJSON(value, json));
        EXPECT_EQ(Patched(R"({"old":true})",
                          [&] {
                              // The refusal is the return value of the call itself. The string
                              // "[]" is refused like the bare array: its content parses, but not
                              // to an object.
                              EXPECT_STREQ(mApp->SetPropertyValueImpl("user_data", value),
                                           "zovsrv.invalid_value");
                          }),
                  "<none>");
        EXPECT_EQ(mApp->GetUserData(), R"({"old":true})");
    }
}

} // namespace
