/*
 * Turns a command's name, description and typed parameters into one JSON record in the layout the
 * caller picked. The setters only gather parts; the destructor assembles them, so the output value
 * must outlive the record and is finished once the record leaves its scope. Texts pass through one
 * process-wide table read from a JSON file, which overrides those given in code. The name has to
 * be set before parameters are added, because their texts are looked up under it.
 */
#include "tree/ZovSrv_ToolInfo.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"

#include <map>
#include <mutex>
#include <set>

namespace {

constexpr const char* kToolDescriptionsFile = "tools.json";
// The development copy, looked up from this source file's folder upwards.
constexpr const char* kDevelopmentCopy = "resources/tools/tools.json";

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// tool name -> key ("description" or a parameter name) -> text.
using DescriptionTable = std::map<std::string, std::map<std::string, std::string>>;

// tableMutex guards table and reportedMutex guards reported. The two are not held together, so
// there is no lock order to keep. reported holds tool and key joined by a dot, such as
// "get_log.count".
struct Descriptions {
    std::once_flag loaded;
    std::mutex tableMutex;
    DescriptionTable table;
    std::mutex reportedMutex;
    std::set<std::string> reported;
};

Descriptions& GetDescriptions()
{
    static Descriptions sDescriptions;
    return sDescriptions;
}

void LogFileProblem(ZovLog_Severity severity, const char* what, const std::string& path,
                    const std::string& error)
{
    if (Zov::RunningUnderUnitTest() || !ZovLog::IsLineEnabled(eZovLog_Category_General, severity))
        return;
    std::string line = std::string(kToolDescriptionsFile) + ": " + what + " '" + path + "'";
    if (!error.empty())
        line += " - " + error;
    ZovLog::PrintString(eZovLog_Category_General, severity, line.c_str());
}

// Reads the file into a table; shapes other than tool objects of strings
// are skipped.
DescriptionTable ReadTable(const std::filesystem::path& file)
{
    DescriptionTable table;
    ZovJsonDocument document;
    std::string error;
    const std::string path = file.string();
    if (!ZovFileUtils::Exists(file)) {
        // A missing file is logged at Info, since an empty table simply lets the texts given in
        // code stand; a file that is there but does not parse is an Error.
        LogFileProblem(eZovLog_Severity_Info, "not present at", path, std::string());
        return table;
    }
    if (!ZovVar::FromFile(document, path, error)) {
        LogFileProblem(eZovLog_Severity_Error, "could not be parsed", path, error);
        return table;
    }
    if (!document.IsObject())
        return table;
    const auto tools = document.FindMember("tools");
    if (tools == document.MemberEnd() || !tools->value.IsObject())
        return table;
    for (auto tool = tools->value.MemberBegin(); tool != tools->value.MemberEnd(); ++tool) {
        if (!tool->value.IsObject())
            continue;
        // A tool listed twice shares one entry, where a later key overwrites an earlier one.
        auto& entry = table[std::string(tool->name.GetString(), tool->name.GetStringLength())];
        for (auto key = tool->value.MemberBegin(); key != tool->value.MemberEnd(); ++key) {
            if (!key->value.IsString())
                continue;
            entry[std::string(key->name.GetString(), key->name.GetStringLength())] =
                std::string(key->value.GetString(), key->value.GetStringLength());
        }
    }
    return table;
}

// Threads that arrive during the first load wait in call_once until the table is filled. The file
// is read before tableMutex is taken, so the lock covers just the replacement.
void EnsureLoaded(Descriptions& descriptions)
{
    std::call_once(descriptions.loaded, [&descriptions] {
        DescriptionTable table = ReadTable(ZovSrv_ToolInfo::GetToolDescriptionsPath());
        const std::lock_guard lock(descriptions.tableMutex);
        descriptions.table = std::move(table);
    });
}

} // namespace

ZovSrv_ToolInfo::ZovSrv_ToolInfo(Zov::EToolFormat format, ZovJsonValue& output,
                                 ZovJsonAllocator& allocator)
    : mFormat(format), mOutput(output), mTool(ZovJson::kObjectType), mSchema(ZovJson::kObjectType),
      mProperties(ZovJson::kObjectType), mAllocator(allocator)
{
}

ZovSrv_ToolInfo::~ZovSrv_ToolInfo()
{
    // The name is settled first, because each layout below writes it and the read-only and
    // destructive hints are derived from it.
    ApplyDefaultName();
    switch (mFormat) {
    case Zov::eToolFormat_None:
        // This layout leaves "parameters" out for a tool that has none, while the MCP layout
        // writes "inputSchema" in either case.
        if (mProperties.MemberCount() > 0) {
            ZovJsonValue schema(ZovJson::kObjectType);
            BuildSchema(schema);
            mTool.AddMember("parameters", schema, mAllocator);
        }
        AddTagsAndAnnotations();
        mOutput = mTool;
        break;
    case Zov::eToolFormat_Description:
        // Adds to the members output already has, where the other two layouts replace the value
        // whole. Parameters are not part of this layout.
        if (!mOutput.IsObject())
            mOutput.SetObject();
        mOutput.AddMember("name", ZovJsonValue(mName, mAllocator), mAllocator);
        mOutput.AddMember("description", ZovJsonValue(mDescription, mAllocator), mAllocator);
        break;
    case Zov::eToolFormat_MCP: {
        ZovJsonValue schema(ZovJson::kObjectType);
        BuildSchema(schema);
        mTool.AddMember("inputSchema", schema, mAllocator);
        AddTagsAndAnnotations();
        mOutput = mTool;
        break;
    }
    default:
        ZOV_ASSERT(false);
        break;
    }
}

// A record with a name, or without a default, stays as it is. One that was not named goes through
// SetNameAndDescription, so the file can still supply its description. One named with the empty
// text already has its "name" member, which is changed in place to avoid a second one; its
// description stays as resolved.
void ZovSrv_ToolInfo::ApplyDefaultName()
{
    if (mDefaultName.empty() || !mName.empty())
        return;
    if (!mNamed) {
        SetNameAndDescription(mDefaultName, std::string());
        return;
    }
    mName = mDefaultName;
    const auto member = mTool.FindMember("name");
    if (member != mTool.MemberEnd())
        member->value.SetString(mName.c_str(), static_cast<ZovJson::SizeType>(mName.size()),
                                mAllocator);
}

// mNamed records the call itself, since an empty mName cannot tell "not named" from "named with
// the empty text". Call this once per record: the members are appended, so a second call would
// duplicate them.
void ZovSrv_ToolInfo::SetNameAndDescription(const std::string& name, const std::string& description)
{
    mNamed = true;
    mName = name;
    mDescription = ResolveDescription(name, "description", description);
    mTool.AddMember("name", ZovJsonValue(mName, mAllocator), mAllocator);
    mTool.AddMember("description", ZovJsonValue(mDescription, mAllocator), mAllocator);
}

std::filesystem::path ZovSrv_ToolInfo::GetToolDescriptionsPath()
{
    std::filesystem::path path =
        ZovFileUtils::GetBundleResourcePath() / "tools" / kToolDescriptionsFile;
    // The search climbs from the folder this source was compiled in. Where it finds no copy, as on
    // a machine without the source tree, the resources path stands.
    if (ConfigKey_15759615574732009611.Get()) {
        std::filesystem::path development;
        if (ZovFileUtils::FindInParents(std::filesystem::path(__FILE__).parent_path(),
                                        kDevelopmentCopy, development))
            path = development;
    }
    return path;
}

void ZovSrv_ToolInfo::LoadToolDescriptions(const std::filesystem::path& file)
{
    Descriptions& descriptions = GetDescriptions();
    // Spends the once flag with an empty call, so that EnsureLoaded does not overwrite this table
    // later. If another thread is loading at that moment, the call waits for it, and the table
    // stored below replaces that one.
    std::call_once(descriptions.loaded, [] {});
    DescriptionTable table = ReadTable(file);
    const std::lock_guard lock(descriptions.tableMutex);
    descriptions.table = std::move(table);
}

std::string ZovSrv_ToolInfo::ResolveDescription(const std::string& toolName, const std::string& key,
                                                const std::string& text)
{
    Descriptions& descriptions = GetDescriptions();
    EnsureLoaded(descriptions);
    {
        // The text is copied out under the lock, because LoadToolDescriptions can replace the
        // table from another thread and a reference into it would dangle.
        const std::lock_guard lock(descriptions.tableMutex);
        const auto tool = descriptions.table.find(toolName);
        if (tool != descriptions.table.end()) {
            const auto entry = tool->second.find(key);
            if (entry != tool->second.end())
                return entry->second;
        }
    }
    if (text.empty() && !Zov::RunningUnderUnitTest()) {
        bool first = false;
        {
            const std::lock_guard lock(descriptions.reportedMutex);
            // insert reports true for the first caller with this pair, so one of several threads
            // logs it. The pair counts as reported even when the log line is disabled.
            first = descriptions.reported.insert(toolName + "." + key).second;
        }
        if (first && ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Error)) {
            const std::string line = toolName + "('" + key + "'): Missing description";
            ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Error, line.c_str());
        }
    }
    return text;
}

// The MCP layout uses the JSON Schema words. The argument check in ZovSrv_Tools compares against
// exactly these, so a change here needs one there.
const char* ZovSrv_ToolInfo::IntTypeName() const
{
    return mFormat == Zov::eToolFormat_MCP ? "integer" : "int";
}

const char* ZovSrv_ToolInfo::BoolTypeName() const
{
    return mFormat == Zov::eToolFormat_MCP ? "boolean" : "bool";
}

// Common end of the typed adders: each builds entry with its "type" first, hands it over here and
// does not touch it afterwards. mRequired keeps the order of the calls.
void ZovSrv_ToolInfo::AddParameter(const std::string& name, bool required,
                                   const std::string& description, ZovJsonValue& entry)
{
    const std::string text = ResolveDescription(mName, name, description);
    entry.AddMember("description", ZovJsonValue(text, mAllocator), mAllocator);
    mProperties.AddMember(ZovJsonValue(name, mAllocator), entry, mAllocator);
    if (required)
        mRequired.push_back(name);
}

void ZovSrv_ToolInfo::AddStringParameter(const std::string& name, bool required,
                                         const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", "string", mAllocator);
    AddParameter(name, required, description, entry);
}

void ZovSrv_ToolInfo::AddObjectParameter(const std::string& name, bool required,
                                         const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", "object", mAllocator);
    AddParameter(name, required, description, entry);
}

void ZovSrv_ToolInfo::AddStringArrayParameter(const std::string& name, bool required,
                                              const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", "array", mAllocator);
    ZovJsonValue items(ZovJson::kObjectType);
    items.AddMember("type", "string", mAllocator);
    entry.AddMember("items", items, mAllocator);
    AddParameter(name, required, description, entry);
}

void ZovSrv_ToolInfo::AddIntArrayParameter(const std::string& name, bool required,
                                           const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", "array", mAllocator);
    ZovJsonValue items(ZovJson::kObjectType);
    // The element type follows the format as well. StringRef points at a string literal, which
    // lasts as long as the process, so nothing needs copying.
    items.AddMember("type", ZovJson::StringRef(IntTypeName()), mAllocator);
    entry.AddMember("items", items, mAllocator);
    AddParameter(name, required, description, entry);
}

void ZovSrv_ToolInfo::AddIntParameter(const std::string& name, bool required,
                                      const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", ZovJson::StringRef(IntTypeName()), mAllocator);
    AddParameter(name, required, description, entry);
}

void ZovSrv_ToolInfo::AddBoolParameter(const std::string& name, bool required,
                                       const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", ZovJson::StringRef(BoolTypeName()), mAllocator);
    AddParameter(name, required, description, entry);
}

// An enum is declared as a "string" with a list of values in the caller's order, so whoever checks
// arguments must look at "enum" before "type".
void ZovSrv_ToolInfo::AddEnumParameter(const std::string& name,
                                       const std::vector<std::string>& values, bool required,
                                       const std::string& description)
{
    ZovJsonValue entry(ZovJson::kObjectType);
    entry.AddMember("type", "string", mAllocator);
    ZovJsonValue list(ZovJson::kArrayType);
    for (const std::string& value : values)
        list.PushBack(ZovJsonValue(value, mAllocator), mAllocator);
    entry.AddMember("enum", list, mAllocator);
    AddParameter(name, required, description, entry);
}

// An optional "count" and a required "id" give both under "properties" and "required": ["id"].
// With nothing required, that member is left out. The properties are handed over to out, so a
// record builds its schema once.
void ZovSrv_ToolInfo::BuildSchema(ZovJsonValue& out)
{
    out.AddMember("type", "object", mAllocator);
    out.AddMember("properties", mProperties, mAllocator);
    if (!mRequired.empty()) {
        ZovJsonValue required(ZovJson::kArrayType);
        for (const std::string& name : mRequired)
            required.PushBack(ZovJsonValue(name, mAllocator), mAllocator);
        out.AddMember("required", required, mAllocator);
    }
}

// The hints follow the start of the name, underscore included: "get_log" is read-only,
// "delete_file" destructive, "getter" neither. Renaming a command can therefore change its hint.
// The prefixes exclude one another, so a tool gets at most one.
void ZovSrv_ToolInfo::AddTagsAndAnnotations()
{
    if (!mTags.empty()) {
        ZovJsonValue tags(ZovJson::kArrayType);
        for (Zov::EToolType tag : mTags)
            tags.PushBack(ZovJsonValue(ZovToolTags::ToolTagToString(tag), mAllocator), mAllocator);
        mTool.AddMember("tags", tags, mAllocator);
    }
    const bool readOnly = StartsWith(mName, "get_") || StartsWith(mName, "search_");
    const bool destructive =
        StartsWith(mName, "delete_") || StartsWith(mName, "remove_") || StartsWith(mName, "close_");
    if (readOnly || destructive) {
        ZovJsonValue annotations(ZovJson::kObjectType);
        if (readOnly)
            annotations.AddMember("readOnlyHint", ZovJsonValue(true), mAllocator);
        if (destructive)
            annotations.AddMember("destructiveHint", ZovJsonValue(true), mAllocator);
        mTool.AddMember("annotations", annotations, mAllocator);
    }
}
