// The "properties" and "commands" members of get replies, and object states.

#include "TreeTestSupport.h"

#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Parameters.h"

using namespace treetest;

namespace {

// root > dev (TestObject, with two commands) > knob (TestObject) > leaf
// (TestObject); dev also holds "hidden_state", left out of its parent's state.
class RepliesTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        mRoot->AddChild(mDev.get());
        mDev->AddChild(mKnob.get());
        mKnob->AddChild(mLeaf.get());
        mDev->AddChild(mHidden.get());
        mHidden->SetInParentState(false);
        // The two commands are added against name order, so the listing test can tell sorting from
        // insertion order.
        mDev->AddCommand(Make<ZovSrv_Command>("zap"));
        mDev->AddCommand(Make<ZovSrv_Command>("apply"));
        // Written straight into the fields, so no set is involved. The values let the expected
        // texts tell dev and knob apart from objects still at their defaults.
        mDev->mLabel = "dev";
        mKnob->mGain = 2.5;
    }

    // Returns the reply as text. AddPropertiesToResult adds a "properties" member to the given
    // object, or nothing when no property qualifies, which then shows as an empty object.
    std::string Properties(ZovSrv_Parameters& parameters, ZovSrv_Object& object)
    {
        ZovJsonDocument reply(ZovJson::kObjectType);
        object.AddPropertiesToResult(parameters, reply, reply.GetAllocator());
        return Json(reply);
    }

    std::string State(ZovSrv_Parameters& parameters, ZovSrv_Object& object)
    {
        ZovJsonDocument state(ZovJson::kObjectType);
        object.GetState(parameters, state, state.GetAllocator());
        // The walk through the children keeps its level in the parameters and must bring it back
        // to 0. A remainder would distort the next state taken with the same parameters or with a
        // copy of them.
        EXPECT_EQ(parameters.mDepth, 0);
        return Json(state);
    }

    std::shared_ptr<ZovSrv_Folder> mRoot = Make<ZovSrv_Folder>("", false);
    std::shared_ptr<TestObject> mDev = Make<TestObject>("dev");
    std::shared_ptr<TestObject> mKnob = Make<TestObject>("knob");
    std::shared_ptr<TestObject> mLeaf = Make<TestObject>("leaf");
    std::shared_ptr<TestObject> mHidden = Make<TestObject>("hidden_state");
};

// Lists "secret" but keeps it out of listings.
class Unlisted : public TestObject {
public:
    // Withholds "label" while leaving it readable: a filter that names it still gets its value.
    bool IsPropertyListed(const std::string& name) override { return name != "label"; }
};

} // namespace

TEST_F(RepliesTest, PropertyEntriesInOrderMinMaxReadOnlyValue)
{
    ZovSrv_Parameters parameters;
    // With default options each entry holds the info first and the value last. "type" comes ahead
    // of the properties TestObject adds itself.
    EXPECT_EQ(Properties(parameters, *mKnob),
              "{\"properties\":{\"type\":{\"read_only\":true,\"value\":\"knob\"},"
              "\"gain\":{\"min\":0.0,\"max\":10.0,\"value\":2.5},"
              "\"count\":{\"min\":0.0,\"max\":5.0,\"value\":0},"
              "\"label\":{\"value\":\"\"},\"serial\":{\"read_only\":true,\"value\":7}}}");
    // A reply without a filter counts as a listing, and the parameters say so afterwards.
    EXPECT_TRUE(parameters.mListing);
}

TEST_F(RepliesTest, ReplyOptionsTable)
{
    struct Case {
        const char* what;
        // The rows use lambdas without captures because only those convert to a plain function
        // pointer.
        void (*setup)(ZovSrv_Parameters&);
        const char* expected;
    };
    // A flat reply puts the value directly under the name, and with values off the name stays and
    // shows null. A filtered reply doesn't follow the order of the AddPropertyFilter calls:
    // "serial" then "gain" come out as gain, serial. Missing names are skipped, and if nothing is
    // left the "properties" member is absent altogether. Leaving out read-only properties drops
    // "type" and "serial".
    const std::vector<Case> cases = {
        {"flat", [](ZovSrv_Parameters& p) { p.mFlatValue = true; },
         "{\"properties\":{\"type\":\"knob\",\"gain\":2.5,\"count\":0,\"label\":\"\","
         "\"serial\":7}}"},
        {"flat without values",
         [](ZovSrv_Parameters& p) {
             p.mFlatValue = true;
             p.mPropValue = false;
         },
         "{\"properties\":{\"type\":null,\"gain\":null,\"count\":null,\"label\":null,"
         "\"serial\":null}}"},
        {"filter in its own order",
         [](ZovSrv_Parameters& p) {
             p.AddPropertyFilter("serial");
             p.AddPropertyFilter("gain");
             p.AddPropertyFilter("missing");
             p.mPropInfo = false;
         },
         "{\"properties\":{\"gain\":{\"value\":2.5},\"serial\":{\"value\":7}}}"},
        {"filter naming only a missing property",
         [](ZovSrv_Parameters& p) { p.AddPropertyFilter("missing"); }, "{}"},
        {"no read-only properties",
         [](ZovSrv_Parameters& p) {
             p.mIncludeReadOnly = false;
             p.mFlatValue = true;
         },
         "{\"properties\":{\"gain\":2.5,\"count\":0,\"label\":\"\"}}"},
        {"no values, info only",
         [](ZovSrv_Parameters& p) {
             p.mPropValue = false;
             p.AddPropertyFilter("gain");
         },
         "{\"properties\":{\"gain\":{\"min\":0.0,\"max\":10.0}}}"},
        {"properties off", [](ZovSrv_Parameters& p) { p.mProperties = false; }, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh parameters for each row, since a setup changes only some options and would
        // otherwise inherit those of the row before.
        ZovSrv_Parameters parameters;
        c.setup(parameters);
        EXPECT_EQ(Properties(parameters, *mKnob), c.expected);
    }
}

TEST_F(RepliesTest, UnlistedPropertiesAreLeftOutOfListingsOnly)
{
    auto object = Make<Unlisted>();
    mRoot->AddChild(object.get());
    ZovSrv_Parameters listing;
    listing.mFlatValue = true;
    EXPECT_EQ(Properties(listing, *object),
              "{\"properties\":{\"type\":\"1\",\"gain\":1.0,\"count\":0,\"serial\":7}}");
    ZovSrv_Parameters filtered;
    filtered.mFlatValue = true;
    // Naming a property in a filter overrides its being unlisted, so the reply holds just the one
    // the listing left out.
    filtered.AddPropertyFilter("label");
    EXPECT_EQ(Properties(filtered, *object), "{\"properties\":{\"label\":\"\"}}");
}

TEST_F(RepliesTest, CommandListingInNameOrder)
{
    // In flat form a command is only its name. The full form below gives an object with the path
    // and the command's own reply, which is why "properties" appears inside "properties".
    ZovSrv_Parameters flat;
    flat.mFlatValue = true;
    ZovJsonDocument names(ZovJson::kObjectType);
    mDev->AddCommandsToResult(flat, names, names.GetAllocator());
    EXPECT_EQ(Json(names), "{\"commands\":[\"apply\",\"zap\"]}");

    ZovSrv_Parameters full;
    ZovJsonDocument entries(ZovJson::kObjectType);
    mDev->AddCommandsToResult(full, entries, entries.GetAllocator());
    EXPECT_EQ(Json(entries),
              "{\"commands\":[{\"path\":\"apply\",\"properties\":{\"properties\":{\"enabled\":"
              "{\"value\":true}},\"parameters\":{}}},{\"path\":\"zap\",\"properties\":{"
              "\"properties\":{\"enabled\":{\"value\":true}},\"parameters\":{}}}]}");

    ZovJsonDocument none(ZovJson::kObjectType);
    // An object without commands adds no member at all, not an empty array.
    mKnob->AddCommandsToResult(full, none, none.GetAllocator());
    EXPECT_EQ(Json(none), "{}");
}

TEST_F(RepliesTest, StatesByDepth)
{
    // By default a state covers one level: dev shows its own properties, and knob appears only as
    // an empty object that marks its place. "hidden_state" is missing at every depth tried here.
    ZovSrv_Parameters defaults;
    defaults.AddPropertyFilter("label");
    defaults.mFlatValue = true;
    EXPECT_EQ(State(defaults, *mDev), "{\"properties\":{\"label\":\"dev\"},\"knob\":{}}");

    // Copied after the first state was taken, so this relies on the depth being back at 0. With
    // two levels knob is filled in and leaf becomes the empty marker.
    ZovSrv_Parameters twoLevels = defaults;
    twoLevels.mLevels = 2;
    EXPECT_EQ(State(twoLevels, *mDev),
              "{\"properties\":{\"label\":\"dev\"},\"knob\":{\"properties\":{\"label\":\"\"},"
              "\"leaf\":{}}}");

    ZovSrv_Parameters recursive = defaults;
    // Lifts the limit: leaf, three levels down, now shows its label as well.
    recursive.mRecursive = true;
    EXPECT_EQ(State(recursive, *mDev),
              "{\"properties\":{\"label\":\"dev\"},\"knob\":{\"properties\":{\"label\":\"\"},"
              "\"leaf\":{\"properties\":{\"label\":\"\"}}}}");
}

TEST_F(RepliesTest, RealValueStateKeepsOnlyItsTwoProperties)
{
    ZovJsonDocument state;
    // Takes no parameters and goes all the way down to leaf. None of TestObject's properties is
    // among those this state keeps, so only the bare nesting remains. The document starts as null
    // and is made an object by the call.
    mDev->GetRealValueState(state, state.GetAllocator());
    EXPECT_EQ(Json(state), "{\"knob\":{\"leaf\":{}}}");
}

TEST_F(RepliesTest, SetStateAppliesPropertiesAndChildren)
{
    // "nothing" and "stranger" match no property and no child and are passed over without an
    // error, unlike a direct SetPropertyValue, which refuses a missing name. The gain of 99.0 is
    // clamped to 10.0, which isn't an error either.
    const ZovJsonDocumentPtr state =
        Parse("{\"properties\":{\"label\":\"new\",\"gain\":99.0,\"nothing\":1},"
              "\"knob\":{\"properties\":{\"count\":3},\"leaf\":{\"properties\":{\"label\":\"l\"}}},"
              "\"stranger\":{\"properties\":{\"label\":\"x\"}}}");
    auto result = std::make_shared<ZovJsonDocument>();
    int calls = 0;
    // Starts as something other than null, so a completion that never runs can't pass for success.
    const char* firstError = "unset";
    mDev->SetState(*state, nullptr, result,
                   ZovSrv_MakeCompletion([&](const char* error, ZovJsonDocumentPtr document) {
                       ++calls;
                       firstError = error;
                       EXPECT_EQ(document, result);
                   }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(firstError, nullptr);
    EXPECT_EQ(mDev->mLabel, "new");
    EXPECT_EQ(mDev->mGain, 10.0);
    EXPECT_EQ(mKnob->mCount, 3);
    EXPECT_EQ(mLeaf->mLabel, "l");
    EXPECT_TRUE(result->IsNull()); // untouched without errors
}

TEST_F(RepliesTest, SetStateCollectsRefusedPropertiesAndKeepsTheFirstError)
{
    // The two refused properties stand before "label", which must still be applied, and knob must
    // still be visited: an error is recorded and the work goes on.
    const ZovJsonDocumentPtr state = Parse(
        "{\"properties\":{\"serial\":8,\"type\":\"x\",\"label\":\"ok\"},\"knob\":{\"properties\":"
        "{\"serial\":9}}}");
    auto result = std::make_shared<ZovJsonDocument>();
    int calls = 0;
    std::string firstError;
    mDev->SetState(*state, nullptr, result,
                   ZovSrv_MakeCompletion([&](const char* error, ZovJsonDocumentPtr) {
                       ++calls;
                       firstError = error ? error : "";
                   }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(firstError, "zovsrv.invalid_property");
    EXPECT_EQ(mDev->mLabel, "ok");
    // Refusals are gathered into an array in the order of the state document, each with the full
    // path of the property, including those from children.
    EXPECT_EQ(Json(*result),
              "[{\"path\":\"/dev/serial\",\"error\":\"zovsrv.invalid_property\"},"
              "{\"path\":\"/dev/type\",\"error\":\"zovsrv.invalid_property\"},"
              "{\"path\":\"/dev/knob/serial\",\"error\":\"zovsrv.invalid_property\"}]");
}

TEST_F(RepliesTest, SetStateWithANonObjectCompletesAtOnce)
{
    auto result = std::make_shared<ZovJsonDocument>();
    int calls = 0;
    const char* error = "unset";
    // An array holds nothing to apply. That counts as success, and the completion still has to run
    // exactly once.
    mDev->SetState(*Parse("[1,2]"), nullptr, result,
                   ZovSrv_MakeCompletion([&](const char* e, ZovJsonDocumentPtr) {
                       ++calls;
                       error = e;
                   }));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(error, nullptr);
}

namespace {

// Completes its property sets only when told to.
class LateObject : public TestObject {
public:
    void SetPropertyValueAsync(const std::string& name, const ZovJsonValue& value,
                               ZovSrv_Completion completion) override
    {
        const char* error = SetPropertyValue(name, value);
        // The value is already set at this point; only the news of it is held back. The completion
        // is copied into the lambda so that it outlives this call, while the error is kept as a
        // bare pointer, so its text must last as long.
        mPending.push_back([completion, error] { completion(error, nullptr); });
    }
    std::vector<std::function<void()>> mPending;
};

} // namespace

TEST_F(RepliesTest, SetStateWaitsForLateParts)
{
    auto late = Make<LateObject>();
    mRoot->AddChild(late.get());
    auto result = std::make_shared<ZovJsonDocument>();
    int calls = 0;
    std::string error;
    late->SetState(*Parse("{\"properties\":{\"label\":\"a\",\"serial\":1}}"), nullptr, result,
                   ZovSrv_MakeCompletion([&](const char* e, ZovJsonDocumentPtr) {
                       ++calls;
                       error = e ? e : "";
                   }));
    EXPECT_EQ(calls, 0);
    ASSERT_EQ(late->mPending.size(), 2u);
    // The parts finish in the reverse order of their sets. SetState therefore has to count the
    // open ones and can't take the end of the last one started as the end of all.
    late->mPending[1]();
    EXPECT_EQ(calls, 0);
    late->mPending[0]();
    EXPECT_EQ(calls, 1);
    // One of the two parts succeeded, yet the refusal is what the caller gets.
    EXPECT_EQ(error, "zovsrv.invalid_property");
    EXPECT_EQ(Json(*result), "[{\"path\":\"/1/serial\",\"error\":\"zovsrv.invalid_property\"}]");
}
