#include "tree/ZovSrv_ToolInfo.h"

#include "foundation/ZovAssert.h"

namespace {

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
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
    switch (mFormat) {
    case Zov::eToolFormat_None:
        if (mProperties.MemberCount() > 0) {
            ZovJsonValue schema(ZovJson::kObjectType);
            BuildSchema(schema);
            mTool.AddMember("parameters", schema, mAllocator);
        }
        AddTagsAndAnnotations();
        mOutput = mTool;
        break;
    case Zov::eToolFormat_Description:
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

void ZovSrv_ToolInfo::SetNameAndDescription(const std::string& name, const std::string& description)
{
    mName = name;
    mDescription = ResolveDescription(name, "description", description);
    mTool.AddMember("name", ZovJsonValue(mName, mAllocator), mAllocator);
    mTool.AddMember("description", ZovJsonValue(mDescription, mAllocator), mAllocator);
}

std::string ZovSrv_ToolInfo::ResolveDescription(const std::string& /*toolName*/,
                                                const std::string& /*key*/, const std::string& text)
{
    return text;
}

const char* ZovSrv_ToolInfo::IntTypeName() const
{
    return mFormat == Zov::eToolFormat_MCP ? "integer" : "int";
}

const char* ZovSrv_ToolInfo::BoolTypeName() const
{
    return mFormat == Zov::eToolFormat_MCP ? "boolean" : "bool";
}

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
