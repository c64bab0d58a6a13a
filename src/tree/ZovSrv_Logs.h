#pragma once
// ZovSrv_Logs: the built-in child "logs" of the root, a thin layer over the
// process's log. Its writable property "settings" is the log's configuration
// (writing it restarts the log with the value as its run-time configuration).
// Its commands read one log file ("get_log"), write a line ("send_log"),
// change category levels per sink ("set_severity"), and read, reset and
// reload the timers and the configuration ("print_timers", "reset_timers",
// "reload_config").

#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Object.h"

#include <string>

class ZovSrv_Logs : public ZovSrv_Object {
public:
    std::string GetName() const override;
    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;

    // Called by the root before the object is attached: adds the commands.
    void Initialize();
};

// {"name": file name, "data": [lines]} of the log file "index" (0 the newest)
// among the ".txt" files of the log folder whose names begin with "name"
// (the daemon's name by default); "count" keeps only the last lines.
class ZovSrv_GetLog : public ZovSrv_Command {
public:
    ZovSrv_GetLog();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

// Writes "message" (text, or an object as indented JSON) into the log under
// "category" (General when unknown) at "severity", whatever the levels.
class ZovSrv_SendLog : public ZovSrv_Command {
public:
    ZovSrv_SendLog();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};

// Sets run-time level overrides: the parameters are one entry or an array of
// entries {"category", "severity", "destination": sink name or names},
// applied in order until one fails; the log restarts once to take them.
class ZovSrv_SetLogSeverity : public ZovSrv_Command {
public:
    ZovSrv_SetLogSeverity();
    void Describe(ZovSrv_ToolInfo& info) override;
    using ZovSrv_Command::Execute;
    [[nodiscard]] const char* Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                        ZovJsonDocument& result) override;
};
