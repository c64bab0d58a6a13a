/*
 * Offers the commands of an object tree as tools: names them, describes them, finds them and
 * checks the arguments of a call. CollectTools makes the names in a fresh walk each time, and both
 * the listing and FindTool use it, so a listed name finds its command as long as the tree is
 * unchanged. GetToolInfo gives JSON text per tool, which BuildToolList parses into the layout
 * asked for. Argument checks rest on the command's own MCP description.
 */
#include "tree/ZovSrv_Tools.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <set>

namespace {

// Climbs the parents comparing addresses; the root counts as inside itself. Each parent is held by
// a shared pointer while its own parent is asked for, so it cannot go away midway.
bool IsInTree(ZovSrv_Object* object, const ZovSrv_Object* root)
{
    if (!object || !root)
        return false;
    if (object == root)
        return true;
    for (std::shared_ptr<ZovSrv_Object> parent = object->GetParent(); parent;
         parent = parent->GetParent())
        if (parent.get() == root)
            return true;
    return false;
}

std::string Quoted(const ZovJsonValue& name)
{
    return "\"" + std::string(name.GetString(), name.GetStringLength()) + "\"";
}

bool HasType(const ZovJsonValue& entry, const char* type)
{
    const auto member = entry.FindMember("type");
    return member != entry.MemberEnd() && member->value.IsString() &&
           std::strcmp(member->value.GetString(), type) == 0;
}

// Whether value is of the kind entry declares (a parameter entry of the
// MCP layout); kind names it for the answer.
bool FitsKind(const ZovJsonValue& entry, const ZovJsonValue& value, std::string& kind)
{
    // Tested before "type", because an enum parameter is also declared a "string" and would
    // otherwise accept any text.
    const auto values = entry.FindMember("enum");
    if (values != entry.MemberEnd() && values->value.IsArray()) {
        kind = "one of";
        bool found = false;
        for (const ZovJsonValue& allowed : values->value.GetArray()) {
            // "one of" has 6 characters, so the first value follows a space and later ones a
            // comma. The loop goes on after a match, so kind lists all values.
            kind += (kind.size() > 6 ? ", " : " ") + ZovVar::ToJSONString(allowed);
            found = found || (value.IsString() && allowed == value);
        }
        return found;
    }
    if (HasType(entry, "string")) {
        kind = "a string";
        return value.IsString();
    }
    if (HasType(entry, "object")) {
        kind = "an object";
        return value.IsObject();
    }
    if (HasType(entry, "integer")) {
        kind = "an integer";
        return value.IsInt();
    }
    if (HasType(entry, "boolean")) {
        kind = "a boolean";
        return value.IsBool();
    }
    if (HasType(entry, "array")) {
        const auto items = entry.FindMember("items");
        const bool ints = items != entry.MemberEnd() && items->value.IsObject() &&
                          HasType(items->value, "integer");
        const bool strings = items != entry.MemberEnd() && items->value.IsObject() &&
                             HasType(items->value, "string");
        kind = ints ? "an array of integers" : strings ? "an array of strings" : "an array";
        if (!value.IsArray())
            return false;
        // One wrong element refuses the whole array; an empty array fits.
        for (const ZovJsonValue& item : value.GetArray())
            if ((ints && !item.IsInt()) || (strings && !item.IsString()))
                return false;
        return true;
    }
    return true; // a kind this check does not know is the command's to judge
}

// A part of a tool name: the text with every character other than a letter,
// a digit, '_' or '-' made '_', as tool clients accept names.
std::string ToolNamePart(std::string text)
{
    // Works byte by byte: "my tool.v2" becomes "my_tool_v2", and a character of several bytes can
    // give several underscores. The cast is needed because isalnum is undefined for negative
    // values.
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            c = '_';
    return text;
}

} // namespace

namespace ZovSrv_Tools {

// The record is local, so its destructor has filled out by the time the caller reads it.
void DescribeCommand(ZovSrv_Command& command, Zov::EToolFormat format, ZovJsonDocument& out)
{
    if (!out.IsObject())
        out.SetObject();
    ZovSrv_ToolInfo info(format, out, out.GetAllocator());
    info.SetDefaultName(command.GetName());
    command.Describe(info);
}

// An empty answer means the arguments fit; otherwise the first problem is named, missing
// parameters before wrong types. For a required integer "count", {} gives: missing required
// parameter "count", and {"count": "5"} gives: "count" must be an integer. Arguments the command
// does not declare are not reported.
std::string CheckArguments(ZovSrv_Command& command, const ZovJsonValue& arguments)
{
    ZovJsonDocument description(ZovJson::kObjectType);
    DescribeCommand(command, Zov::eToolFormat_MCP, description);
    const auto schema = description.FindMember("inputSchema");
    if (schema == description.MemberEnd() || !schema->value.IsObject())
        return {};
    if (!arguments.IsObject())
        return "\"arguments\" must be an object";
    // Presence alone counts here: a required parameter given as null passes this loop and is left
    // to the type check below.
    const auto required = schema->value.FindMember("required");
    if (required != schema->value.MemberEnd() && required->value.IsArray())
        for (const ZovJsonValue& name : required->value.GetArray())
            if (name.IsString() && !arguments.HasMember(name))
                return "missing required parameter " + Quoted(name);
    const auto properties = schema->value.FindMember("properties");
    if (properties == schema->value.MemberEnd() || !properties->value.IsObject())
        return {};
    for (const auto& parameter : properties->value.GetObject()) {
        const auto given = arguments.FindMember(parameter.name);
        if (given == arguments.MemberEnd() || !parameter.value.IsObject())
            continue;
        std::string kind;
        if (!FitsKind(parameter.value, given->value, kind))
            return Quoted(parameter.name) + " must be " + kind;
    }
    return {};
}

// Finds the parameter behind an error key the command answered with. Keys other than the two
// compared here give an empty string, as does a search without a match.
std::string ParameterAtFault(ZovSrv_Command& command, const ZovJsonValue& arguments,
                             const char* errorKey)
{
    if (!errorKey)
        return {};
    const std::string key = errorKey;
    const bool missing = key == ZovSrv_ErrorKeys::kMissingField;
    if (!missing && key != ZovSrv_ErrorKeys::kInvalidType)
        return {};
    ZovJsonDocument description(ZovJson::kObjectType);
    DescribeCommand(command, Zov::eToolFormat_MCP, description);
    const auto schema = description.FindMember("inputSchema");
    if (schema == description.MemberEnd() || !schema->value.IsObject())
        return {};
    const bool object = arguments.IsObject();
    const auto required = schema->value.FindMember("required");
    if (missing && required != schema->value.MemberEnd() && required->value.IsArray())
        for (const ZovJsonValue& name : required->value.GetArray()) {
            if (!name.IsString())
                continue;
            const auto given = object ? arguments.FindMember(name) : arguments.MemberEnd();
            // Wider than CheckArguments: null and the empty string count as missing too, so {"id":
            // ""} names a required "id".
            if (!object || given == arguments.MemberEnd() || given->value.IsNull() ||
                (given->value.IsString() && given->value.GetStringLength() == 0))
                return name.GetString();
        }
    // Reached for both keys: when no required parameter is missing, one of the wrong kind is named
    // instead.
    const auto properties = schema->value.FindMember("properties");
    if (!object || properties == schema->value.MemberEnd() || !properties->value.IsObject())
        return {};
    for (const auto& parameter : properties->value.GetObject()) {
        const auto given = arguments.FindMember(parameter.name);
        std::string kind;
        if (given != arguments.MemberEnd() && parameter.value.IsObject() &&
            !FitsKind(parameter.value, given->value, kind))
            return parameter.name.GetString();
    }
    return {};
}

std::shared_ptr<ZovSrv_Object> GetRegistry(const std::shared_ptr<ZovSrv_Root>& root)
{
    if (!root)
        return nullptr;
    if (const std::shared_ptr<ZovSrv_Object>& registry = root->GetToolRegistry())
        return registry;
    return root;
}

// Takes two passes, since a name's carriers are known only after the whole walk. With "reset" on
// children "a" and "b", the tools are "a_reset" and "b_reset"; one on object itself has an empty
// place and can stay "reset". Adding a second carrier can thus rename an existing tool. Paths are
// relative to object, not to the top of the tree.
std::vector<Tool> CollectTools(ZovSrv_Object* object)
{
    std::vector<Tool> tools;
    if (!object)
        return tools;
    // Every offered command in pre-order, with the path of its object below
    // object.
    struct Found {
        std::shared_ptr<ZovSrv_Command> command;
        std::string place;
        std::string path;
    };
    std::vector<Found> found;
    std::map<std::string, int> carriers;
    const std::function<void(ZovSrv_Object*, const std::string&, const std::string&)> walk =
        [&](ZovSrv_Object* at, const std::string& place, const std::string& path) {
            for (const auto& [name, command] : at->GetCommands()) {
                if (!command || !command->IsOfferedAsTool())
                    continue;
                found.push_back({command, place, path});
                ++carriers[name];
            }
            // For child "my mixer" of "/audio", place becomes "audio_my_mixer_", fit for a tool
            // name, while path becomes "/audio/my mixer" with the real name. The test for "/"
            // avoids a doubled slash.
            const int count = at->GetNumChildren();
            for (int i = 0; i < count; ++i)
                if (ZovSrv_Object* child = at->GetChild(i))
                    walk(child, place + ToolNamePart(child->GetName()) + "_",
                         (path == "/" ? "" : path) + "/" + child->GetName());
        };
    walk(object, std::string(), "/");

    // A name one command carries stays its own; the others are qualified by
    // their place, and a qualified name that still meets another gets a count.
    std::set<std::string> taken;
    // Reserved before any qualified name is made, so one built from a place cannot take the name
    // of a command really called that.
    for (const auto& [name, count] : carriers)
        if (count == 1)
            taken.insert(name);
    tools.reserve(found.size());
    for (Found& entry : found) {
        const std::string& wireName = entry.command->GetName();
        std::string name = wireName;
        if (carriers[wireName] != 1) {
            const std::string qualified = entry.place + ToolNamePart(wireName);
            name = qualified;
            // insert both tests and claims the name. If children "x y" and "x.y" both carry
            // "reset", the first in the walk gets "x_y_reset" and the second "x_y_reset_2".
            for (int n = 2; !taken.insert(name).second; ++n)
                name = qualified + "_" + std::to_string(n);
        }
        tools.push_back({std::move(name), std::move(entry.command), std::move(entry.path)});
    }
    return tools;
}

// Matches the listed name, qualified or not. The collected vector is a temporary, so the command
// can be moved out of it.
std::shared_ptr<ZovSrv_Command> FindTool(ZovSrv_Object* object, const std::string& name)
{
    for (Tool& tool : CollectTools(object))
        if (tool.mName == name)
            return std::move(tool.mCommand);
    return nullptr;
}

// The filter is compared with the listed name. The hints were already derived from the command's
// own name, so qualifying a name does not lose them.
void GetToolInfo(ZovSrv_Object* object, Zov::EToolFormat format,
                 std::map<std::string, std::string>& tools, const std::string& filter)
{
    for (const Tool& tool : CollectTools(object)) {
        if (!filter.empty() && tool.mName != filter)
            continue;
        ZovJsonDocument description(ZovJson::kObjectType);
        DescribeCommand(*tool.mCommand, format, description);
        // Listed under the name that calls it, and saying which object it
        // acts on: a bare name does not tell.
        if (description.IsObject() && description.HasMember("name"))
            description["name"].SetString(tool.mName.c_str(),
                                          static_cast<ZovJson::SizeType>(tool.mName.size()),
                                          description.GetAllocator());
        if (description.IsObject() && description.HasMember("description") &&
            description["description"].IsString()) {
            std::string text = description["description"].GetString();
            text += std::string(text.empty() ? "" : " ") + "(runs on " + tool.mPath + ")";
            description["description"].SetString(text.c_str(),
                                                 static_cast<ZovJson::SizeType>(text.size()),
                                                 description.GetAllocator());
        }
        tools[tool.mName] = ZovVar::ToJSONString(description, true);
    }
}

// MCP into an array appends the records; the description format maps each name to its text; other
// cases, MCP into an object included, map each name to the full record. An array with a format
// other than MCP receives nothing.
void BuildToolList(ZovSrv_Object* object, Zov::EToolFormat format, ZovJsonValue& out,
                   ZovJsonAllocator& allocator, const std::string& filter)
{
    std::map<std::string, std::string> tools;
    GetToolInfo(object, format, tools, filter);
    if (!out.IsArray() && !out.IsObject())
        out.SetObject();
    for (const auto& [name, text] : tools) {
        ZovJsonDocument parsed;
        if (!ZovVar::ParseJSON(parsed, text))
            continue;
        ZovJsonValue value;
        // Copied with the caller's allocator, because parsed and its memory end with this turn of
        // the loop.
        value.CopyFrom(parsed, allocator);
        if (format == Zov::eToolFormat_MCP && out.IsArray()) {
            out.PushBack(value, allocator);
            continue;
        }
        if (!out.IsObject())
            continue;
        if (format == Zov::eToolFormat_Description) {
            std::string description;
            if (value.IsObject()) {
                const auto member = value.FindMember("description");
                if (member != value.MemberEnd() && member->value.IsString())
                    description.assign(member->value.GetString(), member->value.GetStringLength());
            }
            out.AddMember(ZovJsonValue(name, allocator), ZovJsonValue(description, allocator),
                          allocator);
            continue;
        }
        out.AddMember(ZovJsonValue(name, allocator), value, allocator);
    }
}

// A registry outside the served tree is reported as a failed assertion and leaves out untouched. A
// filter that matches no tool still succeeds, with an empty object. As out is an object, MCP
// records are keyed by name here too.
bool GetToolsInfo(const std::shared_ptr<ZovSrv_Object>& registry,
                  const std::shared_ptr<ZovSrv_Object>& servedRoot, const std::string& path,
                  const ZovSrv_Parameters& parameters, bool usePathAsFilter, ZovJsonDocument& out)
{
    if (!IsInTree(registry.get(), servedRoot.get())) {
        Zov::ReportAssert("server!=nullptr", "GetToolsInfo", "ZovSrv_Tools", __LINE__);
        return false;
    }
    const std::string filter = usePathAsFilter ? path : std::string();
    const std::string& toolType = parameters.GetQueryValue("tool_type");
    const Zov::EToolFormat format =
        toolType.empty() ? Zov::eToolFormat_None : ZovToolTags::StringToToolFormat(toolType);
    out.SetObject();
    BuildToolList(registry.get(), format, out, out.GetAllocator(), filter);
    return true;
}

// Searches depth first by registered name, object's own commands before its children's. Unlike
// FindTool it ignores IsOfferedAsTool and knows no qualified names, so the first carrier wins.
std::shared_ptr<ZovSrv_Command> FindCommandInTree(ZovSrv_Object* object, const std::string& name)
{
    if (!object)
        return nullptr;
    const ZovSrv_Object::CommandMap& commands = object->GetCommands();
    const auto it = commands.find(name);
    if (it != commands.end() && it->second)
        return it->second;
    const int count = object->GetNumChildren();
    for (int i = 0; i < count; ++i)
        if (std::shared_ptr<ZovSrv_Command> found = FindCommandInTree(object->GetChild(i), name))
            return found;
    return nullptr;
}

} // namespace ZovSrv_Tools
