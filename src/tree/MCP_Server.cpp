#include "tree/MCP_Server.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Tools.h"


namespace {

constexpr uint64_t kHashInitialize = Zov::Fnv1a64("initialize");
constexpr uint64_t kHashToolsList = Zov::Fnv1a64("tools/list");
constexpr uint64_t kHashToolsCall = Zov::Fnv1a64("tools/call");
constexpr uint64_t kHashPing = Zov::Fnv1a64("ping");
constexpr uint64_t kHashInitialized = Zov::Fnv1a64("notifications/initialized");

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

ZovJsonDocumentPtr MakeReply(const std::string& jsonrpc, const ZovJsonValue* id)
{
    auto reply = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    ZovJsonAllocator& allocator = reply->GetAllocator();
    reply->AddMember("jsonrpc", ZovJsonValue(jsonrpc, allocator), allocator);
    ZovJsonValue copy;
    if (id)
        copy.CopyFrom(*id, allocator);
    else
        copy.SetInt(0);
    reply->AddMember("id", copy, allocator);
    return reply;
}

} // namespace

MCP_Server::MCP_Server(const std::shared_ptr<ZovSrv_Root>& root, std::string name,
                       std::weak_ptr<MCP_RequestQueue> queue)
    : mRoot(root), mName(std::move(name)), mQueue(std::move(queue))
{
}

void MCP_Server::HandleMessage(const std::string& text, const std::shared_ptr<MCP_ReplySink>& sink)
{
    ZovJsonDocumentPtr request = ZovVar::ParseJSONShared(text);
    if (!request) {
        ZovJsonValue null;
        const ZovJsonDocumentPtr reply = MakeReply("2.0", &null);
        SendError(reply, kParseError, "Parse error", sink);
        return;
    }
    HandleRequest(request, sink);
}

void MCP_Server::HandleRequest(const ZovJsonDocumentPtr& request,
                               const std::shared_ptr<MCP_ReplySink>& sink)
{
    if (!request)
        return;
    const ZovJsonValue& message = *request;
    if (!message.IsObject()) {
        ZovJsonValue null;
        SendError(MakeReply("2.0", &null), kInvalidRequest, "Invalid Request", sink);
        return;
    }

    bool present = false;
    const std::string jsonrpc = StringMember(message, "jsonrpc", present);
    const auto idMember = message.FindMember("id");
    const ZovJsonValue* id = idMember != message.MemberEnd() ? &idMember->value : nullptr;
    bool hasMethod = false;
    const std::string method = StringMember(message, "method", hasMethod);
    const auto paramsMember = message.FindMember("params");
    static const ZovJsonValue sNull;
    const ZovJsonValue& params =
        paramsMember != message.MemberEnd() ? paramsMember->value : sNull;

    const ZovJsonDocumentPtr reply = MakeReply(jsonrpc, id);
    switch (method.empty() ? 0 : Zov::Fnv1a64(method)) {
    case kHashInitialize:
        Initialize(reply, sink);
        return;
    case kHashToolsList:
        ToolsList(reply, sink);
        return;
    case kHashToolsCall:
        ToolsCall(reply, params, sink);
        return;
    case kHashPing:
        Ping(reply, sink);
        return;
    case kHashInitialized:
        return;
    default:
        break;
    }
    ZovVar::Dump(message);
    // A notification is never answered; a request learns why it was not served.
    if (!id)
        return;
    if (!hasMethod)
        SendError(reply, kInvalidRequest, "Invalid Request", sink);
    else
        SendError(reply, kMethodNotFound, "Method not found: " + method, sink);
}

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
        copy.CopyFrom(tools, allocator);
        result.AddMember("tools", copy, allocator);
    }
    reply->AddMember("result", result, allocator);
    SendResponse(reply, sink);
}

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
        command = ZovSrv_Tools::FindCommandInTree(registry.get(), name);
    if (command)
        target = command->GetParent();
    if (!target) {
        SendError(reply, kInvalidParams, "Unknown tool: " + name, sink);
        return;
    }

    // Arguments may be left out for a tool without parameters.
    auto arguments = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    const auto member = params.FindMember("arguments");
    if (member != params.MemberEnd())
        arguments->CopyFrom(member->value, arguments->GetAllocator());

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
    ZovSrv_Completion completion = ZovSrv_MakeCompletion(
        [weakSelf, weakSink, reply](const char* error, ZovJsonDocumentPtr result) {
            const std::shared_ptr<MCP_Server> self = weakSelf.lock();
            const std::shared_ptr<MCP_ReplySink> sink = weakSink.lock();
            if (self && sink)
                self->CallCompleted(reply, error, result, sink);
        });
    completion.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
    queue->QueuePost(command, target, arguments, std::move(completion));
}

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

void MCP_Server::SendResponse(const ZovJsonDocumentPtr& reply,
                              const std::shared_ptr<MCP_ReplySink>& sink, const char* function)
{
    if (!sink) {
        Zov::ReportAssert("socket!=nullptr", function, Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    sink->SendText(ZovVar::ToJSONString(*reply));
}
