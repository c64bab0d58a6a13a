#pragma once
// The small built-in commands: "request_permission" on the permissions
// object, and "print_timers", "reset_timers" and "reload_config" on the logs
// object, which read and reset the log's performance timers and reload its
// configuration. Each runs synchronously on the main thread.

#include "tree/ZovSrv_Command.h"

// Asks the system for one privacy permission ("permission_type":
// "microphone", "full_disk_access" or "screen_recording"). The answer shows
// later in the permissions object's properties.
class ZovSrv_RequestPermission : public ZovSrv_Command {
public:
    ZovSrv_RequestPermission();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

// {"overflow": bool, "stats": [{"name", "count", "min", "max", "total",
// "average", "std_dev"}, ...]} for the timers whose whole name matches
// "regex" (all without one); "points": true adds "start" and "stop", typed
// arrays of doubles in microseconds of the steady clock.
class ZovSrv_PrintTimers : public ZovSrv_Command {
public:
    ZovSrv_PrintTimers();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

class ZovSrv_ResetTimers : public ZovSrv_Command {
public:
    ZovSrv_ResetTimers();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

// Stops the log and starts it again with its configuration read afresh.
class ZovSrv_ReloadLogConfig : public ZovSrv_Command {
public:
    ZovSrv_ReloadLogConfig();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};
