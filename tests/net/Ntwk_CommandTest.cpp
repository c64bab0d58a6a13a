/*
 * Checks commands in memory, without sending them: the lookup between type numbers and names, what
 * each constructor sets, and the calls that read or change parameters, errors and data. Parameters
 * come from two places, a document of their own and the query of the URL, and the document is
 * asked first. Error and data calls work on the same data document, so setting an error replaces
 * the data there. The last test collects updates inside one multi command and takes them out by
 * index.
 */
#include "net/Ntwk_Command.h"

#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using nettest::U;

namespace {

std::string DataTextCommand(const Ntwk_Command& command)
{
    return ZovVar::ToJSONString(command.GetDataRoot());
}

} // namespace

TEST(NtwkCommand, NamesTypesAndOperations)
{
    // The position in the array is the type number, and both directions of the lookup are checked
    // against it.
    const char* names[] = {"get", "set", "post", "data", "subscribe", "unsubscribe"};
    for (int32_t type = 0; type < 6; ++type) {
        EXPECT_STREQ(Ntwk_Command::TypeToString(type), names[type]);
        EXPECT_EQ(Ntwk_Command::NameToType(names[type], std::strlen(names[type])), type);
    }
    for (int32_t type : {-1, 6, 1000})
        EXPECT_STREQ(Ntwk_Command::TypeToString(type), "<unknown>");
    // The name must match over exactly the given length: "get" with length 2 is only "ge" and
    // finds nothing, and "gets" is too long.
    EXPECT_EQ(Ntwk_Command::NameToType("", 0), -1);
    EXPECT_EQ(Ntwk_Command::NameToType("gets", 4), -1);
    EXPECT_EQ(Ntwk_Command::NameToType("get", 2), -1);

    EXPECT_STREQ(Ntwk_Command::OperationToString(0), "none");
    EXPECT_STREQ(Ntwk_Command::OperationToString(1), "added");
    EXPECT_STREQ(Ntwk_Command::OperationToString(2), "removed");
    // The recorder starts after the valid operations, so the single assertion it sees belongs to
    // the value 3, which falls back to "none".
    zovtest::AssertRecorder asserts;
    EXPECT_STREQ(Ntwk_Command::OperationToString(3), "none");
    EXPECT_TRUE(asserts.SawOnly("false", "OperationToString"));
}

TEST(NtwkCommand, ConstructorsSetTypeDataAndHasData)
{
    struct Case {
        const char* name;
        Ntwk_CommandPtr command;
        int32_t type;
        const char* data;
        // Not the same as having a document: the plain command holds [1] and still says false, as
        // does a post of null. An update without a value starts with an empty object and says
        // true.
        bool hasData;
    };
    ZovJsonDocument object;
    object.Parse(R"({"a":1})");
    auto shared = std::make_shared<ZovJsonDocument>();
    shared->Parse("[1]");
    // The checks after the loop pick rows 1, 3 and 16 by position, so a row added or moved above
    // them changes what they test. The row "set shared" passes type 4 and keeps it: a set command
    // reports the type it was given, not always 1.
    const Case cases[] = {
        {"plain", std::make_shared<Ntwk_Command>(-1), -1, "null", false},
        {"plain with data", std::make_shared<Ntwk_Command>(1, U("/a"), shared), 1, "[1]", false},
        {"get", std::make_shared<Ntwk_GetCommand>(U("/a")), 0, "null", false},
        {"post", std::make_shared<Ntwk_PostCommand>(U("/a"), object), 2, R"({"a":1})", true},
        {"post null", std::make_shared<Ntwk_PostCommand>(U("/a"), ZovVar::sNullValue), 2, "null",
         false},
        {"set type", std::make_shared<Ntwk_SetCommand>(U("/a"), Ntwk_Command::eCmd_Set), 1, "null",
         false},
        {"set shared", std::make_shared<Ntwk_SetCommand>(U("/a"), shared, 4), 4, "[1]", true},
        {"set bool", std::make_shared<Ntwk_SetCommand>(U("/a"), true), 1, "true", true},
        {"set value", std::make_shared<Ntwk_SetCommand>(U("/a"), object), 1, R"({"a":1})", true},
        {"subscribe", std::make_shared<Ntwk_SubscribeCommand>(U("/a")), 4, "null", false},
        {"unsubscribe", std::make_shared<Ntwk_UnsubscribeCommand>(U("/a")), 5, "null", false},
        {"update", std::make_shared<Ntwk_UpdateCommand>(U("/a")), 3, "{}", true},
        {"update bool", std::make_shared<Ntwk_UpdateCommand>(U("/a"), false), 3, "false", true},
        {"update string", std::make_shared<Ntwk_UpdateCommand>(U("/a"), std::string("s")), 3,
         R"("s")", true},
        {"update value", std::make_shared<Ntwk_UpdateCommand>(U("/a"), object), 3, R"({"a":1})",
         true},
        {"update shared", std::make_shared<Ntwk_UpdateCommand>(U("/a"), shared), 3, "[1]", true},
        {"update operation", std::make_shared<Ntwk_UpdateCommand>(U("/a"), 2, shared), 3, "[1]",
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.command->GetCommand(), c.type) << c.name;
        EXPECT_EQ(DataTextCommand(*c.command), c.data) << c.name;
        EXPECT_EQ(c.command->HasData(), c.hasData) << c.name;
        EXPECT_EQ(c.command->GetStatus(), 200u) << c.name;
        EXPECT_FALSE(c.command->GetParameters()) << c.name;
        EXPECT_FALSE(c.command->GetMultiData()) << c.name;
    }
    // Values are copied, documents shared.
    EXPECT_EQ(cases[1].command->GetData(), shared);
    // Dereferencing and taking the address gives the plain address of the command's document,
    // which must differ from the local object that was copied.
    EXPECT_NE(&*cases[3].command->GetData(), &object);
    EXPECT_EQ(cases[16].command->GetOperation(), Ntwk_Command::eOperation_Removed);
}

TEST(NtwkCommand, IdsCountUpFromOneCounter)
{
    // The numbers follow the order of construction, so another command created between these lines
    // would break the exact differences.
    const Ntwk_GetCommand first(U("/a"));
    const Ntwk_UpdateCommand second(U("/a"));
    const Ntwk_Command third(-1);
    EXPECT_EQ(second.GetID(), first.GetID() + 1);
    EXPECT_EQ(third.GetID(), first.GetID() + 2);
}

TEST(NtwkCommand, ParametersFromTheMessageOrTheQuery)
{
    // The query holds shadow=1, which the parameters document below also defines with another
    // value, to show which of the two wins.
    Ntwk_Command command(Ntwk_Command::eCmd_Get,
                         U("/a?n=12&neg=-7&big=5000000000&zero=007&s=abc&e=&shadow=1"));
    // Creates the document when there is none. New members must use this document's own allocator,
    // since it owns their memory.
    ZovJsonDocument& parameters = command.EnsureParameters();
    parameters.AddMember("shadow", "from parameters", parameters.GetAllocator());
    parameters.AddMember("f", 1.5, parameters.GetAllocator());

    struct Case {
        const char* name;
        const char* value; // JSON text of GetParameter
        int64_t asInt;
    };
    // GetParameterInt is not a plain conversion of the value beside it. "007" stays a string as a
    // document but reads as 7, "abc" gives 0, and 1.5 gives 0 and not 1. A missing name gives null
    // and 0, so 0 alone does not show that a parameter exists.
    const Case cases[] = {
        {"n", "12", 12},
        {"neg", "-7", -7},
        // A 64-bit number keeps its value (not cut to its low 32 bits).
        {"big", "5000000000", 5000000000},
        {"zero", R"("007")", 7},
        {"s", R"("abc")", 0},
        {"e", R"("")", 0},
        {"shadow", R"("from parameters")", 0},
        {"f", "1.5", 0},
        {"missing", "null", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZovVar::ToJSONString(*command.GetParameterDocument(c.name)), c.value) << c.name;
        EXPECT_EQ(command.GetParameterInt(c.name), c.asInt) << c.name;
    }
    EXPECT_TRUE(command.GetParameterDocument("n")->IsInt());
    EXPECT_TRUE(command.GetParameterDocument("big")->IsInt64());
    EXPECT_FALSE(command.GetParameterDocument("big")->IsInt());

    // Replaces n, adds new and leaves the parameters document alone: f does not appear in the URL.
    // The query is written in key order, so new stands between neg and s.
    command.SetURLParameter("n", "13");
    command.SetURLParameter("new", "x");
    EXPECT_EQ(command.GetURL().ToString(),
              "/a?big=5000000000&e=&n=13&neg=-7&new=x&s=abc&shadow=1&zero=007");
}

TEST(NtwkCommand, SetErrorReplacesTheDataAndTheStatus)
{
    // The command starts with status 200, and the first error turns it into 404. The value 5 is
    // lost, because the data becomes an object with the error text.
    Ntwk_UpdateCommand update(U("/a"), ZovJsonValue(5));
    update.SetError("zovsrv.invalid_object");
    EXPECT_EQ(update.GetError(), "zovsrv.invalid_object");
    EXPECT_EQ(update.GetStatus(), 404u);
    EXPECT_EQ(DataTextCommand(update), R"({"error":"zovsrv.invalid_object"})");

    // A status set before the error is kept, so a caller who wants something other than 404 can
    // set it first.
    update.SetStatus(500);
    update.SetError("zovsrv.exception");
    EXPECT_EQ(update.GetStatus(), 500u);

    // A null text counts as an empty error. It does not bring back the old data or the status 200;
    // the data still holds an error member, now empty.
    update.SetError(nullptr);
    EXPECT_EQ(update.GetError(), "");
    EXPECT_EQ(update.GetStatus(), 500u);
    EXPECT_EQ(DataTextCommand(update), R"({"error":""})");

    // Without a data document the error text is stored in the command alone, and no document is
    // created for it.
    Ntwk_UpdateCommand noDocument(U("/a"));
    noDocument.SetData(nullptr);
    noDocument.SetError("e");
    EXPECT_FALSE(noDocument.GetData());
    EXPECT_EQ(noDocument.GetError(), "e");
}

TEST(NtwkCommand, DataMembersOnlyOnObjects)
{
    // An update without a value starts as an empty object, which is what allows members to be
    // added. Setting a member twice replaces it, while adding under one name builds an array with
    // one small object per call.
    Ntwk_UpdateCommand reply(U("/a"));
    reply.SetDataMember("state", ZovJsonValue(1));
    reply.SetDataMember("state", ZovJsonValue(2));
    reply.AddDataMember("values", "x", ZovJsonValue(true));
    reply.AddDataMember("values", "y", ZovJsonValue(3));
    EXPECT_EQ(DataTextCommand(reply), R"({"state":2,"values":[{"x":true},{"y":3}]})");
    // A member of another kind is not turned into an array.
    reply.AddDataMember("state", "z", ZovJsonValue(4));
    EXPECT_EQ(DataTextCommand(reply), R"({"state":2,"values":[{"x":true},{"y":3}]})");

    // The number 7 cannot hold members, so both calls leave it unchanged and do not turn it into
    // an object.
    Ntwk_UpdateCommand scalar(U("/a"), ZovJsonValue(7));
    scalar.SetDataMember("state", ZovJsonValue(1));
    scalar.AddDataMember("values", "x", ZovJsonValue(1));
    EXPECT_EQ(DataTextCommand(scalar), "7");
}

TEST(NtwkCommand, DataAsBoolAndString)
{
    bool flag = false;
    // Holds a value beforehand to show that a failed read leaves the caller's variable alone.
    std::string text = "untouched";
    Ntwk_UpdateCommand yes(U("/a"), true);
    EXPECT_TRUE(yes.GetDataAsBool(flag));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(yes.GetDataAsString(text));
    EXPECT_EQ(text, "untouched");

    Ntwk_UpdateCommand words(U("/a"), std::string("w"));
    EXPECT_TRUE(words.GetDataAsString(text));
    EXPECT_EQ(text, "w");
    flag = false;
    EXPECT_FALSE(words.GetDataAsBool(flag));
    EXPECT_FALSE(flag);
}

TEST(NtwkCommand, MultiCommandsAreQueuedInOrder)
{
    // The path is "multi" without a leading slash; "/multi" is an ordinary path and does not
    // count.
    Ntwk_UpdateCommand multi(Ntwk_URL("multi", false));
    EXPECT_TRUE(multi.IsMulti());
    EXPECT_FALSE(Ntwk_UpdateCommand(U("/multi")).IsMulti());
    EXPECT_EQ(multi.GetNumMultiEntries(), 0u);
    auto first = std::make_shared<Ntwk_UpdateCommand>(U("/a"), ZovJsonValue(1));
    auto second = std::make_shared<Ntwk_UpdateCommand>(U("/b"), ZovJsonValue(2));
    multi.AddMultiCommand(first);
    multi.AddMultiCommand(second);
    EXPECT_EQ(multi.GetNumMultiEntries(), 2u);
    Ntwk_CommandPtr out;
    // Indexes start at 0, so 1 is the second command, returned as the very pointer that was added.
    // Index 2 is past the end and gives false.
    ASSERT_TRUE(multi.GetMultiCommand(1, out));
    EXPECT_EQ(out, second);
    EXPECT_FALSE(multi.GetMultiCommand(2, out));
}
