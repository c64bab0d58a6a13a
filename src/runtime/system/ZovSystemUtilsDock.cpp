// The Dock: its preferences file ("persistent-apps"), pinning and unpinning
// applications, and restarting it.

#include "runtime/system/ZovSystemUtils.h"

#include "foundation/ZovAssert.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovVar.h"
#include "platform/ZovCFConversions.h"
#include "platform/ZovChildProcess.h"
#include "platform/ZovDefaults.h"
#include "platform/ZovPlist.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>

namespace {

// Guards sDockPath and sRestartCommand. It is held just long enough to copy or assign them, not
// while files are read or the restart command runs.
std::mutex sDockMutex;
// Empty means no override, and GetDockPreferencesPath then looks at the environment.
std::string sDockPath;
// The program followed by its arguments; empty means there is no Dock to restart.
std::vector<std::string> sRestartCommand;

std::string WithoutTrailingSlash(std::string path)
{
    // The size test keeps the root "/" whole, while "/Applications/X.app//" becomes
    // "/Applications/X.app".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The path an entry's "_CFURLString" names: a file URL or a plain path.
std::string PathOfURLString(const std::string& text)
{
    // rfind with position 0 is a prefix test: it matches "file:" at the very start and nowhere
    // else.
    if (text.rfind("file:", 0) == 0) {
        ZovCFRef url(ZovCFURLCreate(text));
        return CFURLToPath(url.Get());
    }
    return WithoutTrailingSlash(text);
}

ZovCFTypeRef TileData(ZovCFTypeRef entry)
{
    return ZovCFDictionaryGetValue(entry, "tile-data");
}

// Follows tile-data, file-data and _CFURLString down to the text. An entry without that text gives
// an empty path, which UnpinLocked does not match with anything.
std::string EntryPath(ZovCFTypeRef entry)
{
    ZovCFTypeRef fileData = ZovCFDictionaryGetValue(TileData(entry), "file-data");
    const std::string* text = ZovCFStringGetText(ZovCFDictionaryGetValue(fileData, "_CFURLString"));
    return text ? PathOfURLString(*text) : std::string();
}

// Text for the error logs of unpinning. An empty list is left out, so with no paths and no ids the
// result is an empty object.
std::string ListAsJSON(const ZovSystemUtils::DockAppList& list)
{
    ZovJsonDocument doc;
    doc.SetObject();
    auto& allocator = doc.GetAllocator();
    if (!list.paths.empty()) {
        ZovJsonValue paths;
        ZovVar::FromStringVector(list.paths, paths, allocator, true);
        doc.AddMember("paths", paths, allocator);
    }
    if (!list.bundleIds.empty()) {
        ZovJsonValue ids;
        ZovVar::FromStringVector(list.bundleIds, ids, allocator, true);
        doc.AddMember("IDs", ids, allocator);
    }
    return ZovVar::ToJSONString(doc, true);
}

// A file shorter than six bytes fails the read and counts as not binary.
bool IsBinaryFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    char magic[6] = {};
    return in.read(magic, sizeof magic) && std::string(magic, sizeof magic) == "bplist";
}

// Reads the preferences, drops the matching entries and writes the file back. sDockMutex is not
// held here; the caller passes a path it has already copied out. True means that no listed
// application is left pinned, whether or not one was found.
bool UnpinLocked(const ZovSystemUtils::DockAppList& list, const std::string& dockPath)
{
    // Plain paths from the file lose their trailing slashes in PathOfURLString, so the requested
    // ones must lose them too or equal paths would not compare equal.
    std::vector<std::string> paths;
    for (const std::string& p : list.paths)
        paths.push_back(WithoutTrailingSlash(p));

    ZovCFRef dock = ZovPlist::ReadFile(dockPath);
    // Stops before anything is written, so an unreadable file is not replaced by a new one.
    if (ZovCFGetTypeID(dock.Get()) != eZovCFType_Dictionary) {
        ZovLog::PrintfWithText(
            eZovLog_Category_AuthApp, eZovLog_Severity_Error, ListAsJSON(list).c_str(),
            "%s - failed to read 'com.apple.dock.plist'", "UnpinApplicationFromDock");
        return false;
    }
    ZovCFTypeRef apps = ZovCFDictionaryGetValue(dock.Get(), "persistent-apps");
    // These entries are reached through dock, which must stay in scope until the new dictionary
    // has been written.
    std::vector<ZovCFTypeRef> kept;
    bool removed = false;
    for (size_t i = 0; i < ZovCFArrayGetCount(apps); ++i) {
        ZovCFTypeRef entry = ZovCFArrayGetValueAtIndex(apps, i);
        const std::string path = EntryPath(entry);
        const std::string id =
            CFStringToStdString(ZovCFDictionaryGetValue(TileData(entry), "bundle-identifier"));
        // A match by path or by bundle identifier is enough. The empty tests keep an entry that
        // lacks one of them from matching an empty string in the request.
        const bool matches =
            (!path.empty() && std::find(paths.begin(), paths.end(), path) != paths.end()) ||
            (!id.empty() &&
             std::find(list.bundleIds.begin(), list.bundleIds.end(), id) != list.bundleIds.end());
        if (matches)
            removed = true;
        else
            kept.push_back(entry);
    }
    // Nothing matched: the file is left untouched and the call succeeds.
    if (!removed)
        return true;

    ZovCFRef keptArray(ZovCFArrayCreate(kept));
    std::vector<ZovCFTypeRef> keys, values;
    // The dictionary is rebuilt with every key it had and a new value for "persistent-apps" alone,
    // so the other Dock settings survive the write.
    ZovCFDictionaryGetKeysAndValues(dock.Get(), keys, values);
    std::vector<std::pair<ZovCFTypeRef, ZovCFTypeRef>> entries;
    for (size_t i = 0; i < keys.size(); ++i) {
        const bool isApps = CFStringToStdString(keys[i]) == "persistent-apps";
        entries.emplace_back(keys[i], isApps ? keptArray.Get() : values[i]);
    }
    ZovCFRef updated(ZovCFDictionaryCreate(entries));
    // The format is read from the old file before WriteFile replaces it, so a binary file stays
    // binary and any other becomes XML.
    const auto format = IsBinaryFile(dockPath) ? ZovPlist::eFormat_Binary : ZovPlist::eFormat_XML;
    if (!ZovPlist::WriteFile(updated.Get(), dockPath, format)) {
        ZovLog::PrintfWithText(
            eZovLog_Category_AuthApp, eZovLog_Severity_Error, ListAsJSON(list).c_str(),
            "%s - failed to write 'com.apple.dock.plist'", "UnpinApplicationFromDock");
        return false;
    }
    return true;
}

} // namespace

std::string ZovSystemUtils::GetDockPreferencesPath()
{
    {
        std::lock_guard lock(sDockMutex);
        if (!sDockPath.empty())
            return sDockPath;
    }
    // The user's Library/Preferences folder is the XDG configuration folder.
    const char* config = ::getenv("XDG_CONFIG_HOME");
    // A relative or empty value is ignored, as the XDG rules ask.
    if (config && config[0] == '/')
        return std::string(config) + "/com.apple.dock.plist";
    const char* home = ::getenv("HOME");
    return std::string(home ? home : "") + "/.config/com.apple.dock.plist";
}

// An empty path removes the override and brings the environment lookup back.
void ZovSystemUtils::SetDockPreferencesPath(const std::string& path)
{
    std::lock_guard lock(sDockMutex);
    sDockPath = path;
}

void ZovSystemUtils::SetDockRestartCommand(const std::vector<std::string>& command)
{
    std::lock_guard lock(sDockMutex);
    sRestartCommand = command;
}

// Turns an exception from the property-list work into a logged error and false. The Dock is not
// restarted here; that is left to RefreshDock.
bool ZovSystemUtils::UnpinApplicationFromDock(const DockAppList& list)
{
    try {
        return UnpinLocked(list, GetDockPreferencesPath());
    } catch (const std::exception& e) {
        ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Error,
                               ListAsJSON(list).c_str(), "%s - threw exeption '%s': '%s'",
                               "UnpinApplicationFromDock", "std::exception", e.what());
        return false;
    }
}

// Appends an entry unless one with the same path exists, so a repeated call adds no duplicate and
// still returns true.
bool ZovSystemUtils::PinApplicationToDock(const std::string& appPath)
{
    const std::string dockPath = GetDockPreferencesPath();
    // The trimmed form serves the comparison alone; the entry added below holds appPath as given.
    const std::string path = WithoutTrailingSlash(appPath);
    ZovCFRef dock = ZovPlist::ReadFile(dockPath);
    ZovCFTypeRef apps = ZovCFDictionaryGetValue(dock.Get(), "persistent-apps");
    for (size_t i = 0; i < ZovCFArrayGetCount(apps); ++i) {
        if (EntryPath(ZovCFArrayGetValueAtIndex(apps, i)) == path) {
            ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Info, appPath.c_str(),
                                   "%s - already in dock, skipping", "PinApplicationToDock");
            return true;
        }
    }
    // Every character that has a meaning in XML is escaped, not only "&".
    const std::string fragment = "<dict><key>tile-data</key><dict><key>file-data</key><dict>"
                                 "<key>_CFURLString</key><string>" +
                                 ZovPlist::EscapeXML(appPath) +
                                 "</string><key>_CFURLStringType</key><integer>0</integer>"
                                 "</dict></dict></dict>";
    // ArrayAdd receives just the new element as an XML fragment, in contrast to unpinning, which
    // rewrites the whole dictionary.
    const int status = ZovDefaults::ArrayAdd(dockPath, "persistent-apps", fragment);
    if (status != 0) {
        ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Error, appPath.c_str(),
                               "%s - non-zero exit code %d", "PinApplicationToDock", status);
        return false;
    }
    return true;
}

// Runs the configured command and reports whether it ended with exit code 0. No exception leaves
// the method: both handlers log and fall through to the final false.
bool ZovSystemUtils::RefreshDock()
{
    std::vector<std::string> command;
    {
        std::lock_guard lock(sDockMutex);
        // Copied so that the lock is free while the command runs, which may take long.
        command = sRestartCommand;
    }
    // Having nothing to restart counts as success. The return also guarantees that command[0]
    // exists below.
    if (command.empty()) {
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Debug, "%s - no Dock to restart",
                       "RefreshDock");
        return true;
    }
    try {
        const std::string utilityPath = ZovChildProcess::FindProgram(command[0]);
        if (utilityPath.empty()) {
            Zov::ReportAssert("utilityPath.size() > 0", "RefreshDock", Zov::FileNameOf(__FILE__),
                              __LINE__);
            Zov::BreakIfDebuggerAttached();
            return false;
        }
        ZovChildProcess::Options options;
        options.discardOutput = true;
        options.discardError = true;
        std::string error;
        // Element 0 is already resolved to utilityPath, so the arguments start at the second:
        // {"killall", "Dock"} runs the killall found with "Dock" alone.
        const int code = ZovChildProcess::Run(
            utilityPath, std::vector<std::string>(command.begin() + 1, command.end()), options,
            &error);
        if (code == 0)
            return true;
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Error,
                       "%s - non-zero exit code %d", "RefreshDock", code);
        return false;
    } catch (const std::exception& e) {
        ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Error, "%s - threw exeption %s",
                       "RefreshDock", e.what());
    } catch (...) {
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                       "%s - threw unknown exeption", "RefreshDock");
    }
    return false;
}
