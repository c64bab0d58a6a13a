#pragma once
// Helpers the service's parts share around the catalogue: the common fields
// of analytics events, and the plug-in record questions the served plug-in
// objects ask.

#include "foundation/json/ZovJsonDocument.h"
#include "webapi/Auth_Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Auth_DeviceClient;
class Auth_MixerServerClient;
class Auth_SrvPluginBase;
class HelperToolClientBase;
struct VolumeData;

class Auth_Utils {
public:
    // The text of the first member of that name; empty when the value (or
    // the document) is not an object, has no such member or the member is
    // not a string.
    static std::string StringMember(const ZovJsonValue& value, const char* name);
    static std::string StringMember(const ZovJsonDocumentPtr& document, const char* name);

    // Makes properties an object when it is not one, then sets "zov_app_id"
    // (the given id, else "Zov_Vadazid", lower-cased), "app_version" (the given version,
    // else the daemon's, only when a daemon exists), "platform" (only with a
    // daemon) and "os_version", each replacing a member of that name.
    static void
    AddAnalyticsCommonFields(ZovJsonValue& properties, ZovJson::MemoryPoolAllocator& allocator,
                             const std::optional<std::string>& appId = std::nullopt,
                             const std::optional<std::string>& appVersion = std::nullopt);

    // The cloud object and the installed object of one item keep one
    // collection master: a master only one of them has is given to the
    // other; two different masters are reported and left alone.
    static void SyncCloudAndDiskCollectionMaster(const std::shared_ptr<Auth_SrvPluginBase>& left,
                                                 const std::shared_ptr<Auth_SrvPluginBase>& right);
    // True for the catalogue type "orlencomponent_with_wrappers" only.
    [[nodiscard]] static bool IsOrlenComponentWithWrappers(const std::string& type);
    // True when the list is not empty and holds no element equal to text.
    [[nodiscard]] static bool DoesNotContain(const std::vector<std::string>& list,
                                             const std::string& text);
    // The bundle ids registered for a catalogue application name (exact
    // letter case), in the map's order; empty for any other name.
    static std::vector<std::string> GetBundleIDsForAppName(const std::string& name);
    // True for a bundle id of one of the catalogue's applications (any name
    // of the map).
    [[nodiscard]] static bool IsCatalogueBundleID(const std::string& bundleID);
    // Asks every running process of the name's bundle ids to terminate
    // (forced with force); with wait, waits up to 10 s for each to exit.
    // Null, or "auth.command_failed" when the name has no bundle ids or a
    // termination failed or timed out.
    [[nodiscard]] static const char* TerminateProcessesForName(const std::string& name, bool force,
                                                               bool wait);
    // ---- the host programs (defined in service/orchestration). Main context;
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

    // ---- application placement (service/orchestration)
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

    // ---- install preconditions (Auth_UtilsInstallChecks.cpp)
    // Room for a plug-in's bundle on the system volume and its content on
    // the data folder's volume: an empty error, else a key and its message.
    // Sees a volume mounted or unmounted since the last call, and reads the
    // free space at each call.
    static Auth_Error CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                  uint64_t bundleSize, uint64_t contentSize);
    // The same over a given list of volumes.
    static Auth_Error CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                  uint64_t bundleSize, uint64_t contentSize,
                                                  const std::vector<VolumeData>& volumes);

    // ---- content install manifests (service/orchestration). Main context;
    // the completion runs once: none, or an error key. The moves fall back
    // on the helper tool's client handed in (null: as with a lost
    // connection).
    using ManifestCompletion = std::function<void(const char* errorKey)>;
    static void WriteContentManifest(const std::shared_ptr<HelperToolClientBase>& helper,
                                     const std::string& contentID,
                                     const ZovJsonDocumentPtr& document,
                                     ManifestCompletion completion);

    // ---- plug-in download events (service/orchestration)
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

    // ---- the DSP software's version record (service/orchestration): the
    // sortable key of Zov.xml's release name, else of its version info, else "".
    static std::string ReadSoftwareVersionXml();
    static std::string ReadSoftwareVersionXml(const std::string& path);

    // ---- plug-in records (service/orchestration)
    // "com.zovra_inc.vst." + each piece of "vstids" (else "vstID").
    static std::vector<std::string> GetVstPluginIDs(const ZovJsonValue* record);
    // The file name without its extension; "." and ".." whole.
    static std::string GetPathStem(const std::string& path);
};
