#pragma once
// MCP_Server: the tool server. AI agents reach the served tree through the
// Model Context Protocol (JSON-RPC 2.0, protocol version "2024-11-05"): the
// handshake ("initialize"), liveness ("ping"), the tool listing
// ("tools/list": every command below the root's tool registry in the MCP
// layout) and tool calls ("tools/call": the named command runs with the
// call's arguments as its parameters; its result comes back as JSON text).
//
// A received message comes with the connection it arrived on (a reply
// sink); the reply goes back there. A tool call is handed to the server's
// request queue, which runs it like a post on the command's own object, in
// turn with the other asynchronous commands. Completions hold the tool server
// and the connection weakly: a call that ends after either went away is
// dropped.
//
// Requests that cannot be served get a JSON-RPC error (parse error, invalid
// request, unknown method, invalid parameters, unknown tool); notifications
// (messages without an "id") never get an answer. A batch (an array of
// messages) is answered with one array of the answers of its requests, in
// their order, once all are in. A tool call whose arguments do not fit the
// tool's described parameters is refused before anything runs. Main thread
// only.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/json/ZovJsonDocument.h"
#include "tree/ZovSrv_Completion.h"

#include <memory>
#include <string>

class ZovSrv_Command;
class ZovSrv_Object;
class ZovSrv_Root;

// The connection a JSON-RPC message came from.
class MCP_ReplySink {
public:
    virtual ~MCP_ReplySink() = default;
    // One reply as compact JSON text; the connection adds its framing.
    virtual bool SendText(const std::string& text) = 0;
    // Whether a call in progress holds this sink only weakly, so that its
    // answer is dropped once the sink is gone: true for a connection. A part
    // of a larger answer says false and is held until its call ends.
    virtual bool HeldWeakly() const { return true; }
};

// The server's queue of asynchronous commands.
class MCP_RequestQueue {
public:
    virtual ~MCP_RequestQueue() = default;
    // Runs command on target like a post of it: after the asynchronous
    // commands before it, with parameters as its data; completion is called
    // on the main thread with the command's error key and result.
    virtual void QueuePost(const std::shared_ptr<ZovSrv_Command>& command,
                           const std::shared_ptr<ZovSrv_Object>& target,
                           const ZovJsonDocumentPtr& parameters, ZovSrv_Completion completion) = 0;
};

class MCP_Server : public ZovEnableSharedFromThis<MCP_Server> {
public:
    static constexpr const char* kProtocolVersion = "2024-11-05";
    static constexpr const char* kServerVersion = "1.0.0";

    // JSON-RPC error codes.
    static constexpr int kParseError = -32700;
    static constexpr int kInvalidRequest = -32600;
    static constexpr int kMethodNotFound = -32601;
    static constexpr int kInvalidParams = -32602;
    static constexpr int kInternalError = -32603;

    MCP_Server(const std::shared_ptr<ZovSrv_Root>& root, std::string name,
               std::weak_ptr<MCP_RequestQueue> queue);

    // One message as received (the text of one JSON object).
    void HandleMessage(const std::string& text, const std::shared_ptr<MCP_ReplySink>& sink);
    // One message: a request, a notification or a batch of them.
    void HandleRequest(const ZovJsonDocumentPtr& request,
                       const std::shared_ptr<MCP_ReplySink>& sink);

    const std::string& GetName() const { return mName; }

    // The method handlers; each adds "result" (or "error") to the reply,
    // which already holds "jsonrpc" and "id", and sends it.
    void Initialize(const ZovJsonDocumentPtr& reply, const std::shared_ptr<MCP_ReplySink>& sink);
    void Ping(const ZovJsonDocumentPtr& reply, const std::shared_ptr<MCP_ReplySink>& sink);
    void ToolsList(const ZovJsonDocumentPtr& reply, const std::shared_ptr<MCP_ReplySink>& sink);
    void ToolsCall(const ZovJsonDocumentPtr& reply, const ZovJsonValue& params,
                   const std::shared_ptr<MCP_ReplySink>& sink);

    // Compact JSON text to the sink; a failed assertion without one.
    void SendResponse(const ZovJsonDocumentPtr& reply, const std::shared_ptr<MCP_ReplySink>& sink,
                      const char* function = "SendResponse");

private:
    // One request or notification (of a batch or alone); true when an answer
    // will go to sink, now or when its call ends.
    bool HandleEntry(const ZovJsonValue& message, const std::shared_ptr<MCP_ReplySink>& sink);
    void HandleBatch(const ZovJsonValue& batch, const std::shared_ptr<MCP_ReplySink>& sink);
    // Adds {"code", "message"} as "error" and sends the reply.
    void SendError(const ZovJsonDocumentPtr& reply, int code, const std::string& message,
                   const std::shared_ptr<MCP_ReplySink>& sink);
    void CallCompleted(const ZovJsonDocumentPtr& reply, const char* error,
                       const ZovJsonDocumentPtr& result,
                       const std::shared_ptr<MCP_ReplySink>& sink);

    std::weak_ptr<ZovSrv_Root> mRoot;
    std::string mName;
    std::weak_ptr<MCP_RequestQueue> mQueue;
};
