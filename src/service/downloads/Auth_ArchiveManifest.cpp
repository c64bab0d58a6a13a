/*
 * Writes the JSON record of a plug-in's components folder from an Auth_Plugin and reads such
 * records back into plain structs, for plug-ins and for applications. The readers share one path:
 * ReadObject loads the file and insists on an object, Text fetches each string, and the parser
 * then checks the fields it cannot do without. Missing optional fields become empty or zero, so a
 * caller tests the returned bool first. Component kinds travel as words in the file and as numbers
 * in memory, with kKinds as the one table for both directions.
 */
#include "service/downloads/Auth_ArchiveManifest.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "service/downloads/Auth_Plugin.h"

#include <array>
#include <filesystem>

namespace fs = std::filesystem;

namespace {
// The position gives the number: entry i stands for kind i + 1, and 0 is kept for unknown. New
// words go at the end, or the numbers of the others shift.
constexpr std::array<const char*, 6> kKinds = {"root", "icon",      "archive",
                                               "file", "installer", "archivedinstaller"};

std::string Text(const ZovJsonValue& object, const char* name)
{
    const ZovJsonValue& value = ZovVar::GetMember(object, name);
    // The length is passed along so that a string with an embedded null is kept whole. A member
    // that is absent or of another type gives an empty string.
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

bool ReadObject(const std::string& path, ZovJsonDocument& document)
{
    return ZovVar::FromFile(document, path) && document.IsObject();
}
} // namespace

std::string Auth_ArchiveManifest::FolderName(const std::string& id, const std::string& version)
{
    int64_t build = 0; // the build number is not part of the name
    return id + "_" + ZovStringUtils::ParseVersion(version, &build);
}

int32_t Auth_ArchiveManifest::ParseComponentType(const std::string& text)
{
    // For "archive" i is 2, so the result is 3, and ComponentTypeText(3) reads kKinds[2] back.
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (text == kKinds[i])
            return static_cast<int32_t>(i + 1);
    return 0;
}

const char* Auth_ArchiveManifest::ComponentTypeText(int32_t kind)
{
    // Both ends are tested before kind - 1 is used as an index, so 0 and 7 both give "unknown",
    // which ParseComponentType turns into 0 again.
    return kind >= 1 && kind <= static_cast<int32_t>(kKinds.size()) ? kKinds[kind - 1] : "unknown";
}

bool Auth_ArchiveManifest::WriteComponentsJson(const Auth_Plugin& item)
{
    ZovJsonDocument document;
    document.SetObject();
    auto& a = document.GetAllocator();
    // Copies the text into the document's allocator, because several values come from temporaries
    // that are gone before the file is written.
    auto text = [&a](const std::string& value) {
        return ZovJsonValue(value.c_str(), static_cast<ZovJson::SizeType>(value.size()), a);
    };
    const fs::path folder = item.mPluginPaths.components;
    document.AddMember("category", text("plugin"), a);
    document.AddMember("name", text(item.mID), a);
    document.AddMember("version", text(item.mVersion), a);
    document.AddMember("type", text(item.mType), a);
    document.AddMember("displayName", text(item.GetName()), a);
    ZovJsonValue components(ZovJson::kArrayType);
    for (const auto& component : *item.mComponents) {
        ZovJsonValue entry(ZovJson::kObjectType);
        entry.AddMember("name", text(component->GetName()), a);
        entry.AddMember("type", text(ComponentTypeText(component->mType)), a);
        // The file is stored relative to the components folder, so the record still fits when the
        // folder is copied elsewhere. With the folder /t/c, the path /t/c/x.zip becomes x.zip.
        if (!component->mFilePath.empty())
            entry.AddMember(
                "file", text(fs::path(component->mFilePath).lexically_relative(folder).string()),
                a);
        if (!component->mVersion.empty())
            entry.AddMember("hash", text(component->mVersion), a);
        entry.AddMember("size", ZovJsonValue(static_cast<int64_t>(component->mSize)), a);
        entry.AddMember("relocatable", ZovJsonValue(component->mRelocatable), a);
        components.PushBack(entry, a);
    }
    document.AddMember("components", components, a);
    const std::string path = (folder / kFileName).string();
    // The form that does not throw: a folder that cannot be made shows up as a failed write below.
    std::error_code error;
    fs::create_directories(folder, error);
    if (!ZovVar::ToFile(document, path, true)) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn,
                       "WriteComponentsJson: failed to write %s", path.c_str());
        return false;
    }
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Info,
                   "WriteComponentsJson: wrote %s", path.c_str());
    return true;
}

bool Auth_ArchiveManifest::ParsePluginManifest(const std::string& path, PluginArchiveManifest& out)
{
    ZovJsonDocument document;
    if (!ReadObject(path, document)) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                       "ParsePluginManifest: failed to read %s", path.c_str());
        return false;
    }
    // Cleared only after a good read, so an unreadable file leaves out untouched, while a failure
    // further down leaves it partly filled.
    out = PluginArchiveManifest();
    out.category = Text(document, "category");
    out.name = Text(document, "name");
    out.version = Text(document, "version");
    out.type = Text(document, "type");
    out.displayName = Text(document, "displayName");
    if (out.name.empty()) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                       "ParsePluginManifest: missing 'name' in %s", path.c_str());
        return false;
    }
    const ZovJsonValue& components = ZovVar::GetMember(document, "components");
    if (!components.IsArray()) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                       "ParsePluginManifest: missing 'components' array in %s", path.c_str());
        return false;
    }
    for (const auto& entry : components.GetArray()) {
        PluginArchiveComponent component;
        component.name = Text(entry, "name");
        component.kind = ParseComponentType(Text(entry, "type"));
        component.file = Text(entry, "file");
        component.hash = Text(entry, "hash");
        const ZovJsonValue& size = ZovVar::GetMember(entry, "size");
        // A size that is negative, fractional or absent counts as 0 instead of failing the
        // manifest.
        component.size = size.IsUint64() ? size.GetUint64() : 0;
        const ZovJsonValue& relocatable = ZovVar::GetMember(entry, "relocatable");
        component.relocatable = relocatable.IsBool() && relocatable.GetBool();
        out.components.push_back(std::move(component));
    }
    return true;
}

bool Auth_ArchiveManifest::ParseAppManifest(const std::string& path, AppArchiveManifest& out)
{
    ZovJsonDocument document;
    if (!ReadObject(path, document)) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                       "ParseAppManifest: failed to read %s", path.c_str());
        return false;
    }
    out = AppArchiveManifest();
    out.category = Text(document, "category");
    out.name = Text(document, "name");
    out.displayName = Text(document, "displayName");
    out.version = Text(document, "version");
    out.type = Text(document, "type");
    out.installType = Text(document, "installType");
    out.file = Text(document, "file");
    const ZovJsonValue& bundled = ZovVar::GetMember(document, "bundledPlugins");
    if (bundled.IsArray())
        for (const auto& entry : bundled.GetArray()) {
            // An entry without a name is dropped, while a missing version is kept as empty text.
            AppArchiveBundledPlugin plugin{Text(entry, "name"), Text(entry, "version")};
            if (!plugin.name.empty())
                out.bundledPlugins.push_back(std::move(plugin));
        }
    // Checked last, so out is already filled when this fails.
    if (out.name.empty() || out.file.empty()) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Error,
                       "ParseAppManifest: missing required fields in %s", path.c_str());
        return false;
    }
    return true;
}

std::string Auth_ArchiveManifest::ReadManifestCategory(const std::string& path)
{
    ZovJsonDocument document;
    if (!ReadObject(path, document))
        return {};
    return Text(document, "category");
}
