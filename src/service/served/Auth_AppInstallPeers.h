#pragma once
// What an application object's installs and uninstalls ask of the rest of
// the service: the installer it drives itself when no download queue takes
// the request, the install kind of its catalogue kind, the running checks of
// the applications it removes, the mixer helper's shutdown, the app objects
// of one id, the DSP plug-ins it removes before the system software, the
// receipt uninstall and the helper tool. The composition root installs the
// orchestration's answers (Auth_SrvCloudApp::Links); the defaults make no
// installer, find nothing running and remove nothing. Main context only;
// every completion runs there, once.

#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovRebootStatus.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_AppInstallListener;
class Auth_SrvCloudApp;
class HelperToolClientBase;

// One install the application object drives itself: an application
// installer seen through what the object does with it (the installer's
// class lives in the orchestration, which the served objects cannot reach).
class Auth_AppInstallRun {
public:
    virtual ~Auth_AppInstallRun() = default;
    // The listener hears the installer's steps.
    virtual void AddListener(Auth_AppInstallListener* listener) = 0;
    virtual void RemoveListener(Auth_AppInstallListener* listener) = 0;
    virtual void SetReceiptFolderName(const std::string& name) = 0;
    virtual void Start() = 0;
    virtual void Cancel() = 0;
    // What the install left: its error key (null: none), whether it was
    // cancelled, whether it went to a chosen folder, the app's name, the
    // install path, the downloaded package and the reboot it needs.
    [[nodiscard]] virtual const char* GetError() const = 0;
    [[nodiscard]] virtual bool IsCancelled() const = 0;
    [[nodiscard]] virtual bool IsCustomLocation() const = 0;
    virtual std::string GetAppID() const = 0;
    virtual std::string GetInstallPath() const = 0;
    virtual std::string GetPackagePath() const = 0;
    virtual Zov::ERebootStatus GetRebootStatus() const = 0;
};

class Auth_AppInstallPeers {
public:
    // The arguments of an installer, in the order Auth_AppInstaller::Create
    // takes them.
    struct InstallerRequest {
        int32_t kind = 0;
        std::string url;
        std::string installPath;
        std::string name;
        std::string displayName;
        std::string version;
        bool customLocation = false;
        int32_t archiveFormat = 0;
        int32_t logSeverity = 3;
        const ZovJsonValue* appMeta = nullptr;
        std::string type;
    };
    using RemoveCompletion = std::function<void(bool removed)>;
    using UninstallCompletion = std::function<void(const char* errorKey)>;

    virtual ~Auth_AppInstallPeers() = default;

    // An installer the object starts and hears itself; null: none.
    virtual std::shared_ptr<Auth_AppInstallRun> MakeInstaller(const InstallerRequest& request)
    {
        static_cast<void>(request);
        return nullptr;
    }
    // The install item type of the catalogue kind with the app's meta data.
    [[nodiscard]] virtual int32_t GetAppInstallKind(int32_t appKind, const ZovJsonValue& appMeta)
    {
        static_cast<void>(appMeta);
        return appKind;
    }
    [[nodiscard]] virtual bool IsAppRunningByName(const std::string& name)
    {
        static_cast<void>(name);
        return false;
    }
    [[nodiscard]] virtual bool IsMixerConsoleAppRunning() { return false; }
    // Asks the mixer helper to quit; true when it no longer runs.
    [[nodiscard]] virtual bool ShutdownMixerHelper() { return true; }
    // The app object of the id in the user's apps, then the one in all apps,
    // each when present.
    virtual std::vector<std::shared_ptr<Auth_SrvCloudApp>> AppsWithID(int64_t id)
    {
        static_cast<void>(id);
        return {};
    }
    // Whether plug-ins can be removed (the service is there).
    [[nodiscard]] virtual bool CanRemovePlugins() { return false; }
    // The installed DSP plug-ins, in the byte order of their ids.
    virtual std::vector<std::string> InstalledKelto2PluginIds() { return {}; }
    // The DSP plug-ins known only by an install receipt.
    virtual std::vector<std::string> Kelto2ReceiptOnlyPluginIds() { return {}; }
    virtual void RemovePlugin(const std::string& id, RemoveCompletion completion)
    {
        static_cast<void>(id);
        completion(false);
    }
    virtual void RemoveKelto2Plugin(const std::string& id, RemoveCompletion completion)
    {
        static_cast<void>(id);
        completion(false);
    }
    // The uninstall of what a receipt recorded; a reboot it needs raises
    // rebootStatus.
    virtual void UninstallFromReceipt(const std::string& receiptPath, const std::string& name,
                                      UninstallCompletion completion,
                                      std::shared_ptr<Zov::ERebootStatus> rebootStatus)
    {
        static_cast<void>(receiptPath);
        static_cast<void>(name);
        static_cast<void>(rebootStatus);
        completion(nullptr);
    }
    // The privileged helper tool's client; null: none.
    virtual std::shared_ptr<HelperToolClientBase> HelperTool() { return nullptr; }
};
