// Commands, folders, error groups and the request guards.

#include "TreeTestSupport.h"
#include "support/AssertRecorder.h"

#include "tree/ZovSrv_CacheProperties.h"
#include "tree/ZovSrv_ChildFilter.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_Enums.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_ToolInfo.h"

using namespace treetest;

namespace {

class CommandTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // AddChild gets a raw pointer here, and the fixture's two shared pointers hold the
        // folders. The root has an empty name, so the target's path is "/target".
        mRoot->AddChild(mTarget.get());
    }
    std::shared_ptr<ZovSrv_Folder> mRoot = Make<ZovSrv_Folder>("", false);
    std::shared_ptr<ZovSrv_Folder> mTarget = Make<ZovSrv_Folder>("target", false);
};

// Doubles its "value" parameter.
class DoubleCommand : public ZovSrv_Command {
public:
    DoubleCommand() : ZovSrv_Command("double_value") {}
    using ZovSrv_Command::Execute;
    // This overload hides the base class's other Execute forms, which the using declaration brings
    // back. The form that takes a completion ends up here, as ExecuteForms shows.
    const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override
    {
        mTarget = target;
        // A missing member and missing parameters both end in the number check below, so neither
        // needs a test of its own.
        const ZovJsonValue& value = ZovVar::GetMember(parameters, "value");
        if (!value.IsNumber())
            return "zovsrv.missing_field";
        // A fresh document is null, and it must become an object before a member can be added.
        result.SetObject();
        result.AddMember("doubled", ZovJsonValue(value.GetInt64() * 2), result.GetAllocator());
        return nullptr;
    }
    void Describe(ZovSrv_ToolInfo& info) override
    {
        info.SetNameAndDescription(GetName(), "Doubles a number.");
        info.AddIntParameter("value", true, "The number.");
    }
    ZovSrv_Object* mTarget = nullptr;
};

// What a completion delivered. An empty error means success, and a result of "-" means that no
// document was passed, as distinct from a document holding null.
struct Outcome {
    bool called = false;
    std::string error;
    std::string result;
};

ZovSrv_Completion Capture(Outcome& outcome)
{
    // The outcome is captured by reference, so it must still exist when the completion runs.
    return ZovSrv_MakeCompletion([&outcome](const char* error, ZovJsonDocumentPtr result) {
        outcome.called = true;
        outcome.error = error ? error : "";
        outcome.result = result ? Json(*result) : "-";
    });
}

} // namespace

TEST_F(CommandTest, CommandHasOnlyEnabledAndParameters)
{
    auto command = Make<ZovSrv_Command>("plain");
    mTarget->AddCommand(command);
    EXPECT_EQ(command->GetType(), "command");
    std::vector<std::string> names;
    command->GetPropertyNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"enabled"});

    ZovSrv_Parameters parameters;
    ZovJsonDocument reply(ZovJson::kObjectType);
    command->AddPropertiesToResult(parameters, reply, reply.GetAllocator());
    // A plain command describes nothing, which leaves "parameters" as an empty object. The
    // property value is wrapped here because flat values are not asked for.
    EXPECT_EQ(Json(reply), "{\"properties\":{\"enabled\":{\"value\":true}},\"parameters\":{}}");
}

TEST_F(CommandTest, FirstReadOfEnabledNotifiesOnce)
{
    auto command = Make<ZovSrv_Command>("plain");
    mTarget->AddCommand(command);
    RecordingListener listener;
    command->AddPropertyListener("enabled", &listener);
    for (int i = 0; i < 3; ++i) {
        ZovJsonDocument value;
        ASSERT_TRUE(command->GetPropertyValue("enabled", value, value.GetAllocator()));
        EXPECT_TRUE(value.IsTrue());
    }
    // Three reads lead to one notification, so the first read sets the value up and later ones
    // find it in place.
    EXPECT_EQ(listener.mLines, std::vector<std::string>{"prop /target/plain enabled -"});

    // "enabled" is not read-only, but nothing accepts a new value.
    ZovJsonDocument off;
    off.SetBool(false);
    // Turning the command off is refused, while setting the value it already has is accepted as a
    // success.
    EXPECT_STREQ(command->SetPropertyValue("enabled", off), "zovsrv.invalid_property");
    ZovJsonDocument on;
    on.SetBool(true);
    EXPECT_EQ(command->SetPropertyValue("enabled", on), nullptr);
    // The listener was added for "enabled" but is removed under the name that covers all
    // properties. It has to go before the test ends, because this local is destroyed before the
    // command that would still refer to it.
    command->RemovePropertyListener("all_properties", &listener);
}

TEST_F(CommandTest, ExecuteForms)
{
    Outcome plain;
    auto base = Make<ZovSrv_Command>("base");
    base->Execute(mTarget.get(), std::make_shared<ZovJsonDocument>(), Capture(plain));
    EXPECT_TRUE(plain.called);
    // The base class has no action of its own and reports an error, yet the completion still runs
    // and receives a null document instead of no document.
    EXPECT_EQ(plain.error, "zovsrv.invalid_object");
    EXPECT_EQ(plain.result, "null");

    auto doubler = Make<DoubleCommand>();
    mTarget->AddCommand(doubler);
    Outcome good;
    doubler->Execute(mTarget.get(), Parse("{\"value\":21}"), Capture(good));
    EXPECT_EQ(good.error, "");
    EXPECT_EQ(good.result, "{\"doubled\":42}");
    EXPECT_EQ(doubler->mTarget, mTarget.get());
    Outcome bad;
    // Null parameters are allowed: the command still runs, finds no "value" and returns its own
    // error.
    doubler->Execute(mTarget.get(), nullptr, Capture(bad));
    EXPECT_EQ(bad.error, "zovsrv.missing_field");

    Outcome object;
    // A folder is not a command, so executing it fails, and the completion is told so.
    mTarget->ExecuteCommand(nullptr, Capture(object));
    EXPECT_EQ(object.error, "zovsrv.invalid_object");
}

TEST_F(CommandTest, DescribedCommandListsItsParameters)
{
    auto doubler = Make<DoubleCommand>();
    mTarget->AddCommand(doubler);
    ZovSrv_Parameters parameters;
    parameters.mPropInfo = false;
    ZovJsonDocument reply(ZovJson::kObjectType);
    doubler->AddPropertiesToResult(parameters, reply, reply.GetAllocator());
    // The "required" list comes from the true passed to AddIntParameter in Describe().
    EXPECT_EQ(Json(ZovVar::GetMember(reply, "parameters")),
              "{\"name\":\"double_value\",\"description\":\"Doubles a number.\","
              "\"parameters\":{\"type\":\"object\",\"properties\":{\"value\":{\"type\":\"int\","
              "\"description\":\"The number.\"}},\"required\":[\"value\"]}}");
}

TEST(FolderTest, TypeNames)
{
    // The second argument is either a type name or a flag. A string literal converts to bool more
    // readily than to std::string, so literals and std::string are both tried. An empty name falls
    // back to "folder".
    EXPECT_EQ(ZovSrv_Folder("f", "").GetType(), "folder");
    EXPECT_EQ(ZovSrv_Folder("f", "apps").GetType(), "apps");
    EXPECT_EQ(ZovSrv_Folder("f", std::string()).GetType(), "folder");
    ZovSrv_Folder counted("f", true);
    EXPECT_EQ(counted.GetType(), "folder");
    EXPECT_TRUE(counted.ListsNumChildren());
    // If the literal "apps" were taken as a flag, it would count as true and this would fail.
    EXPECT_FALSE(ZovSrv_Folder("f", "apps").ListsNumChildren());
    EXPECT_EQ(counted.GetName(), "f");
}

TEST(ErrorGroupTest, TextForms)
{
    // The groups are bits: 6 is 2 + 4, which names session_load and modal. 31 sets all five known
    // bits, while 32 lies above them and yields an empty list.
    EXPECT_EQ(ErrorGroupsToString(6), "[\"session_load\", \"modal\"]");
    EXPECT_EQ(ErrorGroupsToString(0), "[]");
    EXPECT_EQ(ErrorGroupsToString(31),
              "[\"undefined\", \"session_load\", \"modal\", \"no_window\", \"more_info\"]");
    EXPECT_EQ(ErrorGroupsToString(32), "[]");
    EXPECT_EQ(ErrorGroupToString(eErrorGroup_NoWindow), "no_window");

    zovtest::AssertRecorder asserts;
    // The singular form expects exactly one known bit. 3 has two bits and 0 has none, so both read
    // "undefined" and each trips a check.
    EXPECT_EQ(ErrorGroupToString(3), "undefined");
    EXPECT_EQ(ErrorGroupToString(0), "undefined");
    EXPECT_EQ(asserts.Reports().size(), 2u);
    EXPECT_EQ(asserts.Reports()[0].function, "ErrorGroupToString");
}

namespace {

// Records the guard calls it gets.
class GuardedObject : public ZovSrv_Object {
public:
    void GetPropertyNames(std::vector<std::string>& names) override
    {
        names.insert(names.end(), {"x", "y"});
    }
    bool BeginCacheProperties(const std::vector<const char*>& names, ZovJsonDocument&) override
    {
        std::string line = "begin";
        for (const char* name : names)
            line += std::string(" ") + name;
        mCalls.push_back(line);
        // The answer decides whether the guard counts as active, so tests can play an object that
        // declines. BeginChildFilter uses the same switch.
        return mAnswer;
    }
    void EndCacheProperties() override { mCalls.push_back("end"); }
    bool BeginChildFilter(ZovSrv_Parameters&, std::vector<std::string>&, std::vector<std::string>&,
                          int32_t limit, int32_t offset, ZovJsonDocument&) override
    {
        mCalls.push_back("filter " + std::to_string(limit) + " " + std::to_string(offset));
        return mAnswer;
    }
    void EndChildFilter() override { mCalls.push_back("end filter"); }
    bool mAnswer = true;
    std::vector<std::string> mCalls;
};

} // namespace

TEST_F(CommandTest, GuardsCallTheirHooks)
{
    auto object = Make<GuardedObject>();
    ZovSrv_Parameters parameters;
    {
        // With no property filter set, the guard asks for all names the object lists, which gives
        // "begin x y".
        ZovSrv_CacheProperties cache(object.get(), parameters);
    }
    parameters.AddPropertyFilter("y");
    // The empty name is left out of the request, so the next scope logs "begin y" and nothing
    // more.
    parameters.AddPropertyFilter("");
    object->mAnswer = false;
    {
        ZovSrv_CacheProperties cache(object.get(), parameters);
        EXPECT_FALSE(cache.IsActive());
    }
    // With properties switched off there is nothing to prepare, so the begin hook is not called in
    // the next scope.
    parameters.mProperties = false;
    {
        ZovSrv_CacheProperties cache(object.get(), parameters);
        EXPECT_TRUE(cache.IsActive()); // not asked, but ended
    }
    parameters.mLimit = 10;
    parameters.mOffset = 20;
    {
        ZovSrv_ChildFilter filter(object, parameters);
        EXPECT_FALSE(filter.IsActive()); // ended all the same
    }
    // The three cache scopes leave two begin lines and two end lines, so an object must not count
    // on one begin and one end for each scope. The child filter logs its end even though the
    // object declined.
    EXPECT_EQ(object->mCalls, (std::vector<std::string>{"begin x y", "end", "begin y", "end",
                                                        "filter 10 20", "end filter"}));
}

TEST(CurrentParametersTest, ScopesNest)
{
    // No parameters are current outside a scope. Each scope makes itself current and puts the
    // previous one back when it ends, so scopes must end in the reverse order of their creation.
    EXPECT_EQ(ZovSrv_CurrentParameters::GetCurrentParameters(), nullptr);
    Ntwk_URL outerURL;
    outerURL.mPath = "/outer";
    outerURL.mParams["key"] = "one";
    {
        ZovSrv_CurrentParameters outer(outerURL);
        EXPECT_EQ(ZovSrv_CurrentParameters::GetCurrentParameters(), &outer);
        EXPECT_EQ(outer.GetQueryValue("key"), "one");
        // A missing key gives an empty text, which a caller cannot tell apart from a key with an
        // empty value.
        EXPECT_EQ(outer.GetQueryValue("missing"), "");
        {
            Ntwk_URL innerURL;
            innerURL.mPath = "/inner";
            ZovSrv_CurrentParameters inner(innerURL);
            EXPECT_EQ(ZovSrv_CurrentParameters::GetCurrentParameters()->mPath, "/inner");
        }
        // The inner scope has ended, and the outer object itself is current again, not a copy, as
        // the address comparison shows.
        EXPECT_EQ(ZovSrv_CurrentParameters::GetCurrentParameters(), &outer);
    }
    EXPECT_EQ(ZovSrv_CurrentParameters::GetCurrentParameters(), nullptr);
}
