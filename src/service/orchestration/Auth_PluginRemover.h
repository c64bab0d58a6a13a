#pragma once
// Auth_PluginRemover: the orchestration room's removals of installed items
// (plug-ins, content, collections, a DSP-platform item through its receipt),
// of chosen format wrappers, the reinstall, and the relink and move of data
// folders. It is the door `Auth_PluginRemoval`; the composition root makes
// it over the doors it reads and hands it to the service. Main context only;
// always owned by a shared pointer (its runs hold it weakly).

#include "service/core/Auth_PluginRemoval.h"

#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class Auth_CatalogueQueries;
class Auth_HostNotifications;
class Auth_PluginErrorSink;
class Auth_PluginRequests;
class Auth_ServedFolders;
class Auth_SrvDiskPluginBase;
class HelperToolClientBase;
struct Auth_ServiceContext;

class Auth_PluginRemover final : public Auth_PluginRemoval,
                                 public std::enable_shared_from_this<Auth_PluginRemover> {
public:
    struct Doors {
        // The catalogue's maps (all items, installed items, cloud lookups).
        Auth_CatalogueQueries& catalogue;
        // The disk and volumes folders.
        Auth_ServedFolders& folders;
        // The cloud lookups and the install request of a reinstall.
        std::weak_ptr<Auth_PluginRequests> requests;
        // The host programs' rescans.
        std::weak_ptr<Auth_HostNotifications> hosts;
        // The resynchronisation of the installed plug-ins after a batch.
        std::weak_ptr<Auth_PluginErrorSink> sink;
        // Cleared before each data-folder move; the move reads it.
        std::shared_ptr<std::atomic<bool>> moveCancel;
        // The helper tool's client the removals fall back on (the one the
        // service's start-up made), read at each removal; empty, or a null
        // answer: those steps end as with a lost connection.
        std::function<std::shared_ptr<HelperToolClientBase>()> helperTool;
        // The service's context (it lives as long as the service that holds
        // the remover): its dispatcher and feature keys.
        const Auth_ServiceContext& context;
    };

    explicit Auth_PluginRemover(Doors doors);
    Auth_PluginRemover(const Auth_PluginRemover&) = delete;
    Auth_PluginRemover& operator=(const Auth_PluginRemover&) = delete;

    // The receipt of an installed DSP-platform item.
    static std::string GetKelto2ReceiptPath(const std::string& id);

    // ---- Auth_PluginRemoval
    void RemovePlugin(const std::string& id, bool expandCollection,
                      RemoveCompletion completion) override;
    void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion) override;
    void FinalizePluginRemoval(const std::string& id, RemoveCompletion completion) override;
    void RemoveDependencies(const std::string& id, RemoveCompletion completion) override;
    [[nodiscard]] bool IsRemoving(const std::string& id) const override;
    std::vector<std::string> GetKelto2ReceiptOnlyPluginIds() override;
    void UninstallFormats(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                          FormatsCompletion completion) override;
    void UninstallFormatsKelto2(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                FormatsCompletion completion) override;
    void UninstallFormatsKeltox(const std::string& id, const std::vector<Zov::ESDKType>& formats,
                                FormatsCompletion completion) override;
    void UninstallFormatsForPlugins(const std::vector<std::string>& ids,
                                    const std::vector<Zov::ESDKType>& formats,
                                    FormatsCompletion completion) override;
    void ReInstallPlugin(const std::string& id, const std::vector<Zov::ESDKType>& formats) override;
    void RelinkMissingDataFolder() override;
    void MovePluginData(const std::string& id, const std::string& destination,
                        bool wholeCollection) override;

private:
    std::shared_ptr<Auth_SrvDiskPluginBase> FindInstalled(const std::string& id) const;
    // The paths a removal of the item takes, by its type.
    std::vector<std::string> CollectPaths(const Auth_SrvDiskPluginBase& item) const;
    // Removes the queued wrappers together, cleans their parents, rescans.
    void RemoveWrappers(const char* variant, const std::string& id,
                        const std::vector<std::string>& candidates, FormatsCompletion completion);
    void Rescan(const std::vector<std::string>& ids, const std::vector<std::string>& paths);
    std::shared_ptr<HelperToolClientBase> HelperTool() const;

    Doors mDoors;
    // The items whose files are being removed (off the main context).
    std::set<std::string> mRemoving;
};
