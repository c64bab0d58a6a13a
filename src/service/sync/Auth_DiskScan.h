#pragma once
// The installed-software pass: the scan of the installed plug-in bundles
// (the company plug-ins folder, the "System Plug-Ins" folders of the
// applications, the outside installers' plug-ins and the DSP platform's
// Manifest folder), the collection masters the records name, the record
// updater that turns one scan record into its served installed plug-in, and
// the pass that runs them all and removes what vanished. Main context only.

#include "foundation/json/ZovJsonDocument.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

class Auth_DiskPassHost;

class Auth_ServiceUtils {
public:
    // One installed plug-in found by the scan; a new record is empty.
    struct DiskPluginInfo {
        bool mEmbedded = false;
        std::string mID;
        std::string mPath;
        ZovJsonDocumentPtr mManifest;
        ZovJsonDocumentPtr mGuiManifest;
        int64_t mBundleSize = 0;
        int64_t mDataSize = 0;
        std::string mDataPath;
        std::string mAlgoPath;
        std::vector<std::string> mArchitectures;
        std::string mIconPath;
        std::string mCollectionMasterID;
    };
    // By id, compared byte by byte.
    using DiskPluginMap = std::map<std::string, DiskPluginInfo>;

    // The folders the pass reads. FromSystem fills them from the system's
    // folders (read afresh on each call, except the Manifest folder, which
    // the file utilities cache); tests set their own.
    struct ScanFolders {
        std::filesystem::path mCompanyPlugIns;
        std::filesystem::path mManifest;
        std::filesystem::path mKeltoChargedPlugIns;
        std::filesystem::path mPlugInIcons;
        std::filesystem::path mExternalPlugins;
        std::filesystem::path mContent;
        // The receipts of the DSP platform's plug-ins: "<id>/receipt.json".
        std::filesystem::path mPluginReceipts;
        std::filesystem::path mVst;
        std::filesystem::path mVst3;
        std::filesystem::path mAu;
        std::filesystem::path mAax;

        static ScanFolders FromSystem();
    };
    // The test's folders when set, else FromSystem.
    static ScanFolders GetScanFolders();
    static void SetScanFoldersForTesting(std::optional<ScanFolders> folders);

    // An id that may name a served object and a receipt path: not empty,
    // ".", "..", and without "/" or NUL.
    [[nodiscard]] static bool IsUsablePluginID(const std::string& id);

    // A record for every plug-in bundle directly inside the folder; an id
    // already in the map keeps its record.
    static void ScanPluginFolder(const std::filesystem::path& folder, DiskPluginMap& plugins,
                                 bool embedded);
    // Fills the record from one installed bundle; false (record untouched)
    // when its manifest is missing or does not parse.
    [[nodiscard]] static bool
    ReadPluginManifest(DiskPluginInfo& record, const std::filesystem::path& bundle, bool embedded);
    // The DSP platform's plug-ins that the Manifest folder describes.
    static void ScanManifestFolder(DiskPluginMap& plugins);
    // The outside installers' plug-ins whose VST3 bundle is installed; these
    // replace a record an earlier source stored under the same id.
    static void ReadExternalPlugins(DiskPluginMap& plugins);
    // Records the plug-in's collection master in its record and, once per
    // master, adds a master record to masters.
    static void AddCollectionMaster(const std::string& pluginID, DiskPluginInfo& record,
                                    DiskPluginMap& masters);

    // Creates or updates the served installed plug-in of the record.
    static void UpdateDiskPlugin(Auth_DiskPassHost& service, const DiskPluginInfo& record);
    // Reads the freshly installed component "<name>.orlencomponent" of the
    // company plug-ins folder and updates its served object.
    static void RescanDiskComponent(Auth_DiskPassHost& service, const std::string& componentName);
    // The whole pass; a call made while it runs returns at once.
    static void SyncDiskPlugins(Auth_DiskPassHost& service, const std::string& context);
    // Makes the service's installed-plug-ins requests run the pass.
    static void InstallDiskPass(Auth_DiskPassHost& service);
};
