/*
 * Finds running applications by scanning the process directories under mProcRoot, and starts,
 * signals or opens things through other processes. A query turns a process id into an application
 * by following its exe link to a bundle path and from there to the bundle's identifier; a process
 * that fails either step is left out. Identifiers are cached under mMutex so that repeated scans
 * need not reopen a bundle. Processes are not remembered between calls, so a result describes only
 * the moment of its scan.
 */
#include "platform/ZovWorkspaceLinux.h"

#include "platform/ZovBundle.h"
#include "platform/ZovChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The state letter of /proc/PID/stat (after the parenthesised name).
char ProcessState(const std::string& procRoot, int32_t pid)
{
    std::ifstream in(procRoot + "/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line))
        return '?';
    // The process name may itself hold spaces and parentheses, so the last ')' is the one that
    // ends it. In "42 (a) b) S 1" it stands at index 8, and the state 'S' two places on, at 10.
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

std::string ReadLink(const std::string& path)
{
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long target without an error and adds no terminator, so a completely filled
    // buffer may hold a cut path and is refused. The longest accepted target has 4095 bytes.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size())
        return {};
    buffer.resize(static_cast<size_t>(n));
    // A replaced executable reads "PATH (deleted)".
    static const std::string kDeleted = " (deleted)";
    // Without the suffix, an application whose file was replaced while it ran still maps to its
    // bundle path.
    if (buffer.size() > kDeleted.size() &&
        buffer.compare(buffer.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        buffer.resize(buffer.size() - kDeleted.size());
    return buffer;
}

} // namespace

ZovWorkspaceLinux::ZovWorkspaceLinux(std::string procRoot, std::string opener)
    : mProcRoot(std::move(procRoot)), mOpener(std::move(opener))
{
}

std::string ZovWorkspaceLinux::BundleIdOf(const std::string& bundlePath)
{
    struct stat st {};
    if (::stat((bundlePath + "/Contents/Info.plist").c_str(), &st) != 0)
        return {};
    // Nanoseconds tell apart two writes within one second: 5 s and 20 ns give 5000000020.
    const int64_t stamp = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        // The lock covers only the lookup, so no thread waits while another reads a bundle. Two
        // threads may then read the same bundle, and the later one overwrites the entry.
        std::lock_guard lock(mMutex);
        auto it = mIdentifiers.find(bundlePath);
        if (it != mIdentifiers.end() && it->second.first == stamp)
            return it->second.second;
    }
    const std::optional<ZovBundle> bundle = ZovBundle::Open(bundlePath);
    const std::string id = bundle ? bundle->Identifier() : std::string();
    std::lock_guard lock(mMutex);
    // An empty identifier is cached too, so a bundle that cannot be opened is tried again only
    // once its plist's time changes. The stamp was taken before the read, so a plist rewritten
    // meanwhile counts as changed at the next call.
    mIdentifiers[bundlePath] = {stamp, id};
    return id;
}

std::optional<ZovRunningApp> ZovWorkspaceLinux::AppOfProcess(int32_t pid)
{
    const std::string exe = ReadLink(mProcRoot + "/" + std::to_string(pid) + "/exe");
    const std::string bundlePath = ZovBundle::BundlePathForFile(exe);
    if (bundlePath.empty())
        return std::nullopt;
    ZovRunningApp app;
    app.pid = pid;
    app.bundlePath = bundlePath;
    app.bundleId = BundleIdOf(bundlePath);
    if (app.bundleId.empty())
        return std::nullopt;
    const char state = ProcessState(mProcRoot, pid);
    // 'Z' is a zombie that its parent has not yet reaped, 'X' a dead process. The '?' of an
    // unreadable stat file counts as not terminated.
    app.terminated = state == 'Z' || state == 'X';
    return app;
}

std::vector<int32_t> ZovWorkspaceLinux::ProcessIds() const
{
    std::vector<int32_t> pids;
    if (DIR* dir = ::opendir(mProcRoot.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // The whole name must be a positive number: "1234" passes, while "self", "12a" and "0"
            // do not.
            if (end && *end == '\0' && pid > 0 && pid <= INT32_MAX)
                pids.push_back(static_cast<int32_t>(pid));
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting makes the application lists ascend by process id.
    std::sort(pids.begin(), pids.end());
    return pids;
}

std::vector<ZovRunningApp> ZovWorkspaceLinux::RunningApplications(const std::string& bundleId)
{
    std::vector<ZovRunningApp> apps;
    // A process may end between the listing and this lookup; it then yields no application and is
    // skipped.
    for (int32_t pid : ProcessIds())
        if (std::optional<ZovRunningApp> app = AppOfProcess(pid); app && app->bundleId == bundleId)
            apps.push_back(*app);
    return apps;
}

// One scan serves the whole set, where a call per identifier would scan each time. An identifier
// without a process gets no key in the result.
std::map<std::string, std::vector<ZovRunningApp>>
ZovWorkspaceLinux::RunningApplicationsOf(const std::set<std::string>& bundleIds)
{
    std::map<std::string, std::vector<ZovRunningApp>> running;
    for (int32_t pid : ProcessIds())
        if (std::optional<ZovRunningApp> app = AppOfProcess(pid);
            app && bundleIds.count(app->bundleId) != 0)
            running[app->bundleId].push_back(*app);
    return running;
}

std::optional<ZovRunningApp> ZovWorkspaceLinux::RunningApplication(int32_t pid)
{
    return pid > 0 ? AppOfProcess(pid) : std::nullopt;
}

// Zero and negative ids must stop here, because kill takes them as process groups and -1 as every
// process it may signal. True means that the signal was sent, not that the process has ended.
bool ZovWorkspaceLinux::Terminate(int32_t pid, bool force)
{
    // Only an application process is signalled, never an arbitrary id.
    if (pid <= 0 || !AppOfProcess(pid))
        return false;
    return ::kill(pid, force ? SIGKILL : SIGTERM) == 0;
}

bool ZovWorkspaceLinux::Activate(int32_t /*pid*/)
{
    return false;
}

bool ZovWorkspaceLinux::LaunchApplication(const std::string& bundlePath,
                                          const std::vector<std::string>& args, int64_t& pid,
                                          std::string& error)
{
    const std::optional<ZovBundle> bundle = ZovBundle::Open(bundlePath);
    const std::string executable = bundle ? bundle->ExecutablePath() : std::string();
    if (executable.empty()) {
        error = "The application \"" + bundlePath + "\" cannot be opened: it is not a bundle.";
        return false;
    }
    ZovChildProcess::Options options;
    options.newSession = true;
    const pid_t child = ZovChildProcess::SpawnDetached(executable, args, options, &error);
    // The caller's pid is written only on success.
    if (child <= 0)
        return false;
    pid = child;
    return true;
}

bool ZovWorkspaceLinux::OpenURLWithApplication(const std::string& url,
                                               const std::string& bundlePath, std::string& error)
{
    int64_t pid = 0;
    return LaunchApplication(bundlePath, {url}, pid, error);
}

// True means that the opener was started, not that it could open the argument.
bool ZovWorkspaceLinux::RunOpener(const std::string& argument)
{
    const std::string opener = ZovChildProcess::FindProgram(mOpener);
    if (opener.empty())
        return false;
    ZovChildProcess::Options options;
    options.discardOutput = true;
    options.discardError = true;
    options.newSession = true;
    return ZovChildProcess::SpawnDetached(opener, {argument}, options) > 0;
}

bool ZovWorkspaceLinux::OpenURL(const std::string& url)
{
    return RunOpener(url);
}

bool ZovWorkspaceLinux::OpenFile(const std::string& path)
{
    return RunOpener(path);
}

bool ZovWorkspaceLinux::SelectFile(const std::string& path)
{
    // A file manager opened on the folder that holds the path.
    std::string folder = path;
    // "/a/b/" must select "b" in "/a", so trailing slashes go first; the size test keeps a lone
    // "/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const size_t slash = folder.rfind('/');
    // "notes.txt" gives ".", "/etc" gives "/" and "/a/b" gives "/a".
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    return RunOpener(folder);
}
