#pragma once
// The application item of the download queue as the manager drives it: an
// Auth_Downloadable whose IsApp is true, with the callbacks, the aggregator
// and the flags the manager sets before the item's turn. The item itself
// (it owns the application's installer) lives in the room above; the
// manager gets new ones from the factory it is handed.

#include "service/downloads/Auth_Downloadable.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Auth_DependencyProgressAggregator;
class Auth_SrvCloudApp;
struct DownloadAppProps;

class Auth_AppQueueItem : public Auth_Downloadable {
public:
    using Completion = std::function<void(bool success)>;
    using ProgressCallback = std::function<void(double percent)>;

    // Runs once, when the item's install ends.
    virtual void SetCompletion(Completion completion) = 0;
    virtual const Completion& GetCompletion() const = 0;
    virtual void SetProgressCallback(ProgressCallback callback) = 0;
    virtual void
    SetDependencyAggregator(std::shared_ptr<Auth_DependencyProgressAggregator> aggregator) = 0;
    // The item may start while plug-ins are active.
    virtual void SetStartNow(bool startNow) = 0;
    // The plug-ins brought along (id and version of each), for the installer.
    virtual void SetBundledPlugins(std::vector<std::pair<std::string, std::string>> plugins) = 0;
    // Installs the artifact at path instead of downloading it.
    virtual void SetLocalInstallPath(const std::string& path) = 0;
    virtual std::shared_ptr<Auth_SrvCloudApp> GetServedApp() const = 0;
};

using Auth_AppQueueItemPtr = std::shared_ptr<Auth_AppQueueItem>;
// Makes the item of a request (every member but the callbacks the manager
// sets itself); none when it cannot.
using Auth_AppItemFactory = std::function<Auth_AppQueueItemPtr(const DownloadAppProps& request)>;
