// Get requests on a tree: the reading of request parameters, paging, levels,
// hidden objects, child filters, properties and their parts, and the answers
// of the tool registry.

#include "ToolTestSupport.h"

#include "net/Ntwk_Command.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_GetRequest.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"

#include <sstream>

using namespace treetest;

namespace {

// Builds a get whose options can come from the query, from a JSON parameters object, or from both
// at once. With empty text this function leaves the parameters object alone, so a test can also
// ask with the query as the only source.
std::shared_ptr<Ntwk_Command> MakeGet(const std::string& url, const std::string& parameters = {})
{
    auto command = std::make_shared<Ntwk_GetCommand>(Ntwk_URL(url, true));
    // The values are copied with the command's own allocator because the parsed document is a
    // temporary that ends with this statement. The command must not keep pointing into its memory.
    if (!parameters.empty())
        command->EnsureParameters().CopyFrom(*Parse(parameters), command->EnsureParameters().GetAllocator());
    return command;
}

// Joins the names in the order of the set, which is sorted, not in the order of the request. The
// query "gain,,count" therefore shows as "count,gain", and an empty set gives "".
std::string Names(const std::set<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ",") + name;
    return text;
}

// One field of a parameters record as text.
std::string Field(const ZovSrv_Parameters& p, const std::string& name)
{
    // Flags become "0" or "1" here, so one text column can hold the expected value of every kind
    // of field. The lookup uses at(), which throws for a name that is not in the map, so a
    // mistyped field in a case fails the test instead of comparing with empty text.
    const std::map<std::string, std::string> fields = {
        {"properties", std::to_string(p.mProperties)}, {"children", std::to_string(p.mChildren)},
        {"commands", std::to_string(p.mCommands)},     {"propinfo", std::to_string(p.mPropInfo)},
        {"propvalue", std::to_string(p.mPropValue)},   {"flatvalue", std::to_string(p.mFlatValue)},
        {"cmdparams", std::to_string(p.mCmdParams)},   {"recursive", std::to_string(p.mRecursive)},
        {"levels", std::to_string(p.mLevels)},         {"hidden", std::to_string(p.mHidden)},
        {"preupdates", std::to_string(p.mPreUpdates)}, {"limit", std::to_string(p.mLimit)},
        {"offset", std::to_string(p.mOffset)},         {"propfilter", Names(p.mPropFilter)},
        {"included", Names(p.mIncludedChildren)},      {"excluded", Names(p.mExcludedChildren)},
    };
    return fields.at(name);
}

// Answers gets on a served root and keeps what it sends, one line per reply:
// the status, then the reply's object form.
class RecordingServer : public ZovSrv_GetRequest {
public:
    // May return null: WithoutRootNothingIsFoundAndNothingAnswered clears mRoot to get a server
    // that has no tree.
    std::shared_ptr<ZovSrv_Root> GetRoot() override { return mRoot; }

    // The socket is ignored, which lets Get pass nullptr for it. ChildNames cuts four characters
    // off the front of a line, so the status must stay three digits followed by one space.
    bool SendCommand(const std::shared_ptr<Ntwk_Command>& command, Ntwk_Socket*) override
    {
        ZovJsonDocument form;
        command->StreamOutToVar(nullptr, form, form.GetAllocator(), true);
        mSent.push_back(std::to_string(command->GetStatus()) + " " + Json(form));
        return true;
    }

    // This hook and the next one record a bare word without a status, so a test can tell a request
    // that reached a hook from one answered through SendCommand.
    void ReceiveSleepGet(const std::shared_ptr<Ntwk_Command>&, Ntwk_Socket*) override
    {
        mSent.emplace_back("sleep");
    }
    void ReceiveConnectedGet(const std::shared_ptr<Ntwk_Command>&, Ntwk_Socket*) override
    {
        mSent.emplace_back("connected");
    }

    // This name is expected in the request line that RequestLineAtServerSocketsInfo looks for in
    // the log.
    std::string GetServerName() const override { return "test-server"; }

    std::shared_ptr<ZovSrv_Root> mRoot;
    // Get empties this before every request, so after a call it holds only what that one request
    // caused.
    std::vector<std::string> mSent;
};

// root > dev (TestObject with the commands "zap" and "get_info") > c0 .. c4,
// and the hidden child "secret" after them; c0 > c0a > c0b.
class GetRequestTest : public TreeTest {
protected:
    // The order of the AddChild calls is part of the fixture: c0 to c4 take positions 0 to 4 of
    // dev and the hidden child takes position 5. PagingWindow counts on these positions, so a new
    // child has to go after them or its cases change.
    void SetUp() override
    {
        TreeTest::SetUp();
        mServer.mRoot = mRoot;
        // The tree is handed plain pointers, while the fixture's shared_ptr members hold the
        // objects for the length of a test.
        mRoot->AddChild(mDev.get());
        for (int i = 0; i < 5; ++i) {
            mChildren.push_back(Make<TestObject>("c" + std::to_string(i)));
            mDev->AddChild(mChildren.back().get());
        }
        mSecret->SetHidden(true);
        mDev->AddChild(mSecret.get());
        mChildren[0]->AddChild(mGrandChild.get());
        mGrandChild->AddChild(mGreatGrandChild.get());
        mDev->AddCommand(Make<ToolCommand>("zap", "Zaps."));
        // get_info describes one parameter and zap none. That is why the expected description of
        // get_info has a nested "parameters" object and that of zap has only a name and a text.
        mDev->AddCommand(Make<ToolCommand>("get_info", "Reads.", [](ZovSrv_ToolInfo& info) {
            info.AddIntParameter("count", false, "How many.");
        }));
        // The other objects show a gain of 1.0 in their answers. The different value on dev makes
        // a reply that was read from the wrong object visible.
        mDev->mGain = 2.5;
    }

    // The one reply to a get, "" when none was sent.
    std::string Get(const std::string& url, const std::string& parameters = {})
    {
        // Without this, the reply of an earlier request would stay at the front and be returned
        // again. The reply is read right after ReceiveGet returns, so the server has to answer
        // within that call.
        mServer.mSent.clear();
        mServer.ReceiveGet(MakeGet(url, parameters), nullptr);
        // A second reply is reported as a failure, but the function goes on and returns the first
        // one.
        EXPECT_LE(mServer.mSent.size(), 1u);
        return mServer.mSent.empty() ? std::string() : mServer.mSent.front();
    }

    // The names of the children a get of dev lists.
    std::string ChildNames(const std::string& query, const std::string& parameters = {})
    {
        // Drops the status and the space after it, for example "200 ", and parses the rest. The
        // status itself is not checked here. A request without any reply would make substr throw
        // std::out_of_range, so this helper is only for requests that are answered.
        ZovJsonDocumentPtr reply = Parse(Get("/dev" + query, parameters).substr(4));
        std::string names;
        const ZovJsonValue& data = (*reply)["data"];
        // A reply without a "children" list and one with an empty list both give "", so the
        // callers cannot tell the two apart.
        if (!data.IsObject() || !data.HasMember("children"))
            return names;
        for (const ZovJsonValue& entry : data["children"].GetArray())
            names += (names.empty() ? "" : ",") + std::string(entry["path"].GetString());
        return names;
    }

    // Members are destroyed in reverse order of declaration, so the server goes last. It holds its
    // own reference to the root, which keeps the root alive until the fixture has let go of its
    // references to the other tree objects.
    RecordingServer mServer;
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mDev = Make<TestObject>("dev");
    std::vector<std::shared_ptr<TestObject>> mChildren;
    std::shared_ptr<TestObject> mSecret = Make<TestObject>("secret");
    std::shared_ptr<TestObject> mGrandChild = Make<TestObject>("c0a");
    std::shared_ptr<TestObject> mGreatGrandChild = Make<TestObject>("c0b");
};

} // namespace

// Each row reads one request and looks at one field. The same request appears in several rows when
// more than one of its fields matters. ReadParameters is called without a server or a tree, so the
// objects named in the URLs play no part.
TEST_F(GetRequestTest, ParameterTable)
{
    struct Case {
        const char* url;
        const char* parameters;
        const char* field;
        const char* expected;
    };
    // Values that are not taken leave the default: levels 2.5 stays at 1, and a limit of
    // 3000000000, beyond the 32-bit maximum of 2147483647, stays at -1. The offset depends on the
    // limit: it is -1 when neither is given and becomes 0 as soon as a limit is read. Exclusions
    // are skipped once a list of included names was read, so "c1,c3" with "c2" leaves the excluded
    // set empty.
    const std::vector<Case> cases = {
        {"/dev", "", "recursive", "0"},
        {"/dev?recursive=1", "", "recursive", "1"},
        {"/dev?recursive=true", "", "recursive", "1"},
        {"/dev", "{\"recursive\": 1}", "recursive", "1"},
        {"/dev", "{\"recursive\": \"True\"}", "recursive", "1"},
        // JSON booleans, doubles and null are not taken.
        {"/dev", "{\"recursive\": true}", "recursive", "0"},
        {"/dev", "{\"children\": false}", "children", "1"},
        {"/dev", "{\"children\": 0}", "children", "0"},
        {"/dev", "{\"flatvalue\": \"false\"}", "flatvalue", "0"},
        // The parameters object wins over the query, even with a value it
        // does not take.
        {"/dev?recursive=1", "{\"recursive\": true}", "recursive", "0"},
        {"/dev?levels=3", "", "levels", "3"},
        {"/dev", "{\"levels\": \"2\"}", "levels", "2"},
        {"/dev", "{\"levels\": 2.5}", "levels", "1"},
        {"/dev", "{\"limit\": 3000000000}", "limit", "-1"},
        {"/dev", "", "offset", "-1"},
        {"/dev?limit=2", "", "offset", "0"},
        {"/dev?limit=2&offset=1", "", "offset", "1"},
        {"/dev?offset=5", "", "limit", "-1"},
        {"/dev?offset=2", "{\"limit\": 4}", "limit", "4"},
        {"/dev?offset=2", "{\"limit\": 4}", "offset", "2"},
        {"/dev?propfilter=gain,,count", "", "propfilter", "count,gain"},
        {"/dev?included_children=c1,c3&excluded_children=c2", "", "included", "c1,c3"},
        {"/dev?included_children=c1,c3&excluded_children=c2", "", "excluded", ""},
        {"/dev?excluded_children=c2", "", "excluded", "c2"},
        // A number is not a name list, so the exclusions are read.
        {"/dev?included_children=7&excluded_children=c2", "", "excluded", "c2"},
        {"/dev?hidden=1&preupdates=0&cmdparams=0", "", "hidden", "1"},
        {"/dev?hidden=1&preupdates=0&cmdparams=0", "", "preupdates", "0"},
        {"/dev?hidden=1&preupdates=0&cmdparams=0", "", "cmdparams", "0"},
        {"/dev?properties=0&commands=0&propinfo=0&propvalue=0", "", "propvalue", "0"},
        // Options come from both places at once; a name that only starts
        // like an option is none.
        {"/dev?func_id=7&hidden=1", "{\"children\": 0}", "children", "0"},
        {"/dev?func_id=7&hidden=1", "{\"children\": 0}", "hidden", "1"},
        {"/dev?levelsx=3&limi=2", "", "levels", "1"},
        {"/dev?levelsx=3&limi=2", "", "offset", "-1"},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Ntwk_Command> command = MakeGet(c.url, c.parameters);
        // The record starts from the URL and ReadParameters then fills in the options. A new one
        // is made for each case so that nothing carries over from the row before.
        ZovSrv_Parameters parameters(command->GetURL());
        ZovSrv_GetRequest::ReadParameters(*command, parameters);
        EXPECT_EQ(Field(parameters, c.field), c.expected) << c.url << " " << c.parameters;
    }
}

// The default for "children" is true, as the row with a JSON false in ParameterTable shows. The
// false seen here therefore proves that the text was read and not ignored.
TEST_F(GetRequestTest, BooleanTextOutsideTheFourWordsAssertsAndReadsFalse)
{
    zovtest::AssertRecorder asserts;
    const std::shared_ptr<Ntwk_Command> command = MakeGet("/dev", "{\"children\": \"yes\"}");
    ZovSrv_Parameters parameters(command->GetURL());
    ZovSrv_GetRequest::ReadParameters(*command, parameters);
    EXPECT_FALSE(parameters.mChildren);
    EXPECT_TRUE(asserts.SawOnly("false", "ToBool"));
}

// Whole replies are compared as text, so these cases also fix the order of the members. The
// request's parameters come back sorted by name and with numbers as numbers, even func_id, which
// is not an option of the get.
TEST_F(GetRequestTest, ObjectWithDefaults)
{
    // No object has this name, and the answer is still 200 with empty data, not a 404, because the
    // tool registry replies for paths that are not found.
    EXPECT_EQ(Get("/c0x"), "200 {\"path\":\"/c0x\",\"data\":{}}");
    EXPECT_EQ(Get("/dev/c0?func_id=7"),
              "200 {\"path\":\"/dev/c0\",\"parameters\":{\"func_id\":7},\"data\":{\"properties\":{"
              "\"type\":{\"read_only\":true,\"value\":\"c0\"},"
              "\"gain\":{\"min\":0.0,\"max\":10.0,\"value\":1.0},"
              "\"count\":{\"min\":0.0,\"max\":5.0,\"value\":0},"
              "\"label\":{\"value\":\"\"},\"serial\":{\"read_only\":true,\"value\":7}},"
              "\"children\":[{\"path\":\"c0a\"}]}}");
    // A trailing slash names the same object; flat values and no properties.
    EXPECT_EQ(Get("/dev/c0/?flatvalue=1&properties=0"),
              "200 {\"path\":\"/dev/c0\",\"parameters\":{\"flatvalue\":1,\"properties\":0},"
              "\"data\":{\"children\":[{\"path\":\"c0a\"}]}}");
    // The commands are listed by name, get_info before zap, although SetUp adds zap first. Only
    // this part of the reply is matched.
    const std::string dev = Get("/dev?flatvalue=1&properties=0");
    EXPECT_NE(dev.find("\"commands\":[\"get_info\",\"zap\"],\"children\":[{\"path\":\"c0\"}"),
              std::string::npos)
        << dev;
    // With all four parts switched off, "data" stays in the reply as an empty object.
    EXPECT_EQ(Get("/dev?flatvalue=1&properties=0&commands=0&children=0"),
              "200 {\"path\":\"/dev\",\"parameters\":{\"children\":0,\"commands\":0,"
              "\"flatvalue\":1,\"properties\":0},\"data\":{}}");
}

// The window is cut from all children first and hidden ones are dropped afterwards. With limit 3
// and offset 4 it covers positions 4 to 6: c4 is listed, position 5 is the hidden child, and
// position 6 does not exist, so only "c4" remains. A limit of 0 lists nothing, unlike a missing
// limit, which lists everything visible.
TEST_F(GetRequestTest, PagingWindow)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"", "c0,c1,c2,c3,c4"},
        {"?limit=2", "c0,c1"},
        {"?limit=2&offset=1", "c1,c2"},
        {"?limit=99", "c0,c1,c2,c3,c4"},
        {"?limit=3&offset=4", "c4"},
        {"?limit=2&offset=9", ""},
        {"?limit=0", ""},
        // The hidden child takes its place in the window but is not listed.
        {"?limit=2&offset=5", ""},
        {"?limit=2&offset=4&hidden=1", "c4,secret"},
    };
    for (const auto& [query, names] : cases)
        EXPECT_EQ(ChildNames(query), names) << query;
}

// A negative offset is refused even when a limit is given. The check comes before the path is
// looked up: "/nothing?offset=1" gives 400, while an unknown path without an offset gets the
// registry's 200.
TEST_F(GetRequestTest, OffsetWithoutLimitIsAMissingField)
{
    for (const char* url : {"/dev?offset=5", "/dev?offset=-1&limit=2", "/nothing?offset=1"})
        EXPECT_EQ(Get(url).substr(0, 4), "400 ") << url;
    EXPECT_NE(Get("/dev?offset=5").find("\"error\":\"zovsrv.missing_field\""), std::string::npos);
    // An offset from the parameters object falls under the same rule as one from the query.
    EXPECT_EQ(Get("/dev", "{\"offset\": 1}").substr(0, 4), "400 ");
}

TEST_F(GetRequestTest, LevelsAndRecursive)
{
    // The reply is cut at "data" because the echoed parameters differ from query to query, and the
    // comparisons of two queries below would fail on them. The limit of 1 keeps only c0, so the
    // expected texts stay short.
    const auto tree = [this](const std::string& query) {
        // Entries without properties and commands show only the structure.
        std::string reply = Get("/dev?properties=0&commands=0&limit=1" + query);
        return reply.substr(reply.find("\"data\""));
    };
    EXPECT_EQ(tree(""), "\"data\":{\"children\":[{\"path\":\"c0\"}]}}");
    EXPECT_EQ(tree("&levels=2"), "\"data\":{\"children\":[{\"path\":\"c0\",\"children\":[{\"path\":"
                                 "\"c0a\"}]}]}}");
    EXPECT_EQ(tree("&levels=3"),
              "\"data\":{\"children\":[{\"path\":\"c0\",\"children\":[{\"path\":\"c0a\","
              "\"children\":[{\"path\":\"c0b\"}]}]}]}}");
    // These agree because the chain below dev is exactly three deep: c0, c0a, c0b. Adding a fourth
    // object to the chain would break this line without any fault in the server.
    EXPECT_EQ(tree("&recursive=1"), tree("&levels=3"));
    // Zero levels count as one: the direct children are still listed, without their own children.
    EXPECT_EQ(tree(""), tree("&levels=0"));
}

// The property filter also holds for the expanded child: c0 shows only its gain, with its own
// value 1.0 and not the 2.5 of dev. With two levels, c0a is the last one reached and appears as a
// bare path.
TEST_F(GetRequestTest, ExpandedChildrenCarryTheirProperties)
{
    const std::string reply = Get("/dev?levels=2&limit=1&flatvalue=1&propfilter=gain");
    EXPECT_NE(reply.find("\"children\":[{\"path\":\"c0\",\"properties\":{\"gain\":1.0},"
                         "\"children\":[{\"path\":\"c0a\"}]}]"),
              std::string::npos)
        << reply;
}

// When a name is in both lists the inclusion wins, so c4 is still listed. Naming a hidden child
// does not reveal it: "secret" appears only when the request also asks for hidden objects.
TEST_F(GetRequestTest, ChildNameFiltersApplyToDirectChildrenOnly)
{
    const std::vector<std::tuple<const char*, const char*, const char*>> cases = {
        {"?included_children=c1,c3", "", "c1,c3"},
        {"?excluded_children=c1,c3", "", "c0,c2,c4"},
        {"?included_children=c4&excluded_children=c4", "", "c4"},
        {"", "{\"included_children\": \"c2\"}", "c2"},
        {"?included_children=secret", "", ""},
        {"?included_children=secret&hidden=true", "", "secret"},
    };
    for (const auto& [query, parameters, names] : cases)
        EXPECT_EQ(ChildNames(query, parameters), names) << query << parameters;

    // c0 passes the filter; its own child c0a is listed although not named.
    const std::string reply = Get("/dev?included_children=c0&levels=2&properties=0&commands=0");
    EXPECT_NE(reply.find("{\"path\":\"c0\",\"children\":[{\"path\":\"c0a\"}]}"), std::string::npos)
        << reply;
}

TEST_F(GetRequestTest, HiddenObjectIsFoundOnlyWithHidden)
{
    // Not found, so the tool registry answers: no tool has that name.
    EXPECT_EQ(Get("/dev/secret"), "200 {\"path\":\"/dev/secret\",\"data\":{}}");
    // A hidden object closes the paths below it too, so its properties cannot be reached without
    // the option.
    EXPECT_EQ(Get("/dev/secret/gain"), "200 {\"path\":\"/dev/secret/gain\",\"data\":{}}");
    EXPECT_NE(Get("/dev/secret?hidden=1").find("\"properties\""), std::string::npos);
    // The value 1.0 is the hidden object's own gain, which shows that the path did not fall back
    // to dev.
    EXPECT_EQ(Get("/dev/secret/gain/value?hidden=1"),
              "200 {\"path\":\"/dev/secret/gain/value\",\"parameters\":{\"hidden\":1},\"data\":1.0}");
}

// Two kinds of failure are kept apart. A path that leads to a property but asks for a part it
// lacks, such as "min" on a label, gives 404. A path that resolves to nothing goes to the tool
// registry and gives 200 with empty data.
TEST_F(GetRequestTest, PropertiesAndTheirParts)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/dev/gain", "200 {\"path\":\"/dev/gain\",\"data\":{\"min\":0.0,\"max\":10.0,\"value\":2.5}}"},
        {"/dev/gain?flatvalue=1",
         "200 {\"path\":\"/dev/gain\",\"parameters\":{\"flatvalue\":1},\"data\":2.5}"},
        {"/dev/gain/value", "200 {\"path\":\"/dev/gain/value\",\"data\":2.5}"},
        {"/dev/gain/min", "200 {\"path\":\"/dev/gain/min\",\"data\":0.0}"},
        {"/dev/serial/read_only", "200 {\"path\":\"/dev/serial/read_only\",\"data\":true}"},
        // The part's own parameters are not read from the request.
        {"/dev/gain/value?flatvalue=1",
         "200 {\"path\":\"/dev/gain/value\",\"parameters\":{\"flatvalue\":1},\"data\":2.5}"},
        {"/dev/gain/bogus", "404 {\"path\":\"/dev/gain/bogus\",\"error\":\"zovsrv.invalid_object\"}"},
        {"/dev/label/min", "404 {\"path\":\"/dev/label/min\",\"error\":\"zovsrv.invalid_object\"}"},
        // A property left out by the filter is refused.
        {"/dev/gain?propfilter=count",
         "404 {\"path\":\"/dev/gain\",\"parameters\":{\"propfilter\":\"count\"},"
         "\"error\":\"zovsrv.invalid_object\"}"},
        // More components after a property's part name nothing.
        {"/dev/gain/value/more", "200 {\"path\":\"/dev/gain/value/more\",\"data\":{}}"},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(Get(url), expected) << url;
}

// The word "parameters" appears at three depths with different meanings: first the echo of the
// request, then the description of the command, and inside that the command's own parameters.
TEST_F(GetRequestTest, CommandObjectShowsItsDescription)
{
    EXPECT_EQ(Get("/dev/get_info?flatvalue=1"),
              "200 {\"path\":\"/dev/get_info\",\"parameters\":{\"flatvalue\":1},\"data\":{"
              "\"properties\":{\"enabled\":true},\"parameters\":{\"name\":\"get_info\","
              "\"description\":\"Reads.\",\"parameters\":{\"type\":\"object\",\"properties\":{"
              "\"count\":{\"type\":\"int\",\"description\":\"How many.\"}}},"
              "\"annotations\":{\"readOnlyHint\":true}}}}");
}

// Names without a leading slash are not tree paths, so the registry answers them. The description
// it gives has the object's path added, "Zaps. (runs on /dev)", while the command object itself
// keeps the plain text.
TEST_F(GetRequestTest, ToolsAndPathsThatNameNothing)
{
    const std::string tools = Get("tools?tool_type=description");
    EXPECT_EQ(
        tools,
        "200 {\"path\":\"tools\",\"parameters\":{\"tool_type\":\"description\"},"
        "\"data\":{\"get_info\":\"Reads. (runs on /dev)\",\"zap\":\"Zaps. (runs on /dev)\"}}");
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the reply and leaves the rest open.
    EXPECT_EQ(Get("tools").rfind("200 {\"path\":\"tools\",\"data\":{\"get_info\":{\"name\":", 0), 0u);
    // "tools" is answered before the paging check.
    EXPECT_EQ(Get("tools?offset=3").substr(0, 4), "200 ");
    EXPECT_EQ(Get("zap"), "200 {\"path\":\"zap\",\"data\":{\"zap\":{\"name\":\"zap\","
                          "\"description\":\"Zaps. (runs on /dev)\"}}}");
    // The "mcp" form adds an input schema, which is present with empty properties even for a
    // command without parameters.
    EXPECT_EQ(Get("zap?tool_type=mcp"),
              "200 {\"path\":\"zap\",\"parameters\":{\"tool_type\":\"mcp\"},\"data\":{\"zap\":{"
              "\"name\":\"zap\",\"description\":\"Zaps. (runs on /dev)\",\"inputSchema\":{"
              "\"type\":\"object\","
              "\"properties\":{}}}}}");
    EXPECT_EQ(Get("/nothing/here"), "200 {\"path\":\"/nothing/here\",\"data\":{}}");

    // A designated registry narrows the tools.
    mRoot->SetToolRegistry(mChildren[1]);
    // c1 has no commands, so no tool is found under it, although zap is still on dev. An unknown
    // tool is an empty answer, not an error.
    EXPECT_EQ(Get("zap"), "200 {\"path\":\"zap\",\"data\":{}}");
    mRoot->SetToolRegistry(nullptr);
}

// The designated object was never added to the tree. Each of the two requests raises one assert
// for the missing server and is answered with 404, unlike a working registry that merely knows no
// such tool.
TEST_F(GetRequestTest, RegistryThatCannotAnswerGivesInvalidObject)
{
    zovtest::AssertRecorder asserts;
    const auto detached = Make<TestObject>("detached");
    mRoot->SetToolRegistry(detached);
    EXPECT_EQ(Get("/nothing"), "404 {\"path\":\"/nothing\",\"error\":\"zovsrv.invalid_object\"}");
    EXPECT_EQ(Get("tools"), "404 {\"path\":\"tools\",\"error\":\"zovsrv.invalid_object\"}");
    EXPECT_EQ(asserts.Reports().size(), 2u);
    // The expectation above does not stop the test when it fails, so the empty check keeps the
    // access to the first report within bounds.
    EXPECT_TRUE(asserts.Reports().empty() || asserts.Reports()[0].condition == "server!=nullptr");
    mRoot->SetToolRegistry(nullptr);
}

TEST_F(GetRequestTest, WithoutRootNothingIsFoundAndNothingAnswered)
{
    zovtest::AssertRecorder asserts;
    mServer.mRoot = nullptr;
    // The empty text means that no reply was sent, not even an error status.
    EXPECT_EQ(Get("/dev"), "");
    EXPECT_TRUE(asserts.SawOnly("root!=nullptr", "ReceiveGet"));
}

// A trailing slash or a query does not keep the request from its hook. Since the hooks record only
// a word, an exact match also shows that no ordinary reply was sent.
TEST_F(GetRequestTest, ServerPathsGoToTheirHooks)
{
    EXPECT_EQ(Get("/sleep"), "sleep");
    EXPECT_EQ(Get("/sleep/"), "sleep");
    EXPECT_EQ(Get("/connected?limit=3"), "connected");
}

TEST_F(GetRequestTest, PathResolution)
{
    // Puts object, property and part in one text, separated by single spaces, with "-" for no
    // object. An object without property and part therefore ends in two spaces, which must stay in
    // the expected values.
    const auto describe = [this](const std::string& path) {
        const ZovSrv_GetRequest::PathTarget target = mServer.PathToObject2(path);
        return (target.mObject ? target.mObject->GetPath() : std::string("-")) + " " +
               target.mProperty + " " + target.mSubName;
    };
    // Commands resolve like child objects, so "/dev/zap/enabled" is a property of the command.
    // When any component fails, all three fields are empty: "/dev/gain/value/x" does not return
    // dev or its gain.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/", "/  "},
        {"/dev", "/dev  "},
        {"/dev/c1", "/dev/c1  "},
        {"/dev/gain", "/dev gain "},
        {"/dev/gain/value", "/dev gain value"},
        {"/dev/zap", "/dev/zap  "},
        {"/dev/zap/enabled", "/dev/zap enabled "},
        {"/dev/zap/other", "-  "},
        {"/dev/nothing", "-  "},
        {"/dev/gain/value/x", "-  "},
        {"dev", "-  "},
        {"", "-  "},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(describe(path), expected) << path;
    // PathToObject gives an object only when the whole path names one. For a property path it
    // returns null, where PathToObject2 returns the owner, dev.
    EXPECT_FALSE(mServer.PathToObject("/dev/gain"));
    EXPECT_EQ(mServer.PathToObject("/dev/c2").get(), mChildren[2].get());
}

// Keys must match exactly. An unknown key gives 404, and so does "zovsrv.missing_field " with its
// trailing space, although the key without it gives 400.
TEST_F(GetRequestTest, ErrorKeyStatuses)
{
    const std::vector<std::pair<const char*, uint32_t>> cases = {
        {"zovsrv.invalid_object", 404},      {"zovsrv.invalid_property", 404},
        {"zovsrv.invalid_type", 400},        {"zovsrv.invalid_value", 400},
        {"zovsrv.missing_field", 400},       {"zovsrv.read_only", 405},
        {"zovsrv.upgrade_required", 426},    {"zovsrv.too_many_requests", 429},
        {"zovsrv.default_value_unknown", 500}, {"zovsrv.filesystem_error", 500},
        {"zovsrv.other", 404},               {"zovsrv.missing_field ", 404},
    };
    for (const auto& [key, status] : cases)
        EXPECT_EQ(ZovSrv_GetRequest::ErrorKeyToStatus(key), status) << key;
}

TEST_F(GetRequestTest, ValuesAreAddedToACommand)
{
    Ntwk_UpdateCommand command(Ntwk_URL("/dev", false));
    mServer.GetObjectValues(mDev.get(), "gain", command);
    // A null object is accepted and adds nothing, so the list below still has the single entry of
    // the call before.
    mServer.GetObjectValues(nullptr, "gain", command);
    EXPECT_EQ(Json(command.GetDataRoot()), "{\"values\":[{\"gain\":2.5}]}");

    // Default parameters do not ask for flat values, so "enabled" appears as an object with a
    // "value" member, unlike in CommandObjectShowsItsDescription. The result has to be a JSON
    // object beforehand, since the call adds members to it with the allocator passed along.
    ZovSrv_Parameters parameters;
    ZovJsonDocument result(ZovJson::kObjectType);
    mServer.GetObjectCommand(mDev.get(), "zap", parameters, result, result.GetAllocator());
    EXPECT_EQ(Json(result), "{\"properties\":{\"enabled\":{\"value\":true}},"
                            "\"parameters\":{\"name\":\"zap\",\"description\":\"Zaps.\"}}");
}

TEST_F(GetRequestTest, RequestLineAtServerSocketsInfo)
{
    {
        // The inner block ends this capture before the stricter one below starts. "(nil)" in the
        // expected line is the null socket that Get passes, as glibc prints a null pointer.
        zovtest::LogCapture log(eZovLog_Severity_Info);
        Get("/dev/c1?limit=1");
        EXPECT_TRUE(log.Contains("ReceiveGet(test-server - (nil)): /dev/c1")) << log.Find("ReceiveGet");
    }
    // The request line is written at the info level, so a log set to warnings must not contain it.
    zovtest::LogCapture quiet(eZovLog_Severity_Warn);
    Get("/dev/c1");
    EXPECT_FALSE(quiet.Contains("ReceiveGet("));
}
