// tree_server_fixture: serves the built-in tree (status, logs, network,
// permissions) on the object-tree port until SIGINT or SIGTERM.
//
//     tree_server_fixture [--port N] [--real-home] [--plugin-used-reply JSON]
//                         [--reply PATH=data:JSON|error:KEY|silent]... [--request-log FILE]
//                         [--tcp-only]
//
// The port is 0 (any free one) unless --port names another; the server may
// still move to another port when that one is taken (up to 32 attempts). Once
// it listens it prints one line, "listening on 127.0.0.1:PORT", to standard
// output. It runs in test mode (no Bonjour publication, no connection
// time-out) under a temporary home that is removed when it exits, unless
// --real-home keeps the caller's HOME and XDG folders. With --port N it also
// listens on the local socket "/tmp/zovra_N", as the service does, unless
// --tcp-only says not to (runs in separate network namespaces on one port
// then do not meet on that socket's path). With
// --plugin-used-reply it also serves "/sessions" with the command
// "is_plugin_used", which answers every post with that JSON document, as the
// recording application's device service answers the service's question.
// Each --reply serves a command at PATH (its folders made as needed) that
// answers every post with the JSON data, with the error key, or never; with
// --request-log every post to such a command appends one line to FILE:
// {"path": PATH, "data": the posted data}. Together they stand in for the
// host programs beside the service (the recording application, the mixer
// engine) in tests of what the service tells them.

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/system/ZovDaemon.h"
#include "support/TempHome.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Folder.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_Server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "tree_server_fixture";

class FixtureDaemon : public ZovDaemon {
public:
    FixtureDaemon() : ZovDaemon(0) {}
    std::string GetDaemonName() override { return kName; }
    bool GetSingleInstancePort(uint16_t&) override { return true; }
};

// "/sessions/is_plugin_used": the same reply to every post.
class IsPluginUsedCommand : public ZovSrv_Command {
public:
    explicit IsPluginUsedCommand(const std::string& reply) : ZovSrv_Command("is_plugin_used")
    {
        static_cast<void>(ZovVar::ParseJSON(mReply, reply));
    }
    const char* Execute(ZovSrv_Object*, const ZovJsonValue&, ZovJsonDocument& result) override
    {
        result.CopyFrom(mReply, result.GetAllocator());
        return nullptr;
    }

private:
    ZovJsonDocument mReply;
};

// A command of a --reply: logs each post, then answers as scripted.
class ScriptedCommand : public ZovSrv_Command {
public:
    enum class EMode { eData, eError, eSilent };
    ScriptedCommand(std::string name, std::string path, EMode mode, std::string reply,
                    std::string log)
        : ZovSrv_Command(std::move(name)), mPath(std::move(path)), mMode(mode),
          mReply(std::move(reply)), mLog(std::move(log))
    {
    }
    void Execute(ZovSrv_Object*, const ZovJsonDocumentPtr& parameters,
                 ZovSrv_Completion completion) override
    {
        if (!mLog.empty()) {
            ZovJsonDocument line;
            line.SetObject();
            auto& allocator = line.GetAllocator();
            line.AddMember("path", ZovJson::Value(mPath, allocator), allocator);
            ZovJsonValue data;
            if (parameters)
                data.CopyFrom(*parameters, allocator);
            line.AddMember("data", data, allocator);
            std::ofstream(mLog, std::ios::app) << ZovVar::ToJSONString(line) << "\n";
        }
        auto result = std::make_shared<ZovJsonDocument>();
        switch (mMode) {
        case EMode::eSilent:
            mHeld.push_back(std::move(completion)); // never answered
            return;
        case EMode::eError:
            completion(mReply.c_str(), result);
            return;
        case EMode::eData:
            static_cast<void>(ZovVar::ParseJSON(*result, mReply));
            completion(nullptr, result);
            return;
        }
    }

private:
    std::string mPath;
    EMode mMode;
    std::string mReply;
    std::string mLog;
    std::vector<ZovSrv_Completion> mHeld;
};

struct Script {
    std::string mPath;
    ScriptedCommand::EMode mMode = ScriptedCommand::EMode::eData;
    std::string mReply;
};

// "PATH=data:JSON", "PATH=error:KEY" or "PATH=silent".
bool ParseScript(const std::string& text, Script& out)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals < 2 || text[0] != '/')
        return false;
    out.mPath = text.substr(0, equals);
    const std::string reply = text.substr(equals + 1);
    if (reply == "silent") {
        out.mMode = ScriptedCommand::EMode::eSilent;
        return true;
    }
    if (reply.rfind("error:", 0) == 0 && reply.size() > 6) {
        out.mMode = ScriptedCommand::EMode::eError;
        out.mReply = reply.substr(6);
        return true;
    }
    ZovJsonDocument check;
    if (reply.rfind("data:", 0) != 0 || !ZovVar::ParseJSON(check, reply.substr(5)))
        return false;
    out.mMode = ScriptedCommand::EMode::eData;
    out.mReply = reply.substr(5);
    return true;
}

// Puts the scripted command at its path below the root, making the folders
// on the way; keeps what it made in objects (for removal, last first).
void Serve(ZovSrv_Object& root, const Script& script, const std::string& log,
           std::vector<std::pair<ZovSrv_Object*, std::shared_ptr<ZovSrv_Object>>>& objects)
{
    std::vector<std::string> names;
    size_t start = 1;
    while (start <= script.mPath.size()) {
        const size_t slash = script.mPath.find('/', start);
        const size_t end = slash == std::string::npos ? script.mPath.size() : slash;
        if (end > start)
            names.push_back(script.mPath.substr(start, end - start));
        start = end + 1;
    }
    ZovSrv_Object* parent = &root;
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        ZovSrv_Object* child = parent->FindChild(names[i]);
        if (!child) {
            auto folder = std::make_shared<ZovSrv_Folder>(names[i], false);
            parent->AddChild(folder.get());
            objects.emplace_back(parent, folder);
            child = folder.get();
        }
        parent = child;
    }
    auto command = std::make_shared<ScriptedCommand>(names.back(), script.mPath, script.mMode,
                                                     script.mReply, log);
    parent->AddCommand(command);
}

int Usage()
{
    std::fprintf(stderr,
                 "usage: %s [--port N] [--real-home] [--plugin-used-reply JSON] "
                 "[--reply PATH=data:JSON|error:KEY|silent]... [--request-log FILE] [--tcp-only]\n",
                 kName);
    return 2;
}

// A port number 0..65535 written in decimal digits only.
bool ParsePort(const char* text, int32_t& port)
{
    if (!text || !*text || std::strlen(text) > 5)
        return false;
    int32_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
        value = value * 10 + (*c - '0');
    }
    if (value > 65535)
        return false;
    port = value;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int32_t port = 0;
    bool realHome = false;
    bool tcpOnly = false;
    std::optional<std::string> pluginUsedReply;
    std::vector<Script> scripts;
    std::string requestLog;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            if (!ParsePort(argv[++i], port)) {
                std::fprintf(stderr, "%s: bad port \"%s\"\n", kName, argv[i]);
                return Usage();
            }
        } else if (arg == "--plugin-used-reply" && i + 1 < argc) {
            pluginUsedReply = argv[++i];
            ZovJsonDocument check;
            if (!ZovVar::ParseJSON(check, *pluginUsedReply)) {
                std::fprintf(stderr, "%s: the reply is not JSON\n", kName);
                return Usage();
            }
        } else if (arg == "--reply" && i + 1 < argc) {
            Script script;
            if (!ParseScript(argv[++i], script)) {
                std::fprintf(stderr, "%s: bad reply \"%s\"\n", kName, argv[i]);
                return Usage();
            }
            scripts.push_back(std::move(script));
        } else if (arg == "--request-log" && i + 1 < argc) {
            requestLog = argv[++i];
        } else if (arg == "--tcp-only") {
            tcpOnly = true;
        } else if (arg == "--real-home") {
            realHome = true;
        } else {
            return Usage();
        }
    }

    // Before the daemon: its log finds its folders through the environment.
    std::optional<zovtest::TempHome> home;
    if (!realHome)
        home.emplace();

    ZovDaemon::SetTestMode(true);
    auto daemon = std::make_shared<FixtureDaemon>();
    ZovDaemon::SetCurrent(daemon);
    int exitCode = 1;
    if (daemon->Initialize(argc, argv)) {
        // With a port of its own it also listens on the local socket named
        // after that port, as the service does; on port 0 the local socket's
        // name would be shared by every such run, so it has none.
        const bool local = port != 0 && !tcpOnly;
        auto server = std::make_shared<ZovSrv_Server>("_zovauthd._tcp.", kName, kName, port,
                                                      "The built-in object tree.", local, nullptr);
        server->StartServer();
        std::shared_ptr<ZovSrv_Folder> sessions;
        if (pluginUsedReply && server->GetRoot()) {
            sessions = std::make_shared<ZovSrv_Folder>("sessions", false);
            sessions->AddCommand(std::make_shared<IsPluginUsedCommand>(*pluginUsedReply));
            server->GetRoot()->AddChild(sessions.get());
        }
        std::vector<std::pair<ZovSrv_Object*, std::shared_ptr<ZovSrv_Object>>> scripted;
        if (server->GetRoot())
            for (const Script& script : scripts)
                Serve(*server->GetRoot(), script, requestLog, scripted);
        if (server->Start()) {
            // Said from the run loop, where the stop signals are taken
            // already: a caller may signal as soon as it has read the line.
            const int bound = server->GetPort();
            ZovDispatch::PostOnMain([bound] {
                std::printf("listening on 127.0.0.1:%d\n", bound);
                std::fflush(stdout);
            });
            exitCode = daemon->Run();
        } else {
            std::fprintf(stderr, "%s: no port could be bound\n", kName);
        }
        server->Shutdown();
        for (auto it = scripted.rbegin(); it != scripted.rend(); ++it)
            it->first->RemoveChild(it->second.get());
        if (sessions && server->GetRoot())
            server->GetRoot()->RemoveChild(sessions.get());
        server.reset();
        daemon->Shutdown();
    }
    ZovDaemon::SetCurrent(nullptr);
    return exitCode;
}
