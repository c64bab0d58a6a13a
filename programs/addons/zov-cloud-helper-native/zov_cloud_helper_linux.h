#pragma once
// The system side of the cloud-helper addon: the running cloud helper found
// through the workspace, its framework loaded from the helper's bundle for one
// codec call, launching and terminating the helper. Nothing here touches a
// JavaScript value; the bindings (zov_cloud_helper.cpp) convert.

#include "app/ZovCloudHelper_InitParams.h"
#include "platform/ZovWorkspace.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ZovCloudHelper {

// A failure the bindings throw to JavaScript as an Error with this message.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr const char* kNotRunning = "Zov Cloud Helper not running";
constexpr const char* kBundleNotOk = "bundle not ok";

// What terminate does to a process beyond the workspace's requests: plain
// signals and the probe that sees a process end. The real one signals and
// sleeps; tests hand in one that scripts answers the system cannot be made to
// give (a process that survives SIGKILL, EPERM).
class ProcessSignals {
public:
    virtual ~ProcessSignals() = default;
    // 0 when sent, else the errno of kill(2).
    virtual int Send(int32_t pid, int signal) = 0;
    // The signal-0 probe: true while the process exists (an exited process
    // that waits to be reaped has ended).
    virtual bool Exists(int32_t pid) = 0;
    // The pause between two probes (0.1 s).
    virtual void Pause() = 0;
};

ProcessSignals& RealSignals();

// Whether the name is a plain file name: not empty, no "/", no NUL, not "."
// or "..".
bool IsPlainFileName(const std::string& name);

// "<bundle of the first running instance>/Contents/Frameworks/<name>";
// throws kNotRunning when none runs. Remembers the bundle path.
std::string GetFrameworkString(ZovWorkspace& workspace, const std::string& bundleId,
                               const std::string& name);

// Loads the framework and the crash-report library from the running helper's
// bundle, looks up "start" (never called) and the entry point, calls it with
// the block (argument count 0, no arguments) and unloads both. The entry
// point's result, or 1 when the framework lacks it. Throws kNotRunning, or
// kBundleNotOk when a name is not plain, a file is missing or cannot be
// loaded, or the bundle's folders or files are not owned by root or the
// caller or are writable by anyone else.
int LoadFramework(ZovWorkspace& workspace, InitParams& block, const std::string& bundleId,
                  const std::string& frameworkName, const std::string& crashLibraryName);
// Closes what a call left open and clears the looked-up functions.
void UnloadFramework();

// Whether an instance of the bundle identifier runs that has not ended.
bool IsRunning(ZovWorkspace& workspace, const std::string& bundleId);

// "<folder>/<application name>".
std::string ApplicationPath(const std::string& folder, const std::string& applicationName);
// Starts the application: 21 when an instance runs already, else 0, or 20
// when the launch failed (the reason logged).
int Launch(ZovWorkspace& workspace, const std::string& folder, const std::string& applicationName,
           const std::string& bundleId);

// Probes the process up to ten times, pausing between probes; true as soon as
// it has ended.
bool WaitAppTerminated(ProcessSignals& signals, int32_t pid);
// Ends every running instance: -1 when none ran, else the strongest outcome
// of the instances in the order 0 < 11 < 10.
int Terminate(ZovWorkspace& workspace, ProcessSignals& signals, const std::string& bundleId);

} // namespace ZovCloudHelper
