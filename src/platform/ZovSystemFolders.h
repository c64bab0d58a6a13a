#pragma once
// The system's folder query: where a kind of folder lies in the user's domain
// or in the local (all users) domain. On Linux the user's folders are the XDG
// base and user folders (they follow HOME and XDG_*), the local domain lies
// under a system prefix (ZOV_SYSTEM_PREFIX, default "/usr/local").
// docs/folders.md has the table. Every call reads the environment afresh and
// never throws; a folder is returned whether it exists or not.

#include <filesystem>

namespace ZovSystemFolders {

enum EFolder : int {
    eHome = 0,
    eApplications,       // local: prefix/lib
    eLibrary,            // user: XDG_DATA_HOME; local: prefix/lib
    eApplicationSupport, // user: XDG_DATA_HOME; local: prefix/share
    ePreferences,        // user: XDG_CONFIG_HOME; local: prefix/etc
    eLogs,               // user: XDG_STATE_HOME; local: prefix/var/log
    eCaches,             // user: XDG_CACHE_HOME; local: prefix/var/cache
    eDocuments,          // user only: XDG_DOCUMENTS_DIR of user-dirs.dirs
    eDownloads,          // user only: XDG_DOWNLOAD_DIR
    eMusic,              // user only: XDG_MUSIC_DIR
};

enum EDomain : int {
    eUserDomain = 0,
    eLocalDomain = 1,
};

// The folder of that kind in that domain; user folders that exist only in
// the user's domain are the same for both domains.
std::filesystem::path Find(EFolder folder, EDomain domain);

// $HOME when it is an absolute path, else the account's home from the user
// database, else "/".
std::filesystem::path HomeFolder();

// ZOV_SYSTEM_PREFIX when set to an absolute path, else "/usr/local".
std::filesystem::path SystemPrefix();

// An XDG base folder: the variable when it holds an absolute path (relative
// values are ignored, as the XDG rules ask), else HOME joined with `fallback`.
std::filesystem::path XdgBaseFolder(const char* variable, const char* fallback);

// Makes the user's base folders (data, config, state and cache homes) and
// each of their missing parents with mode 0700, as the base-directory rules
// ask, so that a folder made later inside (with create_directories) never
// leaves ~/.config or ~/.local readable by others. Folders that exist are
// left as they are. Returns false when one could not be made.
bool EnsureBaseFolders();

// An XDG user folder ("DOCUMENTS", "DOWNLOAD", "MUSIC") from
// XDG_CONFIG_HOME/user-dirs.dirs, else HOME joined with `fallback`. Only the
// forms "$HOME/..." and "/..." are understood; nothing is run as a shell.
std::filesystem::path XdgUserFolder(const char* name, const char* fallback);

} // namespace ZovSystemFolders
