#include "tree/ZovSrv_Tools.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_Command.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_Root.h"
#include "tree/ZovSrv_ToolInfo.h"

namespace {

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

} // namespace

namespace ZovSrv_Tools {

std::shared_ptr<ZovSrv_Object> GetRegistry(const std::shared_ptr<ZovSrv_Root>& root)
{
    if (!root)
        return nullptr;
    if (const std::shared_ptr<ZovSrv_Object>& registry = root->GetToolRegistry())
        return registry;
    return root;
}

void GetToolInfo(ZovSrv_Object* object, Zov::EToolFormat format,
                 std::map<std::string, std::string>& tools, const std::string& filter)
{
    if (!object)
        return;
    for (const auto& [name, command] : object->GetCommands()) {
        if (!command || (!filter.empty() && name != filter))
            continue;
        ZovJsonDocument description(ZovJson::kObjectType);
        {
            ZovSrv_ToolInfo info(format, description, description.GetAllocator());
            command->Describe(info);
        }
        tools[name] = ZovVar::ToJSONString(description, true);
    }
    const int count = object->GetNumChildren();
    for (int i = 0; i < count; ++i)
        GetToolInfo(object->GetChild(i), format, tools, filter);
}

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
                    description.assign(member->value.GetString(),
                                       member->value.GetStringLength());
            }
            out.AddMember(ZovJsonValue(name, allocator), ZovJsonValue(description, allocator),
                          allocator);
            continue;
        }
        out.AddMember(ZovJsonValue(name, allocator), value, allocator);
    }
}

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
