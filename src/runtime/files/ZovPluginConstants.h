#pragma once
// Constants that the plug-in code shares: byte-size units, bundle and file
// names, collection and product identifiers, and the plug-in folders.
//
// The folders are taken once, on first use of GetPluginFolders (not while the
// program starts, so that a process can redirect its home first); a later
// change of the environment overrides is not seen by them.

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

inline constexpr uint64_t kBytesPerKB = 1024;
inline constexpr uint64_t kBytesPerMB = kBytesPerKB * 1024;
inline constexpr uint64_t kBytesPerGB = kBytesPerMB * 1024;
inline constexpr uint64_t kBytesPerTB = kBytesPerGB * 1024;
inline constexpr uint64_t kBytesPerPB = kBytesPerTB * 1024;

inline constexpr const char* kCompanyPlugInsSubpath = "/Zovra/Plug-Ins/";
inline constexpr const char* kDataFolderName = "data";
inline constexpr const char* kAlgoBundleName = "algo.bundle";
inline constexpr const char* kGuiBundleName = "gui.bundle";
inline constexpr const char* kExtrasFolderName = "extras";
inline constexpr const char* kAuthStateFileName = "auth_state.json";
inline constexpr const char* kVessaMicCollectionId = "zovra_vessa_mic_collection";
inline constexpr const char* kVessaMic180CollectionId = "zovra_vessa_mic_collection_180";
inline constexpr const char* kIconFileName = "images/icon.png";
inline constexpr const char* kManifestFileName = "manifest.json";
// "algo.bundle/Contents/Resources" joined with "manifest.json".
inline constexpr const char* kAlgoManifestPath = "algo.bundle/Contents/Resources/manifest.json";

struct ZovPluginFolders {
    std::filesystem::path mCompanyPlugInsFolder;
    std::filesystem::path mAaxSystemFolder;
    std::filesystem::path mVst3SystemFolder;
    std::filesystem::path mVstSystemFolder;
    std::filesystem::path mAuSystemFolder;
    // The workspace (made when missing) / "Plug-Ins".
    std::filesystem::path mWorkspacePlugInsFolder;
    // Bundle extension and system folder: ".aaxplugin", ".vst3", ".vst",
    // ".component", in this order.
    std::vector<std::pair<std::string, std::filesystem::path>> mPluginExtensionFolders;
};

const ZovPluginFolders& GetPluginFolders();

// {"zovra_subscription"}.
const std::set<std::string>& GetSubscriptionProductIds();
