#pragma once
// Auth_Kelto2AppInstaller installs an application of the DSP platform: one
// whose app data names the platform's plug-ins in "plugin_manifest_dict".
// The application goes into the platform's plug-ins folder, and before its
// own download starts every manifest plug-in is requested as an ordinary
// plug-in install and followed through its served object until it settles:
// its first progress of 100 percent, or an error key on the object. The
// application's own download starts once, when no followed plug-in is left
// unsettled and every size answer is in (at once when nothing is followed).
// A failed plug-in does not fail the application: the installer keeps the
// plug-ins that were refused or reported an error, for the application's
// object to name once its own install is done. A cancel also cancels the
// followed plug-in downloads.
//
// Made by Auth_AppInstaller::Create, which hands it the plug-in requests'
// door. Main context only; posted steps hold the weak self reference.

#include "service/orchestration/Auth_AppInstaller.h"
#include "tree/ZovSrv_PropertyListener.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class Auth_PluginRequests;
class Auth_SrvCloudPluginBase;
class Auth_Error;

class Auth_Kelto2AppInstaller : public Auth_AppInstaller, public ZovSrv_PropertyListener {
public:
    // The base installer's arguments, then the door the plug-in installs and
    // lookups go through (held weakly: the service may go first).
    Auth_Kelto2AppInstaller(int32_t kind, const std::string& url, const std::string& installPath,
                            const std::string& appID, const std::string& displayName,
                            const std::string& version, bool isArchive, int32_t archiveFormat,
                            int32_t logSeverity, const ZovJsonValue& appData,
                            const std::string& type,
                            std::weak_ptr<Auth_PluginRequests> pluginRequests);
    ~Auth_Kelto2AppInstaller() override;

    // The manifest's text members of the app data: plug-in id -> version; a
    // later member of the same name replaces an earlier one. Anything but an
    // object gives an empty manifest.
    static std::map<std::string, std::string> ReadManifest(const ZovJsonValue& appData);

    void Start() override;
    void Cancel() override;
    void ZovProgressChanged(double percent) override;

    // ---- ZovSrv_PropertyListener
    void PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                     const Ntwk_PathComponents& components, const std::string& name,
                                     ZovSrv_Visibility visibility,
                                     const ZovJsonDocumentPtr& value) override;

    // ---- what the tests read
    const std::map<std::string, std::string>& GetPluginManifest() const { return mPluginManifest; }
    const std::map<std::string, uint64_t>& GetFollowedPlugins() const { return mFollowedPlugins; }
    const std::set<std::string>& GetUnsettledPlugins() const { return mUnsettledPlugins; }
    // True once the application's own install has been started.
    bool HasStartedApplication() const { return mApplicationStarted; }
    // The manifest plug-ins that were not installed: id -> the key their
    // request was refused with, or that their object reported.
    const std::map<std::string, std::string>& GetFailedPlugins() const { return mFailedPlugins; }
    // "DSP plug-ins not installed: <id> (<key>), ..." in id order; empty
    // when every requested plug-in went in.
    std::string DescribeFailedPlugins() const;

private:
    // Runs step later on the main context while the installer lives;
    // reports the assertion in `where` when it has gone.
    void PostAlive(const char* where, std::function<void(Auth_Kelto2AppInstaller&)> step);
    // The door, or none after reporting the assertion in `where`.
    std::shared_ptr<Auth_PluginRequests> Requests(const char* where) const;

    void FolderMade(const char* error);
    void SizeAnswer(const std::string& id, const std::string& version, uint64_t size,
                    const Auth_Error& error);
    // The install request of a sized plug-in; a followed plug-in on success.
    void RequestPlugin(const std::string& id, const std::string& version, uint64_t size,
                       const Auth_Error& error);
    // The followed plug-in is settled: it is no longer watched (posted), and
    // the application may start.
    void Settle(const std::string& id, const char* how);
    // Posts the start step once, when every size answer is in and no followed
    // plug-in is unsettled.
    void StartApplicationIfSettled();
    void StartApplication();
    void Watch(const std::string& id, const std::shared_ptr<Auth_SrvCloudPluginBase>& plugin);
    void Unwatch(const std::string& id);
    void UnwatchAll();

    std::map<std::string, std::string> mPluginManifest;
    // Plug-ins requested and followed: id -> download size of the version.
    std::map<std::string, uint64_t> mFollowedPlugins;
    // The followed plug-ins that have neither reached 100 percent nor
    // reported an error.
    std::set<std::string> mUnsettledPlugins;
    std::map<std::string, std::string> mFailedPlugins;
    // The objects the installer listens to, by plug-in id: the object it
    // was added to, so it leaves that one even when the lookup has changed.
    struct Watched {
        std::weak_ptr<Auth_SrvCloudPluginBase> object;
        const ZovSrv_Object* raw = nullptr;
    };
    std::map<std::string, Watched> mWatched;
    std::weak_ptr<Auth_PluginRequests> mPluginRequests;
    // Size requests sent and not yet answered.
    uint32_t mOutstandingSizeRequests = 0;
    bool mRequestsSent = false;
    bool mApplicationStartPosted = false;
    bool mApplicationStarted = false;
};
