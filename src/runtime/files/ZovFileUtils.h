#pragma once
// File-system operations and the well-known folders of the system, as static
// functions. None of them throws: a failure becomes a fixed fallback result
// (false, an empty path, an all-ones size, the smallest time) or is handed back
// through an error argument where the operation has one. They keep no state
// of their own (the three cached folders aside) and may be called from any
// thread.
//
// The operations live in ZovFileUtils.cpp; the well-known folders in
// ZovFileUtilsFolders.cpp, the plug-in and bundle paths in
// ZovFileUtilsPlugins.cpp. docs/folders.md lists where each folder lies.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class ZovFileUtils {
public:
    using Path = std::filesystem::path;

    enum EGetFilesOption : int {
        eDirectories = 0,
        eFiles = 1, // also the meaning of any value other than 0 and 2
        eFilesAndDirectories = 2,
    };

    static constexpr uint64_t kInvalidFileSize = ~uint64_t(0);
    static constexpr int64_t kInvalidWriteTime = INT64_MIN;

    // ---- tests (links followed unless said; an unexaminable path never matches)
    [[nodiscard]] static bool Exists(const Path& path);
    [[nodiscard]] static bool IsDirectory(const Path& path);
    [[nodiscard]] static bool IsRegularFile(const Path& path);
    // The path itself is a symbolic link (not followed).
    [[nodiscard]] static bool IsSymlink(const Path& path);
    // A file of size 0 or a folder without entries.
    [[nodiscard]] static bool IsEmpty(const Path& path);

    // ---- creating and removing
    // True when this call created the folder (its parent must exist).
    [[nodiscard]] static bool CreateDirectory(const Path& path);
    // Creates the folder and its missing parents; true when this call created it.
    [[nodiscard]] static bool CreateDirectories(const Path& path, std::error_code* error = nullptr);
    // True when the folder exists already, else CreateDirectories' result.
    [[nodiscard]] static bool EnsureDirectory(const Path& path);
    // EnsureDirectory of the path's parent.
    [[nodiscard]] static bool CreateParentDirectories(const Path& path);
    // A file, a link or an empty folder; true when something was removed.
    [[nodiscard]] static bool Remove(const Path& path);
    // A symbolic link at `link` whose stored target is `target`; false (the
    // reason in `error` when given) when it cannot be made, for instance
    // because something exists at `link`.
    [[nodiscard]] static bool CreateSymlink(const Path& target, const Path& link,
                                            std::error_code* error = nullptr);
    // The path and everything below it; true when no error occurred.
    [[nodiscard]] static bool RemoveAll(const Path& path);
    // Into the user's Trash (deleted instead in unit-test mode); true for a
    // missing path.
    [[nodiscard]] static bool MoveToTrash(const Path& path);

    // ---- renaming, copying, properties
    // The system rename (replaces a file at `to`, same volume only). A missing
    // `from` does nothing. True when `error` holds no error afterwards.
    [[nodiscard]] static bool Rename(const Path& from, const Path& to, std::error_code& error);
    // Moves a damaged file to `<path>.bak`, an older regular `.bak` to
    // `.bak.1` first; anything else in the backup's place stays and the move
    // fails. True when `error` holds no error afterwards.
    [[nodiscard]] static bool SetAside(const Path& path, std::error_code& error);
    // Copies a file; an existing `to` is an error. A missing `from` does nothing.
    [[nodiscard]] static bool CopyFile(const Path& from, const Path& to);
    // Bytes of a regular file, else kInvalidFileSize.
    static uint64_t GetFileSize(const Path& path);
    // Seconds since 1970-01-01 UTC, else kInvalidWriteTime.
    static int64_t GetLastWriteTime(const Path& path);
    // The path of an open stream's file; empty for a null stream or none known.
    static std::string GetFilePath(FILE* stream);

    // ---- whole files (written under a temporary name, then moved over)
    // The whole content; false when it cannot be read.
    [[nodiscard]] static bool ReadFile(const Path& path, std::string& content);
    // Writes `content` into a temporary file beside `path`, flushes it and
    // renames it over `path`; the old file stays intact on any failure.
    [[nodiscard]] static bool WriteFileAtomically(const Path& path, const std::string& content,
                                                  std::error_code* error = nullptr);

    // ---- joining segment files (ZovFileUtilsJoin.cpp)
    struct JoinOptions {
        size_t bufferSize = 4u << 20; // bytes of one read when the kernel cannot copy
        bool kernelCopy = true;       // copy_file_range where the file systems allow it
        // The first source renamed to become the joined file, the others
        // appended to it, where it is a plain file on the destination's file
        // system; it is cut back and renamed back when the join fails.
        bool adoptFirst = true;
        const char* logName = "JoinFiles";
    };
    // Joins the files of `sources`, in order, into `destination`: written
    // under a fresh name in its folder and renamed onto it only when every
    // source was copied whole. On success each source is deleted and taken
    // from the queue (one that cannot be deleted is logged and makes the
    // result false, the joined file stays); on any other failure the fresh
    // file is removed and no source is touched. Lines go to AuthDownload,
    // named by `logName`.
    [[nodiscard]] static bool JoinFiles(std::deque<std::string>& sources, const Path& destination,
                                        const JoinOptions& options);
    // Makes `path` a file of exactly `size` bytes, keeping the bytes it
    // already holds below that size. With reserve its blocks are reserved
    // (fallocate; where the file system cannot, the size is set alone);
    // without, the file is only sized. False with the error (ENOSPC when the
    // volume lacks the room).
    [[nodiscard]] static bool Preallocate(const Path& path, uint64_t size, bool reserve,
                                          std::error_code& error);

    // ---- path arithmetic
    // Absolute, links resolved, no "." or ".."; the input unchanged when that
    // fails (for instance the path does not exist); empty stays empty.
    static Path GetCanonicalPath(const Path& path);
    // `path` relative to `base`, both canonical as far as they exist; empty on
    // failure.
    static Path GetRelativePath(const Path& path, const Path& base);
    // The stored target of a link (a relative target stays relative); empty on
    // failure.
    static Path ReadSymlink(const Path& path);
    // The elements in order ("/" first for an absolute path).
    static std::vector<std::string> SplitPath(const Path& path);
    static Path JoinPath(const std::vector<std::string>& elements);
    // The leading elements that both paths share, up to the first difference.
    static Path GetCommonPath(const Path& a, const Path& b);
    // Looks for `relative` below `folder`, then below each of its parents;
    // stores the first existing match in `result`.
    [[nodiscard]] static bool FindInParents(const Path& folder, const Path& relative, Path& result);

    // ---- unique names ("%%%%-%%%%-%%%%-%%%%", random lower-case hex digits)
    // A path in `folder` that does not exist yet; nothing is created. Empty
    // when `error` already holds an error.
    static Path MakeUniquePath(const Path& folder, std::error_code& error);
    // The same in the temporary folder (TMPDIR, TMP, TEMP, TEMPDIR, else /tmp).
    static Path MakeUniqueTempPath(std::error_code& error);
    static Path GetSystemTempFolder();

    // ---- listings and search
    // Entries below `folder` at any depth in walk order; with a non-empty
    // `extension` (".json") only entries with exactly that extension. A listed
    // folder is not descended into unless the option is eFiles.
    static std::vector<Path> GetFiles(const Path& folder, const std::string& extension, int option);
    // Every folder below `folder`, at any depth, in walk order.
    static std::vector<Path> GetDirectories(const Path& folder);
    // The first executable regular file of that name in the PATH folders.
    static Path SearchPath(const std::string& program);

    // ---- system folders (docs/folders.md)
    static Path GetApplicationsFolder();
    static Path GetHomeFolder();
    static Path GetDocumentsFolder();
    static Path GetDownloadsFolder();
    static Path GetMusicFolder();
    static Path GetUserApplicationSupportFolder();
    static Path GetSharedApplicationSupportFolder();
    static Path GetSystemPreferencesFolder();
    // Where the network identity and analytics identifier files live.
    static Path GetUserPreferencesFolder();
    static Path GetLogsFolder();
    static Path GetUserAudioPresetsFolder();
    static Path GetAudioMusicAppsTagsFolder();

    // ---- the maker's folders; `create` makes the missing folders named in
    // docs/folders.md, failures ignored
    static Path GetCompanyApplicationsFolder();
    static Path GetUserCompanyFolder();
    static Path GetSharedCompanyFolder();
    static Path GetCompanyLibFolder();
    static Path GetVadazidFolder();
    static Path GetVadazidContentFolder();
    static Path GetCompanyPlugInsFolder();
    static Path GetKeltoPluginsFolder();
    static Path GetKeltoChargedPluginsFolder();
    static Path GetCompanyAppsFolder();
    static Path GetOrlenFolder();
    static Path GetOrlenModelsFolder();
    static Path GetOrlenPresetsFolder();
    static Path GetOrlenSessionPresetsFolder();
    static Path GetChannelStripPresetsFolder(bool create);
    static Path GetManifestFolder();
    static Path GetCompanyXmlPath();
    static Path GetPlugInIconsFolder();
    static Path GetSharedTempFolder(bool create);
    static Path GetSharedAppTempFolder(bool create);
    static Path GetCrashReporterFolder(bool create);
    static Path GetDocumentsCompanyFolder(bool create);
    static Path GetNodePresetsFolder(bool create);

    // ---- the per-user workspace
    static Path GetWorkspaceFolder(bool create);
    static Path GetPreferencesFolder(bool create);
    static Path GetTempFolder(bool create);
    static Path GetAppTempFolder(bool create);
    static Path GetStageFolder(bool create);
    static Path GetExternalPluginsFolder();
    // The settings JSON of an application ("Zov Vadazid.json" for this service).
    static Path GetAppSettingsPath(const std::string& applicationName);

    // The workspace folder's name: `configured` when it is one path element
    // (not empty, ".", "..", no "/" and no NUL), else "workspace" with a
    // warning in the log.
    static std::string CheckWorkspaceName(const std::string& configured);

    // The running daemon's name, lower-cased, spaces as "_"; "unit_test" when
    // no daemon runs.
    static std::string GetApplicationFolderName();
    // Test mode or unit-test mode.
    [[nodiscard]] static bool InTestMode();

    // ---- plug-in format folders (environment overrides read on every call)
    static Path GetVstSystemFolder();
    static Path GetVst3SystemFolder();
    static Path GetAuSystemFolder();
    static Path GetAaxSystemFolder();
    static Path GetDevRootFolder();
    static Path GetDevPluginsFolder();
    static Path GetDataSubfolder(const Path& folder);

    // ---- plug-in paths
    // True when the path is the development plug-ins folder or lies inside it,
    // compared by whole path elements (a sibling "plugins2" is outside).
    [[nodiscard]] static bool IsDevPluginsFolder(const Path& path);
    [[nodiscard]] static bool IsNativePlugin(const Path& path);
    static Path GetAlgoBundlePath(const Path& path);
    static Path GetPluginHtmlFolder(const Path& pluginPath);

    // ---- application bundles (an empty bundle path means the main bundle;
    // empty results when the bundle or the folder does not exist)
    static Path GetMainBundlePath();
    static Path GetBundleExecutablePath(const Path& bundle = {});
    static Path GetBundleResourcePath(const Path& bundle = {});
    static Path GetBundlePlugInsFolder(const Path& bundle = {});
    static Path GetBundleSystemPlugInsFolder(const Path& bundle = {});

    // ---- other makers' software
    static Path GetServiceCenterFolder();
    static Path GetConMonBundlePath();
    static Path GetDanteControllerPath();
};
