/*
 * Finds the framework library relative to the executable, loads it, runs its entry point and
 * unloads it again. The path, the library handle and the entry pointer are shared by the functions
 * here without a lock, so the calls belong on one thread. PreflightLoadFramework must succeed
 * before LoadFramework, which uses up the handle: another run needs another preflight.
 * UnloadFramework compares the thread counts from before loading and from now to choose between
 * closing the library and leaving it mapped.
 */
#include "ZovCloudHelper_LauncherUtils.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#ifndef ZOV_LAUNCH_VERSION
#define ZOV_LAUNCH_VERSION "1.0.0"
#endif
#ifndef ZOV_LAUNCH_BUILD_NUMBER
#define ZOV_LAUNCH_BUILD_NUMBER "0"
#endif
#ifndef ZOV_LAUNCH_BRANCH
#define ZOV_LAUNCH_BRANCH "release/zovc/" ZOV_LAUNCH_VERSION
#endif
#ifndef ZOV_LAUNCH_FLAVOUR
#define ZOV_LAUNCH_FLAVOUR "nightly"
#endif
#ifndef ZOV_LAUNCH_CHANNEL
#define ZOV_LAUNCH_CHANNEL "zovconnect-nightly"
#endif

namespace {

void* sFrameworkBundle = nullptr;
ZovCloudHelper::LaunchFunction sLaunch = nullptr;
std::string sFrameworkPath;
// Threads of the process before the framework came (a sanitizer's own, say).
int sThreadsBefore = 1;

// ThreadSanitizer starts a thread of its own with the process's first
// pthread_create, that is inside the framework; it stays to the end.
#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerThreads = 1;
#else
constexpr int kSanitizerThreads = 0;
#endif

// Threads of the process, the caller's included.
int CountThreads()
{
    // The kernel lists one numbered folder per thread here; without the two dot entries a process
    // with three threads gives 3.
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(tasks))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(tasks);
    return count;
}

} // namespace

namespace ZovCloudHelper_LauncherUtils {

const char* FrameworkPath()
{
    if (sFrameworkPath.empty()) {
        char self[PATH_MAX];
        // readlink writes no terminator, so one byte is kept free for it. A failure leaves the
        // cached path empty, and the next call tries again.
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0)
            return nullptr;
        self[length] = '\0';
        std::string folder(self);
        // For "/opt/zov/bin/tool" this leaves "/opt/zov/bin", and the result is
        // "/opt/zov/bin/../Frameworks/libZovAuth.so".
        folder.erase(folder.find_last_of('/'));
        sFrameworkPath = folder + "/../Frameworks/libZovAuth.so";
    }
    return sFrameworkPath.c_str();
}

bool PreflightLoadFramework()
{
    if (sFrameworkBundle)
        return true;
    const char* path = FrameworkPath();
    // Counted before dlopen, because the library's initialisers may already start threads, which
    // must count as the framework's.
    sThreadsBefore = CountThreads();
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of in the middle of
    // the run.
    sFrameworkBundle = path ? ::dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (!sFrameworkBundle) {
        const char* why = ::dlerror();
        std::fprintf(stderr, "%s - could not create framework bundle (%s)\n",
                     "PreflightLoadFramework", why ? why : "no path to the framework");
        return false;
    }
    return true;
}

int LoadFramework(int argc, char** argv, ZovCloudHelper::InitParams* params)
{
    if (!sFrameworkBundle) {
        std::fprintf(stderr, "%s - PreflightLoadFramework never called!\n", "LoadFramework");
        return 1;
    }
    sLaunch = reinterpret_cast<ZovCloudHelper::LaunchFunction>(
        ::dlsym(sFrameworkBundle, ZovCloudHelper::kLaunchFunctionName));
    const int result = sLaunch ? sLaunch(argc, argv, params) : 1;
    UnloadFramework();
    return result;
}

void UnloadFramework()
{
    if (sFrameworkBundle) {
        const int threads = CountThreads();
        // With 1 thread before, no sanitizer thread and 3 now, the library stays mapped and 2
        // threads are reported.
        if (threads <= sThreadsBefore + kSanitizerThreads) {
            ::dlclose(sFrameworkBundle);
        } else {
            std::fprintf(stderr,
                         "UnloadFramework - %d framework threads still run; the framework stays "
                         "loaded\n",
                         threads - sThreadsBefore - kSanitizerThreads);
        }
        // Forgotten in both cases, so a later preflight calls dlopen again even if the library
        // stayed mapped.
        sFrameworkBundle = nullptr;
    }
    sLaunch = nullptr;
}

void FillBuildIdentity(ZovCloudHelper::InitParams& params)
{
    params.productName = "Zov Cloud Helper";
    params.version = ZOV_LAUNCH_VERSION;
    params.buildNumber = ZOV_LAUNCH_BUILD_NUMBER;
    params.buildDate = __DATE__;
    params.buildTime = __TIME__;
    params.branch = ZOV_LAUNCH_BRANCH;
    params.flavour = ZOV_LAUNCH_FLAVOUR;
    params.channel = ZOV_LAUNCH_CHANNEL;
    params.fullVersion = ZOV_LAUNCH_VERSION "." ZOV_LAUNCH_BUILD_NUMBER;
}

} // namespace ZovCloudHelper_LauncherUtils
