#pragma once
// What the download and queue commands ask of the service: the plug-in
// requests they queue (Auth_PluginSaves, forwarded to the plug-in
// installer), the application requests, the reinstall, the cancel of downloads and
// data moves, the queue's own door and the volumes a download may go to. The
// service implements it; the commands reach it through their command host.
// Main context only.

#include "foundation/ZovEnumNames.h"
#include "service/core/Auth_AppRequests.h"
#include "service/core/doors/Auth_PluginSaves.h"
#include "tree/ZovSrv_Completion.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_Downloads;
struct DownloadPluginProps;

class Auth_QueueRequests : public Auth_PluginSaves {
public:
    virtual void DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                       ZovSrv_Completion completion) = 0;
    virtual void ReInstallPlugin(const std::string& id,
                                 const std::vector<Zov::ESDKType>& formats) = 0;
    // Whether the files of the installed item are being removed; a command
    // on it then answers "zovsrv.software_busy".
    [[nodiscard]] virtual bool IsRemovingPlugin(const std::string& /*id*/) const { return false; }
    // Cancels the current download; the completion is posted to the main
    // context.
    virtual void CancelAllDownloads(std::function<void()> completion) = 0;
    // The cancel flag of data-folder moves.
    virtual const std::shared_ptr<std::atomic<bool>>& GetDataMoveCancelFlag() const = 0;
    // The download queue's door, held weakly.
    virtual std::weak_ptr<Auth_Downloads> WeakDownloads() const = 0;
    virtual void GetVolumePaths(std::vector<std::string>& paths, bool onlyNonSystem) const = 0;

protected:
    ~Auth_QueueRequests() = default;
};
