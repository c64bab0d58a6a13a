#pragma once
// An application's download-and-install request: what the service's app
// install request hands to the served application object, and what that
// object hands on to the download queue. Plain values and callbacks, copied
// into continuations; every member has a default.

#include "foundation/ZovEnumNames.h"
#include "foundation/json/ZovJsonDocument.h"
#include "service/core/DownloadPluginProps.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvCloudApp;

struct DownloadAppProps {
    // The served application (may be null in the queue's own tests).
    std::shared_ptr<Auth_SrvCloudApp> app;
    // The kind of installer; 6 is the DSP platform's system software.
    Zov::EInstallItemType installItemType = Zov::EInstallItemType(0);
    // The signed archive URL of the version.
    std::string url;
    // Where the application goes (filled by the application object).
    std::string installPath;
    // The application's catalogue name: its id in the queue.
    std::string name;
    // Its description, for log lines and notices.
    std::string displayName;
    // The version being installed, normalised.
    std::string version;
    // The version as the caller asked for it; empty when it asked for none.
    std::string requestedVersion;
    bool customLocation = false;
    bool launchAfterInstall = false;
    bool cancelable = true;
    // The application alone, without the plug-ins it brings along.
    bool standalone = false;
    // Formats for the plug-ins it brings along.
    std::vector<Zov::ESDKType> sdkTypes;
    // A copy of the application's app_meta.
    ZovJsonDocumentPtr appMeta;
    // The sub-folder of the item type ("apps" for the DSP system software).
    std::string subFolder;
    // Archive mode: fetched into archivePath instead of installed.
    bool archive = false;
    std::string archivePath;
    ArchiveFormat archiveFormat = eArchiveFormat_Install;
    // A folder the user chose; empty for the default location.
    std::string diskPath;
    // The application's catalogue type text.
    std::string catalogType;
    // Progress of the request in percent, and its end (null on success).
    std::function<void(double percent)> onProgress;
    std::function<void(const char* error)> onComplete;
    // Replace what is there; also fetch brought-along plug-ins the catalogue
    // offers no download for.
    bool force = false;
    // The caller (the command line) follows the brought-along plug-ins
    // itself: no progress aggregator, the callbacks are the app item's alone.
    bool trackPluginsSeparately = false;
    // Told the id of each plug-in queued along with the application.
    std::function<void(const std::string& pluginID)> onPluginQueued;
    // Set by the queue once an older package install of the platform's
    // plug-ins has been removed.
    bool legacyPluginsRemoved = false;
    // Start at once instead of waiting for the items queued before it.
    bool startNow = false;
};
