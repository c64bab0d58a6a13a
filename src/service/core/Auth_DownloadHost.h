#pragma once
// What the download manager asks of the service around it: the catalogue's
// served objects, the volumes folder, reachability and its reconnect
// tracker, the installed-software pass and user notifications. The service
// hands one to the manager when it opens the downloads room; tests give a
// fake. Main context only, unless an operation says otherwise.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovConnectionUtils.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_SrvCloudPlugin;
class Auth_SrvCloudPluginBase;
class HelperToolClientBase;
class Auth_SrvPluginBase;
class Auth_SrvVolumeFolder;
struct DownloadPluginProps;

class Auth_DownloadHost {
public:
    // The served cloud objects of an id: the user's item, the catalogue's
    // item, and the user's else the catalogue's (content included).
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) = 0;
    virtual std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) = 0;
    // The installed plug-in or content object of an id; none when absent.
    virtual std::shared_ptr<Auth_SrvPluginBase> GetDiskPluginObject(const std::string& id) = 0;
    // Every served cloud object of both cloud folders, for collection
    // lookups (a snapshot: the caller may change the folders meanwhile).
    virtual void ForEachCloudItem(
        const std::function<void(const std::string& key,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>& item)>& visit) = 0;
    virtual std::shared_ptr<Auth_SrvVolumeFolder> GetVolumesFolder() const = 0;
    // Every served object of the catalogue folder "all", in key order (a
    // snapshot); none for a host without a catalogue.
    virtual void ForEachCatalogItem(
        const std::function<void(const std::string& key,
                                 const std::shared_ptr<Auth_SrvCloudPluginBase>& item)>& visit)
    {
        static_cast<void>(visit);
    }
    // A plug-in request through the service's install requests (the checks
    // they make before the queue): null when it was accepted or needed
    // nothing, else an error key. A host without them refuses.
    [[nodiscard]] virtual const char* SavePlugin(const DownloadPluginProps& request)
    {
        static_cast<void>(request);
        return "zovsrv.invalid_object";
    }

    // Whether the internet is reachable now (main context: the service makes
    // and drops its connection utilities there).
    [[nodiscard]] virtual bool IsInternetReachable() const = 0;
    // A reconnect tracker of the maker's web host that calls back with each
    // reachability report (on the main context), not yet started.
    virtual std::shared_ptr<ZovConnectionUtils::IReachability>
    MakeReconnectTracker(std::function<void(bool reachable)> callback) = 0;
    // The service's one reconnect tracker: a new one shuts the earlier down;
    // the stop is posted to the main context.
    virtual void
    SetReachabilityTracker(std::shared_ptr<ZovConnectionUtils::IReachability> tracker) = 0;
    virtual std::shared_ptr<ZovConnectionUtils::IReachability> GetReachabilityTracker() const = 0;
    virtual void stopReachabilityTracking() = 0;

    // The helper tool's client the download and install steps move, link
    // and remove through: the service's (its context's, else the one its
    // start-up made); none before the start-up, after the shutdown and for a
    // host without one (each request then ends as with a lost connection).
    virtual std::shared_ptr<HelperToolClientBase> GetHelperTool() const { return nullptr; }

    virtual void SyncDiskPlugins(const std::string& context) = 0;
    virtual void ShowUserNotification(const std::string& title, const std::string& text) = 0;

    // ---- the install steps. Each has an answer for a service without the
    // peer or room it reaches, so a host of the queue alone needs none.
    // An error key, or none when nothing is in use.
    using InUseCompletion = std::function<void(const std::optional<std::string>& errorKey)>;
    // Asks the recording application whether the plug-ins are in use; false
    // (nothing called) when there is no device client.
    [[nodiscard]] virtual bool
    AskDeviceClientInUse(const std::vector<std::string>& ids,
                         const std::shared_ptr<Auth_SrvCloudPlugin>& plugin,
                         InUseCompletion completion)
    {
        static_cast<void>(ids), static_cast<void>(plugin), static_cast<void>(completion);
        return false;
    }
    // The VST identifiers of the cloud plug-in's catalogue record.
    virtual std::vector<std::string>
    GetVstPluginIDs(const std::shared_ptr<Auth_SrvCloudPlugin>& plugin)
    {
        static_cast<void>(plugin);
        return {};
    }
    // Asks the mixer engine whether one of the names is in use; a failed
    // request answers none.
    virtual void AskMixerInUse(const std::vector<std::string>& names, InUseCompletion completion)
    {
        static_cast<void>(names);
        completion(std::nullopt);
    }
    // The content install manifest of an id (null when none), and its write
    // (the completion runs once on the main context: none or an error key).
    virtual ZovJsonDocumentPtr ReadContentManifest(const std::string& id)
    {
        static_cast<void>(id);
        return nullptr;
    }
    virtual void WriteContentManifest(const std::string& id, const ZovJsonDocumentPtr& manifest,
                                      std::function<void(const char* error)> completion)
    {
        static_cast<void>(id), static_cast<void>(manifest);
        completion(nullptr);
    }
    // The host programs hear of changed plug-ins (paths by position).
    virtual void SendRescanPlugins(const std::vector<std::string>& ids,
                                   const std::vector<std::string>& paths,
                                   const std::string& defaultType)
    {
        static_cast<void>(ids), static_cast<void>(paths), static_cast<void>(defaultType);
    }
    // "Plugin Start Downloaded" (start) or "Plugin Downloaded".
    virtual void SendPluginDownloadEvent(const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin,
                                         bool start)
    {
        static_cast<void>(plugin), static_cast<void>(start);
    }
    // Removes those formats' files of the installed plug-in; the completion
    // runs once on the main context with none or an error key and the
    // result document.
    using FormatsCompletion = std::function<void(const char* error, ZovJsonDocumentPtr result)>;
    virtual void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                  FormatsCompletion completion)
    {
        static_cast<void>(id), static_cast<void>(formats);
        completion(nullptr, nullptr);
    }
    // Rescans the installed component bundle of that id.
    virtual void RescanDiskComponent(const std::string& id) { static_cast<void>(id); }
    // Whether the catalogue holds a newer build than the installed one;
    // false without the catalogue's room.
    [[nodiscard]] virtual bool IsCloudNewer(const std::string& installedVersion,
                                            int32_t installedBuild,
                                            const std::vector<std::string>& installedArchitectures,
                                            const std::string& cloudVersion, int32_t cloudBuild,
                                            const std::string& cloudPlatform)
    {
        static_cast<void>(installedVersion), static_cast<void>(installedBuild);
        static_cast<void>(installedArchitectures), static_cast<void>(cloudVersion);
        static_cast<void>(cloudBuild), static_cast<void>(cloudPlatform);
        return false;
    }
    // Publishes download_available on the served objects of that id.
    virtual void SetDownloadAvailable(const std::string& id, bool available)
    {
        static_cast<void>(id), static_cast<void>(available);
    }

protected:
    ~Auth_DownloadHost() = default;
};
