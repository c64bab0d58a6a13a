// The feedbacks folder: items with random ids whose payload is the JSON text
// of the request's "payload", and their removal by id.

#include "service/served/Auth_SrvFeedback.h"

#include "ServedTreeTestSupport.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

using servedtest::Read;

namespace {

// Each test gets its own empty folder, and Add is the one way the tests put items in, so positions
// and counts start from zero. Add returns references into that folder, so an item must not be used
// after it is removed.
class FeedbacksTest : public zovtest::MainLoopFixture {
protected:
    // Parses the parameters as a request would carry them, adds one item and finds it as the
    // folder's last child, which relies on AddFeedback appending. An unparsable text fails the
    // test and is named in the message.
    Auth_SrvFeedback& Add(const std::string& parameters)
    {
        ZovJsonDocument document;
        EXPECT_TRUE(ZovVar::ParseJSON(document, parameters)) << parameters;
        mFolder->AddFeedback(document);
        return *dynamic_cast<Auth_SrvFeedback*>(mFolder->GetChild(mFolder->GetNumChildren() - 1));
    }

    std::shared_ptr<Auth_SrvFeedbacks> mFolder = std::make_shared<Auth_SrvFeedbacks>();
};

} // namespace

TEST_F(FeedbacksTest, ThePayloadIsTheJsonTextOfTheParameter)
{
    // The expected text is JSON, not the bare value: a string keeps its quotes, an object is
    // indented by four spaces, and null gives the word null, while a request without "payload"
    // gives an empty text.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"payload":"abc"})", "\"abc\""},
        {R"({"payload":{"a":1,"b":[true]}})",
         "{\n    \"a\": 1,\n    \"b\": [\n        true\n    ]\n}"},
        {R"({"payload":12})", "12"},
        {R"({"payload":null})", "null"},
        {R"({"other":"x"})", ""},
        {R"({})", ""},
    };
    for (const auto& [parameters, payload] : cases) {
        Auth_SrvFeedback& item = Add(parameters);
        EXPECT_EQ(item.GetPayload(), payload) << parameters;
        ZovJsonDocument served;
        // The property serves that text as a JSON string, so it is encoded a second time: "abc"
        // with its quotes is served with both quotes escaped inside another pair.
        served.SetString(payload, served.GetAllocator());
        EXPECT_EQ(Read(item, "payload"), ZovVar::ToJSONString(served)) << parameters;
    }
    // Three letters and the two quotes make five characters.
    EXPECT_EQ(Add(R"({"payload":"abc"})").GetPayload().size(), 5u);
}

TEST_F(FeedbacksTest, ItemsHaveDistinctIdsThatNameThem)
{
    Auth_SrvFeedback& first = Add(R"({"payload":"same"})");
    Auth_SrvFeedback& second = Add(R"({"payload":"same"})");
    EXPECT_NE(first.GetName(), second.GetName());
    for (Auth_SrvFeedback* item : {&first, &second}) {
        EXPECT_EQ(item->GetType(), "feedback");
        EXPECT_EQ(item->GetName().size(), 36u);
        // Parsing the name and printing it again must give the same 36 characters, which holds
        // only if the name is already in the dashed form.
        EXPECT_EQ(item->GetName(), ZovUID::FromString(item->GetName()).ToDashedString());
        EXPECT_EQ(Read(*item, "id"), "\"" + item->GetName() + "\"");
        EXPECT_TRUE(item->IsPropertyReadOnly("id"));
        EXPECT_TRUE(item->IsPropertyReadOnly("payload"));
        EXPECT_EQ(mFolder->FindChild(item->GetName()), item);
    }
}

TEST_F(FeedbacksTest, RemovingAnItemTwiceRemovesItOnce)
{
    // The ids are copied out as values, because the reference Add returns to the second item is of
    // no use once that item is gone.
    const ZovUID kept = Add(R"({"payload":"keep"})").GetID();
    const ZovUID removed = Add(R"({"payload":"drop"})").GetID();
    mFolder->RemoveFeedback(removed);
    ASSERT_EQ(mFolder->GetNumChildren(), 1);
    EXPECT_EQ(mFolder->GetChild(0)->GetName(), kept.ToDashedString());
    mFolder->RemoveFeedback(removed);
    mFolder->RemoveFeedback(ZovUID::Generate());
    EXPECT_EQ(mFolder->GetNumChildren(), 1);
}
