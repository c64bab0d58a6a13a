#pragma once
// Auth_FileIO: the file operations of the service's plug-in and content
// work. The per-volume folders ("<base>/Zovra/Temp/<application>",
// "<base>/Zovra/Plug-Ins/"), the content manifest of an item, the size of a
// tree, and the removal and linking of paths with their completion on the
// main context. Removal and linking are tried directly; the privileged
// helper tool's fallback belongs to the install engine.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Auth_FileIO {
public:
    // The error key, null on success.
    using Completion = std::function<void(const char* errorKey)>;

    static std::string GetTempFolder(const std::string& base, bool create);
    // Made (with its parents) first when asked, then made canonical; the
    // joined text as it is when it cannot be (it does not exist yet).
    static std::string GetPluginsFolder(const std::string& base, bool create);
    // The application data folder, "content", the id and "manifest.json".
    static std::string GetContentManifestPath(const std::string& id);
    // The bytes of a file, or the sum over a folder tree (links inside the
    // tree are not followed); 0 for a missing path.
    static uint64_t GetPathSize(const std::string& path);
    // The installed size of a plug-in: the bundle, and for a native plug-in
    // also its format bundles named by name (the ".vst" one only for the
    // plug-ins of SetLegacyVstPluginIDs). A missing path counts 0 and is
    // logged.
    static uint64_t GetPluginSize(const std::string& path, const std::string& pluginID,
                                  const std::string& name);
    // The ids whose native package also installs a ".vst" bundle (the
    // acquired brand's plug-ins; none built in).
    static void SetLegacyVstPluginIDs(std::vector<std::string> pluginIDs);
    // For a path below the VST folder that passes through a bundle "X.vst",
    // the path of that bundle; empty otherwise (".vst3" is not ".vst").
    static std::string GetVstBundleRoot(const std::string& path);
    // Main context only: removes the path (a link itself, not its target)
    // when something is there; "auth.file_io_error" when that fails. The
    // completion is posted to the main context.
    static void HelperToolRemoveIfNeeded(const std::string& path, Completion completion);
    // Main context only: a symbolic link at linkPath pointing to target;
    // "auth.file_io_error" when it cannot be made. Posted like the removal.
    static void HelperToolCreateSymlink(const std::string& target, const std::string& linkPath,
                                        Completion completion);
};
