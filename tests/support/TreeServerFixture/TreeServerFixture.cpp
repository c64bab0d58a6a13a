// tree_server_fixture: serves the built-in tree (status, logs, network,
// permissions) on the object-tree port until SIGINT or SIGTERM.
//
//     tree_server_fixture [--port N] [--real-home] [--plugin-used-reply JSON]
//
// The port is 0 (any free one) unless --port names another; the server may
// still move to another port when that one is taken (up to 32 attempts). Once
// it listens it prints one line, "listening on 127.0.0.1:PORT", to standard
// output. It runs in test mode (no Bonjour publication, no connection
// time-out) under a temporary home that is removed when it exits, unless
// --real-home keeps the caller's HOME and XDG folders. With --port N it also
// listens on the local socket "/tmp/zovra_N", as the service does. With
// --plugin-used-reply it also serves "/sessions" with the command
// "is_plugin_used", which answers every post with that JSON document, as the
// recording application's device service answers the service's question.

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
#include <memory>
#include <optional>
#include <string>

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

int Usage()
{
    std::fprintf(stderr, "usage: %s [--port N] [--real-home] [--plugin-used-reply JSON]\n", kName);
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
    std::optional<std::string> pluginUsedReply;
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
        const bool local = port != 0;
        auto server = std::make_shared<ZovSrv_Server>("_zovauthd._tcp.", kName, kName, port,
                                                      "The built-in object tree.", local, nullptr);
        server->StartServer();
        std::shared_ptr<ZovSrv_Folder> sessions;
        if (pluginUsedReply && server->GetRoot()) {
            sessions = std::make_shared<ZovSrv_Folder>("sessions", false);
            sessions->AddCommand(std::make_shared<IsPluginUsedCommand>(*pluginUsedReply));
            server->GetRoot()->AddChild(sessions.get());
        }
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
        if (sessions && server->GetRoot())
            server->GetRoot()->RemoveChild(sessions.get());
        server.reset();
        daemon->Shutdown();
    }
    ZovDaemon::SetCurrent(nullptr);
    return exitCode;
}
