#pragma once
// Auth_FileIO: the file operations of the service's plug-in and content
// work. The per-volume folders ("<base>/Zovra/Temp/<application>",
// "<base>/Zovra/Plug-Ins/"), the content manifest of an item, the size of a
// tree, and the file operations that fall back on the privileged helper
// tool (Auth_FileIOHelperTool.cpp).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
    // ---- plain first, helper tool second
    // Each operation tries the plain file routine with the service's own
    // rights and asks the privileged helper tool only when that fails; the
    // completion gets null or an error key, once, on the main context
    // ("auth.helper_tool_not_authorized_error", "auth.helper_tool_disabled_error"
    // or "auth.file_io_error" after a failed helper reply). Start them on the
    // main context.

    // Progress: 0 to 100 as percentages (result ignored), -1 as a query whose
    // true answer asks to cancel a plain copy.
    using Progress = std::function<bool(float percent)>;

    // What a plain copy's callback reaches: a weak reference to itself and the
    // caller's progress function; the copy routine gets a pointer to a weak
    // reference to it.
    struct StaticProgressCBWrapper {
        std::weak_ptr<StaticProgressCBWrapper> mSelf;
        Progress mProgress;
        std::atomic<bool> mCancelled{false};
    };
    // The copy routine's callback (on the copying thread): queries go to the
    // progress function at once, percentages are posted to the main context.
    static int32_t StaticProgressCB(void* context, float percent, int32_t query);

    static void HelperToolParentMkdirIfNeeded(const std::string& path, Completion completion);
    static void HelperToolMkdirIfNeeded(const std::string& path, Completion completion);
    // Removes the path (a folder with its content) when it exists or is a
    // link (a dangling one too).
    static void HelperToolRemoveIfNeeded(const std::string& path, Completion completion);
    static void HelperToolCreateSymlink(const std::string& target, const std::string& linkPath,
                                        Completion completion);
    static void HelperToolCreateOrUpdateSymlink(const std::string& target,
                                                const std::string& linkPath, Completion completion);
    // The destination's parent first, then the file or tree. A plain copy
    // cancelled through the progress function ends with "auth.file_io_error"
    // and asks nothing of the tool.
    static void HelperToolCopy(const std::string& source, const std::string& destination,
                               Progress progress, Completion completion);
    // A rename, or on another volume (or with forceCopy) a copy and the
    // source's removal; progress 100 after a rename.
    static void HelperToolMoveOrCopy(const std::string& source, const std::string& destination,
                                     bool forceCopy, Progress progress, Completion completion);
    // The source in place of the destination. An existing destination is
    // replaced only once the new item stands beside it: the source is moved
    // to a free name there, the two are exchanged, then the old item goes;
    // a failure keeps the old item and removes what was staged.
    static void HelperToolSmartMove(const std::string& source, const std::string& destination,
                                    bool forceCopy, Progress progress, Completion completion);
};
