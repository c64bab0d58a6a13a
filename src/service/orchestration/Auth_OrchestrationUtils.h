#pragma once
// The orchestration's helpers around the host programs and the installs: the
// messages to the host programs beside the service, the placement of the
// maker's applications, the content install manifests, the plug-in download
// events, the DSP software's version record and two plug-in record helpers.
// Other rooms reach them through their doors in service/core
// (Auth_DownloadHost, Auth_AppInstallPeers), which the composition root
// answers with these.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_DeviceClient;
class Auth_MixerServerClient;
class HelperToolClientBase;

class Auth_OrchestrationUtils {
public:
    // ---- the host programs. Main context;
    // the peer's client is the caller's (the one the service's start-up
    // made); a null, missing or disconnected peer is skipped or answered
    // with a default.
    // Opens "keltometer://rescan" in the running Kelto Meter; true when delivered.
    [[nodiscard]] static bool NotifyKelto2MeterPluginsChanged();
    // Posts "/RescanPlugIns" to the mixer engine; true when sent.
    [[nodiscard]] static bool
    NotifyKelto2MixerEnginePluginsChanged(const std::shared_ptr<Auth_MixerServerClient>& mixer);
    // "auth.plugin_in_use_error" when the mixer engine says one of the names
    // is in use; none otherwise (no peer, an error, no answer in time).
    using ReloadCompletion = std::function<void(const std::optional<std::string>& errorKey)>;
    static void
    GetKelto2PluginReloadAvailability(const std::shared_ptr<Auth_MixerServerClient>& mixer,
                                      const std::vector<std::string>& names,
                                      ReloadCompletion completion);
    // Refreshes the mixer engine's plug-in status, then reads its "/plugins"
    // tree: (true, data) on success; (false, null) on an error, without a
    // mixer client (also one gone by the second step) or without an answer
    // in time.
    using PluginDataCompletion = std::function<void(bool ok, const ZovJsonValue& data)>;
    static void GetKelto2PluginData(const std::shared_ptr<Auth_MixerServerClient>& mixer,
                                    PluginDataCompletion completion);
    // Hands an error record to the recording application, when connected.
    static void PostErrorToDeviceClient(const std::shared_ptr<Auth_DeviceClient>& device,
                                        const ZovJsonValue& document);
    // Whether the recording application lets the application be updated now.
    using CanUpdateCompletion =
        std::function<void(bool allowed, const std::optional<std::string>& errorKey)>;
    static void CanUpdateApp(const std::shared_ptr<Auth_DeviceClient>& device,
                             const std::string& name, bool force, CanUpdateCompletion completion);
    // A connected peer that does not answer "/sessions/can_update_app",
    // "/IsPlugInUsed" or a plug-in data step within the setting
    // "host_program_reply_limit_ms" (30 s) counts as missing; its late reply
    // is dropped.

    // ---- application placement
    // The install item type of an application whose catalogue kind
    // (GetAppKind of its name) is appKind: 6 in place of 5 when appData's
    // "zovc_install" is the boolean true, else appKind.
    [[nodiscard]] static int32_t GetAppInstallKind(int32_t appKind, const ZovJsonValue& appData);
    // "apps" for type 6, else empty.
    static std::string GetInstallKindSubfolder(int32_t itemType);
    [[nodiscard]] static bool UsesDeveloperReleasePhases(const std::string& appType);
    [[nodiscard]] static bool IsAppRunningByName(const std::string& name);
    [[nodiscard]] static bool IsOrlenRunning();
    [[nodiscard]] static bool IsMixerConsoleAppRunning();

    // ---- content install manifests. Main context;
    // the completion runs once: none, or an error key. The moves fall back
    // on the helper tool's client handed in (null: as with a lost
    // connection).
    using ManifestCompletion = std::function<void(const char* errorKey)>;
    static void WriteContentManifest(const std::shared_ptr<HelperToolClientBase>& helper,
                                     const std::string& contentID,
                                     const ZovJsonDocumentPtr& document,
                                     ManifestCompletion completion);

    // ---- plug-in download events
    struct PluginDownloadEvent {
        std::string mID;
        std::string mName;
        std::string mVersion;
        int64_t mBuildNumber = 0;
        std::string mAuthor;
    };
    // The properties of "Plugin Start Downloaded" (start) or "Plugin
    // Downloaded", with the common fields.
    static void BuildPluginDownloadEvent(const PluginDownloadEvent& plugin, ZovJsonDocument& out);
    static void SendPluginDownloadEvent(const PluginDownloadEvent& plugin, bool start);

    // ---- the DSP software's version record: the
    // sortable key of Zov.xml's release name, else of its version info, else "".
    static std::string ReadSoftwareVersionXml();
    static std::string ReadSoftwareVersionXml(const std::string& path);

    // ---- plug-in records
    // "com.zovra_inc.vst." + each piece of "vstids" (else "vstID").
    static std::vector<std::string> GetVstPluginIDs(const ZovJsonValue* record);
    // The file name without its extension; "." and ".." whole.
    static std::string GetPathStem(const std::string& path);
};
