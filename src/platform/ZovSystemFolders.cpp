/*
 * Works out folder paths from environment variables, the user database and user-dirs.dirs. Find
 * chooses by kind and domain: local folders hang from SystemPrefix, user folders come from
 * XdgBaseFolder or XdgUserFolder, and both of those fall back to HomeFolder. Nothing is cached, so
 * a changed variable shows in the next call. The lookups create nothing; EnsureBaseFolders is the
 * one function here that makes folders.
 */
#include "platform/ZovSystemFolders.h"
#include "foundation/ZovError.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

namespace ZovSystemFolders {
namespace {

// The variable's value when it is set to an absolute path.
const char* AbsoluteVariable(const char* name)
{
    // An empty value fails the slash test and so counts as unset.
    const char* value = std::getenv(name);
    return value && value[0] == '/' ? value : nullptr;
}

// The quoted value of `KEY="..."` in a user-dirs.dirs line, shell escapes
// undone; false for any other line.
bool ParseUserDirsLine(const std::string& line, const std::string& key, std::string& value)
{
    // Blanks before the key are skipped, but a "#" there makes the comparison fail, so
    // commented-out lines do not count.
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, key.size(), key) != 0)
        return false;
    i += key.size();
    // The key must be followed directly by an equals sign and a double quote.
    // XDG_MUSIC_DIR_OLD="/x" therefore does not match XDG_MUSIC_DIR, and unquoted values are
    // refused.
    if (line.compare(i, 2, "=\"") != 0)
        return false;
    value.clear();
    for (i += 2; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"')
            return true;
        // The character after a backslash is taken as it is, so \" adds a quote instead of ending
        // the value, and \$5 becomes $5.
        if (c == '\\' && i + 1 < line.size())
            value += line[++i];
        else
            value += c;
    }
    // No closing quote was found. value may hold partial text now, so callers must use it only
    // after true.
    return false;
}

} // namespace

std::filesystem::path HomeFolder()
{
    if (const char* home = AbsoluteVariable("HOME"))
        return home;
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // getpwuid_r returns 0 with a null result when the user has no entry, so both are checked.
    // pw_dir points into buffer; the conversion to a path copies it before buffer goes away.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found &&
        found->pw_dir && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

std::filesystem::path SystemPrefix()
{
    if (const char* prefix = AbsoluteVariable("ZOV_SYSTEM_PREFIX"))
        return prefix;
    return "/usr/local";
}

std::filesystem::path XdgBaseFolder(const char* variable, const char* fallback)
{
    if (const char* value = AbsoluteVariable(variable))
        return value;
    return HomeFolder() / fallback;
}

bool EnsureBaseFolders()
{
    bool made = true;
    const std::pair<const char*, const char*> bases[] = {{"XDG_DATA_HOME", ".local/share"},
                                                         {"XDG_CONFIG_HOME", ".config"},
                                                         {"XDG_STATE_HOME", ".local/state"},
                                                         {"XDG_CACHE_HOME", ".cache"}};
    for (const auto& [variable, fallback] : bases) {
        std::filesystem::path folder;
        // Iterating an absolute path yields the root and then each name: /home/u/.config tries /,
        // /home, /home/u and /home/u/.config. Those already there answer EEXIST and keep their
        // mode.
        for (const std::filesystem::path& part : XdgBaseFolder(variable, fallback)) {
            folder /= part;
            if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                made = false;
                // Deeper parts cannot be made without this one, so this base is given up; the
                // remaining bases are still tried.
                break;
            }
        }
    }
    return made;
}

std::filesystem::path XdgUserFolder(const char* name, const char* fallback)
{
    const std::filesystem::path home = HomeFolder();
    const std::string key = std::string("XDG_") + name + "_DIR";
    try {
        // A missing file throws nothing: the stream fails to open, getline reads no line and the
        // fallback is returned.
        std::ifstream in(XdgBaseFolder("XDG_CONFIG_HOME", ".config") / "user-dirs.dirs");
        std::string line;
        std::string value;
        std::string found;
        bool have = false;
        // The last assignment wins, as it would in a shell.
        while (std::getline(in, line)) {
            if (ParseUserDirsLine(line, key, value)) {
                found = value;
                have = true;
            }
        }
        if (have) {
            // "$HOME" and "$HOME/Music" pass, "$HOMEX" does not. The rest starts at index 6, past
            // the slash, giving "Music"; joining "/Music" instead would replace home, since it is
            // an absolute path.
            if (found.rfind("$HOME", 0) == 0 && (found.size() == 5 || found[5] == '/')) {
                const std::string rest = found.substr(found.size() > 5 ? 6 : 5);
                return rest.empty() ? home : home / rest;
            }
            // Other forms, such as a relative path or another variable, fall through to the
            // default even though an assignment was found.
            if (!found.empty() && found[0] == '/')
                return found;
        }
    } catch (...) {
        // An unreadable file means the default folder.
        Zov::LogSwallowedException("XdgUserFolder", "the default folder");
    }
    return home / fallback;
}

std::filesystem::path Find(EFolder folder, EDomain domain)
{
    const bool local = domain == eLocalDomain;
    try {
        switch (folder) {
        case eHome:
            return HomeFolder();
        case eApplications:
            // The domain is not looked at here: the user's domain gives the prefix folder too.
            return SystemPrefix() / "lib";
        case eLibrary:
            return local ? SystemPrefix() / "lib" : XdgBaseFolder("XDG_DATA_HOME", ".local/share");
        case eApplicationSupport:
            return local ? SystemPrefix() / "share"
                         : XdgBaseFolder("XDG_DATA_HOME", ".local/share");
        case ePreferences:
            return local ? SystemPrefix() / "etc" : XdgBaseFolder("XDG_CONFIG_HOME", ".config");
        case eLogs:
            return local ? SystemPrefix() / "var" / "log"
                         : XdgBaseFolder("XDG_STATE_HOME", ".local/state");
        case eCaches:
            return local ? SystemPrefix() / "var" / "cache"
                         : XdgBaseFolder("XDG_CACHE_HOME", ".cache");
        case eDocuments:
            return XdgUserFolder("DOCUMENTS", "Documents");
        case eDownloads:
            return XdgUserFolder("DOWNLOAD", "Downloads");
        case eMusic:
            return XdgUserFolder("MUSIC", "Music");
        }
    } catch (...) {
        // Only memory exhaustion gets here; an empty path says no folder.
        Zov::LogSwallowedException("Find", "no folder");
    }
    // Also reached when folder is a value outside the enum.
    return {};
}

} // namespace ZovSystemFolders
