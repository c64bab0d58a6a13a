/*
 * Implements four commands: asking for a system permission, reading and resetting the log's timer
 * statistics, and reloading the log configuration. Each one passes its name to the base class,
 * describes itself and its parameters in Describe and does its work in Execute, which returns
 * nullptr for success or an error key. The target object is not used. Only print_timers fills the
 * result document; the three log commands fetch the log instance on each call and answer with an
 * error when there is none.
 */
#include "tree/ZovSrv_BuiltinCommands.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovPeerRegex.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "foundation/log/ZovLog.h"
#include "runtime/system/ZovSystemUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <vector>

// ---- request_permission ------------------------------------------------------

ZovSrv_RequestPermission::ZovSrv_RequestPermission() : ZovSrv_Command("request_permission") {}

// The three kinds listed here are the strings Execute compares with. A kind added only here would
// be offered to callers and then refused with kInvalidProperty.
void ZovSrv_RequestPermission::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "request_permission",
        "Requests a macOS system permission, potentially showing a system prompt or opening "
        "Settings. Linux has no such permissions: every kind answers zov.unknown");
    info.AddEnumParameter("permission_type", {"microphone", "full_disk_access", "screen_recording"},
                          true, "The type of macOS permission to request");
}

const char* ZovSrv_RequestPermission::Execute(ZovSrv_Object* /*target*/,
                                              const ZovJsonValue& parameters,
                                              ZovJsonDocument& /*result*/)
{
    const std::string kind = JsonGetString(ZovVar::GetMember(parameters, "permission_type"));
    // Every branch that goes on sets type, so the zero value never reaches RequestPermission. The
    // comparison is exact: "Microphone" with a capital is refused.
    ZovSystemUtils::EPermissionType type{};
    if (kind == "microphone")
        type = ZovSystemUtils::ePermissionType_Microphone;
    else if (kind == "full_disk_access")
        type = ZovSystemUtils::ePermissionType_FullDiskAccess;
    else if (kind == "screen_recording")
        type = ZovSystemUtils::ePermissionType_ScreenRecording;
    else
        return ZovSrv_ErrorKeys::kInvalidProperty;
    return ZovSystemUtils::RequestPermission(type) ? nullptr : ZovSrv_ErrorKeys::kUnknown;
}

// ---- print_timers ------------------------------------------------------------

namespace {

// The start or stop times of a timer's samples as a typed array of doubles.
ZovJsonValue SampleTimes(const ZovLog::TimerStats& stats, bool stop, ZovJsonAllocator& allocator)
{
    std::vector<double> times;
    times.reserve(stats.samples.size());
    // Dividing as double keeps the fraction: a stored 1500 becomes 1.5. Samples are taken in their
    // stored order.
    for (const auto& [start, end] : stats.samples)
        times.push_back(double(stop ? end : start) / 1000.0);
    ZovJsonValue value;
    // The length passed is the number of doubles, not of bytes.
    value.SetBinary(times.data(), static_cast<ZovJson::SizeType>(times.size()),
                    ZovJson::kBinaryDouble, allocator);
    return value;
}

} // namespace

ZovSrv_PrintTimers::ZovSrv_PrintTimers() : ZovSrv_Command("print_timers") {}

void ZovSrv_PrintTimers::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "print_timers",
        "Retrieves performance timer statistics, optionally filtered by a regex pattern");
    info.AddStringParameter("regex", false, "Regular expression to filter timer names");
    info.AddBoolParameter("points", false,
                          "If true, includes raw timing data points in the response");
}

// The log and the expression are checked before the result is touched, so an error leaves the
// document as it came in.
const char* ZovSrv_PrintTimers::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                        ZovJsonDocument& result)
{
    const std::shared_ptr<ZovLog> log = ZovLog::Instance();
    if (!log)
        return ZovSrv_ErrorKeys::kInvalidObject;
    const std::string expression = JsonGetString(ZovVar::GetMember(parameters, "regex"));
    const ZovJsonValue& pointsValue = ZovVar::GetMember(parameters, "points");
    // Only a JSON true switches the raw points on; a value such as 1 or "true" counts as false.
    const bool points = pointsValue.IsTrue();
    // The expression comes from a client: one that does not compile (or
    // would take too much) is its mistake, answered as such, not a failed
    // check of the log's own.
    if (!ZovPeerRegex(expression).IsValid())
        return ZovSrv_ErrorKeys::kInvalidValue;
    std::map<std::string, ZovLog::TimerStats> stats;
    // The flag GetStats returns is handed to the client as "overflow", beside whatever statistics
    // were filled in.
    const bool overflow = log->GetStats(expression, stats);

    // All values below are built with the result's own allocator, so their memory belongs to the
    // document that is returned.
    ZovJsonAllocator& allocator = result.GetAllocator();
    result.SetObject();
    result.AddMember("overflow", ZovJsonValue(overflow), allocator);
    ZovJsonValue list(ZovJson::kArrayType);
    // The map is sorted by name, so the timers are listed in that order and each name appears
    // once.
    for (const auto& [name, timer] : stats) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("name", ZovJsonValue(name, allocator), allocator);
        entry.AddMember("count", ZovJsonValue(timer.count), allocator);
        entry.AddMember("min", ZovJsonValue(timer.min), allocator);
        entry.AddMember("max", ZovJsonValue(timer.max), allocator);
        entry.AddMember("total", ZovJsonValue(static_cast<int64_t>(timer.total)), allocator);
        entry.AddMember("average", ZovJsonValue(timer.average), allocator);
        entry.AddMember("std_dev", ZovJsonValue(timer.std_dev), allocator);
        if (points) {
            // Both arrays walk the same samples in the same order, so start[i] and stop[i] belong
            // to one sample.
            entry.AddMember("start", SampleTimes(timer, false, allocator), allocator);
            entry.AddMember("stop", SampleTimes(timer, true, allocator), allocator);
        }
        list.PushBack(entry, allocator);
    }
    result.AddMember("stats", list, allocator);
    return nullptr;
}

// ---- reset_timers ------------------------------------------------------------

ZovSrv_ResetTimers::ZovSrv_ResetTimers() : ZovSrv_Command("reset_timers") {}

void ZovSrv_ResetTimers::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("reset_timers", "Resets all performance timer statistics");
}

const char* ZovSrv_ResetTimers::Execute(ZovSrv_Object* /*target*/,
                                        const ZovJsonValue& /*parameters*/,
                                        ZovJsonDocument& /*result*/)
{
    // The shared pointer keeps the log alive until the reset is done, even if the instance is
    // replaced meanwhile.
    const std::shared_ptr<ZovLog> log = ZovLog::Instance();
    if (!log)
        return ZovSrv_ErrorKeys::kInvalidObject;
    log->ResetTimers();
    return nullptr;
}

// ---- reload_config -----------------------------------------------------------

ZovSrv_ReloadLogConfig::ZovSrv_ReloadLogConfig() : ZovSrv_Command("reload_config") {}

const char* ZovSrv_ReloadLogConfig::Execute(ZovSrv_Object* /*target*/,
                                            const ZovJsonValue& /*parameters*/,
                                            ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<ZovLog> log = ZovLog::Instance();
    // Here a missing log is also reported as a failed assertion, unlike in the two timer commands.
    // The return is still needed after it, since ReloadConfig would otherwise be called through a
    // null pointer.
    if (!log) {
        Zov::ReportAssert("instance!=nullptr", "Execute", "ZovSrv_ReloadLogConfig", __LINE__);
        Zov::BreakIfDebuggerAttached();
        return ZovSrv_ErrorKeys::kInvalidProperty;
    }
    log->ReloadConfig();
    return nullptr;
}

// Declares no parameters, in keeping with Execute, which ignores what it is given.
void ZovSrv_ReloadLogConfig::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("reload_config",
                               "Reads the log configuration file again and applies its "
                               "severities (docs/log-files.md names the file)");
}
