#pragma once
// Auth_Uninstall: the install engine's removals. A receipt's files and
// folders, the parent folders they leave empty, the superseded plug-ins'
// bundles, and the confined removal they share. Recorded paths come from
// files the user can edit, so a removal reaches the helper tool only for a
// path whose resolved parent lies below an install root. Main context;
// every step runs even after one failed. The plain steps are Auth_FileIO's.

#include "runtime/system/ZovRebootStatus.h"
#include "service/core/Auth_FileIO.h"

#include <memory>
#include <string>
#include <vector>

class Auth_Uninstall {
public:
    using Completion = Auth_FileIO::Completion;
    using HelperTool = Auth_FileIO::HelperTool;

    // A recorded or linked path a removal may take: absolute, and without
    // ".." once made lexically normal.
    [[nodiscard]] static bool IsPlainAbsolute(const std::string& path);
    // Whether the helper tool may act on the recorded path: it is absolute
    // and holds no ".." once made lexically normal, and its parent resolved
    // through links, joined with its last element, lies below an install
    // root. That resolved path, or empty when it may not.
    static std::string GetConfinedPath(const std::string& path);
    // The plain removal as the user first, on the low-priority context
    // (RemoveTreeAsync); the helper tool only for a path that
    // GetConfinedPath lets through (the resolved one). Otherwise a failed
    // plain removal completes with "auth.file_io_error".
    static void RemoveConfinedIfNeeded(const HelperTool& helper, const std::string& path,
                                       Completion completion);
    // Runs the receipt's uninstall preflight, removes every path recorded as
    // copied, the parents this empties and then the receipt's folder. Null
    // when every recorded path is gone, also for a missing receipt (nothing
    // removed then); "auth.file_io_error" when one stayed, and the receipt's
    // folder is kept for a later try. A reboot asked for by the preflight
    // reaches rebootStatus (may be empty).
    static void UninstallFromReceipt(const HelperTool& helper, const std::string& receiptPath,
                                     const std::string& name, Completion completion,
                                     std::shared_ptr<Zov::ERebootStatus> rebootStatus);
    // Removes the parent folders of the paths that are empty or hold only
    // ".DS_Store", deepest first, never a protected one; always null.
    static void CleanupEmptyParentDirs(const HelperTool& helper,
                                       const std::vector<std::string>& paths,
                                       Completion completion);
    // The folders no clean-up removes: the system prefix, its "lib" and
    // "share", the maker's shared folder and its plug-ins, content and
    // receipts folders, the four format folders, the AAX folder's parents,
    // /home and each folder directly in it, the home folder, and every
    // ancestor of these. Read from the folder getters at each call.
    [[nodiscard]] static bool IsProtectedFolder(const std::string& path);
    // Removes the four format bundles of the older plug-in that the
    // successor id supersedes; "auth.file_io_error" at once for another id,
    // or once all four ran when one could not be removed.
    static void RemoveVarnelLabsPluginsIfNecessary(const HelperTool& helper, const std::string& id,
                                                   Completion completion);
};
