// Auth_InstallExecutor's process and system actions: run (the helper's
// command set as requests to the privileged helper tool, anything else as a
// child of the service), launchctl, kill_process, dock, and the actions that
// do nothing on this platform.

#include "platform/ZovChildProcess.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/HelperToolClientBase.h"
#include "service/install/Auth_InstallExecutor.h"
#include "service/install/Auth_InstallExecutorLog.h"
#include "service/install/Auth_InstallScriptRules.h"
#include "service/install/HelperToolSettings.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

using namespace Auth_InstallExecutorLog;

namespace {

using Completion = Auth_InstallExecutor::Completion;
// The one error key that completions here are given; a null key stands for success. What went
// wrong in detail is left to the log.
const char* const kFileIoError = ZovSrv_ErrorKeys::kAuthFileIoError;
constexpr const char* kRun = "Auth_InstallExecutor::ExecuteRun";

// Cuts after the last slash: "/bin/rm" has it at index 4, so substr(5) gives "rm", while a plain
// "rm" comes back whole. A path ending in a slash gives an empty name, which matches no helper
// command.
std::string BaseName(const std::string& command)
{
    const size_t slash = command.rfind('/');
    return slash == std::string::npos ? command : command.substr(slash + 1);
}

// The match is exact and case-sensitive. Each name needs its own branch in ExecuteRun; a name
// added here without one would fall through to the end of that method, where the step fails or
// runs as the user.
bool InHelperSet(const std::string& name)
{
    return name == "rm" || name == "chown" || name == "touch" || name == "installer" ||
           name == "kmutil";
}

// A helper reply as the action's outcome.
HelperToolCompletion Outcome(Completion completion)
{
    return [completion = std::move(completion)](int32_t code, const std::string&) {
        completion(code == 0 ? nullptr : kFileIoError);
    };
}

// The operands of an rm command line: options until "--", where "-r" and
// "-R" (alone or among other letters) and "--recursive" make it recursive;
// every other element is an operand, and each one is removed.
std::vector<std::string> RmOperands(const std::vector<std::string>& args, bool& recursive)
{
    // For "-rf -- -old" the first element sets recursive, "--" ends the options, and "-old" is
    // then kept as an operand although it starts with a dash. Options are still recognised after
    // an operand, so "dir -r" is recursive too.
    bool options = true;
    std::vector<std::string> operands;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            options = false;
            continue;
        }
        // The size test lets a lone "-" through as an operand.
        if (options && arg.size() > 1 && arg.front() == '-') {
            // The test of the second character keeps long options out of the letter search:
            // "--force" contains an "r" but must not make the removal recursive. Other options,
            // such as "-f", are dropped without effect.
            if (arg == "--recursive" ||
                (arg[1] != '-' && arg.find_first_of("rR") != std::string::npos))
                recursive = true;
            continue;
        }
        operands.push_back(arg);
    }
    return operands;
}

} // namespace

// ---- run

void Auth_InstallExecutor::ExecuteRun(const Action& action, Completion completion)
{
    // Variables are expanded before anything is decided, so the search in PATH, the helper's
    // command names and the path checks below work on the final text, and a dry run logs it.
    const std::string command = ExpandVariables(action.command, mContext);
    std::vector<std::string> args;
    for (const std::string& arg : action.args)
        args.push_back(ExpandVariables(arg, mContext));
    AIE_LOG(eInfo, "%s: Command: %s", kRun, command.c_str());
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would execute command", kRun);
        completion(nullptr);
        return;
    }
    // Only a bare name is looked up in PATH; a command with a slash or backslash is used as
    // written. An unset PATH is passed as an empty string, because a null pointer cannot become a
    // std::string.
    std::string program = command;
    if (command.find('/') == std::string::npos && command.find('\\') == std::string::npos) {
        const char* path = std::getenv("PATH");
        program = Auth_InstallScriptRules::SearchPath(command, path ? path : "");
    }
    // With elevation off for the whole run, the step goes to the user's side before its own
    // elevate field is looked at.
    if (!mContext.elevate) {
        StartAsUser(program, args, action.wait, kRun, std::move(completion));
        return;
    }
    // This does not choose the helper; the command name does that. It settles what happens when
    // the helper cannot take the step: a step that explicitly asked for elevation fails, and
    // another one runs as the user.
    const bool demanded = action.elevateSet && action.elevate;
    // Taken from the command as given, not from the program found in PATH, so "rm" and "/bin/rm"
    // are treated alike.
    const std::string name = BaseName(command);
    if (!InHelperSet(name)) {
        if (demanded) {
            AIE_LOG(eError,
                    "%s: \"elevate\": true run step is not supported for this command (the helper "
                    "runs only rm, chown, touch, installer, kmutil load -p as root); not running "
                    "it as the user: %s",
                    kRun, command.c_str());
            completion(kFileIoError);
            return;
        }
        AIE_LOG(eInfo,
                "%s: step does not request elevation and the helper cannot run this command; "
                "running it as the user: %s",
                kRun, command.c_str());
        StartAsUser(program, args, action.wait, kRun, std::move(completion));
        return;
    }
    const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
    bool recursive = false;
    // RmOperands runs here for every command in the helper's set, since the name is tested only
    // afterwards. An rm without operands, such as "rm -rf", skips this branch and reaches the end
    // of the method.
    if (const auto operands = RmOperands(args, recursive); name == "rm" && !operands.empty()) {
        RunElevatedRm(operands, recursive, std::move(completion));
        return;
    }
    if (name == "chown" && !args.empty()) {
        // Reset because the RmOperands call above has read the same arguments, and may have set
        // the flag from letters that mean something else to chown. Only an exact "-R" sets it
        // again.
        recursive = false;
        std::string owner;
        std::string target;
        bool haveSpec = false;
        for (const std::string& arg : args) {
            if (arg == "-R")
                recursive = true;
            else if (!haveSpec) {
                owner = arg;
                haveSpec = true;
            } else
                target = arg;
        }
        AIE_LOG(eInfo, "%s: Elevated chown via HelperTool: %s", kRun, target.c_str());
        // "root:wheel" has the colon at index 4 and splits into user "root" and group "wheel".
        // Without a colon the whole text is the user and the group stays empty.
        const size_t colon = owner.find(':');
        const std::string user = colon == std::string::npos ? owner : owner.substr(0, colon);
        const std::string group = colon == std::string::npos ? "" : owner.substr(colon + 1);
        const auto uid = Auth_InstallScriptRules::ResolveUser(user);
        const auto gid = Auth_InstallScriptRules::ResolveGroup(group);
        // Tests whether a value is present, not what it is, so id 0, which is root, passes. Names
        // are resolved here because the helper is given numeric ids.
        if (!uid || !gid) {
            AIE_LOG(eError, "%s: chown owner '%s' does not resolve", kRun, owner.c_str());
            completion(kFileIoError);
            return;
        }
        // The target has to pass MayReachHelper before the request is sent. The other helper
        // branches keep the same order, and a refusal ends the step with the error key instead of
        // falling back to the user.
        if (!MayReachHelper(kRun, target)) {
            completion(kFileIoError);
            return;
        }
        helper->Chown(target, *uid, *gid, recursive, Outcome(std::move(completion)));
        return;
    }
    if (name == "touch" && !args.empty()) {
        const std::string& target = args.back();
        AIE_LOG(eInfo, "%s: Elevated touch via HelperTool: %s", kRun, target.c_str());
        if (!MayReachHelper(kRun, target)) {
            completion(kFileIoError);
            return;
        }
        helper->Touch(target, false, Outcome(std::move(completion)));
        return;
    }
    if (name == "installer") {
        InstallProps props;
        props.mVolumePath = "/";
        // The bound leaves room for a value after each flag, so a trailing "-pkg" with nothing
        // behind it is ignored. The extra ++i steps over the value, which is therefore never read
        // as a flag itself.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "-pkg")
                props.mPackagePath = args[++i];
            else if (args[i] == "-target")
                props.mVolumePath = args[++i];
        }
        // A relative package path counts from the package's source root, not from the working
        // directory of the service or the helper. It is made absolute before MayReachHelper sees
        // it.
        if (!props.mPackagePath.empty() && props.mPackagePath.front() != '/')
            props.mPackagePath =
                Auth_InstallScriptRules::Join(mContext.sourceRoot, props.mPackagePath);
        AIE_LOG(eInfo, "%s: Elevated installer via HelperTool: %s", kRun,
                props.mPackagePath.c_str());
        // The startup volume is the one target accepted, and it is also the default when "-target"
        // is absent.
        if (props.mVolumePath != "/") {
            AIE_LOG_TEXT(eError, props.mVolumePath.c_str(), "%s - path outside install roots",
                         kRun);
            completion(kFileIoError);
            return;
        }
        if (!MayReachHelper(kRun, props.mPackagePath)) {
            completion(kFileIoError);
            return;
        }
        helper->Install(props, {}, Outcome(std::move(completion)));
        return;
    }
    if (name == "kmutil" && args.size() == 3 && args[0] == "load" && args[1] == "-p") {
        // Copied because the reply may arrive after this method has returned and args is gone.
        const std::string file = args[2];
        AIE_LOG(eInfo, "%s: Elevated kmutil load -p via HelperTool: %s", kRun, file.c_str());
        if (!MayReachHelper(kRun, file)) {
            completion(kFileIoError);
            return;
        }
        // A non-zero code is logged as a warning, yet the step still completes with the error key;
        // whoever receives the completion decides whether that matters.
        helper->KmutilLoad(file, [file, completion](int32_t code, const std::string&) {
            if (code != 0)
                AIE_LOG(eWarn,
                        "%s: kmutil load -p returned non-zero (expected until the kext is "
                        "approved): %s",
                        kRun, file.c_str());
            completion(code == 0 ? nullptr : kFileIoError);
        });
        return;
    }
    // Reached by a command of the helper's set whose arguments fit no branch above, for instance
    // touch without arguments. A step that demanded elevation must not quietly run with fewer
    // rights, so it fails.
    if (demanded) {
        AIE_LOG(eError,
                "%s: elevated run step has no usable arguments for the helper; not running it "
                "as the user: %s",
                kRun, command.c_str());
        completion(kFileIoError);
        return;
    }
    AIE_LOG(eInfo, "%s: no helper mapping for these arguments; running it as the user: %s", kRun,
            command.c_str());
    StartAsUser(program, args, action.wait, kRun, std::move(completion));
}

// Removes the operands through a chain of helper requests, where the reply to one sends the next.
// A single refused operand fails the step before the first request, so a mixed list is never half
// removed for that reason.
void Auth_InstallExecutor::RunElevatedRm(const std::vector<std::string>& operands, bool recursive,
                                         Completion completion)
{
    // Every operand is checked before anything is removed.
    for (const std::string& operand : operands)
        if (!MayReachHelper(kRun, operand)) {
            completion(kFileIoError);
            return;
        }
    // State shared by the chain. The step closure and the pending reply both hold it, so it
    // outlives this method, which returns without waiting for the replies.
    struct Removal {
        std::vector<std::string> operands;
        size_t next = 0;
        bool recursive = false;
        // Stays null until a request fails and is not overwritten later. For three operands of
        // which the second fails, the third is still sent and the completion gets the second one's
        // key.
        const char* firstError = nullptr;
        Completion completion;
    };
    auto removal = std::make_shared<Removal>();
    removal->operands = operands;
    removal->recursive = recursive;
    removal->completion = std::move(completion);
    const std::shared_ptr<HelperToolClientBase> helper = mDoors.helper;
    // One request after another; the first failure is the step's result,
    // and the later operands are still removed, as rm does.
    auto step = std::make_shared<std::function<void()>>();
    *step = [removal, helper, weakStep = std::weak_ptr(step)] {
        // The end of the chain and the only place where the completion is called once requests
        // have begun.
        if (removal->next >= removal->operands.size()) {
            removal->completion(removal->firstError);
            return;
        }
        // The index moves on before the request is sent, so a reply that arrives while Remove is
        // still running already finds the next operand.
        const std::string target = removal->operands[removal->next++];
        AIE_LOG(eInfo, "%s: Elevated rm via HelperTool: %s", kRun, target.c_str());
        // The closure knows itself only through a weak pointer, since a strong one would be a
        // cycle that is never freed. The reply holds the strong pointer instead, which keeps the
        // closure alive exactly while a request is pending.
        helper->Remove(target, removal->recursive,
                       [removal, next = weakStep.lock()](int32_t code, const std::string&) {
                           if (code != 0 && !removal->firstError)
                               removal->firstError = kFileIoError;
                           if (next)
                               (*next)();
                       });
    };
    (*step)();
}

// Runs a program with the service's own rights. The caller text is kept as a bare pointer and used
// later on another queue, so it must have static lifetime, as the string literals passed here do.
void Auth_InstallExecutor::StartAsUser(const std::string& program,
                                       const std::vector<std::string>& args, bool wait,
                                       const char* caller, Completion completion)
{
    // Without waiting, success means only that the process was started; its exit code is not seen
    // and its output is thrown away. The completion runs on the calling thread before this method
    // returns.
    if (!wait) {
        ZovChildProcess::Options options;
        options.discardOutput = true;
        options.discardError = true;
        std::string error;
        // Reaped by the spawner's own thread when it ends: no zombie stays.
        const pid_t pid = ZovChildProcess::SpawnDetached(program, args, options, &error);
        if (pid < 0) {
            AIE_LOG(eError, "%s: Exception launching (no wait): %s", caller, error.c_str());
            completion(kFileIoError);
            return;
        }
        AIE_LOG(eInfo, "%s: Launched (no wait): %s", caller, program.c_str());
        completion(nullptr);
        return;
    }
    // RunChildProcess returns the exit code and so blocks until the child ends; the low queue
    // keeps that wait off the caller's thread. The lambda is mutable because it moves the
    // completion on.
    ZovDispatch::PostOnLow([program, args, caller, completion = std::move(completion)]() mutable {
        // Starts as a failure, so an exception thrown before the exit code is known is reported as
        // one.
        const char* result = kFileIoError;
        try {
            std::string output;
            const int code = Auth_FileIO::RunChildProcess(program, args, output);
            if (code != 0)
                AIE_LOG_TEXT(eError, output.c_str(), "%s: exited with error %d", caller, code);
            result = code == 0 ? nullptr : kFileIoError;
        } catch (const std::exception& e) {
            AIE_LOG(eError, "%s: Exception: %s", caller, e.what());
        }
        // Returns to the main queue, so a waited step completes there whether the child succeeded,
        // failed or threw.
        ZovDispatch::PostOnMain(
            [completion = std::move(completion), result] { completion(result); });
    });
}

// ---- launchctl

void Auth_InstallExecutor::ExecuteLaunchctl(const Action& action, Completion completion)
{
    // The helper's reply uses this name after the method has returned, which works because it
    // points to a string literal.
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteLaunchctl";
    const std::string plist = ExpandVariables(action.plist, mContext);
    AIE_LOG(eInfo, "%s: action=%s label=%s global=%s", kName, action.action.c_str(),
            action.label.c_str(), action.global ? "true" : "false");
    AIE_LOG(eInfo, "%s: plist=%s", kName, plist.c_str());
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would execute launchctl", kName);
        completion(nullptr);
        return;
    }
    if (mContext.elevate) {
        // The path check applies only where there is a plist; verbs that go by label, such as
        // "remove", may come without one.
        if (!plist.empty() && !MayReachHelper(kName, plist)) {
            completion(kFileIoError);
            return;
        }
        mDoors.helper->Launchctl(action.action, action.label, plist,
                                 [completion](int32_t code, const std::string& message) {
                                     if (code != 0)
                                         AIE_LOG(eError, "%s: HelperTool launchctl failed: %d %s",
                                                 kName, code, message.c_str());
                                     completion(code == 0 ? nullptr : kFileIoError);
                                 });
        return;
    }
    // The manager named in mDoors comes first, and the setting is used when that is empty.
    const std::string manager = mDoors.serviceManager.empty()
                                    ? HelperToolSettings::ServiceManager.Get()
                                    : mDoors.serviceManager;
    const std::string& verb = action.action;
    std::string program = manager;
    std::vector<std::string> args;
    // The verb decides which operand is passed on. "load" takes the plist path, "remove" the bare
    // label, and "enable" the label inside the system domain, so label "a.b" becomes "system/a.b".
    // This table serves only steps that are not elevated.
    if (verb == "load" || verb == "unload")
        args = {verb, plist};
    else if (verb == "remove")
        args = {"remove", action.label};
    else if (verb == "bootstrap")
        args = {"bootstrap", "system", plist};
    else if (verb == "bootout" || verb == "enable" || verb == "disable")
        args = {verb, "system/" + action.label};
    else if (verb == "kickstart" && action.label == "com.apple.audio.coreaudiod") {
        // The audio daemon is the one label accepted for kickstart, and it is not sent to the
        // service manager: killall ends the process by name.
        program = mDoors.killall;
        args = {"coreaudiod"};
    } else if (verb == "kickstart") {
        AIE_LOG(eWarn, "%s: kickstart not allowed for label '%s'", kName, action.label.c_str());
        completion(kFileIoError);
        return;
    } else {
        AIE_LOG(eWarn, "%s: Unknown action '%s'", kName, verb.c_str());
        completion(kFileIoError);
        return;
    }
    // Always waits, whatever the step's wait field says, so that the exit code becomes the result.
    StartAsUser(program, args, true, kName, std::move(completion));
}

// ---- kill_process, dock and the actions of other platforms

void Auth_InstallExecutor::ExecuteKillProcess(const Action& action, Completion completion)
{
    const std::string id = ExpandVariables(action.command, mContext);
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteKillProcess: %s", id.c_str());
    if (mContext.dryRun) {
        completion(nullptr);
        return;
    }
    // The result is used for the log alone. A process that was not running is no failure, since
    // the step wants it gone.
    const bool found = ZovSystemUtils::TerminateApps(id, true);
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteKillProcess: %s %s", id.c_str(),
            found ? "terminated" : "not running");
    completion(nullptr);
}

void Auth_InstallExecutor::ExecuteDock(const Action& action, Completion completion)
{
    constexpr const char* kName = "Auth_InstallExecutor::ExecuteDock";
    AIE_LOG(eInfo, "%s: action=%s appPath=%s bundleIDs=%zu", kName, action.dockAction.c_str(),
            action.appPath.c_str(), action.bundleIDs.size());
    // Leaves before either Dock change; the log line above has already recorded what was asked.
    if (mContext.dryRun) {
        AIE_LOG(eInfo, "%s: DRY RUN - would change the Dock", kName);
        completion(nullptr);
        return;
    }
    // Both branches only warn when something goes wrong. A missing appPath, a failed change and an
    // unknown action still reach the completion at the end with a null key, so a Dock step never
    // fails a run.
    if (action.dockAction == "pin") {
        if (action.appPath.empty()) {
            AIE_LOG(eWarn, "%s: pin action requires appPath", kName);
        } else {
            const std::string path = ExpandVariables(action.appPath, mContext);
            if (ZovSystemUtils::PinApplicationToDock(path)) {
                // Refreshed only after a successful change, and the result is dropped on purpose:
                // the pin is already stored.
                static_cast<void>(ZovSystemUtils::RefreshDock()); // the Dock restarts itself
                AIE_LOG(eInfo, "%s: Successfully pinned to Dock: %s", kName, path.c_str());
            } else {
                AIE_LOG(eWarn, "%s: PinApplicationToDock failed: %s", kName, path.c_str());
            }
        }
    } else if (action.dockAction == "unpin") {
        ZovSystemUtils::DockAppList list;
        if (!action.appPath.empty())
            list.paths.push_back(action.appPath);
        list.bundleIds = action.bundleIDs;
        if (ZovSystemUtils::UnpinApplicationFromDock(list)) {
            static_cast<void>(ZovSystemUtils::RefreshDock()); // the Dock restarts itself
            AIE_LOG(eInfo, "%s: Successfully unpinned from Dock", kName);
        } else {
            AIE_LOG(eWarn, "%s: UnpinApplicationFromDock returned false", kName);
        }
    } else {
        AIE_LOG(eWarn, "%s: Unknown dock action: %s", kName, action.dockAction.c_str());
    }
    completion(nullptr);
}

void Auth_InstallExecutor::ExecuteShortcut(const Action& action, Completion completion)
{
    // Only logs the request and reports success; no shortcut is created or removed here.
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteShortcut: action=%s path=%s",
            action.shortcutAction.c_str(), ExpandVariables(action.shortcutPath, mContext).c_str());
    completion(nullptr);
}

void Auth_InstallExecutor::ExecuteRegistry(const Action&, Completion completion)
{
    // Reports success with a warning in the log, so a registry step does not count as an error
    // here. ExecuteRunMsi does the same.
    AIE_LOG(eWarn,
            "Auth_InstallExecutor::ExecuteRegistry: Registry operations are only available on "
            "Windows");
    completion(nullptr);
}

void Auth_InstallExecutor::ExecuteRunMsi(const Action&, Completion completion)
{
    AIE_LOG(eWarn,
            "Auth_InstallExecutor::ExecuteRunMsi: MSI execution is only available on Windows");
    completion(nullptr);
}
