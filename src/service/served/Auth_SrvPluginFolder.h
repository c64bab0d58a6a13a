#pragma once
// Auth_SrvPluginFolder: the folder /auth/plugins that holds the cloud and the
// installed plug-in folders; a folder that does not list its child count.
// Its property "plugin_formats" is the list of plug-in formats the user wants
// installed, kept by PluginFormatPrefs: setting it stores the list and brings
// the installed plug-ins in line (turned-off formats removed, turned-on ones
// installed again). Read-only and empty in command-line mode. Main context
// only.

#include "foundation/ZovEnumNames.h"
#include "tree/ZovSrv_Folder.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_Service;
class Auth_SrvDiskPlugin;

// What the folder asks of the service when the formats change.
class Auth_PluginFormatsLink {
public:
    using Formats = std::vector<Zov::ESDKType>;
    using FormatsCompletion = std::function<void(const char* errorKey)>;
    virtual ~Auth_PluginFormatsLink() = default;
    // The installed plug-ins (content left out), in id order.
    virtual std::vector<std::shared_ptr<Auth_SrvDiskPlugin>> GetInstalledPlugins() = 0;
    // A download of that plug-in is queued or running.
    [[nodiscard]] virtual bool IsPluginQueued(const std::string& id) = 0;
    // The catalogue has a plug-in object of that id.
    [[nodiscard]] virtual bool HasCatalogPlugin(const std::string& id) = 0;
    virtual void UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                            const Formats& formats,
                                            FormatsCompletion completion) = 0;
    // Queues the plug-ins with the formats the preferences enable.
    virtual void SavePlugins(const std::vector<std::string>& ids) = 0;
};

class Auth_SrvPluginFolder : public ZovSrv_Folder {
public:
    // The link through which the installed plug-ins follow the formats;
    // none: only the preferences change.
    explicit Auth_SrvPluginFolder(std::string name,
                                  std::shared_ptr<Auth_PluginFormatsLink> link = nullptr)
        : ZovSrv_Folder(std::move(name), false), mLink(std::move(link))
    {
    }
    // The link over the service's installed items, download queue,
    // catalogue and removal and install requests (nothing once it is gone).
    static std::shared_ptr<Auth_PluginFormatsLink> LinkTo(std::weak_ptr<Auth_Service> service);

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    [[nodiscard]] const char* SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // An array of format names, or a string holding the JSON text of one:
    // stored, then the installed plug-ins follow. Null on success, else
    // "zovsrv.invalid_property" (command-line mode, text that is no JSON, a
    // value that is no array). Unknown names are skipped with a warning.
    [[nodiscard]] const char* SetPluginFormats(const ZovJsonValue& value);

    // The formats named by the array's strings, in order; only vst, vst3, au
    // and aax are kept, other names are skipped with a warning.
    static std::vector<Zov::ESDKType> ParseFormats(const ZovJsonValue& array);

private:
    std::shared_ptr<Auth_PluginFormatsLink> mLink;
};
