/*
 * Puts the logging system into the object tree as one object with a "settings" property and a set
 * of commands. Reads and writes of that property go straight to ZovLog's configuration, and other
 * names fall through to ZovSrv_Object. The commands defined here read back a log file, write one
 * log line, or change severity levels per category and sink. Each command describes its parameters
 * in Describe and does its work in Execute, which returns null on success or an error key. The log
 * state itself lives in ZovLog, so nothing is cached between calls.
 */
#include "tree/ZovSrv_Logs.h"

#include "foundation/json/JsonGetString.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovVar.h"
#include "runtime/system/ZovDaemon.h"
#include "tree/ZovSrv_BuiltinCommands.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Hashed at compile time, so the property methods compare hashes instead of strings. The literal
// must stay the same as the name GetPropertyNames lists, or the listed property could not be read
// or set.
constexpr uint32_t kHashSettings = Zov::Fnv1a32("settings");

// Offered as the allowed severities by both send_log and set_severity, so a change here alters the
// description of both commands.
const std::vector<std::string> kSeverityNames = {"error",     "warn",  "info",
                                                 "more_info", "debug", "none"};

// A value of another type, such as the string "5", counts as 0. For get_log that is the same as
// leaving the option out: index 0 is the newest file and count 0 means all lines.
int32_t IntOr0(const ZovJsonValue& value)
{
    return value.IsInt() ? value.GetInt() : 0;
}

// The ".txt" files of folder whose names begin with prefix, newest first.
std::vector<fs::path> MatchingLogFiles(const std::string& folder, const std::string& prefix)
{
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code ec;
    // The error_code overloads keep a folder problem from throwing. If the folder cannot be opened
    // the loop never runs, and if a step fails the loop ends with the files found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        // A separate error code per entry, so that one unreadable entry is skipped without ending
        // the scan, which stops on ec.
        if (!it->is_regular_file(entryError) || entryError)
            continue;
        const fs::path& path = it->path();
        // rfind from position 0 is a begins-with test: the prefix "abc" takes "abc_1.txt" but also
        // "abcd.txt". The extension is compared with its case.
        if (path.extension() != ".txt" || path.filename().string().rfind(prefix, 0) != 0)
            continue;
        // A file can disappear between being listed and being asked for its time; it is then left
        // out.
        const fs::file_time_type written = fs::last_write_time(path, entryError);
        if (entryError)
            continue;
        found.emplace_back(written, path);
    }
    // Only the times are compared, so files written at the same instant come in no fixed order.
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> paths;
    paths.reserve(found.size());
    for (auto& entry : found)
        paths.push_back(std::move(entry.second));
    return paths;
}

} // namespace

// ---- the logs object ---------------------------------------------------------

std::string ZovSrv_Logs::GetName() const
{
    return "logs";
}

bool ZovSrv_Logs::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                   ZovJsonAllocator& allocator)
{
    if (Zov::Fnv1a32(name) != kHashSettings)
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    out.SetNull();
    ZovLog::GetConfig(out, allocator);
    return true;
}

const char* ZovSrv_Logs::SetPropertyValueImpl(const std::string& name, const ZovJsonValue& value)
{
    // Names other than "settings" are left to the base class, whose result is passed on as it is.
    if (Zov::Fnv1a32(name) != kHashSettings)
        return ZovSrv_Object::SetPropertyValueImpl(name, value);
    ZovLog::SetRuntimeConfig(value);
    return nullptr;
}

void ZovSrv_Logs::GetPropertyNames(std::vector<std::string>& names)
{
    // The base class adds its names first; "settings" is appended to whatever the list already
    // holds.
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("settings");
}

void ZovSrv_Logs::Initialize()
{
    AddCommand(std::make_shared<ZovSrv_SendLog>());
    AddCommand(std::make_shared<ZovSrv_GetLog>());
    AddCommand(std::make_shared<ZovSrv_SetLogSeverity>());
    AddCommand(std::make_shared<ZovSrv_PrintTimers>());
    AddCommand(std::make_shared<ZovSrv_ReloadLogConfig>());
    AddCommand(std::make_shared<ZovSrv_ResetTimers>());
}

// ---- get_log -----------------------------------------------------------------

ZovSrv_GetLog::ZovSrv_GetLog() : ZovSrv_Command("get_log") {}

void ZovSrv_GetLog::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("get_log", "Retrieves log file contents for the specified log name");
    info.AddStringParameter("name", false, "Name of the log to retrieve (defaults to daemon name)");
    info.AddIntParameter("index", false, "Index of the log file to retrieve (0 = most recent)");
    info.AddIntParameter("count", false, "Maximum number of log lines to return (0 = all lines)");
}

// Settles the log name, then the folder, then the file, and returns an error key at the first of
// these that fails. The result is not touched until the lines have been read.
const char* ZovSrv_GetLog::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                   ZovJsonDocument& result)
{
    std::string name = JsonGetString(ZovVar::GetMember(parameters, "name"));
    const int32_t index = IntOr0(ZovVar::GetMember(parameters, "index"));
    const int32_t count = IntOr0(ZovVar::GetMember(parameters, "count"));
    // The daemon's name stands in for a missing one. With neither there is no prefix to search by,
    // and an empty prefix would match every ".txt" file.
    if (name.empty())
        if (const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent)
            name = daemon->GetDaemonName();
    if (name.empty())
        return ZovSrv_ErrorKeys::kInvalidValue;

    char buffer[1024] = {};
    ZovLog::CopyLogFolderPath(buffer, sizeof(buffer));
    const std::string folder(buffer);
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec))
        return ZovSrv_ErrorKeys::kInvalidObject;

    const std::vector<fs::path> files = MatchingLogFiles(folder, name);
    // The cast lets one test cover both ends: an index of -1 becomes 4294967295 and is refused
    // like one past the last file. With no matching file even index 0 is refused.
    if (static_cast<uint32_t>(index) >= files.size())
        return ZovSrv_ErrorKeys::kInvalidValue;
    const fs::path& chosen = files[static_cast<size_t>(index)];

    std::vector<std::string> lines;
    // Opened in binary so the bytes come back as stored; a carriage return before the newline
    // stays at the end of its line.
    std::ifstream in(chosen, std::ios::binary);
    for (std::string line; in && std::getline(in, line);)
        lines.push_back(std::move(line));
    // Keeps the end of the file, where the latest lines are: with 100 lines and a count of 10, the
    // first 90 are erased. A count larger than the file leaves all lines, and a negative one gives
    // an empty "data" array.
    if (count < 0)
        lines.clear();
    else if (count != 0 && count < static_cast<int64_t>(lines.size()))
        lines.erase(lines.begin(), lines.end() - count);

    ZovJsonAllocator& allocator = result.GetAllocator();
    result.SetObject();
    // Tells the caller which file the index picked, by file name without its folder.
    result.AddMember("name", ZovJsonValue(chosen.filename().string(), allocator), allocator);
    ZovJsonValue data(ZovJson::kArrayType);
    for (const std::string& line : lines)
        data.PushBack(ZovJsonValue(line, allocator), allocator);
    result.AddMember("data", data, allocator);
    return nullptr;
}

// ---- send_log ----------------------------------------------------------------

ZovSrv_SendLog::ZovSrv_SendLog() : ZovSrv_Command("send_log") {}

void ZovSrv_SendLog::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("send_log", "Sends a log message to the ZovLog system");
    info.AddStringParameter("category", true, "ZovLog category string (e.g., general)");
    info.AddEnumParameter("severity", kSeverityNames, true, "ZovLog severity level");
    info.AddStringParameter("message", true, "The log message text or JSON object to log");
}

const char* ZovSrv_SendLog::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                    ZovJsonDocument& /*result*/)
{
    // Without a log instance the command does nothing and still reports success.
    if (!ZovLog::Instance())
        return nullptr;
    ZovLog_Category category = eZovLog_Category_General;
    // An unknown name is warned about and the line goes to the general category.
    static_cast<void>(ZovLog::StringToCategoryOrWarn(
        JsonGetString(ZovVar::GetMember(parameters, "category")), category, "send_log"));
    const ZovLog_Severity severity =
        ZovLog::StringToSeverity(JsonGetString(ZovVar::GetMember(parameters, "severity")));
    const ZovJsonValue& message = ZovVar::GetMember(parameters, "message");
    // A message given as a JSON object is logged as its JSON text; anything else is read as a
    // string.
    const std::string text =
        message.IsObject() ? ZovVar::ToJSONString(message, true) : JsonGetString(message);
    // Written whatever the category's level: the records' routing decides
    // where it goes.
    ZovLog::PrintString(category, severity, text.c_str());
    return nullptr;
}

// ---- set_severity ------------------------------------------------------------

ZovSrv_SetLogSeverity::ZovSrv_SetLogSeverity() : ZovSrv_Command("set_severity") {}

void ZovSrv_SetLogSeverity::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("set_severity",
                               "Sets log severity levels for specified categories and "
                               "destinations. Input is an array of configuration objects.");
    info.AddStringParameter("category", true, "Log category name to configure");
    info.AddEnumParameter("severity", kSeverityNames, true,
                          "Log severity level to set (e.g., debug, info, warning, error)");
    info.AddStringArrayParameter("destination", true,
                                 "Log destinations to configure (file, stdout, breadcrumb, "
                                 "cloud, timer)");
}

// Works in three passes: list sizes, then names, then the changes themselves. A list that is too
// long returns kInvalidValue and an unknown category or sink returns kInvalidProperty, both before
// any override is set.
const char* ZovSrv_SetLogSeverity::Execute(ZovSrv_Object* /*target*/,
                                           const ZovJsonValue& parameters,
                                           ZovJsonDocument& /*result*/)
{
    // A peer's lists are bounded before any work is done per element: more
    // entries than categories and sinks could name are no configuration.
    constexpr ZovJson::SizeType kMaxEntries = 256;
    constexpr ZovJson::SizeType kMaxDestinations = 16;
    if (parameters.IsArray()) {
        if (parameters.Size() > kMaxEntries)
            return ZovSrv_ErrorKeys::kInvalidValue;
        // A pass of its own, because the name check below can write a warning for an unknown
        // category and should not start on an oversized request.
        for (const ZovJsonValue& entry : parameters.GetArray()) {
            const ZovJsonValue& destination = ZovVar::GetMember(entry, "destination");
            if (destination.IsArray() && destination.Size() > kMaxDestinations)
                return ZovSrv_ErrorKeys::kInvalidValue;
        }
    }
    // Every entry is checked before any is applied: a request with one bad
    // entry changes nothing.
    struct Change {
        ZovLog_Category category;
        // One bit per sink, at the position of the sink's enum value.
        uint32_t mask;
        ZovLog_Severity severity;
    };
    std::vector<Change> changes;
    // Collects into changes without touching ZovLog's levels; returning false for an entry makes
    // the whole request invalid.
    const bool valid = ZovVar::AllOf(parameters, [&changes](const ZovJsonValue& entry) {
        ZovLog_Category category = eZovLog_Category_General;
        if (!ZovLog::StringToCategoryOrWarn(JsonGetString(ZovVar::GetMember(entry, "category")),
                                            category, "set_severity"))
            return false;
        uint32_t mask = 0;
        const bool sinksKnown =
            ZovVar::AllOf(ZovVar::GetMember(entry, "destination"), [&](const ZovJsonValue& item) {
                ZovLog_Sink sink{};
                if (!ZovLog::StringToSink(JsonGetString(item), sink))
                    return false;
                // Sinks with the values 0 and 2 give the mask 5. Naming a sink twice sets the same
                // bit again and changes nothing.
                mask |= 1u << sink;
                return true;
            });
        if (!sinksKnown)
            return false;
        // Only the category and the destinations can reject an entry; the severity is stored as
        // StringToSeverity returns it.
        changes.push_back(
            {category, mask,
             ZovLog::StringToSeverity(JsonGetString(ZovVar::GetMember(entry, "severity")))});
        return true;
    });
    if (!valid)
        return ZovSrv_ErrorKeys::kInvalidProperty;
    // Applied in the order of the request, and all of them before the single restart below puts
    // them into effect.
    for (const Change& change : changes)
        ZovLog::SetCategorySeverityOverride(change.category, change.mask, change.severity);
    // The running log takes the levels and goes on in the file it has open,
    // without a new header: no request starts a file, so none can rotate
    // the history away.
    ZovLog::RestartRunningWithOverrides();
    return nullptr;
}
