// The tool server at its seam: JSON-RPC texts in, reply texts out, tool
// calls through a request queue the test runs by hand.

#include "ToolTestSupport.h"

#include "support/AssertRecorder.h"
#include "tree/MCP_Server.h"
#include "tree/ZovSrv_Root.h"

using namespace treetest;

namespace {

// Keeps each text it is given and reports success, so the server sees a connection that takes
// whatever it sends. Tests that need a connection to go away create a second sink of their own,
// hold a weak_ptr to it and release it.
class RecordingSink : public MCP_ReplySink {
public:
    bool SendText(const std::string& text) override
    {
        mTexts.push_back(text);
        return true;
    }
    std::vector<std::string> mTexts;
};

// Holds the posts until the test runs them, as the server's queue does
// while another asynchronous command is in progress.
class FakeQueue : public MCP_RequestQueue {
public:
    struct Post {
        std::shared_ptr<ZovSrv_Command> command;
        std::shared_ptr<ZovSrv_Object> target;
        ZovJsonDocumentPtr parameters;
        ZovSrv_Completion completion;
    };

    // The stored shared_ptrs keep the command, its target and its parameters alive until the post
    // runs. The completion is moved in, so the queue holds it alone and drops it along with the
    // post.
    void QueuePost(const std::shared_ptr<ZovSrv_Command>& command,
                   const std::shared_ptr<ZovSrv_Object>& target,
                   const ZovJsonDocumentPtr& parameters, ZovSrv_Completion completion) override
    {
        mPosts.push_back({command, target, parameters, std::move(completion)});
    }

    void RunAll()
    {
        // The posts are taken out first, so a command that queues another one while it runs adds
        // to the emptied mPosts and not to the vector being walked. Such a post waits for the next
        // RunAll.
        std::vector<Post> posts = std::move(mPosts);
        mPosts.clear();
        for (Post& post : posts)
            post.command->Execute(post.target.get(), post.parameters, std::move(post.completion));
    }

    std::vector<Post> mPosts;
};

// Completes never: its completion is dropped when the post goes.
class DroppingCommand : public ZovSrv_Command {
public:
    DroppingCommand() : ZovSrv_Command("stall") {}
    void Describe(ZovSrv_ToolInfo& info) override
    {
        info.SetNameAndDescription("stall", "Stalls.");
    }
    // The completion is an unnamed by-value parameter, so it is destroyed uncalled as the call
    // ends. That is the case DroppedCompletionAnswersTheDefaultError needs.
    void Execute(ZovSrv_Object*, const ZovJsonDocumentPtr&, ZovSrv_Completion) override {}
};

// A get_log that answers the last count lines of its log and refuses an
// index it does not have.
const char* RunGetLog(const ZovJsonValue& parameters, ZovJsonDocument& result)
{
    // A missing index counts as 0, the one log there is. Any other index returns before result is
    // touched, so the failure reply carries the error key and no "data".
    if (parameters.HasMember("index") && parameters["index"].GetInt() != 0)
        return "zovsrv.invalid_value";
    const std::vector<std::string> lines = {"one", "two", "three"};
    int count = parameters.HasMember("count") ? parameters["count"].GetInt() : 1;
    // Capping count at the number of lines keeps the unsigned subtraction in the loop below from
    // wrapping: a count of 5 becomes 3 and the loop starts at 0. Without the cap, 3 - 5 would give
    // a huge start index and an empty array.
    count = std::min<int>(count, static_cast<int>(lines.size()));
    ZovJsonAllocator& allocator = result.GetAllocator();
    result.SetObject();
    result.AddMember("name", "zovauthd.log", allocator);
    ZovJsonValue data(ZovJson::kArrayType);
    // Walks the tail in log order. With count 2 it starts at 3 - 2 = 1 and adds "two" and "three";
    // with the default of 1 it adds only "three"; with 0 it starts at 3 and adds nothing.
    for (size_t i = lines.size() - static_cast<size_t>(count); i < lines.size(); ++i)
        data.PushBack(ZovJsonValue(lines[i], allocator), allocator);
    result.AddMember("data", data, allocator);
    return nullptr;
}

// root > logs (command "get_log") and root > network (command
// "remove_tracker", which fails with a result of its own).
class MCPServerTest : public TreeTest {
protected:
    void SetUp() override
    {
        // Runs first because it makes this thread the main thread before the tree is touched.
        TreeTest::SetUp();
        mRoot->AddChild(mLogs.get());
        mRoot->AddChild(mNetwork.get());
        mLogs->AddCommand(mGetLog);
        // Writes a result and still returns an error key, so Transcript can check that a failed
        // call reports both, the result under "data" beside "error".
        mNetwork->AddCommand(Make<ToolCommand>(
            "remove_tracker", "Removes a tracker.",
            [](ZovSrv_ToolInfo& info) { info.AddStringParameter("host_name", true, "Host."); },
            [](const ZovJsonValue&, ZovJsonDocument& result) -> const char* {
                result.SetObject();
                result.AddMember("host_name", "example.com", result.GetAllocator());
                return "zovsrv.invalid_object";
            }));
        mNetwork->AddCommand(std::make_shared<DroppingCommand>());
    }

    // The replies to one message, in order.
    std::vector<std::string> Send(const std::string& text)
    {
        // Cleared first so that the return value holds only what this message caused. A tool call
        // that was accepted gives an empty list here, because its answer comes out of RunQueue.
        mSink->mTexts.clear();
        mServer->HandleMessage(text, mSink);
        return mSink->mTexts;
    }

    // Runs the waiting posts and returns only the answers they produced on mSink. It needs mQueue,
    // so a test that has reset the queue must not call it afterwards.
    std::vector<std::string> RunQueue()
    {
        mSink->mTexts.clear();
        mQueue->RunAll();
        return mSink->mTexts;
    }

    using Lines = std::vector<std::string>;

    // The order of these members matters: mServer is built from mRoot and mQueue, so both must be
    // declared before it. All of them are initialised before SetUp runs, which means the server
    // exists before any command is added to the tree.
    std::shared_ptr<ZovSrv_Root> mRoot = Make<ZovSrv_Root>(false, false, false);
    std::shared_ptr<TestObject> mLogs = Make<TestObject>("logs");
    std::shared_ptr<TestObject> mNetwork = Make<TestObject>("network");
    // Held by the fixture so that tests can read which targets and parameters the command
    // received, through mTargets and mReceived.
    std::shared_ptr<ToolCommand> mGetLog = Make<ToolCommand>(
        "get_log", "Reads the log.",
        [](ZovSrv_ToolInfo& info) {
            info.AddIntParameter("count", false, "Lines.");
            info.AddIntParameter("index", false, "File.");
        },
        RunGetLog);
    std::shared_ptr<FakeQueue> mQueue = std::make_shared<FakeQueue>();
    std::shared_ptr<RecordingSink> mSink = std::make_shared<RecordingSink>();
    // The last test resets the fixture's queue and tree and expects the server to notice, so the
    // server must not keep either of them alive by itself.
    std::shared_ptr<MCP_Server> mServer =
        std::make_shared<MCP_Server>(mRoot, "zov-orlen-mcp-server", mQueue);
};

} // namespace

// Plays one session from the handshake to malformed input. Replies are compared as whole strings,
// so the order of members and the absence of spaces are part of what is checked.
TEST_F(MCPServerTest, Transcript)
{
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                   R"("2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"0"}}})"),
              Lines{R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",)"
                    R"("serverInfo":{"name":"zov-orlen-mcp-server","version":"1.0.0"},)"
                    R"("capabilities":{"tools":{"listChanged":true}}}})"});
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), Lines{});
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":7,"method":"ping"})"),
              Lines{R"({"jsonrpc":"2.0","id":7,"result":{}})"});
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":"a1","method":"ping"})"),
              Lines{R"({"jsonrpc":"2.0","id":"a1","result":{}})"});
    // Each description gains the path of the object that owns the command. "required" is left out
    // when no parameter is required, and "stall" has no "annotations". The commands here set no
    // hints themselves. The R"x(...)x" literals are needed because the text holds a parenthesis
    // followed by a quote, which would end a plain raw string.
    EXPECT_EQ(
        Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
        Lines{R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)"
              R"({"name":"get_log","description":"Reads the log. )"
              R"x((runs on /logs)","inputSchema":{"type":"object",)x"
              R"("properties":{"count":{"type":"integer","description":"Lines."},)"
              R"("index":{"type":"integer","description":"File."}}},)"
              R"("annotations":{"readOnlyHint":true}},)"
              R"({"name":"remove_tracker","description":"Removes a tracker. )"
              R"x((runs on /network)","inputSchema":{)x"
              R"("type":"object","properties":{"host_name":{"type":"string","description":)"
              R"("Host."}},"required":["host_name"]},"annotations":{"destructiveHint":true}},)"
              R"({"name":"stall","description":"Stalls. )"
              R"x((runs on /network)","inputSchema":{"type":"object",)x"
              R"("properties":{}}}]}})"});

    // A call waits in the queue and answers when it ran.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_log",)"
                   R"("arguments":{"count":2}}})"),
              Lines{});
    // The tool's result document is sent as JSON text inside a JSON string, hence the escaped
    // quotes. The count of 2 selects the last two of the three lines.
    EXPECT_EQ(RunQueue(),
              Lines{R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":)"
                    R"("{\"name\":\"zovauthd.log\",\"data\":[\"two\",\"three\"]}"}]}})"});

    // A failing call says so, with its error key.
    Send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"get_log",)"
         R"("arguments":{"index":99}}})");
    // A tool that fails is still a "result", marked with isError. The JSON-RPC "error" member is
    // kept for requests that never reach a tool, as in the malformed ones below.
    EXPECT_EQ(RunQueue(),
              Lines{R"({"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":)"
                    R"("{\"error\":\"zovsrv.invalid_value\"}"}],"isError":true}})"});
    Send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"remove_tracker",)"
         R"("arguments":{"host_name":"example.com"}}})");
    EXPECT_EQ(RunQueue(),
              Lines{R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":)"
                    R"("{\"error\":\"zovsrv.invalid_object\",\"data\":{\"host_name\":)"
                    R"(\"example.com\"}}"}],"isError":true}})"});

    // Malformed requests.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":6,"method":"resources/list"})"),
              Lines{R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":)"
                    R"("Method not found: resources/list"}})"});
    // The method is as unknown as resources/list above, but without an id there is no request to
    // answer.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})"), Lines{});
    EXPECT_EQ(
        Send(R"({"jsonrpc":"2.0","id":8})"),
        Lines{R"({"jsonrpc":"2.0","id":8,"error":{"code":-32600,"message":"Invalid Request"}})"});
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"nope",)"
                   R"("arguments":{}}})"),
              Lines{R"({"jsonrpc":"2.0","id":9,"error":{"code":-32602,"message":)"
                    R"("Unknown tool: nope"}})"});
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":10,"method":"tools/call","params":{"arguments":{}}})"),
              Lines{R"({"jsonrpc":"2.0","id":10,"error":{"code":-32602,"message":)"
                    R"("Invalid params: \"name\" must be a string"}})"});
    // Params that are not an object get the same answer as params without a name.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":11,"method":"tools/call","params":7})"),
              Lines{R"({"jsonrpc":"2.0","id":11,"error":{"code":-32602,"message":)"
                    R"("Invalid params: \"name\" must be a string"}})"});
    // The text breaks off after the id, and since nothing could be parsed the reply carries a null
    // id instead of 12.
    EXPECT_EQ(
        Send(R"({"jsonrpc":"2.0","id":12,"method":)"),
        Lines{R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"});
    // Each element of a batch is judged by itself, so two numbers give two errors inside one array
    // reply.
    EXPECT_EQ(
        Send("[1,2]"),
        Lines{
            R"([{"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}},)"
            R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}}])"});
    // The earlier calls were taken out by RunQueue, so an empty queue here shows that none of the
    // refused requests was posted.
    EXPECT_TRUE(mQueue->mPosts.empty());
}

// Requests, notifications and batches, each message alone; the answers
// that go out for it, in order.
TEST_F(MCPServerTest, JsonRpcEnvelope)
{
    struct Row {
        const char* label;
        std::string message;
        Lines answers;
    };
    // A complete reply, used once for each garbage element of a batch. badVersion below is only
    // the tail of a reply, from "error" to the closing brace, and each row puts the id it expects
    // in front of it.
    const std::string refused =
        R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request"}})";
    const std::string badVersion =
        R"("error":{"code":-32600,"message":"Invalid Request: \"jsonrpc\" must be \"2.0\""}})";
    // The large ids show that numbers do not pass through a double: 9007199254740993 is 2^53 + 1
    // and would come back as 9007199254740992. 18446744073709551615 does not fit a signed 64-bit
    // integer either. An id that is present but null still makes a request, while a missing id
    // makes a notification.
    const Row rows[] = {
        // Ids go back as they came.
        {"id 0",
         R"({"jsonrpc":"2.0","id":0,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":0,"result":{}})"}},
        {"negative id",
         R"({"jsonrpc":"2.0","id":-1,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":-1,"result":{}})"}},
        {"id beyond 2^53",
         R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})"}},
        {"id 2^64-1",
         R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})"}},
        {"fractional id",
         R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":1.5,"result":{}})"}},
        {"string id with escapes",
         R"({"jsonrpc":"2.0","id":"a\"b\\c","method":"ping"})",
         {R"({"jsonrpc":"2.0","id":"a\"b\\c","result":{}})"}},
        {"empty string id",
         R"({"jsonrpc":"2.0","id":"","method":"ping"})",
         {R"({"jsonrpc":"2.0","id":"","result":{}})"}},
        {"null id is a request",
         R"({"jsonrpc":"2.0","id":null,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":null,"result":{}})"}},
        {"object id",
         R"({"jsonrpc":"2.0","id":{"k":[1]},"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
          R"("Invalid Request: \"id\" must be a string, a number or null"}})"}},
        // Only "2.0" is spoken.
        {"jsonrpc 1.0",
         R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":3,)" + badVersion}},
        {"jsonrpc number",
         R"({"jsonrpc":2,"id":3,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":3,)" + badVersion}},
        {"jsonrpc missing",
         R"({"id":3,"method":"ping"})",
         {R"({"jsonrpc":"2.0","id":3,)" + badVersion}},
        // Notifications are never answered, whatever they hold.
        {"ping notification", R"({"jsonrpc":"2.0","method":"ping"})", {}},
        {"list notification", R"({"jsonrpc":"2.0","method":"tools/list"})", {}},
        {"unknown notification", R"({"jsonrpc":"2.0","method":"nope"})", {}},
        {"notification without method", R"({"jsonrpc":"2.0"})", {}},
        {"notification of another version", R"({"jsonrpc":"1.0","method":"ping"})", {}},
        {"bare notification", R"({"method":"ping"})", {}},
        {"bad call notification",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"nope"}})",
         {}},
        {"initialized as a request",
         R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})",
         {R"({"jsonrpc":"2.0","id":4,"result":{}})"}},
        // Batches: one array of the requests' answers, in their order.
        {"empty batch",
         "[]",
         {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":)"
          R"("Invalid Request: empty batch"}})"}},
        {"batch",
         R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":"b","method":"ping"}])",
         {R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":"b","result":{}}])"}},
        {"batch with a notification",
         R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
         {R"([{"jsonrpc":"2.0","id":2,"result":{}}])"}},
        {"batch of notifications only",
         R"([{"jsonrpc":"2.0","method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"}])",
         {}},
        {"batch of garbage",
         R"([1,"x",[],null])",
         {"[" + refused + "," + refused + "," + refused + "," + refused + "]"}},
        {"batch mixing errors",
         R"([{"jsonrpc":"1.0","id":5,"method":"ping"},{"jsonrpc":"2.0","id":6,"method":"x"}])",
         {R"([{"jsonrpc":"2.0","id":5,)" + badVersion + "," +
          R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found: x"}}])"}},
    };
    for (const Row& row : rows) {
        // Names the row in a failure message, since the rows share one EXPECT line.
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Send(row.message), row.answers);
    }
    // The table's only tools/call is a notification naming an unknown tool: it gets no answer and
    // must not leave a post behind either.
    EXPECT_TRUE(mQueue->mPosts.empty());
}

TEST_F(MCPServerTest, BatchWaitsForItsCallsAndKeepsTheOrder)
{
    // The ping could be answered at once, but a batch has one reply, so its answer is held back
    // until the call with id 1 has ended.
    EXPECT_EQ(
        Send(
            R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_log",)"
            R"("arguments":{"count":1}}},{"jsonrpc":"2.0","id":2,"method":"ping"},)"
            R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"get_log","arguments":{}}}])"),
        Lines{})
        << "the call has not answered yet";
    // One post is for id 1, the other for the notification. The second adds nothing to the reply
    // below, which has two entries for three messages.
    ASSERT_EQ(mQueue->mPosts.size(), 2u) << "a notification's call runs too";
    // The call finished after the ping and still comes first, because answers take the places of
    // their requests. A count of 1 gives the last line, "three".
    EXPECT_EQ(RunQueue(),
              Lines{R"([{"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
                    R"("{\"name\":\"zovauthd.log\",\"data\":[\"three\"]}"}]}},)"
                    R"({"jsonrpc":"2.0","id":2,"result":{}}])"});

    // A batch whose connection went before its call ended is dropped.
    auto gone = std::make_shared<RecordingSink>();
    mServer->HandleMessage(R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":)"
                           R"({"name":"get_log","arguments":{}}}])",
                           gone);
    const std::weak_ptr<RecordingSink> weakGone = gone;
    // Lets go of the test's only strong reference while the call is still waiting in the queue.
    gone.reset();
    // RunQueue looks at mSink, so this checks that the answer was not sent to another connection.
    // The check after it shows that neither the server nor the finished call still owns the lost
    // sink.
    EXPECT_EQ(RunQueue(), Lines{});
    EXPECT_TRUE(weakGone.expired());
}

// Arguments that do not fit the tool's parameters are refused by name, and
// the tool does not run.
TEST_F(MCPServerTest, CallArgumentsAreCheckedBeforeAnythingRuns)
{
    // One parameter of each kind, with only "s" required, so that each row below can break a
    // single rule. It is given no run function, so a call that gets through succeeds and leaves
    // its parameters in mReceived.
    const auto kinds = Make<ToolCommand>("kinds", "Every kind.", [](ZovSrv_ToolInfo& info) {
        info.AddStringParameter("s", true, "String.");
        info.AddObjectParameter("o", false, "Object.");
        info.AddStringArrayParameter("sa", false, "Strings.");
        info.AddIntArrayParameter("ia", false, "Integers.");
        info.AddIntParameter("i", false, "Integer.");
        info.AddBoolParameter("b", false, "Boolean.");
        info.AddEnumParameter("e", {"one", "two"}, false, "Choice.");
    });
    // Added long after the server was built, so the server has to find tools that join the tree
    // later.
    mLogs->AddCommand(kinds);
    struct Row {
        const char* arguments;
        // Otherwise the end of the expected message, with its quotes already escaped as they
        // appear in the reply.
        const char* problem; // null: the call runs
    };
    // Integers must fit 32 signed bits: 2147483647 runs and 2147483648 is refused. Nothing is
    // converted, so "1" is no integer and 1 is no boolean. A null does not count as left out,
    // empty arrays are accepted, and an argument the tool does not declare, such as "extra", is no
    // error.
    const Row rows[] = {
        {R"({"s":"x"})", nullptr},
        {R"({"s":"x","o":{},"sa":["a"],"ia":[1,-2],"i":2147483647,"b":false,"e":"two","extra":1})",
         nullptr},
        {R"({"s":"x","sa":[],"ia":[]})", nullptr},
        {"7", R"(\"arguments\" must be an object)"},
        {R"("s")", R"(\"arguments\" must be an object)"},
        {"[]", R"(\"arguments\" must be an object)"},
        {"null", R"(\"arguments\" must be an object)"},
        {"{}", R"(missing required parameter \"s\")"},
        {R"({"o":{}})", R"(missing required parameter \"s\")"},
        {R"({"s":1})", R"(\"s\" must be a string)"},
        {R"({"s":null})", R"(\"s\" must be a string)"},
        {R"({"s":"x","o":[]})", R"(\"o\" must be an object)"},
        {R"({"s":"x","sa":"a"})", R"(\"sa\" must be an array of strings)"},
        {R"({"s":"x","sa":["a",1]})", R"(\"sa\" must be an array of strings)"},
        {R"({"s":"x","ia":[1,"2"]})", R"(\"ia\" must be an array of integers)"},
        {R"({"s":"x","ia":[1.5]})", R"(\"ia\" must be an array of integers)"},
        {R"({"s":"x","i":"1"})", R"(\"i\" must be an integer)"},
        {R"({"s":"x","i":1.5})", R"(\"i\" must be an integer)"},
        {R"({"s":"x","i":2147483648})", R"(\"i\" must be an integer)"},
        {R"({"s":"x","b":"true"})", R"(\"b\" must be a boolean)"},
        {R"({"s":"x","b":1})", R"(\"b\" must be a boolean)"},
        {R"({"s":"x","e":"three"})", R"(\"e\" must be one of \"one\", \"two\")"},
        {R"({"s":"x","e":1})", R"(\"e\" must be one of \"one\", \"two\")"},
    };
    int id = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments);
        // The same number goes into the request and the expected reply, so an answer with the id
        // of an earlier row would fail.
        const std::string ids = std::to_string(++id);
        const Lines answer =
            Send(R"({"jsonrpc":"2.0","id":)" + ids +
                 R"(,"method":"tools/call","params":{"name":"kinds","arguments":)" + row.arguments +
                 "}}");
        if (!row.problem) {
            EXPECT_EQ(answer, Lines{});
            ASSERT_EQ(mQueue->mPosts.size(), 1u);
            // Empties the queue, which the size and emptiness checks of the following rows rely
            // on.
            RunQueue();
            continue;
        }
        EXPECT_EQ(answer, Lines{R"({"jsonrpc":"2.0","id":)" + ids +
                                R"(,"error":{"code":-32602,"message":"Invalid params: )" +
                                row.problem + "\"}}"});
        EXPECT_TRUE(mQueue->mPosts.empty()) << "nothing was posted";
    }
    // One run for each of the three rows without a problem, so no refused call reached the
    // command.
    EXPECT_EQ(kinds->mReceived.size(), 3u);
    // Left out, arguments are none, and the required one is missing.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":"kinds"}})"),
              Lines{R"({"jsonrpc":"2.0","id":99,"error":{"code":-32602,"message":)"
                    R"("Invalid params: missing required parameter \"s\""}})"});
}

// The call names only the tool. The server has to find the object that holds the command, here
// /logs and not the root, and post the command on it.
TEST_F(MCPServerTest, CallIsPostedOnTheCommandsOwnObject)
{
    Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_log"}})");
    ASSERT_EQ(mQueue->mPosts.size(), 1u);
    EXPECT_EQ(mQueue->mPosts[0].command.get(), mGetLog.get());
    EXPECT_EQ(mQueue->mPosts[0].target.get(), mLogs.get());
    // Execute fills mTargets, so an empty list before RunQueue proves that HandleMessage only
    // queued the command.
    EXPECT_TRUE(mGetLog->mTargets.empty()) << "ran outside the queue";
    RunQueue();
    ASSERT_EQ(mGetLog->mTargets.size(), 1u);
    EXPECT_EQ(mGetLog->mTargets[0], mLogs.get());
    // Arguments left out run the tool with none.
    EXPECT_EQ(mGetLog->mReceived, std::vector<std::string>{"{}"});
}

TEST_F(MCPServerTest, DroppedCompletionAnswersTheDefaultError)
{
    Send(
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"stall","arguments":{}}})");
    // The client gets an answer for its id although the command never called its completion. As no
    // result was written, there is only the error key.
    EXPECT_EQ(RunQueue(),
              Lines{R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)"
                    R"("{\"error\":\"zovsrv.default_error\"}"}],"isError":true}})"});
}

// Two calls wait in the queue. The first loses its connection and the second loses the server, and
// neither may produce a reply.
TEST_F(MCPServerTest, CallsEndingAfterTheirConnectionOrServerAreDropped)
{
    const std::string call =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_log","arguments":{}}})";
    auto gone = std::make_shared<RecordingSink>();
    mServer->HandleMessage(call, gone);
    const std::weak_ptr<RecordingSink> weakGone = gone;
    gone.reset();
    // This call uses mSink, which stays alive, so only the end of the server can keep its answer
    // from showing up below.
    Send(call);
    mServer.reset();
    EXPECT_EQ(RunQueue(), Lines{});
    EXPECT_TRUE(weakGone.expired());
    // Only the answers are dropped: both commands still run once the queue gets to them.
    EXPECT_EQ(mGetLog->mTargets.size(), 2u);
}

// Takes the connection, the queue and the tree away one after the other. The order matters,
// because each step checks an answer that depends on what is still there.
TEST_F(MCPServerTest, WithoutQueueOrRootOrConnection)
{
    {
        zovtest::AssertRecorder asserts;
        mServer->HandleMessage(R"({"jsonrpc":"2.0","id":1,"method":"ping"})", nullptr);
        mServer->HandleMessage(
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"get_log"}})",
            nullptr);
        // Each message raises exactly one report. It has to be an ASSERT, since the lines below
        // index the reports. The ping fails when it sends its reply, while the call stops in
        // ToolsCall and is therefore never posted.
        ASSERT_EQ(asserts.Reports().size(), 2u);
        EXPECT_EQ(asserts.Reports()[0].condition, "socket!=nullptr");
        EXPECT_EQ(asserts.Reports()[0].function, "SendResponse");
        EXPECT_EQ(asserts.Reports()[1].function, "ToolsCall");
        EXPECT_TRUE(mQueue->mPosts.empty());
    }

    mQueue.reset();
    // The tree is still there, so the tool is found and the call fails only for lack of a queue.
    // That is an internal error, not a mistake in the request.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"get_log"}})"),
              Lines{R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":)"
                    R"("Internal error: the server is shutting down"}})"});

    // mGetLog is still held by the fixture, but with the tree gone there is no path that leads to
    // it.
    mRoot.reset();
    mLogs.reset();
    mNetwork.reset();
    // Without a root the list succeeds with an empty result that has no "tools" member at all.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"),
              Lines{R"({"jsonrpc":"2.0","id":4,"result":{}})"});
    // The queue is missing here as well, yet the answer is about the tool, so the lookup comes
    // before the check for a queue.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"get_log"}})"),
              Lines{R"({"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":)"
                    R"("Unknown tool: get_log"}})"});
}

TEST_F(MCPServerTest, ListFollowsTheDesignatedRegistry)
{
    // From here on only the commands under mLogs count as tools, although mNetwork is still a
    // child of the root.
    mRoot->SetToolRegistry(mLogs);
    const Lines first = Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
    // The same id is used on purpose so that the two replies can be compared whole. Listing twice
    // must not add tools again or change their order.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"), first);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("get_log"), std::string::npos);
    EXPECT_EQ(first[0].find("remove_tracker"), std::string::npos);
    // "stall" exists on /network but lies outside the registry, so calls are limited to the same
    // set of tools as the list.
    EXPECT_EQ(Send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"stall"}})"),
              Lines{R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":)"
                    R"("Unknown tool: stall"}})"});
    mRoot->SetToolRegistry(nullptr);
}
