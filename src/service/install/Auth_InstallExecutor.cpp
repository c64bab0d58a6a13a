// Auth_InstallExecutor: loading a script, running its phases, expanding
// variables, evaluating conditions and collecting receipt records. The
// actions themselves are in Auth_InstallExecutorFileActions.cpp and
// Auth_InstallExecutorProcessActions.cpp.

#include "service/install/Auth_InstallExecutor.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "runtime/ZovProgress.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/HelperToolClient.h"
#include "service/install/Auth_InstallErrorKeys.h"
#include "service/install/Auth_InstallExecutorLog.h"
#include "service/install/Auth_InstallScriptRules.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>

using namespace Auth_InstallExecutorLog;

namespace {

namespace fs = std::filesystem;
using Value = ZovJson::Value;

// Gives null for an absent key. The pointer leads into the document, so it is good only while the
// document lives and stays unchanged. FindMember needs an object, which is why the parsers here
// test IsObject() before they look up a key.
const Value* Find(const Value& object, const char* name)
{
    const auto it = object.FindMember(name);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Copies by the stored length, so a NUL inside the string is kept. Numbers, booleans, null, arrays
// and objects give an empty text: a version written as 2 instead of "2" is read as "".
std::string Text(const Value& value)
{
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

// The reading rules of every key: a string key takes the text (any other
// kind gives ""), a boolean key is true only for the literal true, a list
// keeps the string elements; an absent key leaves the default.
bool ReadString(const Value& object, const char* name, std::string& out)
{
    const Value* value = Find(object, name);
    if (!value)
        return false;
    // The result says only that the key exists, not that it held a string. A key holding the
    // number 5 sets out to "" and still returns true, so a caller that tries several names stops
    // there.
    out = Text(*value);
    return true;
}

void ReadBool(const Value& object, const char* name, bool& out)
{
    // A key that is present replaces the default even when it is no boolean: "recursive": "true"
    // holds a string, so it sets the flag to false.
    if (const Value* value = Find(object, name))
        out = value->IsTrue();
}

std::vector<std::string> Strings(const Value& value)
{
    // The order and duplicates of the strings are kept and other elements drop out, so ["a", 3,
    // "b"] becomes two entries. A value that is no array gives an empty list, which through
    // ReadList replaces whatever the target held.
    std::vector<std::string> out;
    if (!value.IsArray())
        return out;
    for (const Value& element : value.GetArray())
        if (element.IsString())
            out.push_back(Text(element));
    return out;
}

void ReadList(const Value& object, const char* name, std::vector<std::string>& out)
{
    if (const Value* value = Find(object, name))
        out = Strings(*value);
}

// The position of a name is the numeric value of its ActionType, because GetActionType casts the
// index: "mkdir" is 1, "copy" is 2. A new name has to stand at the place its enumerator has, or
// scripts would run the wrong action.
const char* kTypeNames[] = {"",
                            "mkdir",
                            "copy",
                            "run",
                            "launchctl",
                            "registry",
                            "run_msi",
                            "include",
                            "dock",
                            "shortcut",
                            "kill_process",
                            "install_kext",
                            "uninstall_driver",
                            "uninstall_bundle"};

// The match is exact and case-sensitive, and both spellings yield the long one. Any other hive
// yields an empty string, which ParseRegistry takes as the sign to use the "key" text instead.
std::string RegistryRoot(const std::string& hive)
{
    if (hive == "HKLM" || hive == "HKEY_LOCAL_MACHINE")
        return "HKEY_LOCAL_MACHINE";
    if (hive == "HKCU" || hive == "HKEY_CURRENT_USER")
        return "HKEY_CURRENT_USER";
    if (hive == "HKCR" || hive == "HKEY_CLASSES_ROOT")
        return "HKEY_CLASSES_ROOT";
    return {};
}

// Accepts two layouts: a hive with a path or one full key, and a "values" entry or a single value
// at the top level. Both value forms can end up in the action; RecordReceiptAction uses the single
// one only when registryValues is empty.
void ParseRegistry(const Value& object, Auth_InstallExecutor::Action& action)
{
    if (const Value* hive = Find(object, "hive")) {
        const std::string root = RegistryRoot(Text(*hive));
        if (!root.empty()) {
            std::string path;
            ReadString(object, "path", path);
            // The hive "HKLM" with the path "Software\Tool" becomes
            // "HKEY_LOCAL_MACHINE\Software\Tool".
            action.registryKey = root + "\\" + path;
        }
    }
    // Unlike ReadFirst, this loop looks at the content: an "op" that is empty or no string leaves
    // action.action empty, so "operation" is still tried.
    for (const char* name : {"op", "operation"})
        if (action.action.empty())
            ReadString(object, name, action.action);
    if (const Value* values = Find(object, "values")) {
        // Elements that are no object are left out. An array under "data" fills dataList and
        // anything else goes to data as text, so at most one of the two is filled for an entry.
        const auto add = [&](const Value& element) {
            if (!element.IsObject())
                return;
            Auth_InstallExecutor::RegistryValue entry;
            ReadString(element, "name", entry.name);
            ReadString(element, "type", entry.type);
            if (const Value* data = Find(element, "data")) {
                if (data->IsArray())
                    entry.dataList = Strings(*data);
                else
                    entry.data = Text(*data);
            }
            action.registryValues.push_back(std::move(entry));
        };
        if (values->IsArray())
            for (const Value& element : values->GetArray())
                add(element);
        else
            add(*values);
    }
    // Comes after the hive, so a recognised hive wins over "key" when a script gives both.
    if (action.registryKey.empty())
        ReadString(object, "key", action.registryKey);
    ReadString(object, "value", action.registryValue);
    if (const Value* data = Find(object, "data")) {
        if (data->IsArray())
            action.registryDataList = Strings(*data);
        else
            action.registryData = Text(*data);
    }
    ReadString(object, "reg_type", action.regType);
    ReadBool(object, "recursive", action.recursive);
}

// The first of the names present.
void ReadFirst(const Value& object, std::initializer_list<const char*> names, std::string& out)
{
    // Presence decides, not content: {"command": "", "path": "/bin/ls"} yields an empty text,
    // because ReadString returns true for the empty "command" and the loop ends.
    for (const char* name : names)
        if (ReadString(object, name, out))
            return;
}

} // namespace

// ---- construction

Auth_InstallExecutor::Platform Auth_InstallExecutor::Platform::Current()
{
    // The architecture is the one this binary was built for, fixed at compile time, so an x86_64
    // build running translated on an arm64 machine still reports "x86_64". The "arch" condition of
    // an action is compared with exactly this text.
    Platform platform;
#if defined(__x86_64__)
    platform.arch = "x86_64";
#elif defined(__aarch64__)
    platform.arch = "arm64";
#else
    platform.arch = "unknown";
#endif
    const auto [major, minor] = ZovSystemUtils::GetOSVersion();
    platform.osMajor = major;
    platform.osMinor = minor;
    return platform;
}

std::string Auth_InstallExecutor::ReadUserSpaceDriverMinimum()
{
    return ConfigKey_630630500735270412.Get();
}

Auth_InstallExecutor::Auth_InstallExecutor(Doors doors) : mDoors(std::move(doors))
{
    // A facade without a client answers every request with "no_connection".
    if (!mDoors.helper)
        mDoors.helper = std::make_shared<HelperToolClient>();
}

Auth_InstallExecutor::~Auth_InstallExecutor()
{
    // FinishRun ends and resets the activity, so it is still set here only when a run was under
    // way. Action results that arrive later find their weak pointer expired and return, so the
    // completion given to Execute is not called after destruction.
    Cancel();
    if (mActivity)
        ZovSystemUtils::EndBackgroundActivity(mActivity);
}

// ---- loading

const char* Auth_InstallExecutor::LoadFromFile(const std::string& path)
{
    AIE_LOG_TEXT(eInfo, path.c_str(), "Auth_InstallExecutor::LoadFromFile: %s",
                 "Loading install.json");
    // Tested on its own so that a missing file answers with the file error, while content that
    // does not parse answers with the format error below.
    if (!ZovFileUtils::Exists(path)) {
        AIE_LOG_TEXT(eError, path.c_str(), "%s: File does not exist",
                     "Auth_InstallExecutor::LoadFromFile");
        return ZovSrv_ErrorKeys::kAuthFileIoError;
    }
    auto document = std::make_shared<ZovJsonDocument>();
    std::string errorText;
    if (!ZovVar::FromFile(*document, path, errorText)) {
        AIE_LOG(eError, "Auth_InstallExecutor::LoadFromFile: Parse error: %s", errorText.c_str());
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    }
    return LoadFromVar(document);
}

const char* Auth_InstallExecutor::LoadFromVar(const ZovJsonDocumentPtr& document)
{
    // All that is needed is copied out of the document, which may go away after this call. A
    // package that is no object or a phase that is no array fails the load, whereas a malformed
    // single action is only dropped by ParseActions.
    if (!document || !document->IsObject()) {
        AIE_LOG(eError, "Auth_InstallExecutor::LoadFromVar: Invalid document");
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    }
    if (mExecuting) {
        // The pending steps refer to the lists a load would replace.
        AIE_LOG(eWarn, "Auth_InstallExecutor::LoadFromVar: Refused while executing");
        return ZovSrv_ErrorKeys::kAuthInstallInProgress;
    }
    const Value& root = *document;
    // The earlier script goes before the new one is read, so a phase the new one lacks stays empty
    // instead of keeping old actions. The receipt records go too, since they were collected while
    // running the earlier script.
    mPackageName.clear();
    mPackageVersion.clear();
    mPackageType.clear();
    mPreflightActions.clear();
    mStepActions.clear();
    mPostflightActions.clear();
    mUninstallPreflightActions.clear();
    mReceiptActions.clear();
    mLegacyCleanupActions.clear();
    mVariables.clear();

    if (const Value* package = Find(root, "package"))
        if (const char* error = ParsePackage(*package))
            return error;
    // Variables whose value is no string are left out. When a name occurs twice, the later value
    // replaces the earlier one.
    if (const Value* variables = Find(root, "variables"); variables && variables->IsObject())
        for (auto it = variables->MemberBegin(); it != variables->MemberEnd(); ++it)
            if (it->value.IsString())
                mVariables[Text(it->name)] = Text(it->value);
    for (const auto& [name, value] : mVariables)
        if (name.size() > Auth_InstallScriptExpansion::kMaxNameBytes)
            AIE_LOG(eWarn,
                    "Auth_InstallExecutor::LoadFromVar: a variable name of %zu bytes is longer "
                    "than %zu and is never expanded",
                    name.size(), Auth_InstallScriptExpansion::kMaxNameBytes);
    // Built only now that the map is full. Expansion during a run goes through this object, so a
    // change to mVariables alone would not be what this step provides for: a load has to rebuild
    // it.
    mExpansion = Auth_InstallScriptExpansion(mVariables);
    const std::pair<const char*, ActionList*> phases[] = {
        {"preflight", &mPreflightActions},
        {"steps", &mStepActions},
        {"postflight", &mPostflightActions},
    };
    // An absent phase keeps its empty list, and ExecutePhase then completes it at once. Execute
    // names the phases itself in its own chain, so a phase added to this table would be loaded but
    // not run.
    for (const auto& [name, list] : phases)
        if (const Value* value = Find(root, name))
            if (const char* error = ParseActions(*value, *list))
                return error;
    if (const Value* uninstall = Find(root, "uninstall"); uninstall && uninstall->IsObject()) {
        // These actions are parsed and kept, but they belong neither to the three phases Execute
        // runs nor to TotalActions.
        if (const Value* preflight = Find(*uninstall, "preflight"))
            if (const char* error = ParseActions(*preflight, mUninstallPreflightActions))
                return error;
        if (const Value* cleanup = Find(*uninstall, "legacyCleanup"); cleanup && cleanup->IsArray())
            for (const std::string& path : Strings(*cleanup)) {
                // Each path takes the shape of the record a finished copy action leaves, marked
                // for elevation. It is stored as written in the script, without expanding
                // variables.
                ReceiptAction record;
                record.type = "copy";
                record.path = path;
                record.elevate = true;
                mLegacyCleanupActions.push_back(std::move(record));
            }
    }
    AIE_LOG(eInfo,
            "Auth_InstallExecutor::LoadFromVar: Loaded %zu preflight, %zu steps, %zu postflight "
            "actions",
            mPreflightActions.size(), mStepActions.size(), mPostflightActions.size());
    return nullptr;
}

const char* Auth_InstallExecutor::ParsePackage(const Value& value)
{
    if (!value.IsObject())
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    // "name" counts only when "displayName" is absent; one that is present but empty or no string
    // still wins. The version read next is what EvaluateWhenCondition holds against the minimum
    // for user space drivers.
    if (!ReadString(value, "displayName", mPackageName))
        ReadString(value, "name", mPackageName);
    ReadString(value, "version", mPackageVersion);
    ReadString(value, "type", mPackageType);
    return nullptr;
}

const char* Auth_InstallExecutor::ParseActions(const Value& value, ActionList& list)
{
    if (!value.IsArray())
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    unsigned index = 0;
    for (const Value& element : value.GetArray()) {
        Action action;
        // A rejected element is dropped and the load goes on, so list positions can differ from
        // script indices. When the second of four elements is bad, the warning names index 1 and
        // the third element becomes position 1, the number the run's log lines use.
        if (ParseAction(element, action) == nullptr)
            list.push_back(std::move(action));
        else
            AIE_LOG(eWarn, "Auth_InstallExecutor::ParseActions: Failed to parse action at index %u",
                    index);
        ++index;
    }
    return nullptr;
}

Auth_InstallExecutor::ActionType Auth_InstallExecutor::GetActionType(const std::string& name)
{
    // Starts at 1 so that an empty type text is not matched with the placeholder at index 0. The
    // comparison is case-sensitive, and a name without a match is Unknown rather than an error.
    for (int32_t i = 1; i < static_cast<int32_t>(std::size(kTypeNames)); ++i)
        if (name == kTypeNames[i])
            return static_cast<ActionType>(i);
    return eActionType_Unknown;
}

const char* Auth_InstallExecutor::ParseAction(const Value& value, Action& action)
{
    // Reads the keys common to all types first and then those of the one type. An error makes the
    // caller drop the action, which may be partly filled by then.
    if (!value.IsObject())
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    if (!ReadString(value, "type", action.typeName)) {
        AIE_LOG(eError, "Auth_InstallExecutor::ParseAction: Missing 'type' field");
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    }
    action.type = GetActionType(action.typeName);
    ReadString(value, "id", action.id);
    ReadString(value, "description", action.description);
    ReadBool(value, "continueOnError", action.continueOnError);
    ReadBool(value, "preserveOnUninstall", action.preserveOnUninstall);
    if (Find(value, "elevate")) {
        // Keeps "absent" apart from "false": with elevateSet the action's own value replaces the
        // elevation of the run, even to switch it off, and without it the value from the context
        // stays.
        action.elevateSet = true;
        ReadBool(value, "elevate", action.elevate);
    }
    ReadString(value, "rebootAfter", action.rebootAfter);
    if (const Value* when = Find(value, "when")) {
        action.hasWhen = true;
        // A condition that is no object drops the action. Keeping the action would leave it with
        // an empty condition, and it would then run everywhere.
        if (const char* error = ParseWhen(*when, action.when))
            return error;
    }
    // A mode that cannot be converted drops the action: guessing one could
    // leave files wider open than the package meant.
    const auto readMode = [&]() -> bool {
        const Value* mode = Find(value, "fileMode");
        if (!mode)
            return true;
        // The text is taken as octal, so "755" is stored as 493 decimal, which is 0755. An absent
        // key is no error and leaves the default mode.
        const auto parsed = Auth_InstallScriptRules::ParseOctal(Text(*mode));
        if (!parsed) {
            AIE_LOG(eWarn, "Auth_InstallExecutor::ParseAction: fileMode is not an octal number");
            return false;
        }
        action.fileMode = *parsed;
        return true;
    };
    switch (action.type) {
    case eActionType_Mkdir:
        ReadString(value, "path", action.path);
        if (!readMode())
            return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
        break;
    case eActionType_Copy:
        if (!readMode())
            return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
        ReadString(value, "from", action.from);
        ReadString(value, "to", action.to);
        ReadBool(value, "recursive", action.recursive);
        ReadBool(value, "overwrite", action.overwrite);
        ReadString(value, "owner", action.owner);
        ReadString(value, "group", action.group);
        break;
    case eActionType_InstallKext:
        ReadString(value, "from", action.from);
        ReadString(value, "to", action.to);
        break;
    case eActionType_Run:
        ReadFirst(value, {"command", "path"}, action.command);
        ReadList(value, "args", action.args);
        ReadBool(value, "admin", action.admin);
        ReadBool(value, "wait", action.wait);
        break;
    case eActionType_KillProcess:
        // Stored in the field that a run action uses too, so ExpandsWithinLimit covers the path
        // without an entry of its own.
        ReadString(value, "path", action.command);
        break;
    case eActionType_Launchctl:
        ReadString(value, "label", action.label);
        for (const char* name : {"action", "operation"})
            if (action.action.empty())
                ReadString(value, name, action.action);
        ReadBool(value, "global", action.global);
        // A global job is bound to the "system" domain. As the domain is then no longer empty, a
        // "domain" key in the same action is not read.
        if (action.global)
            action.domain = "system";
        ReadString(value, "plist", action.plist);
        if (action.domain.empty())
            ReadString(value, "domain", action.domain);
        break;
    case eActionType_Include:
        ReadString(value, "path", action.includePath);
        break;
    case eActionType_Dock:
        ReadString(value, "action", action.dockAction);
        ReadList(value, "bundleIDs", action.bundleIDs);
        ReadString(value, "appPath", action.appPath);
        break;
    case eActionType_Registry:
        ParseRegistry(value, action);
        break;
    case eActionType_RunMsi:
        ReadFirst(value, {"msi", "msi_path", "msiPath"}, action.msiPath);
        ReadFirst(value, {"action", "msiAction"}, action.msiAction);
        ReadFirst(value, {"arguments", "msiArguments"}, action.msiArguments);
        break;
    case eActionType_Shortcut:
        ReadString(value, "action", action.shortcutAction);
        ReadString(value, "shortcutPath", action.shortcutPath);
        ReadString(value, "target", action.shortcutTarget);
        break;
    case eActionType_UninstallDriver:
        ReadList(value, "infNames", action.infNames);
        break;
    case eActionType_UninstallBundle:
        ReadString(value, "upgradeCode", action.upgradeCode);
        break;
    case eActionType_Unknown:
        // The action stays in the list without an error, so it counts in TotalActions and takes
        // its step in the progress. Dispatch later passes over it and reports success.
        AIE_LOG(eWarn, "Auth_InstallExecutor::ParseAction: Unknown action type: %s",
                action.typeName.c_str());
        break;
    }
    return nullptr;
}

const char* Auth_InstallExecutor::ParseWhen(const Value& value, WhenCondition& when)
{
    if (!value.IsObject())
        return ZovSrv_ErrorKeys::kAuthRemoteFormatError;
    ReadString(value, "os", when.os);
    ReadString(value, "arch", when.arch);
    ReadString(value, "os_version_min", when.osVersionMin);
    ReadString(value, "os_version_max", when.osVersionMax);
    // Three states are needed: 0 for an absent key, 1 for a key that is present but not true, 2
    // for true. EvaluateWhenCondition applies different tests to 1 and 2, and HandleActionResult
    // picks the kind of reboot by them.
    if (const Value* driver = Find(value, "userSpaceDriver"))
        when.userSpaceDriver = driver->IsTrue() ? 2 : 1;
    ReadString(value, "directoryEmpty", when.directoryEmpty);
    ReadString(value, "fileExists", when.fileExists);
    ReadString(value, "fileNotExists", when.fileNotExists);
    ReadString(value, "fileVersionNotEqual", when.fileVersionNotEqual);
    ReadString(value, "requiredVersion", when.requiredVersion);
    ReadString(value, "driverInStore", when.driverInStore);
    return nullptr;
}

// ---- running

size_t Auth_InstallExecutor::TotalActions() const
{
    // The uninstall preflight actions are left out, because this sum is the size of the progress
    // level and the divisor of the reported fraction, and both speak only of what Execute runs.
    return mPreflightActions.size() + mStepActions.size() + mPostflightActions.size();
}

void Auth_InstallExecutor::Execute(const ExecutionContext& context, ProgressCallback progress,
                                   Completion completion)
{
    // Tested before anything is stored: the second caller gets the refusal through its own
    // completion, while the context and the callbacks of the current run stay untouched.
    if (mExecuting) {
        AIE_LOG(eWarn, "Auth_InstallExecutor::Execute: Already executing");
        if (completion)
            completion(ZovSrv_ErrorKeys::kAuthInstallInProgress);
        return;
    }
    mContext = context;
    mProgressCallback = std::move(progress);
    mCompletion = std::move(completion);
    mExecuting = true;
    // Clears the flag an earlier run may have left. Cancel does nothing while no run is active, so
    // a run cannot be cancelled in advance.
    mCancelled = false;
    mCurrentActionIndex = 0;
    mActivity = ZovSystemUtils::BeginBackgroundActivity("Zov install transaction");
    const size_t total = TotalActions();
    AIE_LOG(eInfo, "Auth_InstallExecutor::Execute: Starting execution with %zu total actions",
            total);
    AIE_LOG(eInfo, "Auth_InstallExecutor::Execute: sourceRoot = %s", mContext.sourceRoot.c_str());
    AIE_LOG(eInfo, "Auth_InstallExecutor::Execute: destRoot = %s", mContext.destRoot.c_str());
    // One unit of progress per action. An empty script pushes no level, and FinishRun pops under
    // the same test, so the two stay paired.
    if (const auto owner = mProgress.lock(); owner && total != 0)
        owner->PushLevel("", total);

    // The executor must be owned by a shared pointer. Otherwise this weak pointer is empty, the
    // first phase ends in the early return below, and the caller's completion is not called.
    const std::weak_ptr<Auth_InstallExecutor> weak = weak_from_this();
    // These sizes turn a position within a phase into one within the run. With 2 preflight, 3 step
    // and 1 postflight actions the phases start at 0, 2 and 5.
    const size_t p = mPreflightActions.size();
    const size_t s = mStepActions.size();
    // Each phase starts from the completion of the one before it. An error or a cancellation goes
    // straight to FinishRun, so the later phases do not run. With three empty phases the whole
    // chain completes before Execute returns.
    ExecutePhase("preflight", mPreflightActions, 0, [weak, p, s](const char* error) {
        const auto self = weak.lock();
        if (!self)
            return;
        if (error || self->mCancelled) {
            self->FinishRun(error);
            return;
        }
        self->ExecutePhase("steps", self->mStepActions, p, [weak, p, s](const char* error) {
            const auto self = weak.lock();
            if (!self)
                return;
            if (error || self->mCancelled) {
                self->FinishRun(error);
                return;
            }
            self->ExecutePhase("postflight", self->mPostflightActions, p + s,
                               [weak](const char* error) {
                                   if (const auto self = weak.lock())
                                       self->FinishRun(error);
                               });
        });
    });
}

void Auth_InstallExecutor::FinishRun(const char* error)
{
    // Has to use the same test as the push in Execute. The total cannot change through a load in
    // between, since LoadFromVar refuses while mExecuting is set.
    if (const auto owner = mProgress.lock(); owner && TotalActions() != 0)
        owner->PopLevel();
    // The run is closed before the completion is called, so that the completion may load another
    // script or call Execute again without being refused.
    mExecuting = false;
    if (mActivity)
        ZovSystemUtils::EndBackgroundActivity(mActivity);
    mActivity.reset();
    // Called through a copy because a new Execute from within the completion assigns mCompletion,
    // which would replace the function while it is running. The result is fixed beforehand as
    // well, since Execute also resets mCancelled. A cancellation takes precedence over an error.
    const Completion completion = mCompletion;
    const char* result = mCancelled ? Auth_InstallErrorKeys::kUserCancelled : error;
    if (completion)
        completion(result);
}

void Auth_InstallExecutor::Cancel()
{
    if (!mExecuting)
        return;
    AIE_LOG(eInfo, "Auth_InstallExecutor::Cancel: Cancelling execution");
    // Only sets a flag: the action in progress is not interrupted. ExecuteNextAction sees the flag
    // before the next action, and FinishRun turns it into the result of the run.
    mCancelled = true;
}

void Auth_InstallExecutor::ExecutePhase(const std::string& phase, const ActionList& actions,
                                        size_t offset, PhaseCompletion completion)
{
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecutePhase: Starting phase '%s' with %zu actions",
            phase.c_str(), actions.size());
    // An empty phase is answered directly, without a post to the main context, so the next phase
    // may start inside this call.
    if (actions.empty()) {
        completion(nullptr);
        return;
    }
    ExecuteNextAction(actions, 0, offset, phase, std::move(completion));
}

void Auth_InstallExecutor::ExecuteNextAction(const ActionList& actions, size_t position,
                                             size_t offset, const std::string& phase,
                                             PhaseCompletion completion)
{
    // Stands before the test for the end of the list, so a cancellation that arrives during the
    // last action of a phase is reported as one and not as success.
    if (mCancelled) {
        completion(Auth_InstallErrorKeys::kUserCancelled);
        return;
    }
    if (position >= actions.size()) {
        completion(nullptr);
        return;
    }
    mCurrentActionIndex = position + offset;
    // A reference into the phase list, not a copy. It stays valid during the run because
    // LoadFromVar does not touch the lists while mExecuting is set.
    const Action& action = actions[position];
    // A script whose variables blow a path up is refused whole, before the
    // action runs with a path cut short.
    if (!ExpandsWithinLimit(action)) {
        AIE_LOG(eError,
                "Auth_InstallExecutor::ExecuteNextAction: Action %zu (%s): a path expands beyond "
                "%zu bytes",
                position, action.typeName.c_str(), Auth_InstallScriptExpansion::kMaxExpandedBytes);
        completion(Auth_InstallErrorKeys::kExpandedPathTooLong);
        return;
    }
    // A skipped action is no failure. It takes its unit of progress so that the level can still
    // fill up, but it calls no progress callback and leaves no receipt record.
    if (action.hasWhen && !EvaluateWhenCondition(action.when)) {
        AIE_LOG(eInfo,
                "Auth_InstallExecutor::ExecuteNextAction: Skipping action %zu of type '%s' "
                "(condition not met)",
                position, action.typeName.c_str());
        if (const auto owner = mProgress.lock())
            owner->IncProgress(1);
        // Posted instead of called, so a long row of skipped actions does not nest ever deeper on
        // the stack. The phase name is captured by value because the reference passed in may not
        // outlive this call.
        ZovDispatch::PostOnMain([weak = weak_from_this(), list = &actions, position, offset, phase,
                                 completion = std::move(completion)] {
            if (const auto self = weak.lock())
                self->ExecuteNextAction(*list, position + 1, offset, phase, completion);
        });
        return;
    }
    const size_t total = TotalActions();
    if (mProgressCallback) {
        // Reported before the action runs, so it tells how much lies behind. With 2 preflight and
        // 3 step actions out of 6 in all, the second step has index 1 + 2 = 3 and reports 0.5; the
        // last action reports 5/6, not 1.
        const float fraction =
            total == 0 ? 0.0f : static_cast<float>(mCurrentActionIndex) / static_cast<float>(total);
        mProgressCallback(fraction, phase, static_cast<int>(mCurrentActionIndex),
                          static_cast<int>(total));
    }
    AIE_LOG(eInfo, "Auth_InstallExecutor::ExecuteNextAction: Executing action %zu of type '%s'",
            position, action.typeName.c_str());
    Completion done = HandleActionResult(actions, position, offset, phase, std::move(completion));
    // The action's own elevation is in force only until Dispatch returns. An action that works on
    // later has to read the value from mContext before returning, because the next line but two
    // puts the run's setting back for the following actions.
    const bool saved = mContext.elevate;
    if (action.elevateSet)
        mContext.elevate = action.elevate;
    Dispatch(action, std::move(done));
    mContext.elevate = saved;
}

Auth_InstallExecutor::Completion
Auth_InstallExecutor::HandleActionResult(const ActionList& actions, size_t position, size_t offset,
                                         const std::string& phase, PhaseCompletion completion)
{
    // Shared by all copies of the returned function. A plain captured flag would be copied along
    // with it, and a report through a second copy would go unnoticed.
    auto called = std::make_shared<bool>(false);
    return [weak = weak_from_this(), list = &actions, position, offset, phase,
            completion = std::move(completion), called](const char* error) {
        // An action reports once; a second report would run the rest twice.
        if (*called)
            return;
        *called = true;
        const auto self = weak.lock();
        if (!self)
            return;
        // Read only after the lock has succeeded: the phase lists are members of the executor and
        // would be gone with it.
        const Action& action = (*list)[position];
        if (error) {
            AIE_LOG(eError,
                    "Auth_InstallExecutor::ExecuteNextAction: Action %zu failed with error %s",
                    position, error);
            // Ends the phase with the action's error, and no further action runs. With
            // continueOnError the failure is only logged, and the run can still end in success.
            if (!action.continueOnError) {
                completion(error);
                return;
            }
            AIE_LOG(eWarn, "Auth_InstallExecutor::ExecuteNextAction: continueOnError set, "
                           "continuing past failure");
        } else {
            // Only an action that succeeded leaves a record, so a failure that was continued past
            // does not appear in the receipt.
            self->RecordReceiptAction(action);
        }
        // Reached after a success and after a failure that was continued past. Both texts have the
        // same effect, and a later action that asks for a reboot overwrites the status of an
        // earlier one.
        if (action.rebootAfter == "prompt" || action.rebootAfter == "required") {
            // Uses the states set by ParseWhen: 2 is a step for the user space driver, 1 a step
            // for the kernel extension, and 0 a step that names neither.
            switch (action.when.userSpaceDriver) {
            case 2:
                self->mRebootStatus = Zov::eRebootStatus_RequiredDext;
                break;
            case 1:
                self->mRebootStatus = Zov::eRebootStatus_RequiredKext;
                break;
            default:
                self->mRebootStatus = Zov::eRebootStatus_Required;
                break;
            }
        }
        if (const auto owner = self->mProgress.lock(); owner && action.type != eActionType_Include)
            owner->IncProgress(1);
        // Also posted, so actions that complete at once do not nest, and the next one starts after
        // ExecuteNextAction has put the elevation back. The strong pointer keeps the executor
        // alive until this step has run.
        ZovDispatch::PostOnMain([self, list, position, offset, phase, completion] {
            self->ExecuteNextAction(*list, position + 1, offset, phase, completion);
        });
    };
}

void Auth_InstallExecutor::Dispatch(const Action& action, Completion completion)
{
    // Every branch has to lead to exactly one report through the completion, because the run moves
    // on only when it is called. A handler that drops it would leave the run waiting with
    // mExecuting set.
    switch (action.type) {
    case eActionType_Mkdir:
        return ExecuteMkdir(action, std::move(completion));
    case eActionType_Copy:
        return ExecuteCopy(action, std::move(completion));
    case eActionType_Run:
        return ExecuteRun(action, std::move(completion));
    case eActionType_Launchctl:
        return ExecuteLaunchctl(action, std::move(completion));
    case eActionType_Registry:
        return ExecuteRegistry(action, std::move(completion));
    case eActionType_RunMsi:
        return ExecuteRunMsi(action, std::move(completion));
    case eActionType_Include:
        return ExecuteInclude(action, std::move(completion));
    case eActionType_Dock:
        return ExecuteDock(action, std::move(completion));
    case eActionType_Shortcut:
        return ExecuteShortcut(action, std::move(completion));
    case eActionType_KillProcess:
        return ExecuteKillProcess(action, std::move(completion));
    case eActionType_InstallKext:
        return ExecuteInstallKext(action, std::move(completion));
    // These two types report success without doing anything here. RecordReceiptAction has no case
    // for them, so they leave no record either.
    case eActionType_UninstallDriver:
    case eActionType_UninstallBundle:
        return completion(nullptr);
    case eActionType_Unknown:
        break;
    }
    AIE_LOG(eWarn, "Auth_InstallExecutor::ExecuteNextAction: Unknown action type, skipping");
    completion(nullptr);
}

// ---- expansion

std::string Auth_InstallExecutor::ExpandVariables(const std::string& text,
                                                  const ExecutionContext& context) const
{
    std::string out;
    // The result of Expand is dropped because this function has no way to report it. For the
    // fields of an action in a run, ExpandsWithinLimit has made the same expansion with the same
    // context before and has refused the action on failure.
    static_cast<void>(mExpansion.Expand(
        text, context.sourceRoot, context.destRoot,
        [] { return ZovFileUtils::GetHomeFolder().string(); }, out));
    return out;
}

bool Auth_InstallExecutor::ExpandsWithinLimit(const Action& action) const
{
    // Lists the action's fields that are checked before it runs, its condition's paths included. A
    // new field that gets expanded has to be added here, or an overlong text in it would pass
    // unnoticed through ExpandVariables, which reports no failure. Fields that are not set are
    // empty and cost little.
    std::vector<const std::string*> texts = {
        &action.path,
        &action.from,
        &action.to,
        &action.command,
        &action.plist,
        &action.label,
        &action.registryData,
        &action.msiPath,
        &action.msiArguments,
        &action.includePath,
        &action.appPath,
        &action.shortcutPath,
        &action.shortcutTarget,
        &action.owner,
        &action.group,
        &action.when.directoryEmpty,
        &action.when.fileExists,
        &action.when.fileNotExists,
        &action.when.fileVersionNotEqual,
    };
    // The pointers refer to the strings inside the action, which outlives this call, so no text is
    // copied for the check.
    for (const auto* list : {&action.args, &action.registryDataList, &action.bundleIDs})
        for (const std::string& text : *list)
            texts.push_back(&text);
    for (const RegistryValue& value : action.registryValues) {
        texts.push_back(&value.data);
        for (const std::string& text : value.dataList)
            texts.push_back(&text);
    }
    std::string out;
    const auto home = [] { return ZovFileUtils::GetHomeFolder().string(); };
    // Each text is held against the limit by itself, not their sum, and the first one that fails
    // refuses the action. The expanded text is only scratch space here; the handlers expand again
    // when they need it.
    for (const std::string* text : texts)
        if (!mExpansion.Expand(*text, mContext.sourceRoot, mContext.destRoot, home, out))
            return false;
    return true;
}

std::string Auth_InstallExecutor::SourcePath(const std::string& text) const
{
    std::string path = ExpandVariables(text, mContext);
    // The test comes after the expansion, so a variable that yields an absolute path is respected.
    // With the root "/tmp/pkg", "bin/tool" is joined to the root while "/usr/lib/x" stays as it
    // is. An empty text stays empty instead of turning into the root itself.
    if (!path.empty() && path.front() != '/' && !mContext.sourceRoot.empty())
        path = Auth_InstallScriptRules::Join(mContext.sourceRoot, path);
    return path;
}

// ---- conditions

bool Auth_InstallExecutor::EvaluateWhenCondition(const WhenCondition& condition) const
{
    // All parts of a condition must hold, and the first that fails ends the evaluation with a log
    // line. Parts that are not set are passed over, so an empty condition is met.
    constexpr const char* kName = "Auth_InstallExecutor::EvaluateWhenCondition";
    using Auth_InstallScriptRules::IsVersionAtLeast;
    // Says whether the OS version limits below apply. Only a step with userSpaceDriver false can
    // switch them off.
    bool versionRange = true;
    if (condition.userSpaceDriver != 0) {
        const bool userSpace = ConfigKey_InstallKelto2UserSpaceDrivers.Get();
        if (condition.userSpaceDriver == 2) {
            // A step for the user space driver runs only with the feature on. With a minimum
            // configured, the package must also state a version, and one that is high enough; an
            // empty minimum asks for nothing more.
            if (!userSpace) {
                AIE_LOG(eInfo,
                        "%s: userSpaceDriver step skipped "
                        "(FeatureKey_InstallKelto2UserSpaceDrivers=false)",
                        kName);
                return false;
            }
            const std::string minimum =
                mDoors.userSpaceDriverMinimum ? mDoors.userSpaceDriverMinimum() : std::string();
            if (!minimum.empty()) {
                if (mPackageVersion.empty()) {
                    AIE_LOG(eInfo,
                            "%s: userSpaceDriver step skipped (min version %s set but "
                            "package.version is empty)",
                            kName, minimum.c_str());
                    return false;
                }
                // Both versions are padded in the same way, so that a difference in the number of
                // parts does not decide the comparison.
                const std::string have = ZovStringUtils::PadVersion(mPackageVersion, 4);
                const std::string want = ZovStringUtils::PadVersion(minimum, 4);
                if (!IsVersionAtLeast(have, want)) {
                    AIE_LOG(eInfo, "%s: userSpaceDriver step skipped (package version %s < min %s)",
                            kName, have.c_str(), want.c_str());
                    return false;
                }
            }
        } else if (!userSpace) {
            // With the feature off, a step marked userSpaceDriver false ignores its OS limits. One
            // with os_version_max "12.0" then runs on 14.2 as well; with the feature on, the limit
            // holds and the step is skipped there.
            versionRange = false;
        }
    }
    const Platform& platform = mDoors.platform;
    if (!condition.os.empty() && condition.os != platform.os) {
        AIE_LOG(eInfo, "%s: OS mismatch (want %s, have %s)", kName, condition.os.c_str(),
                platform.os.c_str());
        return false;
    }
    if (!condition.arch.empty() && condition.arch != platform.arch) {
        AIE_LOG(eInfo, "%s: Arch mismatch (want %s, have %s)", kName, condition.arch.c_str(),
                platform.arch.c_str());
        return false;
    }
    // Holds major and minor only, for example "14.2", so the patch level of the system has no part
    // in the two comparisons below.
    const std::string current =
        std::to_string(platform.osMajor) + "." + std::to_string(platform.osMinor);
    if (versionRange && !condition.osVersionMin.empty() &&
        !IsVersionAtLeast(current, condition.osVersionMin)) {
        AIE_LOG(eInfo, "%s: OS version too old (want >= %s, have %s)", kName,
                condition.osVersionMin.c_str(), current.c_str());
        return false;
    }
    // The same comparison with its arguments swapped: the limit must be at least the current
    // version. A system that is exactly at the limit therefore still passes.
    if (versionRange && !condition.osVersionMax.empty() &&
        !IsVersionAtLeast(condition.osVersionMax, current)) {
        AIE_LOG(eInfo, "%s: OS version too new (want <= %s, have %s)", kName,
                condition.osVersionMax.c_str(), current.c_str());
        return false;
    }
    if (!condition.directoryEmpty.empty()) {
        const std::string path = ExpandVariables(condition.directoryEmpty, mContext);
        // A folder that cannot be opened, because it does not exist for instance, counts as empty
        // and lets the action run. The entries "." and ".." are left out of the test, since they
        // say nothing about the content.
        if (DIR* folder = ::opendir(path.c_str())) {
            bool empty = true;
            while (const dirent* entry = ::readdir(folder)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    empty = false;
                    break;
                }
            }
            ::closedir(folder);
            if (!empty) {
                AIE_LOG(eInfo, "%s: Directory not empty (%s)", kName, path.c_str());
                return false;
            }
        }
    }
    const auto exists = [](const std::string& path) {
        // stat follows symbolic links, so a link whose target is gone counts as missing. A path
        // that cannot be examined for another reason, such as a folder without search permission,
        // counts as missing too.
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    if (!condition.fileExists.empty()) {
        const std::string path = ExpandVariables(condition.fileExists, mContext);
        if (!exists(path)) {
            AIE_LOG(eInfo, "%s: fileExists path missing (%s)", kName, path.c_str());
            return false;
        }
    }
    if (!condition.fileNotExists.empty()) {
        const std::string path = ExpandVariables(condition.fileNotExists, mContext);
        if (exists(path)) {
            AIE_LOG(eInfo, "%s: fileNotExists path present (%s)", kName, path.c_str());
            return false;
        }
    }
    // Both keys are needed: a path without a required version, or the reverse, tests nothing.
    if (!condition.fileVersionNotEqual.empty() && !condition.requiredVersion.empty()) {
        const std::string path = ExpandVariables(condition.fileVersionNotEqual, mContext);
        // The length is tested first because size() - 5 is unsigned: for a shorter path it would
        // wrap to a huge position and compare would throw. The flag passed on next is false for a
        // path ending in ".kext" and true for others.
        const bool kext = path.size() >= 5 && path.compare(path.size() - 5, 5, ".kext") == 0;
        const std::string installed = ZovSystemUtils::GetBundleVersion(path, !kext);
        // The texts must be identical, so "1.2" and "1.2.0" count as different. When no version
        // can be read the bundle counts as not matching, and the action goes ahead.
        const bool matches = !installed.empty() && installed == condition.requiredVersion;
        const auto line = [&](const char* format, auto... args) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eInfo))
                ZovLog::PrintfWithText(eZovLog_Category_Authlib, eInfo, path.c_str(), format,
                                       args...);
        };
        if (!condition.driverInStore.empty()) {
            if (matches)
                line("%s: Version %s matches but driver %s not in store, proceeding", kName,
                     installed.c_str(), condition.driverInStore.c_str());
            else
                line("%s: Installed version '%s' != required '%s', driver %s %s store, proceeding",
                     kName, installed.c_str(), condition.requiredVersion.c_str(),
                     condition.driverInStore.c_str(), "not in");
        } else if (matches) {
            line("%s: Installed version %s matches required %s, skipping", kName, installed.c_str(),
                 condition.requiredVersion.c_str());
            return false;
        } else {
            line("%s: Installed version '%s' != required '%s', proceeding", kName,
                 installed.c_str(), condition.requiredVersion.c_str());
        }
    }
    return true;
}

// ---- receipt records

void Auth_InstallExecutor::RecordReceiptAction(const Action& action)
{
    // Called from HandleActionResult after a success. An action marked to be preserved leaves no
    // record, so the receipt does not mention what it put in place.
    if (action.preserveOnUninstall)
        return;
    ReceiptAction record;
    record.type = action.typeName;
    record.elevate = action.elevate;
    // Paths are expanded now because a record holds neither the script's variables nor the context
    // of this run, and its reader could not resolve them later.
    const auto expand = [this](const std::string& text) { return ExpandVariables(text, mContext); };
    const auto expandAll = [&](const std::vector<std::string>& texts) {
        std::vector<std::string> out;
        for (const std::string& text : texts)
            out.push_back(expand(text));
        return out;
    };
    switch (action.type) {
    case eActionType_Copy: {
        record.path = expand(action.to);
        // A target that ends in a separator names the folder to copy into, so the name of the
        // source is added: "payload/Tool.app" copied to "/Applications/" is recorded as
        // "/Applications/Tool.app". Without this the record would name the whole folder.
        if (!record.path.empty() && (record.path.back() == '/' || record.path.back() == '\\'))
            record.path += fs::path(expand(action.from)).filename().string();
        break;
    }
    case eActionType_Run:
        record.path = expand(action.command);
        break;
    case eActionType_Launchctl:
        record.operation = action.action;
        record.domain = action.domain;
        record.path = expand(action.plist);
        break;
    case eActionType_Registry:
        record.operation = action.action;
        record.key = action.registryKey;
        // Without a list the single value at the top level describes the action. The break leaves
        // the switch, so the one record is stored at the end of the function.
        if (action.registryValues.empty()) {
            record.value = action.registryValue;
            record.data = expand(action.registryData);
            record.regType = action.regType;
            record.dataList = expandAll(action.registryDataList);
            break;
        }
        for (const RegistryValue& value : action.registryValues) {
            // Starts from a copy that already holds the type, operation and key, so three values
            // give three records that share these and differ in name, data and type.
            ReceiptAction entry = record;
            entry.value = value.name;
            entry.data = expand(value.data);
            entry.regType = value.type;
            entry.dataList = expandAll(value.dataList);
            mReceiptActions.push_back(std::move(entry));
        }
        // Returns instead of breaking, since the common push_back below would add one more record
        // that names the key but no value.
        return;
    case eActionType_RunMsi:
        record.msiPath = expand(action.msiPath);
        // A relative package path is placed under the source root, by the same rule as in
        // SourcePath, so the record does not depend on a root it does not carry.
        if (!record.msiPath.empty() && record.msiPath.front() != '/' &&
            !mContext.sourceRoot.empty())
            record.msiPath = Auth_InstallScriptRules::Join(mContext.sourceRoot, record.msiPath);
        record.msiAction = action.msiAction;
        break;
    case eActionType_InstallKext:
        // Recorded as a copy, the type the legacyCleanup paths get as well, with the expanded
        // target as its path.
        record.type = "copy";
        record.path = expand(action.to);
        break;
    default:
        // The remaining types, such as mkdir, dock and kill_process, succeed without leaving a
        // record.
        return;
    }
    mReceiptActions.push_back(std::move(record));
}
