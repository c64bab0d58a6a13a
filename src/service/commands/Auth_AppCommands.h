#pragma once
// The commands through which clients and agents ask about the maker's
// applications and act on running processes, change this machine's
// settings, keep feedback items, and the two test hooks (registered only in
// test mode). Launch, terminate and the two application events hang on
// every application object (their own headers); the others on the folders
// the service's command table names.

#include "service/commands/Auth_CommandHost.h"
#include "tree/ZovSrv_Command.h"

#include <memory>

// The two forms of Execute a command class of this header declares.
#define AUTH_ASYNC_EXECUTE                                                                         \
    using ZovSrv_Command::Execute;                                                                 \
    void Describe(ZovSrv_ToolInfo& info) override;                                                 \
    void Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,                      \
                 ZovSrv_Completion completion) override;
#define AUTH_SYNC_EXECUTE                                                                          \
    using ZovSrv_Command::Execute;                                                                 \
    void Describe(ZovSrv_ToolInfo& info) override;                                                 \
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,       \
                                      ZovJsonDocument& result) override;

// A command on its own, and one made with the host it reaches the service
// through.
#define AUTH_COMMAND(Class, wire, form)                                                            \
    class Class : public ZovSrv_Command {                                                          \
    public:                                                                                        \
        Class() : ZovSrv_Command(wire) {}                                                          \
        form                                                                                       \
    }
#define AUTH_HOSTED_COMMAND(Class, wire, form)                                                     \
    class Class : public Auth_HostedCommand {                                                      \
    public:                                                                                        \
        explicit Class(std::shared_ptr<Auth_CommandHost> host)                                     \
            : Auth_HostedCommand(wire, std::move(host))                                            \
        {                                                                                          \
        }                                                                                          \
        form                                                                                       \
    }
#define AUTH_ASYNC_COMMAND(Class, wire) AUTH_COMMAND(Class, wire, AUTH_ASYNC_EXECUTE)
#define AUTH_SYNC_COMMAND(Class, wire) AUTH_COMMAND(Class, wire, AUTH_SYNC_EXECUTE)
#define AUTH_HOSTED_ASYNC_COMMAND(Class, wire) AUTH_HOSTED_COMMAND(Class, wire, AUTH_ASYNC_EXECUTE)
#define AUTH_HOSTED_SYNC_COMMAND(Class, wire) AUTH_HOSTED_COMMAND(Class, wire, AUTH_SYNC_EXECUTE)

AUTH_HOSTED_ASYNC_COMMAND(Auth_GetAppVersionInfo, "get_app_version_info");
AUTH_ASYNC_COMMAND(Auth_IsAppRunning, "is_app_running");
AUTH_HOSTED_ASYNC_COMMAND(Auth_InstallLaunchDependencies, "install_launch_dependencies");
// Shuts the applications down on ZovContextLowP; the answer comes back on
// the main context.
AUTH_ASYNC_COMMAND(Auth_ShutdownApps, "shutdown_apps");
AUTH_SYNC_COMMAND(Auth_Quit, "quit");
AUTH_ASYNC_COMMAND(Auth_LaunchMixerServer, "launch_mixer_server");
AUTH_HOSTED_SYNC_COMMAND(Auth_SetProductAnalytics, "set_product_analytics");
AUTH_HOSTED_SYNC_COMMAND(Auth_NksSupport, "nks_support");
AUTH_SYNC_COMMAND(Auth_SetRemoteFeatureKeys, "set_remote_feature_keys");
AUTH_SYNC_COMMAND(Auth_CreateFeedback, "create_feedback");
AUTH_SYNC_COMMAND(Auth_RemoveFeedback, "remove_feedback");
// Blocks the main context for "time" seconds (60 by default).
AUTH_SYNC_COMMAND(Auth_SimulateZOVCHHang, "simulate_zovch_hang");
AUTH_HOSTED_ASYNC_COMMAND(Auth_TestInstall, "test_install");

#undef AUTH_ASYNC_EXECUTE
#undef AUTH_SYNC_EXECUTE
#undef AUTH_COMMAND
#undef AUTH_HOSTED_COMMAND
#undef AUTH_ASYNC_COMMAND
#undef AUTH_HOSTED_ASYNC_COMMAND
#undef AUTH_HOSTED_SYNC_COMMAND
#undef AUTH_SYNC_COMMAND

// Registers the factories of these commands, those that reach the service
// made with host; the test hooks only in test mode (elsewhere they are left
// out).
void Auth_RegisterAppCommands(const std::shared_ptr<Auth_CommandHost>& host);
