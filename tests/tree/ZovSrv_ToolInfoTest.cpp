// Tool descriptions: the layouts of formats 0, 1 and 4, parameter kinds,
// annotations, the "tools.json" overrides, and tool lists of a subtree.

#include "ToolTestSupport.h"

#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Tools.h"

#include <fstream>
#include <set>

using namespace treetest;

namespace {

// The describing function shared by several tests: one required string. Tests that replace or
// repeat its text rely on the parameter name "host_name".
void AddHostName(ZovSrv_ToolInfo& info)
{
    info.AddStringParameter("host_name", true, "The host to watch.");
}

// Builds the schema of a simple parameter, with "type" before "description", since the tests
// compare whole JSON texts and the order counts. Nothing is escaped, so the arguments must contain
// no quotes or backslashes.
std::string Entry(const char* type, const char* description)
{
    return std::string("{\"type\":\"") + type + "\",\"description\":\"" + description + "\"}";
}

// Replaces the descriptions table for one test and leaves it empty after.
class DescriptionsFile {
public:
    explicit DescriptionsFile(const std::string& text)
    {
        // The temporary stream closes the file at the end of the statement, so the loader on the
        // next line finds the complete text.
        std::ofstream(mPath) << text;
        ZovSrv_ToolInfo::LoadToolDescriptions(mPath);
    }
    // Loading a path that does not exist empties the table. This leaves a log line "not present
    // at", which UnreadableOrMissingDescriptionsFileIsLogged looks for. The folder still exists at
    // this point, because members are destroyed after the destructor's body.
    ~DescriptionsFile() { ZovSrv_ToolInfo::LoadToolDescriptions(mDir.Path() / "absent.json"); }
    // A copy would empty the shared table when it was destroyed, while the first object was still
    // in use.
    DescriptionsFile(const DescriptionsFile&) = delete;
    DescriptionsFile& operator=(const DescriptionsFile&) = delete;

    const std::filesystem::path& Path() const { return mPath; }

private:
    // Must stay above mPath: members are initialised in the order of declaration, and mPath is
    // built from this folder.
    zovtest::TempDir mDir;
    std::filesystem::path mPath = mDir.Path() / "tools.json";
};

class ToolInfoTest : public TreeTest {};

} // namespace

TEST_F(ToolInfoTest, RequiredStringParameterInBothFormats)
{
    ToolCommand command("add_reachability_tracker", "Watches a host.", AddHostName);
    // One schema serves both formats. The layouts differ in the member that carries it:
    // "inputSchema" for MCP and "parameters" for the plain format.
    const std::string schema = "{\"type\":\"object\",\"properties\":{\"host_name\":" +
                               Entry("string", "The host to watch.") +
                               "},\"required\":[\"host_name\"]}";
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_MCP),
              "{\"name\":\"add_reachability_tracker\",\"description\":\"Watches a host.\","
              "\"inputSchema\":" +
                  schema + "}");
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_None),
              "{\"name\":\"add_reachability_tracker\",\"description\":\"Watches a host.\","
              "\"parameters\":" +
                  schema + "}");
}

TEST_F(ToolInfoTest, CommandWithoutParameters)
{
    ToolCommand command("reset_timers", "Resets the timers.");
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_None),
              "{\"name\":\"reset_timers\",\"description\":\"Resets the timers.\"}");
    // MCP keeps the schema even when it is empty, with "properties" as an empty object and no
    // "required" list. The other two formats leave the schema out altogether.
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_MCP),
              "{\"name\":\"reset_timers\",\"description\":\"Resets the timers.\","
              "\"inputSchema\":{\"type\":\"object\",\"properties\":{}}}");
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_Description),
              "{\"name\":\"reset_timers\",\"description\":\"Resets the timers.\"}");
}

TEST_F(ToolInfoTest, ParameterKindsPerFormat)
{
    // "sa" and "i" are the required ones, with optional parameters between them. A list of
    // required names that depended on position or kind would therefore come out wrong.
    ToolCommand command("set_many", "All kinds.", [](ZovSrv_ToolInfo& info) {
        info.AddStringParameter("s", false, "S");
        info.AddObjectParameter("o", false, "O");
        info.AddStringArrayParameter("sa", true, "SA");
        info.AddIntArrayParameter("ia", false, "IA");
        info.AddIntParameter("i", true, "I");
        info.AddBoolParameter("b", false, "B");
        info.AddEnumParameter("e", {"low", "high"}, false, "E");
    });
    // Builds the expected properties with the two type names that vary: "int" and "bool" in the
    // plain format, "integer" and "boolean" in MCP. The integer name is also used for the items of
    // "ia". Strings, arrays, objects and enums read the same in both.
    const auto properties = [](const char* intName, const char* boolName) {
        return std::string("{\"s\":") + Entry("string", "S") + ",\"o\":" + Entry("object", "O") +
               ",\"sa\":{\"type\":\"array\",\"items\":{\"type\":\"string\"},\"description\":"
               "\"SA\"}" +
               ",\"ia\":{\"type\":\"array\",\"items\":{\"type\":\"" + intName +
               "\"},\"description\":\"IA\"}" + ",\"i\":" + Entry(intName, "I") +
               ",\"b\":" + Entry(boolName, "B") +
               ",\"e\":{\"type\":\"string\",\"enum\":[\"low\",\"high\"],\"description\":\"E\"}}";
    };
    const std::string head = "{\"name\":\"set_many\",\"description\":\"All kinds.\",";
    // Names follow the order of declaration. The closing braces end the schema and then the tool,
    // so this text must come last in the expected string.
    const std::string required = ",\"required\":[\"sa\",\"i\"]}}";
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_None),
              head + "\"parameters\":{\"type\":\"object\",\"properties\":" +
                  properties("int", "bool") + required);
    EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_MCP),
              head + "\"inputSchema\":{\"type\":\"object\",\"properties\":" +
                  properties("integer", "boolean") + required);
}

TEST_F(ToolInfoTest, AnnotationsFollowTheNamePrefix)
{
    // The prefix counts with its underscore and at the start alone: "getlog" lacks the underscore
    // and "forget_get_x" has "get_" in the middle, so neither gets a hint. A name such as
    // "add_..." has no hint either.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"get_log", ",\"annotations\":{\"readOnlyHint\":true}"},
        {"search_plugins", ",\"annotations\":{\"readOnlyHint\":true}"},
        {"remove_reachability_tracker", ",\"annotations\":{\"destructiveHint\":true}"},
        {"delete_file", ",\"annotations\":{\"destructiveHint\":true}"},
        {"close_session", ",\"annotations\":{\"destructiveHint\":true}"},
        {"add_reachability_tracker", ""},
        {"getlog", ""},
        {"forget_get_x", ""},
    };
    for (const auto& [name, annotations] : cases) {
        ToolCommand command(name, "d");
        const std::string head = std::string("{\"name\":\"") + name + "\",\"description\":\"d\"";
        EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_None), head + annotations + "}") << name;
        // In MCP the annotations come after the schema, so they cannot simply be part of the
        // common head.
        EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_MCP),
                  head + ",\"inputSchema\":{\"type\":\"object\",\"properties\":{}}" + annotations +
                      "}")
            << name;
        // The bare description never carries them.
        EXPECT_EQ(DescribeAs(command, Zov::eToolFormat_Description), head + "}") << name;
    }
}

TEST_F(ToolInfoTest, UndefinedFormatsLeaveTheOutputAndAssert)
{
    for (const Zov::EToolFormat format : {Zov::eToolFormat_Llama, Zov::eToolFormat_Bedrock}) {
        // Made anew for each format, so the second round cannot pass on an assertion recorded in
        // the first.
        zovtest::AssertRecorder asserts;
        ToolCommand command("get_log", "d", AddHostName);
        EXPECT_EQ(DescribeAs(command, format), "{}");
        // The assertion comes from the destructor of ZovSrv_ToolInfo, so the description is
        // finished there, and DescribeAs must have destroyed its info object before it returns.
        EXPECT_TRUE(asserts.SawOnly("false", "~ZovSrv_ToolInfo"));
        // Stops here if nothing was recorded, since the next line reads the first report.
        ASSERT_FALSE(asserts.Reports().empty());
        EXPECT_EQ(asserts.Reports()[0].file, "ZovSrv_ToolInfo.cpp");
    }
}

TEST_F(ToolInfoTest, DescriptionsFileReplacesTextsWithoutLogLines)
{
    // Captures from the debug level up, so that a "Missing description" line would be seen if one
    // were written.
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // Four shapes in one table: both texts replaced, an empty description, a tool that is a
    // number, and a description that is a number. The odd ones must not keep the valid entries
    // from being loaded.
    const DescriptionsFile file(
        "{\"tools\": {\"watch_host\": {\"description\": \"From the file\", \"host_name\": "
        "\"Host from the file\"}, \"get_quiet\": {\"description\": \"\"}, \"odd\": 3,"
        " \"odd_keys\": {\"description\": 4}}}");
    ToolCommand watch("watch_host", "From the command", AddHostName);
    // The parameter's text is looked up under the tool by the parameter's name. Its type and the
    // required flag still come from the command.
    EXPECT_EQ(DescribeAs(watch, Zov::eToolFormat_None),
              "{\"name\":\"watch_host\",\"description\":\"From the file\",\"parameters\":{"
              "\"type\":\"object\",\"properties\":{\"host_name\":" +
                  Entry("string", "Host from the file") + "},\"required\":[\"host_name\"]}}");

    // An empty text from the file is the description; nothing is missing.
    ToolCommand quiet("get_quiet", "");
    EXPECT_EQ(DescribeAs(quiet, Zov::eToolFormat_Description),
              "{\"name\":\"get_quiet\",\"description\":\"\"}");
    EXPECT_FALSE(log.Contains("get_quiet('description')"));

    // Shapes other than objects of strings are skipped.
    ToolCommand oddKeys("odd_keys", "Own text");
    EXPECT_EQ(DescribeAs(oddKeys, Zov::eToolFormat_Description),
              "{\"name\":\"odd_keys\",\"description\":\"Own text\"}");
}

TEST_F(ToolInfoTest, MissingDescriptionIsLoggedOncePerToolAndKey)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    // The name is used in this test alone. Because the line is written once for a tool and key,
    // another test describing the same tool could use it up beforehand and bring the count to 0.
    ToolCommand command("blank_tool_for_log", "",
                        [](ZovSrv_ToolInfo& info) { info.AddIntParameter("count", false, ""); });
    // The first round uses another format than the other two, so a count of 1 shows that the
    // format plays no part in what has already been logged.
    for (int i = 0; i < 3; ++i)
        DescribeAs(command, i == 0 ? Zov::eToolFormat_MCP : Zov::eToolFormat_None);
    EXPECT_EQ(log.Count("blank_tool_for_log('description'): Missing description"), 1);
    EXPECT_EQ(log.Count("blank_tool_for_log('count'): Missing description"), 1);
}

TEST_F(ToolInfoTest, UnreadableOrMissingDescriptionsFileIsLogged)
{
    zovtest::LogCapture log(eZovLog_Severity_Debug);
    {
        // The JSON breaks off in the middle. The loader must log that and leave the table without
        // entries, so the command's own text is used below.
        const DescriptionsFile file("{\"tools\": {\"watch_host\": ");
        EXPECT_TRUE(
            log.Contains("tools.json: could not be parsed '" + file.Path().string() + "' - "));
        ToolCommand watch("watch_host", "From the command");
        EXPECT_EQ(DescribeAs(watch, Zov::eToolFormat_Description),
                  "{\"name\":\"watch_host\",\"description\":\"From the command\"}");
    }
    // Looked for after the inner block, because it is the destructor of DescriptionsFile that
    // loads the missing path.
    EXPECT_TRUE(log.Contains("tools.json: not present at '"));
}

namespace {

// root > a (commands "get_b", "zap") > a1 (command "zap"); root > b (command
// "alpha"). Both "zap" commands are told apart by their descriptions.
class ToolListTest : public TreeTest {
protected:
    // "zap" is added to /a before "get_b", against the order of names. A list that came out in the
    // order of adding would fail the order checks.
    void SetUp() override
    {
        TreeTest::SetUp();
        mRoot->AddChild(mA.get());
        mA->AddChild(mA1.get());
        mRoot->AddChild(mB.get());
        mA->AddCommand(Make<ToolCommand>("zap", "first zap"));
        mA->AddCommand(Make<ToolCommand>("get_b", "reads b", AddHostName));
        mA1->AddCommand(Make<ToolCommand>("zap", "second zap"));
        mB->AddCommand(Make<ToolCommand>("alpha", "first by name"));
    }

    // An object result is keyed by tool name, while an array holds the tools one after another.
    // The filter is compared with the whole listed name, so "a_zap" finds a tool and "zap" finds
    // none.
    std::string List(Zov::EToolFormat format, bool array, const std::string& filter = {})
    {
        ZovJsonDocument out(array ? ZovJson::kArrayType : ZovJson::kObjectType);
        ZovSrv_Tools::BuildToolList(mRoot.get(), format, out, out.GetAllocator(), filter);
        return Json(out);
    }

    // The fixture holds every object of the tree through a shared pointer, so the raw pointers
    // passed to AddChild stay valid throughout the test.
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mA = Make<TestObject>("a");
    std::shared_ptr<TestObject> mA1 = Make<TestObject>("a1");
    std::shared_ptr<TestObject> mB = Make<TestObject>("b");
};

} // namespace

TEST_F(ToolListTest, ListIsInNameOrderEachToolUnderANameOfItsOwn)
{
    // The two "zap" commands are qualified by their objects; the names one
    // command carries stay its own.
    EXPECT_EQ(List(Zov::eToolFormat_Description, false),
              "{\"a_a1_zap\":\"second zap (runs on /a/a1)\",\"a_zap\":\"first zap (runs on "
              "/a)\",\"alpha\":\"first by "
              "name (runs on /b)\",\"get_b\":\"reads b (runs on /a)\"}");
    const std::string mcp = List(Zov::eToolFormat_MCP, true);
    // Position 1 is directly behind the opening bracket, so this tool has to be the first of the
    // array.
    EXPECT_EQ(mcp.find("{\"name\":\"a_a1_zap\",\"description\":\"second zap (runs on /a/a1)\""), 1u)
        << mcp;
    EXPECT_LT(mcp.find("\"alpha\""), mcp.find("\"get_b\"")) << mcp;
    // The bare name would be ambiguous: a client calling "zap" could mean the command of /a or
    // that of /a/a1.
    EXPECT_EQ(mcp.find("\"name\":\"zap\""), std::string::npos) << mcp;
    EXPECT_NE(mcp.find("\"readOnlyHint\":true"), std::string::npos) << mcp;
    // Format 4 into an object is keyed by name like format 0.
    EXPECT_EQ(List(Zov::eToolFormat_MCP, false).rfind("{\"a_a1_zap\":{\"name\":\"a_a1_zap\"", 0),
              0u);
    // The filter leaves one tool, which makes it possible to compare a whole entry, including
    // where the annotations stand and what is added about the object it runs on.
    EXPECT_EQ(
        List(Zov::eToolFormat_None, false, "get_b"),
        "{\"get_b\":{\"name\":\"get_b\",\"description\":\"reads b (runs on /a)\",\"parameters\":{"
        "\"type\":\"object\",\"properties\":{\"host_name\":" +
            Entry("string", "The host to watch.") +
            "},\"required\":[\"host_name\"]},\"annotations\":{\"readOnlyHint\":true}}}");
    EXPECT_EQ(List(Zov::eToolFormat_Description, false, "a_zap"),
              "{\"a_zap\":\"first zap (runs on /a)\"}");
    // Two commands carry this name, but neither is listed under it. The result is an empty object
    // and not an error.
    EXPECT_EQ(List(Zov::eToolFormat_None, false, "zap"), "{}");
    EXPECT_EQ(List(Zov::eToolFormat_None, false, "nothing"), "{}");
}

// A command not built yet stays out of the list and counts for no name; one
// of the same name that is offered is listed under it.
class NotOffered : public ToolCommand {
public:
    using ToolCommand::ToolCommand;
    bool IsOfferedAsTool() const override { return false; }
};

TEST_F(ToolListTest, ACommandNotOfferedIsLeftOut)
{
    mB->AddCommand(Make<NotOffered>("later", "not built yet"));
    // Shares its name with the command of /b. If it counted, "alpha" would be a repeated name and
    // /b's command would be listed with its path in front.
    mA1->AddCommand(Make<NotOffered>("alpha", "a stand-in of alpha"));
    EXPECT_EQ(List(Zov::eToolFormat_Description, false),
              "{\"a_a1_zap\":\"second zap (runs on /a/a1)\",\"a_zap\":\"first zap (runs on "
              "/a)\",\"alpha\":\"first by "
              "name (runs on /b)\",\"get_b\":\"reads b (runs on /a)\"}");
    // Leaving it out of the list is not enough; the lookup by name must not reach it either.
    EXPECT_FALSE(ZovSrv_Tools::FindTool(mRoot.get(), "later"));
}

// Each listed name runs exactly the command it describes; the bare name of
// a repeated command runs none. Names are made of what tool clients accept,
// and a qualified name that still meets another is counted on.
TEST_F(ToolListTest, EachNameFindsTheCommandItDescribes)
{
    // The blank and the dot are not kept in a tool name. The path /b/odd name.v2 and the command
    // "zap" give "b_odd_name_v2_zap".
    const auto odd = Make<TestObject>("odd name.v2");
    mB->AddChild(odd.get());
    odd->AddCommand(Make<ToolCommand>("zap", "third zap"));
    // Chosen to collide: /a_a1 with "zap" gives "a_a1_zap", the same text as /a/a1 with "zap". The
    // command under /a/a1 keeps the name and this one becomes "a_a1_zap_2".
    const auto clash = Make<TestObject>("a_a1");
    mRoot->AddChild(clash.get());
    clash->AddCommand(Make<ToolCommand>("zap", "fourth zap"));

    const struct {
        const char* name;
        ZovSrv_Object* carrier; // null: no tool has the name
        const char* description;
    } cases[] = {
        {"a_zap", mA.get(), "first zap"},
        {"a_a1_zap", mA1.get(), "second zap"},
        {"b_odd_name_v2_zap", odd.get(), "third zap"},
        {"a_a1_zap_2", clash.get(), "fourth zap"},
        {"alpha", mB.get(), "first by name"},
        {"get_b", mA.get(), "reads b"},
        {"zap", nullptr, ""},
        {"missing", nullptr, ""},
    };
    // Collects the listed names; insert reports false for one that is already there, so a
    // duplicate fails with its name. The total of 6 is the four commands of the fixture plus the
    // two added above.
    std::set<std::string> listed;
    for (const ZovSrv_Tools::Tool& tool : ZovSrv_Tools::CollectTools(mRoot.get()))
        EXPECT_TRUE(listed.insert(tool.mName).second) << tool.mName;
    EXPECT_EQ(listed.size(), 6u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = ZovSrv_Tools::FindTool(mRoot.get(), c.name);
        // Has to stop the test on a mismatch, because an unexpected null would be dereferenced
        // further down.
        ASSERT_EQ(static_cast<bool>(found), c.carrier != nullptr);
        if (!found)
            continue;
        EXPECT_EQ(found->GetParent().get(), c.carrier);
        // The cast relies on every command placed in this tree being a ToolCommand. Comparing the
        // description is what tells the four "zap" commands apart.
        EXPECT_EQ(static_cast<ToolCommand&>(*found).mDescription, c.description);
        EXPECT_EQ(listed.count(c.name), 1u);
        // The listing describes that same command under that name.
        const std::string listing = List(Zov::eToolFormat_Description, false, c.name);
        EXPECT_EQ(listing, std::string("{\"") + c.name + "\":\"" + c.description + " (runs on " +
                               found->GetParent()->GetPath() + ")\"}");
    }
    // A missing root gives no tool and is no error.
    EXPECT_FALSE(ZovSrv_Tools::FindTool(nullptr, "alpha"));
}

TEST_F(ToolListTest, SearchFindsTheFirstCommandDepthFirst)
{
    // This search goes by the command's own name, unlike FindTool, which knows listed names and
    // finds nothing for "zap". The object /a is visited before its child /a/a1, so the first of
    // the two is returned.
    const auto zap = ZovSrv_Tools::FindCommandInTree(mRoot.get(), "zap");
    ASSERT_TRUE(zap);
    EXPECT_EQ(static_cast<ToolCommand&>(*zap).mDescription, "first zap");
    EXPECT_EQ(zap->GetParent().get(), mA.get());
    EXPECT_EQ(ZovSrv_Tools::FindCommandInTree(mRoot.get(), "alpha")->GetParent().get(), mB.get());
    EXPECT_FALSE(ZovSrv_Tools::FindCommandInTree(mRoot.get(), "missing"));
    EXPECT_FALSE(ZovSrv_Tools::FindCommandInTree(nullptr, "zap"));
}

TEST_F(ToolListTest, RegistryIsTheDesignatedObjectElseTheWholeTree)
{
    EXPECT_EQ(ZovSrv_Tools::GetRegistry(mRoot).get(), mRoot.get());
    // From here the designated object takes the place of the whole tree as the registry.
    mRoot->SetToolRegistry(mB);
    EXPECT_EQ(ZovSrv_Tools::GetRegistry(mRoot).get(), mB.get());
    EXPECT_FALSE(ZovSrv_Tools::GetRegistry(nullptr));
    mRoot->SetToolRegistry(nullptr);
}

TEST_F(ToolListTest, ToolTypeChoosesTheLayoutByExactKeyword)
{
    // Each text is how the entry of "get_b" must begin. "DESCRIPTION" in capitals is not the
    // keyword and falls back to the default layout. The "mcp" row goes on as far as "inputSchema",
    // because up to there the default layout reads the same.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"description", "\"reads b (runs on /a)\""},
        {"DESCRIPTION", "{\"name\":\"get_b\""},
        {"", "{\"name\":\"get_b\""},
        {"mcp", "{\"name\":\"get_b\",\"description\":\"reads b (runs on /a)\",\"inputSchema\""},
    };
    for (const auto& [toolType, start] : cases) {
        Ntwk_URL url("get_b", false);
        // The row with the empty text adds no parameter at all, so it covers a request that does
        // not mention "tool_type".
        if (*toolType)
            url.SetParam("tool_type", toolType);
        const ZovSrv_Parameters parameters(url);
        ZovJsonDocument out;
        ASSERT_TRUE(ZovSrv_Tools::GetToolsInfo(mRoot, mRoot, "get_b", parameters, true, out));
        // Searching backwards from position 0 can match at the very start alone, so this is a test
        // for a prefix.
        EXPECT_EQ(Json(out).rfind(std::string("{\"get_b\":") + start, 0), 0u)
            << toolType << ": " << Json(out);
    }
}

TEST_F(ToolListTest, RegistryOutsideTheServedTreeCannotAnswer)
{
    zovtest::AssertRecorder asserts;
    // Never added to mRoot, so no server can be found from it. The call must return false and
    // raise the one assertion checked below.
    const auto detached = Make<TestObject>("detached");
    const ZovSrv_Parameters parameters(std::string("tools"));
    ZovJsonDocument out;
    EXPECT_FALSE(ZovSrv_Tools::GetToolsInfo(detached, mRoot, "tools", parameters, false, out));
    EXPECT_TRUE(asserts.SawOnly("server!=nullptr", "GetToolsInfo"));
}

// A command that describes nothing, or names its tool with the empty text,
// is still listed under its own name with an object schema.
TEST_F(ToolListTest, EveryToolHasANameAndAnObjectSchema)
{
    class Nameless : public ZovSrv_Command {
    public:
        using ZovSrv_Command::ZovSrv_Command;
        // Sets an empty tool name on purpose. The list must then fall back on the name the command
        // was made with, "nameless".
        void Describe(ZovSrv_ToolInfo& info) override
        {
            info.SetNameAndDescription("", "Named with nothing.");
            info.AddIntParameter("n", true, "A number.");
        }
    };
    // Uses the base class itself, so its Describe is the one that runs and supplies no text and no
    // parameters.
    mB->AddCommand(Make<ZovSrv_Command>("undescribed"));
    mB->AddCommand(Make<Nameless>("nameless"));
    ZovJsonDocument out(ZovJson::kArrayType);
    ZovSrv_Tools::BuildToolList(mRoot.get(), Zov::eToolFormat_MCP, out, out.GetAllocator(), {});
    std::vector<std::string> names;
    for (const ZovJsonValue& tool : out.GetArray()) {
        // These checks come before GetString because rapidjson-style access to a member that is
        // absent or of another kind is not allowed.
        ASSERT_TRUE(tool.HasMember("name") && tool["name"].IsString()) << Json(tool);
        ASSERT_TRUE(tool.HasMember("inputSchema") && tool["inputSchema"].IsObject()) << Json(tool);
        names.emplace_back(tool["name"].GetString());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a_a1_zap", "a_zap", "alpha", "get_b", "nameless",
                                               "undescribed"}));
    // Index 4 is the place of "nameless" in the name order checked above, so a new command in this
    // tree may shift it.
    EXPECT_EQ(Json(out[4]),
              "{\"name\":\"nameless\",\"description\":\"Named with nothing. (runs on /b)\","
              "\"inputSchema\":{\"type\":\"object\",\"properties\":{\"n\":{\"type\":"
              "\"integer\",\"description\":\"A number.\"}},\"required\":[\"n\"]}}");
    // With no text of its own, the description is just the place the tool runs on, without a blank
    // in front.
    EXPECT_EQ(Json(out[5]),
              "{\"name\":\"undescribed\",\"description\":\"(runs on /b)\",\"inputSchema\":{"
              "\"type\":\"object\",\"properties\":{}}}");
}

// The parameter a missing-field or invalid-type answer names, judged by the
// command's declared parameters.
TEST(ToolParameterAtFault, NamesTheParameterByTheDeclaration)
{
    // The order of declaration matters: when several parameters are at fault, the first declared
    // one is named. With "{}" both "context" and "count" are missing, and the answer is "context".
    const auto declared = Make<ToolCommand>("op", "an operation", [](ZovSrv_ToolInfo& info) {
        info.AddStringParameter("context", true, "why");
        info.AddIntParameter("count", true, "how many");
        info.AddBoolParameter("force", false, "again");
    });
    const auto undeclaredCommand = Make<ToolCommand>("plain", "declares none");
    ToolCommand& command = *declared;
    ToolCommand& undeclared = *undeclaredCommand;
    // For a missing field, a required parameter counts as absent when it is not there, null, an
    // empty string or of the wrong type, as with "count" given as "7". For an invalid type,
    // optional parameters are judged too, as with "force" given as 1. An array in place of the
    // arguments object leaves the first required parameter missing.
    const struct {
        const char* arguments;
        const char* key;
        const char* parameter;
        ToolCommand* command;
    } cases[] = {
        {"{}", ZovSrv_ErrorKeys::kMissingField, "context", &command},
        {R"({"context": ""})", ZovSrv_ErrorKeys::kMissingField, "context", &command},
        {R"({"context": null, "count": 1})", ZovSrv_ErrorKeys::kMissingField, "context", &command},
        {R"({"context": "x"})", ZovSrv_ErrorKeys::kMissingField, "count", &command},
        {R"({"context": "x", "count": "7"})", ZovSrv_ErrorKeys::kMissingField, "count", &command},
        {R"({"context": "x", "count": 7, "force": 1})", ZovSrv_ErrorKeys::kInvalidType, "force",
         &command},
        {R"({"context": 5, "count": 7})", ZovSrv_ErrorKeys::kInvalidType, "context", &command},
        {"[]", ZovSrv_ErrorKeys::kMissingField, "context", &command},
        // Nothing at fault, another key, or nothing declared: none named.
        {R"({"context": "x", "count": 7})", ZovSrv_ErrorKeys::kMissingField, "", &command},
        {"{}", ZovSrv_ErrorKeys::kInvalidObject, "", &command},
        {"{}", nullptr, "", &command},
        {"{}", ZovSrv_ErrorKeys::kMissingField, "", &undeclared},
    };
    for (const auto& c : cases) {
        // The key is null in one of the cases, and building a string from a null pointer is
        // undefined, so a readable text is used for it.
        SCOPED_TRACE(std::string(c.arguments) + " " + (c.key ? c.key : "null"));
        ZovJsonDocument arguments;
        arguments.Parse(c.arguments);
        EXPECT_EQ(ZovSrv_Tools::ParameterAtFault(*c.command, arguments, c.key), c.parameter);
    }
}
