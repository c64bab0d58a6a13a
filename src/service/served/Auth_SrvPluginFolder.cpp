/*
 * Serves the "plugin_formats" property and makes the installed plug-ins follow it. A write goes
 * from SetPropertyValueImpl to SetPluginFormats, which parses the value, stores the list in
 * PluginFormatPrefs and then asks for removals and installs through the link. The preferences must
 * be stored before anything is requested, because the installs use the formats the preferences
 * enable. The link over the service holds it weakly, so the folder does not keep the service
 * alive. In command-line mode reads give an empty list and writes are refused; other property
 * names go to the base folder.
 */
#include "service/served/Auth_SrvPluginFolder.h"

#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_Service.h"
#include "service/served/Auth_SrvDiskPlugin.h"
#include "service/served/PluginFormatPrefs.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <map>

namespace {

constexpr const char* kPluginFormats = "plugin_formats";
constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;

using Formats = std::vector<Zov::ESDKType>;

bool Contains(const Formats& formats, Zov::ESDKType format)
{
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

// The link over the service.
class ServiceFormatsLink final : public Auth_PluginFormatsLink {
public:
    explicit ServiceFormatsLink(std::weak_ptr<Auth_Service> service) : mService(std::move(service))
    {
    }
    std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> GetInstalledPlugins() override
    {
        std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> plugins;
        // The lock keeps the service alive for the whole loop. A service that is gone, or has no
        // disk objects, gives an empty list, so a change of formats then touches no plug-in.
        const std::shared_ptr<Auth_Service> service = mService.lock();
        if (!service || !service->GetDiskObjects())
            return plugins;
        // The cast picks the plug-ins out of the disk objects; objects of another type are passed
        // over.
        for (const auto& [id, object] : *service->GetDiskObjects())
            if (auto plugin = std::dynamic_pointer_cast<Auth_SrvDiskPlugin>(object))
                plugins.push_back(std::move(plugin));
        return plugins;
    }
    bool IsPluginQueued(const std::string& id) override
    {
        const std::shared_ptr<Auth_Service> service = mService.lock();
        return service && service->Downloads().IsPluginQueued(id);
    }
    bool HasCatalogPlugin(const std::string& id) override
    {
        const std::shared_ptr<Auth_Service> service = mService.lock();
        return service && service->GetPlugin(id) != nullptr;
    }
    void UninstallFormatsForPlugins(const std::vector<std::string>& ids, const Formats& formats,
                                    FormatsCompletion completion) override
    {
        // Only the error key is passed on, the reply document is dropped. With the service gone no
        // request is made and the completion is not called.
        if (const std::shared_ptr<Auth_Service> service = mService.lock())
            service->UninstallFormatsForPlugins(
                ids, formats,
                [completion = std::move(completion)](const char* errorKey,
                                                     const ZovJsonDocumentPtr& /*document*/) {
                    completion(errorKey);
                });
    }
    void SavePlugins(const std::vector<std::string>& ids) override
    {
        if (const std::shared_ptr<Auth_Service> service = mService.lock())
            service->SavePlugins(ids, {});
    }

private:
    std::weak_ptr<Auth_Service> mService;
};

} // namespace

std::shared_ptr<Auth_PluginFormatsLink>
Auth_SrvPluginFolder::LinkTo(std::weak_ptr<Auth_Service> service)
{
    return std::make_shared<ServiceFormatsLink>(std::move(service));
}

// Keeps order and duplicates: "vst3", an unknown name, "vst3" gives vst3 twice and one warning. An
// array of unknown names alone gives an empty list, the same result as a value that is no array,
// so callers that must tell them apart check IsArray first.
Formats Auth_SrvPluginFolder::ParseFormats(const ZovJsonValue& array)
{
    Formats kept;
    if (!array.IsArray())
        return kept;
    for (const ZovJsonValue& element : array.GetArray()) {
        // An element that is no string is looked up as empty text, so it passes through the same
        // check as a misspelt name instead of failing the whole array.
        const std::string text = element.IsString()
                                     ? std::string(element.GetString(), element.GetStringLength())
                                     : std::string();
        const Zov::ESDKType format = StringToSDKType(text);
        if (Contains(PluginFormatPrefs::AllFormats(), format)) {
            kept.push_back(format);
            continue;
        }
        ZovLog::Printf(kCategory, eZovLog_Severity_Warn, "%s: ignoring unknown format '%s'",
                       "SetPluginFormats", text.c_str());
    }
    return kept;
}

bool Auth_SrvPluginFolder::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                            ZovJsonAllocator& allocator)
{
    if (name != kPluginFormats)
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    // The value becomes an array before the mode check, so command-line mode still answers with an
    // empty list and not with a missing property.
    out.SetArray();
    if (Auth_Service::IsCliMode())
        return true;
    for (const Zov::ESDKType format : PluginFormatPrefs::GetEnabledFormats())
        out.PushBack(ZovJsonValue(SDKTypeToString(format), allocator), allocator);
    return true;
}

const char* Auth_SrvPluginFolder::SetPropertyValueImpl(const std::string& name,
                                                       const ZovJsonValue& value)
{
    if (name == kPluginFormats)
        return SetPluginFormats(value);
    return ZovSrv_Folder::SetPropertyValueImpl(name, value);
}

void Auth_SrvPluginFolder::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Folder::GetPropertyNames(names);
    names.emplace_back(kPluginFormats);
}

bool Auth_SrvPluginFolder::IsPropertyReadOnly(const std::string& name)
{
    if (name == kPluginFormats)
        return Auth_Service::IsCliMode();
    return ZovSrv_Folder::IsPropertyReadOnly(name);
}

const char* Auth_SrvPluginFolder::SetPluginFormats(const ZovJsonValue& value)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    if (Auth_Service::IsCliMode())
        return ZovSrv_ErrorKeys::kInvalidProperty;
    // Declared out here because array may point into it until the formats are parsed.
    ZovJsonDocument parsed;
    const ZovJsonValue* array = &value;
    if (value.IsString()) {
        if (!ZovVar::ParseJSON(parsed, std::string(value.GetString(), value.GetStringLength())))
            return ZovSrv_ErrorKeys::kInvalidProperty;
        array = &parsed;
    }
    if (!array->IsArray())
        return ZovSrv_ErrorKeys::kInvalidProperty;

    // An empty result is a valid request, not an error: it turns off whatever is enabled.
    const Formats requested = ParseFormats(*array);
    const Formats current = PluginFormatPrefs::GetEnabledFormats();
    // This compares order and duplicates too, so the same formats in another order count as a
    // change and are stored again.
    if (requested == current)
        return nullptr;
    static_cast<void>(PluginFormatPrefs::SetEnabledFormats(requested)); // stored as normalised
    const Formats turnedOff = PluginFormatPrefs::Subtract(requested, current);
    const Formats turnedOn = PluginFormatPrefs::Subtract(current, requested);

    if (!mLink)
        return nullptr;
    // Plug-ins with the same unwanted formats go to one removal request.
    std::map<Formats, std::vector<std::string>> groups;
    size_t counted = 0;
    std::vector<std::string> installList;
    for (const std::shared_ptr<Auth_SrvDiskPlugin>& plugin : mLink->GetInstalledPlugins()) {
        if (!plugin || !plugin->HasSdkFormats())
            continue;
        const std::string id = plugin->GetPluginID();
        // Sent after the preferences are stored, so a listener that reads the property back works
        // with the new list. It goes to each plug-in with SDK formats, whether or not a removal or
        // install follows.
        plugin->NotifyPropertyChanged("missing_sdk_formats", std::string(), 0, nullptr);
        // A plug-in whose download is queued or running is left out of the removal, but the
        // install check below still sees it.
        if (!turnedOff.empty() && !mLink->IsPluginQueued(id)) {
            Formats unwanted;
            // Compared with the whole requested list, not just with what was turned off now. With
            // vst3 and aax enabled and only vst3 requested, a plug-in that has vst3, au and aax
            // loses both au and aax.
            for (const Zov::ESDKType format : plugin->GetSdkFormats())
                if (!Contains(requested, format))
                    unwanted.push_back(format);
            if (!unwanted.empty()) {
                // The key is the list in the plug-in's own order, so the same formats in a
                // different order form a separate group.
                groups[unwanted].push_back(id);
                ++counted;
            }
        }
        // Only plug-ins the catalogue knows and that lack a format are installed again; the others
        // would gain nothing from a request.
        if (!turnedOn.empty() && mLink->HasCatalogPlugin(id) &&
            !plugin->GetMissingSdkFormats().empty())
            installList.push_back(id);
    }
    if (!turnedOff.empty())
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "%s: %zu format(s) turned off, removing unwanted formats from %zu installed "
                       "plugin(s)",
                       "SetPluginFormats", turnedOff.size(), counted);
    // The removals are requested before the installs. Their failures arrive by callback and are
    // only logged, so the caller gets success once the list is stored.
    for (const auto& [unwanted, ids] : groups)
        mLink->UninstallFormatsForPlugins(ids, unwanted, [](const char* errorKey) {
            if (errorKey != nullptr)
                ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                               "SetPluginFormats: removing turned-off formats failed (%s)",
                               errorKey);
        });
    if (!turnedOn.empty())
        ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                       "%s: %zu format(s) turned on, adding them to %zu installed plugin(s)",
                       "SetPluginFormats", turnedOn.size(), installList.size());
    if (!installList.empty())
        mLink->SavePlugins(installList);
    return nullptr;
}
