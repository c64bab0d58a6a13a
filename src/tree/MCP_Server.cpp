/*
 * Answers JSON-RPC 2.0 messages of the Model Context Protocol. HandleMessage parses text,
 * HandleRequest splits single messages from batches, and HandleEntry checks each message and picks
 * the method by hash. Replies are documents made by MakeReply, which gain either a result or an
 * error and leave through SendResponse to a sink. Tool calls alone finish later: ToolsCall posts
 * them to the request queue and CallCompleted builds the answer. Batches use the same path, with a
 * sink for each entry that collects the answers until the last one is in.
 */
#include "tree/MCP_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Tools.h"

#include <optional>
#include <vector>

namespace {

// Hashed at compile time so that HandleEntry can switch on the method; a new method needs a
// constant here and a case there.
constexpr uint64_t kHashInitialize = Zov::Fnv1a64("initialize");
constexpr uint64_t kHashToolsList = Zov::Fnv1a64("tools/list");
constexpr uint64_t kHashToolsCall = Zov::Fnv1a64("tools/call");
constexpr uint64_t kHashPing = Zov::Fnv1a64("ping");
constexpr uint64_t kHashInitialized = Zov::Fnv1a64("notifications/initialized");

// Through present, callers can tell an empty string from a member that is missing or no string.
// The object test must come first, since FindMember needs an object.
std::string StringMember(const ZovJsonValue& object, const char* name, bool& present)
{
    present = false;
    if (!object.IsObject())
        return {};
    const auto member = object.FindMember(name);
    if (member == object.MemberEnd() || !member->value.IsString())
        return {};
    present = true;
    return std::string(member->value.GetString(), member->value.GetStringLength());
}

constexpr const char* kJsonRpcVersion = "2.0";

// A reply to the request of id (null when it could not be told).
ZovJsonDocumentPtr MakeReply(const ZovJsonValue* id)
{
    auto reply = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = reply->GetAllocator();
    reply->AddMember("jsonrpc", ZovJson::StringRef(kJsonRpcVersion), allocator);
    // Stays JSON null unless an id is copied in, so the reply carries an "id" member either way.
    ZovJsonValue copy;
    if (id)
        copy.CopyFrom(*id, allocator);
    reply->AddMember("id", copy, allocator);
    return reply;
}

// The answers of one batch, sent as one array once every request of it has
// answered; notifications hold no place in it.
class BatchReply {
public:
    // Each entry starts as pending, notifications included. The count must be above zero, as only
    // the last Resolve sends; HandleBatch turns an empty batch away before. The connection is held
    // weakly, so a slow batch does not keep a closed one alive.
    BatchReply(std::weak_ptr<MCP_ReplySink> connection, size_t count)
        : mConnection(std::move(connection)), mAnswers(count), mPending(count)
    {
    }

    // The answer in slot (none for a notification); the last one sends.
    void Resolve(size_t slot, std::optional<std::string> text)
    {
        // A second answer for a slot is ignored. Otherwise it would lower mPending twice for one
        // entry and send the array before the others had answered.
        if (slot >= mAnswers.size() || mPending == 0 || mAnswers[slot].resolved)
            return;
        mAnswers[slot] = {true, std::move(text)};
        if (--mPending == 0)
            Flush();
    }

private:
    struct Answer {
        bool resolved = false;
        std::optional<std::string> text;
    };

    // Joins the answers in the order of the requests, not of their completion. With a request, a
    // notification and a request, slot 1 holds no text, and answers A and C go out as "[A,C]".
    void Flush()
    {
        std::string all;
        for (const Answer& answer : mAnswers) {
            if (!answer.text)
                continue;
            all += all.empty() ? "[" : ",";
            all += *answer.text;
        }
        // A batch of nothing but notifications gets no reply at all, not even an empty array.
        if (all.empty())
            return;
        all += "]";
        if (const std::shared_ptr<MCP_ReplySink> connection = mConnection.lock())
            connection->SendText(all);
    }

    std::weak_ptr<MCP_ReplySink> mConnection;
    std::vector<Answer> mAnswers;
    size_t mPending;
};

// One request's place in a batch.
class BatchSlot : public MCP_ReplySink {
public:
    // The slots share ownership of the BatchReply, which therefore lives until the last entry has
    // let go of its slot.
    BatchSlot(std::shared_ptr<BatchReply> batch, size_t slot)
        : mBatch(std::move(batch)), mSlot(slot)
    {
    }
    // True means that the answer was stored, not that it was sent; the array goes out with the
    // last slot.
    bool SendText(const std::string& text) override
    {
        mBatch->Resolve(mSlot, text);
        return true;
    }
    // Makes ToolsCall keep a strong reference. HandleBatch lets go of the slot as soon as
    // HandleEntry returns, so with a weak one alone it would be gone before a queued tool call
    // ended, and the batch would never be complete.
    bool HeldWeakly() const override { return false; }

private:
    std::shared_ptr<BatchReply> mBatch;
    size_t mSlot;
};

// Where the work of a notification answers: nowhere.
class DiscardSink : public MCP_ReplySink {
public:
    // Lets a notification run through the same handlers as a request, with a sink that is not null
    // and so raises no assertion.
    bool SendText(const std::string&) override { return true; }
    bool HeldWeakly() const override { return false; }
};

// Objects, arrays and booleans are refused as ids; the error reply then carries a null id instead.
bool IsValidId(const ZovJsonValue& id)
{
    return id.IsString() || id.IsNumber() || id.IsNull();
}

} // namespace

// The tree and the queue are locked anew at each use, so this server does not prolong the life of
// either.
MCP_Server::MCP_Server(const std::shared_ptr<ZovSrv_Root>& root, std::string name,
                       std::weak_ptr<MCP_RequestQueue> queue)
    : mRoot(root), mName(std::move(name)), mQueue(std::move(queue))
{
}

void MCP_Server::HandleMessage(const std::string& text, const std::shared_ptr<MCP_ReplySink>& sink)
{
    ZovJsonDocumentPtr request = ZovVar::ParseJSONShared(text);
    if (!request) {
        SendError(MakeReply(nullptr), kParseError, "Parse error", sink);
        return;
    }
    HandleRequest(request, sink);
}

void MCP_Server::HandleRequest(const ZovJsonDocumentPtr& request,
                               const std::shared_ptr<MCP_ReplySink>& sink)
{
    if (!request)
        return;
    // What the connection read as JSON-RPC but could not parse.
    if (request->HasParseError()) {
        SendError(MakeReply(nullptr), kParseError, "Parse error", sink);
        return;
    }
    if (request->IsArray())
        HandleBatch(*request, sink);
    else
        static_cast<void>(HandleEntry(*request, sink)); // a notification gets no answer
}

// Gives each entry a sink of its own, so the handlers need not know that they answer inside a
// batch.
void MCP_Server::HandleBatch(const ZovJsonValue& batch, const std::shared_ptr<MCP_ReplySink>& sink)
{
    const size_t count = batch.Size();
    if (count == 0) {
        SendError(MakeReply(nullptr), kInvalidRequest, "Invalid Request: empty batch", sink);
        return;
    }
    // Tested here because the slots passed on are never null; a missing sink would otherwise go
    // unnoticed until the finished array was dropped.
    if (!sink) {
        Zov::ReportAssert("socket!=nullptr", "SendResponse", Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    const auto reply = std::make_shared<BatchReply>(sink, count);
    // A request resolves its slot through its sink, at once or when its tool call ends. A
    // notification does not, so its slot is resolved here; left open, it would hold back the whole
    // batch.
    for (size_t i = 0; i < count; ++i)
        if (!HandleEntry(batch[static_cast<ZovJson::SizeType>(i)],
                         std::make_shared<BatchSlot>(reply, i)))
            reply->Resolve(i, std::nullopt);
}

// Returns true when the message is answered, now or later, and false for a notification.
// HandleBatch depends on this to close the slots that stay silent.
bool MCP_Server::HandleEntry(const ZovJsonValue& message,
                             const std::shared_ptr<MCP_ReplySink>& sink)
{
    if (!message.IsObject()) {
        SendError(MakeReply(nullptr), kInvalidRequest, "Invalid Request", sink);
        return true;
    }

    const auto idMember = message.FindMember("id");
    // The pointer tells absent from null: a message with "id": null is a request and is answered,
    // while one without the member is a notification.
    const ZovJsonValue* id = idMember != message.MemberEnd() ? &idMember->value : nullptr;
    bool hasVersion = false;
    const bool rightVersion = StringMember(message, "jsonrpc", hasVersion) == kJsonRpcVersion;
    bool hasMethod = false;
    const std::string method = StringMember(message, "method", hasMethod);
    const auto paramsMember = message.FindMember("params");
    // Stands in for absent params, so the reference is valid in either case; ToolsCall then
    // refuses it for lacking a name.
    static const ZovJsonValue sNull;
    const ZovJsonValue& params = paramsMember != message.MemberEnd() ? paramsMember->value : sNull;

    // A notification is never answered: what it asks for is done where it
    // has an effect, and whatever it gets wrong goes unanswered.
    const bool notification = id == nullptr;
    if (notification && !rightVersion)
        return false;
    if (!notification) {
        // The version is tested before the id, so the id may still be unusable here and is echoed
        // only when valid.
        if (!rightVersion) {
            SendError(MakeReply(IsValidId(*id) ? id : nullptr), kInvalidRequest,
                      "Invalid Request: \"jsonrpc\" must be \"2.0\"", sink);
            return true;
        }
        if (!IsValidId(*id)) {
            SendError(MakeReply(nullptr), kInvalidRequest,
                      "Invalid Request: \"id\" must be a string, a number or null", sink);
            return true;
        }
    }
    static const std::shared_ptr<MCP_ReplySink> sDiscard = std::make_shared<DiscardSink>();
    // The handlers get target, which is never the connection for a notification. The errors after
    // the switch can use sink directly, as notifications have returned by then.
    const std::shared_ptr<MCP_ReplySink>& target = notification ? sDiscard : sink;

    const ZovJsonDocumentPtr reply = MakeReply(id);
    switch (method.empty() ? 0 : Zov::Fnv1a64(method)) {
    case kHashInitialize:
        Initialize(reply, target);
        return !notification;
    case kHashToolsList:
        ToolsList(reply, target);
        return !notification;
    case kHashToolsCall:
        ToolsCall(reply, params, target);
        return !notification;
    case kHashPing:
        Ping(reply, target);
        return !notification;
    case kHashInitialized:
        // Sent as a request after all: acknowledged.
        if (!notification) {
            reply->AddMember("result", ZovJsonValue(ZovJson::kObjectType), reply->GetAllocator());
            SendResponse(reply, target);
        }
        return !notification;
    default:
        break;
    }
    ZovVar::Dump(message);
    if (notification)
        return false;
    // A method that is missing or no string, such as 5, makes the request itself invalid. A string
    // that matches no case, the empty one included, is an unknown method.
    if (!hasMethod)
        SendError(reply, kInvalidRequest, "Invalid Request", sink);
    else
        SendError(reply, kMethodNotFound, "Method not found: " + method, sink);
    return true;
}

// The version offered is fixed: the client's params are not passed in, so whatever version it
// asked for has no influence on the reply.
void MCP_Server::Initialize(const ZovJsonDocumentPtr& reply,
                            const std::shared_ptr<MCP_ReplySink>& sink)
{
    ZovJsonAllocator& allocator = reply->GetAllocator();
    ZovJsonValue result(ZovJson::kObjectType);
    result.AddMember("protocolVersion", ZovJson::StringRef(kProtocolVersion), allocator);
    ZovJsonValue serverInfo(ZovJson::kObjectType);
    serverInfo.AddMember("name", ZovJsonValue(mName, allocator), allocator);
    serverInfo.AddMember("version", ZovJson::StringRef(kServerVersion), allocator);
    result.AddMember("serverInfo", serverInfo, allocator);
    ZovJsonValue tools(ZovJson::kObjectType);
    tools.AddMember("listChanged", ZovJsonValue(true), allocator);
    ZovJsonValue capabilities(ZovJson::kObjectType);
    capabilities.AddMember("tools", tools, allocator);
    result.AddMember("capabilities", capabilities, allocator);
    reply->AddMember("result", result, allocator);
    ZovVar::Log(eZovLog_Category_MCPServer, eZovLog_Severity_Debug, *reply, "Initialize");
    SendResponse(reply, sink);
}

void MCP_Server::Ping(const ZovJsonDocumentPtr& reply, const std::shared_ptr<MCP_ReplySink>& sink)
{
    reply->AddMember("result", ZovJsonValue(ZovJson::kObjectType), reply->GetAllocator());
    ZovVar::Log(eZovLog_Category_MCPServer, eZovLog_Severity_Debug, *reply, "Ping");
    SendResponse(reply, sink);
}

void MCP_Server::ToolsList(const ZovJsonDocumentPtr& reply,
                           const std::shared_ptr<MCP_ReplySink>& sink)
{
    ZovJsonAllocator& allocator = reply->GetAllocator();
    ZovJsonValue result(ZovJson::kObjectType);
    if (const std::shared_ptr<ZovSrv_Object> registry = ZovSrv_Tools::GetRegistry(mRoot.lock())) {
        ZovJsonDocument tools(ZovJson::kArrayType);
        ZovSrv_Tools::BuildToolList(registry.get(), Zov::eToolFormat_MCP, tools,
                                    tools.GetAllocator(), std::string());
        ZovJsonValue copy;
        // The list was built with the allocator of the local document, which dies with this block.
        // The deep copy moves it into the reply's own memory.
        copy.CopyFrom(tools, allocator);
        result.AddMember("tools", copy, allocator);
    }
    reply->AddMember("result", result, allocator);
    SendResponse(reply, sink);
}

// Checks name, tool, arguments, sink and queue in that order and posts only when all are in place,
// so a refused call has had no effect. The answer of a posted call comes from CallCompleted.
void MCP_Server::ToolsCall(const ZovJsonDocumentPtr& reply, const ZovJsonValue& params,
                           const std::shared_ptr<MCP_ReplySink>& sink)
{
    bool hasName = false;
    const std::string name = StringMember(params, "name", hasName);
    if (!hasName) {
        SendError(reply, kInvalidParams, "Invalid params: \"name\" must be a string", sink);
        return;
    }

    std::shared_ptr<ZovSrv_Command> command;
    std::shared_ptr<ZovSrv_Object> target;
    if (const std::shared_ptr<ZovSrv_Object> registry = ZovSrv_Tools::GetRegistry(mRoot.lock()))
        command = ZovSrv_Tools::FindTool(registry.get(), name);
    if (command)
        target = command->GetParent();
    // Also catches a command without a parent: the parent is the object the command runs on, so
    // there would be nothing to call it for.
    if (!target) {
        SendError(reply, kInvalidParams, "Unknown tool: " + name, sink);
        return;
    }

    // Arguments may be left out for a tool without required parameters;
    // given, they must fit what the tool describes, or nothing runs.
    auto arguments = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    // Needs no object test of its own: a name was found above, which proves that params is an
    // object.
    const auto member = params.FindMember("arguments");
    if (member != params.MemberEnd()) {
        if (!member->value.IsObject()) {
            SendError(reply, kInvalidParams, "Invalid params: \"arguments\" must be an object",
                      sink);
            return;
        }
        // A deep copy, because the queued command may run after the request document is gone.
        arguments->CopyFrom(member->value, arguments->GetAllocator());
    }
    // Runs for left-out arguments too, as an empty object, so a missing required parameter is
    // reported here.
    const std::string problem = ZovSrv_Tools::CheckArguments(*command, *arguments);
    if (!problem.empty()) {
        SendError(reply, kInvalidParams, "Invalid params: " + problem, sink);
        return;
    }

    // Must stand before HeldWeakly below, which dereferences the sink.
    if (!sink) {
        Zov::ReportAssert("socket!=nullptr", "ToolsCall", Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    const std::shared_ptr<MCP_RequestQueue> queue = mQueue.lock();
    if (!queue) {
        SendError(reply, kInternalError, "Internal error: the server is shutting down", sink);
        return;
    }

    const std::weak_ptr<MCP_Server> weakSelf = WeakFromThis();
    const std::weak_ptr<MCP_ReplySink> weakSink = sink;
    // A sink that reports itself as held weakly, such as a connection may be, is not kept alive by
    // a long call. Others, like a batch slot, are owned by the completion.
    const std::shared_ptr<MCP_ReplySink> heldSink = sink->HeldWeakly() ? nullptr : sink;
    ZovSrv_Completion completion = ZovSrv_MakeCompletion(
        [weakSelf, weakSink, heldSink, reply](const char* error, ZovJsonDocumentPtr result) {
            static_cast<void>(heldSink); // keeps a batch's place until the call ends
            const std::shared_ptr<MCP_Server> self = weakSelf.lock();
            const std::shared_ptr<MCP_ReplySink> sink = weakSink.lock();
            // When the server or the sink has gone meanwhile, the result is dropped without an
            // answer.
            if (self && sink)
                self->CallCompleted(reply, error, result, sink);
        });
    completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
    queue->QueuePost(command, target, arguments, std::move(completion));
}

// Reports a failed command as a normal result marked "isError", not as a JSON-RPC error; those are
// left to calls that were refused before they ran. Error "e" with result {"a":1} gives a text with
// "error" as "e" and "data" as {"a":1}. Success without a result gives the text "{}".
void MCP_Server::CallCompleted(const ZovJsonDocumentPtr& reply, const char* error,
                               const ZovJsonDocumentPtr& result,
                               const std::shared_ptr<MCP_ReplySink>& sink)
{
    const bool hasResult = result && !result->IsNull();
    std::string text;
    if (!error) {
        text = hasResult ? ZovVar::ToJSONString(*result) : "{}";
    } else {
        // The error key travels in the text, with whatever the command wrote.
        ZovJsonDocument failure(ZovJson::kObjectType);
        ZovJsonAllocator& fa = failure.GetAllocator();
        failure.AddMember("error", ZovJsonValue(std::string(error), fa), fa);
        // An empty object says nothing more than the error key, so no "data" is added for it; an
        // empty array would be kept.
        if (hasResult && !(result->IsObject() && result->MemberCount() == 0)) {
            ZovJsonValue data;
            data.CopyFrom(*result, fa);
            failure.AddMember("data", data, fa);
        }
        text = ZovVar::ToJSONString(failure);
    }

    ZovJsonAllocator& allocator = reply->GetAllocator();
    ZovJsonValue content(ZovJson::kObjectType);
    content.AddMember("type", "text", allocator);
    // The result travels as a string holding JSON, so its quotes are escaped when the reply is
    // serialised and the client has to parse it a second time.
    content.AddMember("text", ZovJsonValue(text, allocator), allocator);
    ZovJsonValue list(ZovJson::kArrayType);
    list.PushBack(content, allocator);
    ZovJsonValue body(ZovJson::kObjectType);
    body.AddMember("content", list, allocator);
    if (error)
        body.AddMember("isError", ZovJsonValue(true), allocator);
    reply->AddMember("result", body, allocator);
    ZovVar::Log(eZovLog_Category_MCPServer, eZovLog_Severity_Debug, *reply, "operator()");
    SendResponse(reply, sink);
}

// Expects a reply that has no "result" yet, since a JSON-RPC response carries one or the other;
// each caller here passes one straight from MakeReply. The warning is logged even when the sink
// discards the reply, so a faulty tool notification still leaves a trace.
void MCP_Server::SendError(const ZovJsonDocumentPtr& reply, int code, const std::string& message,
                           const std::shared_ptr<MCP_ReplySink>& sink)
{
    ZovJsonAllocator& allocator = reply->GetAllocator();
    ZovJsonValue error(ZovJson::kObjectType);
    error.AddMember("code", ZovJsonValue(code), allocator);
    error.AddMember("message", ZovJsonValue(message, allocator), allocator);
    reply->AddMember("error", error, allocator);
    if (ZovLog::IsLineEnabled(eZovLog_Category_MCPServer, eZovLog_Severity_Warn))
        ZovLog::PrintString(eZovLog_Category_MCPServer, eZovLog_Severity_Warn,
                            ("MCP_Server: " + message).c_str());
    SendResponse(reply, sink);
}

// The function name serves only the assertion, which would otherwise not show which step had no
// sink.
void MCP_Server::SendResponse(const ZovJsonDocumentPtr& reply,
                              const std::shared_ptr<MCP_ReplySink>& sink, const char* function)
{
    if (!sink) {
        Zov::ReportAssert("socket!=nullptr", function, Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    sink->SendText(ZovVar::ToJSONString(*reply));
}
