/*
 * Shared helpers for commands whose JSON parameters may be absent or of the wrong kind. Parameters
 * turns a missing document into a null value, HasMember answers false for it, and the readers
 * build on that, so such input ends as empty text or an empty list. CheckDestination reports each
 * refusal as an empty string too, and the calling command chooses the error key.
 */
#include "service/commands/Auth_PluginCommandUtils.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "service/core/Auth_FileIO.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Auth_PluginCommandUtils {

const ZovJsonValue& Parameters(const ZovJsonDocumentPtr& parameters)
{
    // The reference points into the caller's document and must not be used after that document is
    // gone.
    return parameters ? static_cast<const ZovJsonValue&>(*parameters) : ZovVar::sNullValue;
}

bool HasMember(const ZovJsonValue& parameters, const char* name)
{
    // IsObject goes first because a member lookup is valid only on an object.
    return parameters.IsObject() && parameters.HasMember(name);
}

std::string TextOf(const ZovJsonValue& parameters, const char* name)
{
    if (!HasMember(parameters, name))
        return {};
    const ZovJsonValue& value = parameters[name];
    // The explicit length keeps a text with embedded zero characters whole.
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

std::vector<Zov::ESDKType> FilterFormats(const ZovJsonValue& parameters, const char* command,
                                         const std::string* pluginID)
{
    std::vector<std::string> texts;
    if (HasMember(parameters, "sdk_types")) {
        const ZovJsonValue& types = parameters["sdk_types"];
        // A single text counts as an array of one, so "vst3" and ["vst3"] give the same list. An
        // array element that is no string becomes an empty text and still goes through the filter
        // below.
        if (types.IsString())
            texts.emplace_back(types.GetString(), types.GetStringLength());
        else if (types.IsArray())
            for (const ZovJsonValue& element : types.GetArray())
                texts.push_back(element.IsString()
                                    ? std::string(element.GetString(), element.GetStringLength())
                                    : std::string());
    }
    std::vector<Zov::ESDKType> formats;
    for (const std::string& text : texts) {
        const Zov::ESDKType format = StringToSDKType(text);
        // The unsigned cast makes one comparison bound both sides: a value of -1 turns into a huge
        // number and is dropped. The test relies on the removable formats being numbered from 0 up
        // to eSDKType_AAX. Duplicates are kept.
        if (static_cast<unsigned>(format) <= static_cast<unsigned>(Zov::eSDKType_AAX)) {
            formats.push_back(format);
            continue;
        }
        if (pluginID)
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s - ignoring non-filterable sdk type '%s' for %s", command,
                           text.c_str(), pluginID->c_str());
        else
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                           "%s - ignoring non-filterable sdk type '%s'", command, text.c_str());
    }
    return formats;
}

std::string CheckDestination(const std::string& path, const std::vector<std::string>& volumes)
{
    if (path.empty() || !fs::path(path).is_absolute())
        return {};
    std::error_code error;
    // Needs an existing path and resolves symlinks and "..", so with A a plain folder
    // /Volumes/A/../B is judged as /Volumes/B, not by its spelling.
    const fs::path canonical = fs::canonical(path, error);
    if (error || !fs::is_directory(canonical, error))
        return {};
    for (const std::string& volume : volumes) {
        // The root is resolved as well, so both sides compare in the same form; an error skips
        // only this volume.
        const fs::path root = fs::weakly_canonical(volume, error);
        if (error || root.empty())
            continue;
        // Equality is tested apart from IsInside so that the root of a volume is accepted itself,
        // such as "/" when the list has it.
        if (root == canonical || Auth_FileIO::IsInside(root.string(), canonical.string()))
            return canonical.string();
    }
    return {};
}

ZovJsonDocumentPtr EmptyObject()
{
    return std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
}

void AddSdkTypesParameter(ZovSrv_ToolInfo& info)
{
    // This only describes the parameter to clients; FilterFormats is what drops the other values.
    info.AddStringArrayParameter(
        "sdk_types", true,
        "The sdk types to uninstall wrappers for; only 'vst3', 'au', 'aax' and 'vst' (Kelto-2 "
        "VST2 wrappers, not the core) are uninstallable and any other value is ignored");
}

} // namespace Auth_PluginCommandUtils
