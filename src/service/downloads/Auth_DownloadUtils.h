#pragma once
// Auth_DownloadUtils: placing a downloaded plug-in package by its catalogue
// type, once the download manager has downloaded, joined and extracted it.
// A class of static functions; it keeps no state between calls. Every
// operation is called on the main context and calls its completion there
// exactly once. Each is handed the helper tool's client it asks for what the
// plain file routines may not do (none: every such request ends as with a
// lost connection).

#include "service/downloads/Auth_DownloadTypes.h"
#include "service/downloads/Auth_Plugin.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class HelperToolClientBase;

class Auth_DownloadUtils {
public:
    using HelperTool = std::shared_ptr<HelperToolClientBase>;
    static constexpr const char* kFileIoError = "auth.file_io_error";
    // ---- placing by install plan (Auth_DownloadUtilsInstallFiles.cpp)
    using Completion = std::function<void(const char* error)>;
    // The download manager's data-folder step: keeps the data folder where the
    // user wants it and links the standard location to it, then calls the
    // completion it is handed (it owns it from then on).
    using DataFolderStep = std::function<void(
        const Auth_PluginPtr& item, const std::filesystem::path& systemDataPath,
        const std::filesystem::path& relocatableDataPath, Completion completion)>;

    // Carries the plan out: every entry into staging, the reused data files
    // into the same tree, everything beside its destination and then, once
    // all arrived, swapped in (nothing at a destination changes when one
    // fails; the tree of the root's marker goes in last), the mode changes
    // and touches through the helper tool, then the data-folder step, which
    // calls the completion. A plan without files completes at once. A plan
    // whose source leaves the item's extraction folders, or whose
    // destination (or mode, touch or data path) leaves the install roots and
    // the item's custom plug-ins folder, is refused with
    // "auth.invlalid_plugin" before anything moves. Returns at once.
    static void InstallFiles(const HelperTool& helper, const Auth_PluginPtr& item,
                             const Auth_DownloadTypes::InstallSpec& plan,
                             DataFolderStep updateDataFolder, Completion completion);
    // Moves every reused data file (a component's reuse path) to its staged
    // path; when one move fails, what arrived goes back, then the first
    // error is reported. Returns at once.
    static void StageExistingReusedFiles(const HelperTool& helper, const Auth_PluginPtr& item,
                                         Completion completion);
    // The checks of a plan before anything moves: null, or
    // "auth.invlalid_plugin" (logged with the path that failed).
    [[nodiscard]] static const char* CheckPlan(const Auth_Plugin& item,
                                               const Auth_DownloadTypes::InstallSpec& plan);

    // ---- the builders by package type (Auth_DownloadUtilsBuilders.cpp):
    // each lists the item's extraction folders, fills a plan and hands it to
    // InstallFiles, or refuses the package with "auth.invlalid_plugin"
    // before any file moves.
    static void InstallNativePlugin(const HelperTool& helper, const Auth_PluginPtr& item,
                                    DataFolderStep updateDataFolder, Completion completion);
    static void InstallOrlenComponent(const HelperTool& helper, const Auth_PluginPtr& item,
                                      bool nksSupport, DataFolderStep updateDataFolder,
                                      Completion completion);
    static void InstallChannelStripPresets(const HelperTool& helper, const Auth_PluginPtr& item,
                                           DataFolderStep updateDataFolder, Completion completion);
    static void InstallOrlenDemoSession(const HelperTool& helper, const Auth_PluginPtr& item,
                                        DataFolderStep updateDataFolder, Completion completion);
    static void InstallOrlenModels(const HelperTool& helper, const Auth_PluginPtr& item,
                                   DataFolderStep updateDataFolder, Completion completion);
    // The plans the builders make, or null with the refusing key in `error`.
    static std::optional<Auth_DownloadTypes::InstallSpec>
    MakeNativePluginPlan(const Auth_Plugin& item, const char*& error);
    static std::optional<Auth_DownloadTypes::InstallSpec>
    MakeOrlenComponentPlan(const Auth_Plugin& item, bool nksSupport, const char*& error);
    static std::optional<Auth_DownloadTypes::InstallSpec>
    MakeChannelStripPresetsPlan(const Auth_Plugin& item, const char*& error);
    static std::optional<Auth_DownloadTypes::InstallSpec>
    MakeOrlenDemoSessionPlan(const Auth_Plugin& item, const char*& error);
    static std::optional<Auth_DownloadTypes::InstallSpec>
    MakeOrlenModelsPlan(const Auth_Plugin& item, const char*& error);

    // ---- outside installers (Auth_DownloadUtilsExternal.cpp)
    // Runs the other maker's installer package (a component of its own, or
    // found in an extracted archive) through the helper tool, moves the
    // icons into the plug-in's folder under "ExternalPlugins" and writes its
    // root file "manifest.json" there. Null, or
    // "auth.third_party_installer_error" (also set on the served object with
    // "Installation failed") or "auth.invlalid_plugin" for an id that is not
    // one path element.
    static void InstallExternalPlugin(const HelperTool& helper, const Auth_PluginPtr& plugin,
                                      Completion completion);
    // The root file's document of an installed outside plug-in, without its
    // component paths.
    static ZovJsonDocumentPtr MakeExternalRootDocument(const Auth_Plugin& plugin);

    Auth_DownloadUtils() = delete;

    // ---- the DSP platform's plug-in bundles (Auth_DownloadUtilsKelto2.cpp)
    // Finds the item's "*.kelto2plugin" bundle in its extraction folder and
    // runs the install scripts of its components in their fixed order (the
    // shared data and VST always, the other formats when requested), each
    // through a fresh executor, then writes one receipt of what they all
    // recorded to receipts/plugins/<id>/receipt.json. A component that fails
    // stops the rest; the receipt then holds what the components before it
    // placed, merged with the old receipt's records, and the completion gets
    // "auth.invlalid_plugin". A receipt that cannot be written is logged and
    // does not fail an install that placed everything. The data-folder step
    // is not used.
    static void InstallZovcKelto2Plugin(const HelperTool& helper, const Auth_PluginPtr& item,
                                        DataFolderStep dataFolderStep, Completion completion);
};
