#pragma once
// Auth_PluginInstaller: the orchestration room's plug-in install requests
// (one plug-in, a list, every eligible catalogue plug-in, the hidden system
// plug-ins installed ones depend on, the reset after a cancel) and the
// plug-in lookups over the catalogue's maps. Every accepted request becomes
// one request of the download manager; a plug-in that declares install
// dependencies is queued once they are in. It is the door
// `Auth_PluginRequests`; the composition root makes it over the doors it
// reads and hands it to the service. Main context only; always owned by a
// shared pointer (a deferred request holds it weakly and does nothing once
// it has gone).

#include "service/core/Auth_PluginRequests.h"

#include <memory>
#include <string>
#include <vector>

class Auth_CatalogueQueries;
class Auth_Downloads;
class Auth_InstallDependencies;
class Auth_PluginErrorSink;
class Auth_ServedFolders;

class Auth_PluginInstaller final : public Auth_PluginRequests,
                                   public std::enable_shared_from_this<Auth_PluginInstaller> {
public:
    // The app whose aggressive-update flag blocks every plug-in install.
    static constexpr const char* kDesktopAppName = "Zov_Vadazid";

    // What the room reads and drives, handed in by the composition root.
    struct Doors {
        // The catalogue's maps (user, all, installed, the user's apps).
        Auth_CatalogueQueries& catalogue;
        // The applications folders (the desktop app's flag).
        Auth_ServedFolders& folders;
        // The download manager; requests find none once it has gone.
        std::weak_ptr<Auth_Downloads> downloads;
        // Given to the installed-item objects the room makes.
        std::weak_ptr<Auth_PluginErrorSink> errors;
        // Installs declared dependencies; null: the stand-in.
        std::shared_ptr<Auth_InstallDependencies> dependencies;
    };

    explicit Auth_PluginInstaller(Doors doors);
    ~Auth_PluginInstaller();
    Auth_PluginInstaller(const Auth_PluginInstaller&) = delete;
    Auth_PluginInstaller& operator=(const Auth_PluginInstaller&) = delete;

    // ---- Auth_PluginRequests
    [[nodiscard]] const char* SavePlugin(const DownloadPluginProps& request) override;
    void SavePlugins(const std::vector<std::string>& ids,
                     const std::vector<Zov::ESDKType>& formats) override;
    std::vector<std::string> SaveAllPlugins(const Auth_SaveAllPluginsProps& props) override;
    std::vector<std::string> SaveAllSubPlugins(const std::string& typeFilter, bool cancelable,
                                               bool dryRun) override;
    void ResetPluginStates(const std::string& keep) override;
    void CancelDownload(const std::string& id, std::function<void()> completion) override;

    std::shared_ptr<Auth_SrvCloudPluginBase> GetPluginOrContent(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetUserPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCatalogPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudPluginBase> GetCloudContent(const std::string& id) override;
    std::shared_ptr<Auth_SrvDiskPluginBase> GetDiskPluginObject(const std::string& id) override;
    std::shared_ptr<Auth_SrvCloudApp> GetUserApp(int64_t id) override;
    std::shared_ptr<Auth_SrvDiskPlugin> CreateDiskPlugin(const std::string& id) override;
    std::shared_ptr<Auth_SrvDiskContent> CreateDiskContent(const std::string& id) override;
    void SetDownloadAvailable(const std::string& id, bool available) override;
    void SetPluginError(const std::string& id, const Auth_Error& error) override;

private:
    // The request once its dependencies are in (error: the dependency's key).
    void QueueAfterDependencies(const DownloadPluginProps& request, const char* error);
    // Its download is available and it is idle or offered for install.
    [[nodiscard]] static bool IsReadyToInstall(const Auth_SrvCloudPluginBase& item);
    // The request of a catalogue-wide pass for one id.
    static DownloadPluginProps PassRequest(const std::string& id, bool cancelable, bool dryRun);

    Doors mDoors;
};
