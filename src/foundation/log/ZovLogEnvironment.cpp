/*
 * Answers the log's questions about the process and the machine from environment variables, system
 * calls and build-time macros, and holds the one environment in force for the whole process. That
 * environment sits in a mutex-guarded slot that starts out with the base class, so a reader needs
 * no set-up call first. Readers get a shared pointer, which keeps an old environment alive for a
 * caller still using it after a replacement.
 */
#include "foundation/log/ZovLogEnvironment.h"

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <pwd.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace {

struct Slot {
    std::mutex mMutex;
    std::shared_ptr<const ZovLogEnvironment> mCurrent = std::make_shared<ZovLogEnvironment>();
};

Slot& TheSlot()
{
    static auto* slot = new Slot; // lives to process exit: the writer may ask late
    return *slot;
}

// PRETTY_NAME of os-release, else the kernel's name and release.
std::string OSVersionText()
{
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0)
            continue;
        // The prefix is 12 characters long, so PRETTY_NAME="Debian" leaves "Debian" still in
        // quotes. The next step takes quotes off only as a matching pair.
        std::string value = line.substr(12);
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty())
            return value;
    }
    utsname names{};
    if (uname(&names) != 0)
        return "<unknown>";
    return std::string(names.sysname) + " " + names.release;
}

const char* BuildArchitecture()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#elif defined(__i386__)
    return "i386";
#else
    return "unknown";
#endif
}

std::string LoginUserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    // An unknown user id gives a return of 0 with found still null, so both are tested. The
    // strings lie in the local buffer; the returned std::string copies the name before the buffer
    // goes.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof(buffer), &found) == 0 && found &&
        found->pw_name && *found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user && *user ? user : "<unknown>";
}

std::string HostNameText()
{
    // The zeroed array and the size less one keep a final NUL even where gethostname cuts a long
    // name without ending it.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0 || !name[0])
        return "<unknown>";
    return name;
}

} // namespace

// The user's Logs library folder is the XDG state folder on Linux (as in
// docs/folders.md), with the maker's folder in it.
std::string ZovLogEnvironment::GetLogsFolder() const
{
    // A relative XDG_STATE_HOME is passed over as if unset, and HOME decides.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && *state == '/')
        return std::string(state) + "/Zovra";
    const char* home = std::getenv("HOME");
    if (!home || !*home)
        return std::string();
    return std::string(home) + "/.local/state/Zovra";
}

std::string ZovLogEnvironment::GetAppSettingsPath(const std::string& /*appName*/) const
{
    return std::string();
}

std::string ZovLogEnvironment::GetDaemonName() const
{
    return std::string();
}

std::string ZovLogEnvironment::GetVersion() const
{
    return std::string();
}

std::string ZovLogEnvironment::GetBuildDate() const
{
    return std::string();
}

ZovLogSystemFacts ZovLogEnvironment::GetSystemFacts() const
{
    return MachineFacts();
}

ZovLogSystemFacts ZovLogEnvironment::MachineFacts()
{
    ZovLogSystemFacts facts;
    facts.mOSVersion = OSVersionText();
    facts.mArchitecture = BuildArchitecture();
    facts.mTranslated = false; // no binary translation layer is reported on Linux
    facts.mCPUs = std::thread::hardware_concurrency();
    // sysconf gives -1 on failure, and the memory then stays 0. Both factors are widened before
    // the product, which could overflow a 32-bit long.
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        facts.mMemoryBytes = uint64_t(pages) * uint64_t(pageSize);
    facts.mUserName = LoginUserName();
    facts.mHostName = HostNameText();
    return facts;
}

std::shared_ptr<const ZovLogEnvironment> ZovLogEnvironment::Current()
{
    Slot& slot = TheSlot();
    std::lock_guard<std::mutex> lock(slot.mMutex);
    return slot.mCurrent;
}

void ZovLogEnvironment::SetCurrent(std::shared_ptr<const ZovLogEnvironment> environment)
{
    if (!environment)
        environment = std::make_shared<ZovLogEnvironment>();
    Slot& slot = TheSlot();
    std::unique_lock<std::mutex> lock(slot.mMutex);
    // Swapping leaves the old environment in the parameter. If it were destroyed under the lock, a
    // destructor that asks for Current would lock the same mutex twice.
    slot.mCurrent.swap(environment);
    lock.unlock(); // the old environment goes outside the lock
}
