/*
 * Recognises the temporary files of the two writers by name and deletes those whose writer is
 * gone. IsLeftover, Remove and RemoveAll all end in Matches, which splits a name at the mark and
 * picks one of two tests by whether the tail holds a dash. With a dash, the process id in the name
 * is probed; without one, the file's modification time is compared with the start of this process.
 * Where either test can't be decided, the file stays.
 */
#include "runtime/files/ZovTempLeftovers.h"

#include "foundation/log/ZovLog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ZovTempLeftovers {

namespace {

constexpr const char* kMark = ".tmp-";

bool AllDigits(const std::string& text)
{
    if (text.empty())
        return false;
    for (const unsigned char c : text)
        if (!std::isdigit(c))
            return false;
    return true;
}

// True for an empty text as well; Matches checks for eight characters before it asks.
bool AllLowerHex(const std::string& text)
{
    for (const unsigned char c : text)
        if (!std::isdigit(c) && !(c >= 'a' && c <= 'f'))
            return false;
    return true;
}

bool ProcessRuns(long pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 delivers nothing and only checks the target. EPERM means that the process exists
    // but belongs to another user, so it counts as running.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// When this process started, in seconds since the epoch (0 when unknown):
// the boot time of /proc/stat plus the start of /proc/self/stat in ticks.
std::time_t ProcessStart()
{
    static const std::time_t sStart = [] {
        std::ifstream system("/proc/stat");
        std::string word;
        long long boot = 0;
        while (system >> word)
            if (word == "btime" && (system >> boot))
                break;
        std::ifstream self("/proc/self/stat");
        std::string line;
        std::getline(self, line);
        // The process name stands in parentheses and may itself hold spaces or ')', so counting
        // fields is only reliable after the last ')'.
        const size_t close = line.rfind(')');
        if (boot <= 0 || close == std::string::npos)
            return std::time_t(0);
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        // Fields after the name start at the state (3); the start time is 22.
        for (int i = 3; i < 22 && (fields >> field); ++i) {
        }
        long long ticks = 0;
        if (!(fields >> ticks))
            return std::time_t(0);
        // With a boot time of 1000, 250 ticks and 100 ticks a second this gives 1002; the fraction
        // is dropped.
        return static_cast<std::time_t>(boot + ticks / ::sysconf(_SC_CLK_TCK));
    }();
    return sStart;
}

// The pattern test; with `any`, whether a writer still lives is not asked.
bool Matches(const std::filesystem::path& file, const std::string& target, bool any)
{
    const std::string name = file.filename().string();
    // The last mark counts, so "a.tmp-b.tmp-12-3" belongs to the target "a.tmp-b".
    const size_t mark = name.rfind(kMark);
    if (mark == std::string::npos || mark == 0)
        return false;
    if (!target.empty() && name.compare(0, mark, target) != 0)
        return false;
    const std::string tail = name.substr(mark + std::char_traits<char>::length(kMark));
    const size_t dash = tail.find('-');
    if (dash != std::string::npos) {
        // NAME.tmp-PID-N: the writer's process id tells whether it lives.
        const std::string pid = tail.substr(0, dash);
        if (!AllDigits(pid) || !AllDigits(tail.substr(dash + 1)))
            return false;
        if (any)
            return true;
        // Eighteen digits fit a 64-bit long, so a longer run of digits in a file name can't make
        // stol throw.
        const long id = std::stol(pid.substr(0, 18));
        return id == static_cast<long>(::getpid()) ? false : !ProcessRuns(id);
    }
    // NAME.tmp-XXXXXXXX: older than this process, so no writer of its own.
    if (tail.size() != 8 || !AllLowerHex(tail))
        return false;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link with a fitting name is no match.
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::time_t start = ProcessStart();
    // An unknown start time keeps the file, and so does a modification in the very second this
    // process started.
    return any || (start != 0 && info.st_mtime < start);
}

std::size_t RemoveMatching(const std::filesystem::path& folder, const std::string& target, bool any)
{
    std::size_t removed = 0;
    std::error_code error;
    // A folder that can't be opened sets the error and yields 0; an error while stepping ends the
    // scan with the count so far.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code kind;
        if (!it->is_regular_file(kind) || !Matches(it->path(), target, any))
            continue;
        std::error_code gone;
        if (std::filesystem::remove(it->path(), gone))
            ++removed;
    }
    if (removed && ZovLog::IsLineEnabled(eZovLog_Category_Disks, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Disks, eZovLog_Severity_Info,
                       "removed %zu temporary file(s) left by an interrupted write in %s", removed,
                       folder.c_str());
    return removed;
}

} // namespace

bool IsLeftover(const std::filesystem::path& file, const std::string& target)
{
    return Matches(file, target, false);
}

std::size_t Remove(const std::filesystem::path& folder, const std::string& target)
{
    return RemoveMatching(folder, target, false);
}

std::size_t RemoveAll(const std::filesystem::path& folder, const std::string& target)
{
    return RemoveMatching(folder, target, true);
}

} // namespace ZovTempLeftovers
