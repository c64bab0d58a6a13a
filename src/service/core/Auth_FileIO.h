#pragma once
// Auth_FileIO: the file operations of the service's plug-in and content
// work. The per-volume folders ("<base>/Zovra/Temp/<application>",
// "<base>/Zovra/Plug-Ins/"), the content manifest of an item, the size of a
// tree, and the file operations that fall back on the privileged helper
// tool (Auth_FileIOHelperTool.cpp).

#include "foundation/ZovEnumNames.h"
#include "foundation/ZovUID.h"
#include "runtime/system/ZovRebootStatus.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HelperToolClientBase;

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

    // ---- install engine: child processes, archives, joins, names, roots
    // (Auth_FileIOInstall.cpp; libarchive, the join and the roots are the
    // engines of runtime/files, the merged-output child of platform)

    // Runs program (an absolute path, used unchanged: nothing is looked up
    // on PATH) with the arguments to its end on the calling thread. `output`
    // receives its standard output and standard error merged in the order
    // written. The exit status, or the number of the signal that ended it.
    // A relative program, a failed start or a failed wait throws
    // std::system_error; a failed read of the output empties `output`, is
    // logged and still returns the exit code.
    static int RunChildProcess(const std::string& program,
                               const std::vector<std::string>& arguments, std::string& output);
    // Unpacks the archive in process (libarchive), all or nothing: the
    // folder that now holds its content (destination, or destination/<stem>
    // for a zip without intoDestination; tar always destination), nothing
    // on any failure, which is logged and leaves nothing of the archive in
    // the destination. Members that could leave the destination refuse the
    // whole archive (runtime/files/ZovArchiveExtractor.h).
    //
    // A failure fills `failure` when given: the error key the caller
    // publishes ("auth.download_extraction_tar_error" for every failure of
    // the unpacking itself: a damaged archive, a refused member, a failed or
    // short write, an expansion past the free space or the expansion cap),
    // the system's error number (ENOSPC for a full disk or for the free-space
    // bound, EFBIG for the cap, else that of the failed call; 0 for a damaged
    // archive or a refused member) and a readable text. The error line of
    // the log names the same error ("No space left on device (ENOSPC)").
    struct ExtractFailure {
        const char* key = nullptr;
        int osError = 0;
        std::string text;
    };
    static std::optional<std::filesystem::path> ExtractTo(const std::string& archive,
                                                          const std::string& destination,
                                                          bool intoDestination,
                                                          ExtractFailure* failure = nullptr);
    // By the file name, exact case: ".zip"; ".tar", ".tgz", ".txz", and
    // ".gz" or ".xz" after ".tar".
    [[nodiscard]] static bool IsArchive(const std::string& path);
    [[nodiscard]] static bool IsTarArchive(const std::string& path);
    // Logs the process's SIGCHLD disposition: a warning at every call when
    // it keeps children from being waited for (ignored, automatic reaping,
    // a handler other than the watcher's), else once per process at info.
    static void CheckSigchldDisposition(const char* caller);
    // Catches SIGCHLD with the watcher's handler once per process.
    static void EnsureSigchldWatcher();

    // The maker's folder in the user's audio presets folder.
    static std::filesystem::path GetUserPresetsFolder();
    // The desktop application's content folder, and the folder of one item.
    static std::filesystem::path GetContentFolder();
    static std::filesystem::path GetContentPath(const std::string& name);
    // The identifier whose bytes are the MD5 digest of first + "/" + second.
    static ZovUID GetHashedName(const std::string& first, const std::string& second);
    // Removes a folder with everything in it; true when a folder was
    // removed. A failure is reported as a command error; a path that is no
    // folder gives false without one.
    static bool RemoveDirectory(const std::string& path);
    // Joins the sources in order into destPath (written under a fresh name
    // and renamed onto it only when all were copied); on success the sources
    // are deleted and taken from the queue. "auth.file_io_error" on any
    // failure: then no destPath is made and no source is touched.
    [[nodiscard]] static const char* JoinPathsToFile(std::deque<std::string>& sources,
                                                     const std::string& destPath);
    // The file-name tests of downloaded component files, exact case.
    [[nodiscard]] static bool IsIconFile(const std::string& path);
    [[nodiscard]] static bool IsManifestFile(const std::string& path);
    [[nodiscard]] static bool IsXmlFile(const std::string& path);
    [[nodiscard]] static bool IsPlistFile(const std::string& path);
    [[nodiscard]] static bool IsInstallerPackage(const std::string& path);
    // A path relative to a package whose first element is "X.orlencomponent"
    // and whose second is "data".
    [[nodiscard]] static bool IsOrlenComponent(const std::string& path);
    // The extension of the file name without its last extension (".vst3"
    // for x.vst3.zip); empty when it has none.
    static std::string GetInnerExtension(const std::string& path);
    // The plug-in format inside an archive by its inner extension and the
    // catalogue type ("kelto2", "orlencomponent_with_wrappers"); -1 otherwise.
    static int GetArchiveFormat(const std::string& path, const std::string& type);
    // ".vst3", ".component", ".aaxplugin"; empty for VST and anything else.
    static std::string GetFormatBundleExtension(Zov::ESDKType format);
    // Appends the format bundles of the plug-in name in the system format
    // folders (AAX, VST3, VST, AU) that exist.
    static void AddFormatBundlePaths(const std::string& name, std::vector<std::string>& out);
    // Appends the other host's service-centre file and preferences of the
    // plug-in name that exist.
    static void AddNativeInstrumentsPaths(const std::string& name, std::vector<std::string>& out);

    // Path guards: one element of a path (not empty, ".", "..", no "/" or
    // NUL); `path` below `root`, both absolute and lexically normal,
    // compared by whole elements (the root itself is not inside).
    [[nodiscard]] static bool IsSinglePathElement(const std::string& text);
    [[nodiscard]] static bool IsInside(const std::string& root, const std::string& path);
    // The folders installs and removals may change with the helper tool's
    // help (the local-only setting install_roots, else the built-in list,
    // resolved at each call), and whether a path lies below one of them.
    static std::vector<std::string> GetInstallRoots();
    [[nodiscard]] static bool IsUnderInstallRoot(const std::string& path);
    // For a path below the VST folder that passes through a bundle "X.vst",
    // the path of that bundle; empty otherwise (".vst3" is not ".vst").
    static std::string GetVstBundleRoot(const std::string& path);
    // ---- whole trees off the main context
    // Removes the path (a file, a link, or a folder with everything in it;
    // a link is removed, never followed, also below the top) with the
    // service's own rights, the way `rm -rf` does (runtime/files/
    // ZovTreeRemoval.h), on the low-priority context, so that the main
    // context goes on answering meanwhile. `done` gets 0, or the errno of an
    // entry that stayed, on the main context, always after this call has
    // returned. Without a low-priority context (a tool, a test that made
    // none) the removal runs on the calling thread and `done` is posted all
    // the same. Callable from any thread; the plain tier of
    // HelperToolRemoveIfNeeded and RemoveConfinedIfNeeded.
    using TreeCompletion = std::function<void(int error)>;
    static void RemoveTreeAsync(const std::string& path, TreeCompletion done);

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

    // The helper tool's client a step asks when the plain routine fails, as
    // the caller was handed it (the service's start-up makes the process's).
    // Null: such a step completes as for a lost connection ("no_connection").
    using HelperTool = std::shared_ptr<HelperToolClientBase>;

    static void HelperToolParentMkdirIfNeeded(const HelperTool& helper, const std::string& path,
                                              Completion completion);
    static void HelperToolMkdirIfNeeded(const HelperTool& helper, const std::string& path,
                                        Completion completion);
    // Removes the path (a folder with its content) when it exists or is a
    // link (a dangling one too): the plain removal on the low-priority
    // context (RemoveTreeAsync), the tool's from the main context when it
    // fails; the completion always comes after this call has returned.
    static void HelperToolRemoveIfNeeded(const HelperTool& helper, const std::string& path,
                                         Completion completion);
    static void HelperToolCreateSymlink(const HelperTool& helper, const std::string& target,
                                        const std::string& linkPath, Completion completion);
    static void HelperToolCreateOrUpdateSymlink(const HelperTool& helper, const std::string& target,
                                                const std::string& linkPath, Completion completion);
    // The destination's parent first, then the file or tree: the plain copy
    // on the low-priority context (the completion comes back on the main
    // context), the tool's copy when it fails. A plain copy cancelled
    // through the progress function (asked -1 on the copying thread) ends
    // with "auth.file_io_error" and asks nothing of the tool.
    static void HelperToolCopy(const HelperTool& helper, const std::string& source,
                               const std::string& destination, Progress progress,
                               Completion completion);
    // A rename, or on another volume (or with forceCopy) a copy and the
    // source's removal; progress 100 after a rename.
    static void HelperToolMoveOrCopy(const HelperTool& helper, const std::string& source,
                                     const std::string& destination, bool forceCopy,
                                     Progress progress, Completion completion);
    // The source in place of the destination. An existing destination is
    // replaced only once the new item stands beside it: the source is moved
    // to a free name there, the two are exchanged, then the old item goes;
    // a failure keeps the old item and removes what was staged.
    static void HelperToolSmartMove(const HelperTool& helper, const std::string& source,
                                    const std::string& destination, bool forceCopy,
                                    Progress progress, Completion completion);
};
