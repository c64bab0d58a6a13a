#pragma once
// The record a command's Describe fills: the tool's name, its description and
// its typed parameters. Made on the stack over an output value; its
// destructor writes the finished description into that value, laid out for
// the format chosen at construction.
//
// Description texts can be replaced per tool and per parameter by the tool
// descriptions file "tools.json" in the application's resources:
// {"tools": {"get_log": {"description": "...", "count": "..."}}}. The file is
// read once per process, at the first description resolved.

#include "foundation/ZovToolTags.h"
#include "foundation/json/ZovJsonDocument.h"

#include <filesystem>
#include <string>
#include <vector>

class ZovSrv_ToolInfo {
public:
    ZovSrv_ToolInfo(Zov::EToolFormat format, ZovJsonValue& output, ZovJsonAllocator& allocator);
    ~ZovSrv_ToolInfo();
    ZovSrv_ToolInfo(const ZovSrv_ToolInfo&) = delete;
    ZovSrv_ToolInfo& operator=(const ZovSrv_ToolInfo&) = delete;

    // Called first: parameter texts are resolved under the tool's name.
    void SetNameAndDescription(const std::string& name, const std::string& description);
    // The name the finished record carries when the describing command names
    // none (or names it with the empty text), so that no tool goes nameless.
    void SetDefaultName(const std::string& name) { mDefaultName = name; }

    void AddStringParameter(const std::string& name, bool required, const std::string& description);
    void AddObjectParameter(const std::string& name, bool required, const std::string& description);
    void AddStringArrayParameter(const std::string& name, bool required,
                                 const std::string& description);
    void AddIntArrayParameter(const std::string& name, bool required,
                              const std::string& description);
    void AddIntParameter(const std::string& name, bool required, const std::string& description);
    void AddBoolParameter(const std::string& name, bool required, const std::string& description);
    void AddEnumParameter(const std::string& name, const std::vector<std::string>& values,
                          bool required, const std::string& description);

    // The text a tool or parameter is described with: the file's text when it
    // has one for the tool and key (also an empty one), else text. An empty
    // text the file does not replace is logged once per tool and key.
    static std::string ResolveDescription(const std::string& toolName, const std::string& key,
                                          const std::string& text);
    // Replaces the descriptions table with the contents of file (an empty
    // table when the file is missing or unreadable, which is logged). The
    // first ResolveDescription no longer loads the resources' copy after this;
    // used where the file's place is not the application's resources.
    static void LoadToolDescriptions(const std::filesystem::path& file);
    // Where the table is read from: the resources' "tools/tools.json", or the
    // source tree's copy when the development feature key is on.
    static std::filesystem::path GetToolDescriptionsPath();

    Zov::EToolFormat GetFormat() const { return mFormat; }
    const std::string& GetName() const { return mName; }

private:
    // Adds the entry under name with "description" last.
    void AddParameter(const std::string& name, bool required, const std::string& description,
                      ZovJsonValue& entry);
    const char* IntTypeName() const;
    const char* BoolTypeName() const;
    void BuildSchema(ZovJsonValue& out);
    void AddTagsAndAnnotations();

    // Gives the record its default name when it has none yet.
    void ApplyDefaultName();

    Zov::EToolFormat mFormat;
    std::string mName;
    std::string mDefaultName;
    bool mNamed = false;
    std::string mDescription;
    ZovJsonValue& mOutput;
    ZovJsonValue mTool;
    ZovJsonValue mSchema;
    ZovJsonValue mProperties;
    ZovJsonAllocator& mAllocator;
    std::vector<std::string> mRequired;
    std::vector<Zov::EToolType> mTags;
};
