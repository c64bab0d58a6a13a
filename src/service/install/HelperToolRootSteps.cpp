/*
 * Performs the installation steps by running other programs and replacing files under a root
 * prefix. RunInstaller runs a package installer, and InstallUnits copies the tool and its service
 * and socket units from the bundle, merges the configuration and has the service manager load and
 * enable the socket. Both start their children through Spawn, which captures standard error as the
 * text for failures. InstallUnits does all its checks and bundle reads before the first write, and
 * calls the service manager only once all four files are in place.
 */
#include "service/install/HelperToolRootSteps.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace HelperToolRootSteps {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLabel = "com.zovra.bsd.helper";
constexpr const char* kDisabled = "helper.helper_tool_disabled";
constexpr const char* kUnknown = "helper.helper_tool_unknown_error";

std::string SystemText(int error)
{
    return std::strerror(error);
}

// Spawns argv with its standard error on a pipe, reads it to the end and
// waits. Returns false with `failure` set when the pipe, the spawn or the
// wait fails.
bool Spawn(const std::vector<std::string>& argv, std::string& output, int& status,
           std::string& failure)
{
    int fds[2];
    // Both ends close on exec, so the child keeps only the copy that dup2 puts on its standard
    // error. Standard output is not redirected and never appears in `output`.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        failure = "pipe failed: " + SystemText(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // No PATH search takes place, so argv[0] has to be a path. The error comes back as the return
    // value, not in errno.
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end open, the read loop below would never see the end of
    // the stream.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        failure = "failed to launch installer: " + SystemText(rc);
        return false;
    }
    char buf[1024];
    // Reading comes before waiting: a child that fills the pipe blocks until somebody reads, and
    // waiting first would hang both.
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    pid_t waited;
    do {
        waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        failure = "waitpid failed: " + SystemText(errno);
        return false;
    }
    return true;
}

// Writes a neighbour named `path`.new and renames it over the target, so a reader finds either the
// old file or the complete new one. This also allows replacing a program that is running, which
// cannot be opened for writing in place.
bool WriteFileAtomically(const fs::path& path, const std::string& bytes, mode_t mode,
                         std::string& reason)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    const fs::path temp = path.string() + ".new";
    // O_NOFOLLOW makes the open fail when the temporary name is a symbolic link, rather than
    // writing to the link's target.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        reason = temp.string() + ": " + SystemText(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The mode given to open is cut by the umask (0755 under 077 becomes 0700) and ignored for a
    // leftover file, so it is set again here. The sync precedes the rename so that the final name
    // does not refer to data still unwritten.
    const bool ok = done == bytes.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
    close(fd);
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        reason = path.string() + ": " + SystemText(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// Leaves `out` untouched when the file cannot be opened; an empty file counts as read.
bool ReadFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// The program of the service unit's ExecStart line, or empty.
std::string ExecStartOf(const std::string& unit)
{
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("ExecStart=", 0) == 0) {
            // Ten is the length of "ExecStart=". From "ExecStart=/usr/bin/x --flag" this returns
            // "/usr/bin/x"; the first such line wins.
            std::string program = line.substr(10);
            const auto blank = program.find_first_of(" \t");
            if (blank != std::string::npos)
                program.erase(blank);
            return program;
        }
    }
    return {};
}

// A unit masked by the service manager is a link to /dev/null.
bool IsMasked(const fs::path& unit)
{
    std::error_code error;
    return fs::is_symlink(unit, error) && fs::read_symlink(unit, error) == "/dev/null";
}

// The configuration with "allow = program" (kept when present) and the
// socket group in place of an earlier one; every other line kept.
std::string MergedConfig(const std::string& old, const std::string& program,
                         const std::string& group)
{
    std::istringstream lines(old);
    std::string line;
    std::string out;
    bool allowed = false;
    while (std::getline(lines, line)) {
        std::string key = line.substr(0, line.find('='));
        // On a blank line the search gives npos, and npos + 1 is 0, so the whole key is erased and
        // the line is kept as it is.
        key.erase(key.find_last_not_of(" \t") + 1);
        key.erase(0, key.find_first_not_of(" \t"));
        // Without a new group the earlier socket_group line stays.
        if (key == "socket_group" && !group.empty())
            continue;
        if (key == "allow") {
            std::string value = line.substr(line.find('=') + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t\r") + 1);
            allowed = allowed || value == program;
        }
        out += line + "\n";
    }
    // With program "/b" and group "g", the lines "allow = /a" and "socket_group = x" become "allow
    // = /a", "allow = /b" and "socket_group = g". Merging that result again changes nothing.
    if (!allowed)
        out += "allow = " + program + "\n";
    if (!group.empty())
        out += "socket_group = " + group + "\n";
    return out;
}

// Inserts the group directly after the SocketMode line so that it lands in the same section of the
// unit. A unit without exactly that line is returned unchanged.
std::string WithSocketGroup(const std::string& unit, const std::string& group)
{
    if (group.empty())
        return unit;
    const std::string anchor = "SocketMode=0660\n";
    const auto at = unit.find(anchor);
    if (at == std::string::npos)
        return unit;
    std::string out = unit;
    out.insert(at + anchor.size(), "SocketGroup=" + group + "\n");
    return out;
}

} // namespace

// The code is 0 for success, the installer's own exit status when it is another number, and the
// negated signal number when a signal ended it, such as -9 for SIGKILL. A failed launch or wait
// gives -1 with the reason.
RunResult RunInstaller(const std::string& installer, const std::string& package,
                       const std::string& volume)
{
    std::string output;
    int status = 0;
    std::string failure;
    if (!Spawn({installer, "-pkg", package, "-target", volume, "-verboseR"}, output, status,
               failure))
        return {-1, failure};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {0, ""};
    if (WIFEXITED(status))
        return {WEXITSTATUS(status), output.empty() ? "installer failed" : output};
    if (WIFSIGNALED(status))
        return {-WTERMSIG(status), output.empty() ? "installer terminated by signal" : output};
    return {-1, output.empty() ? "installer exited with unknown status" : output};
}

// `output` is appended to when the program runs, but replaced by the reason when it cannot be
// started or waited for. An end by signal also gives -1.
int RunProgram(const std::vector<std::string>& argv, std::string& output)
{
    int status = 0;
    std::string failure;
    if (!Spawn(argv, output, status, failure)) {
        output = failure;
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Passes only if the file and every folder above it belong to root and give no write permission to
// group or others, because whoever can write to a folder can exchange what lies in it. For
// /opt/app/prog it looks at prog, app, opt and /, and a mode of 0775 on one of them is enough to
// refuse.
bool IsTrustedProgram(const std::string& program, std::string& reason)
{
    std::error_code error;
    // Resolving links first makes the walk follow the real folders; it also means that the program
    // must exist.
    fs::path path = fs::canonical(program, error);
    if (error) {
        reason = program + ": " + error.message();
        return false;
    }
    for (;;) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            reason = path.string() + ": " + SystemText(errno);
            return false;
        }
        if (st.st_uid != 0) {
            reason = path.string() + " is not owned by root";
            return false;
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            reason = path.string() + " is writable by others than root";
            return false;
        }
        if (path == path.root_path())
            return true;
        path = path.parent_path();
    }
}

UnitResult InstallUnits(const UnitInstall& install)
{
    const fs::path bundle(install.mBundleFolder);
    const fs::path prefix(install.mRootPrefix.empty() ? "/" : install.mRootPrefix);
    // Relative on purpose: joining an absolute path with / would discard the prefix.
    const fs::path unitFolder = prefix / "etc/systemd/system";
    const std::string service = std::string(kLabel) + ".service";
    const std::string socket = std::string(kLabel) + ".socket";
    // Checked before any write, since the rename would replace the link to /dev/null and so undo
    // the masking.
    if (IsMasked(unitFolder / service) || IsMasked(unitFolder / socket))
        return {kDisabled, "the helper tool's unit is masked"};
    std::string reason;
    if (!IsTrustedProgram(install.mProgram, reason))
        return {kUnknown, "not allowing " + install.mProgram + ": " + reason};

    std::string tool;
    std::string serviceUnit;
    std::string socketUnit;
    if (!ReadFile(bundle / kLabel, tool) || !ReadFile(bundle / service, serviceUnit) ||
        !ReadFile(bundle / socket, socketUnit))
        return {kUnknown, "the bundle's helper tool or its units cannot be read"};
    const std::string execStart = ExecStartOf(serviceUnit);
    // This also refuses a value with a leading modifier, such as "-/usr/bin/x".
    if (execStart.empty() || execStart[0] != '/')
        return {kUnknown, "the service unit names no absolute ExecStart"};
    const fs::path configPath = prefix / "etc/com.zovra.bsd.helper.conf";
    std::string config;
    // A missing configuration is no error: `config` stays empty and the merge starts a new one.
    static_cast<void>(ReadFile(configPath, config));
    // The leading slash is cut so that the path stays below the prefix: "/usr/lib/x" under "/mnt"
    // goes to "/mnt/usr/lib/x". The first failure stops the chain, and files already replaced
    // remain.
    if (!WriteFileAtomically(prefix / execStart.substr(1), tool, 0755, reason) ||
        !WriteFileAtomically(unitFolder / service, serviceUnit, 0644, reason) ||
        !WriteFileAtomically(unitFolder / socket, WithSocketGroup(socketUnit, install.mSocketGroup),
                             0644, reason) ||
        !WriteFileAtomically(
            configPath, MergedConfig(config, install.mProgram, install.mSocketGroup), 0644, reason))
        return {kUnknown, reason};
    std::string output;
    // The manager has to read the new unit files before it can enable one of them.
    if (RunProgram({install.mServiceManager, "daemon-reload"}, output) != 0)
        return {kUnknown, install.mServiceManager + " daemon-reload failed: " + output};
    // RunProgram appends, so text from the reload would otherwise mix with this step's message and
    // the search for "masked".
    output.clear();
    // Only the socket unit is enabled and started here; the service unit is merely put in place.
    if (RunProgram({install.mServiceManager, "enable", "--now", socket}, output) != 0) {
        if (output.find("masked") != std::string::npos)
            return {kDisabled, output};
        return {kUnknown, install.mServiceManager + " enable --now failed: " + output};
    }
    return {};
}

} // namespace HelperToolRootSteps
