#pragma once
// Auth_InstallExecutor: the interpreter of a package's install script
// ("install.json"). A load turns the script into action records (nothing is
// expanded or checked then); a run performs the three phases one action at a
// time on the main context, each action completing through a callback, and
// collects the receipt records of the actions that succeeded.
//
// The script is outside data. Every path an action could hand to the
// privileged helper tool is confined to the run's roots and the install
// roots (Auth_InstallPathGuard); expanded arguments stay single elements of
// an argument vector and never reach a shell.
//
// Owned by a shared pointer: a run keeps weak references to itself. What it
// works with comes in through Doors.

#include "foundation/ZovEnableSharedFromThis.h"
#include "foundation/json/ZovJsonDocument.h"
#include "runtime/system/ZovRebootStatus.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/install/Auth_InstallScriptExpansion.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_StagedPlacement;
class HelperToolClientBase;
class ZovProgress;

class Auth_InstallExecutor : public ZovEnableSharedFromThis<Auth_InstallExecutor> {
public:
    enum ActionType : int32_t {
        eActionType_Unknown = 0,
        eActionType_Mkdir = 1,
        eActionType_Copy = 2,
        eActionType_Run = 3,
        eActionType_Launchctl = 4,
        eActionType_Registry = 5,
        eActionType_RunMsi = 6,
        eActionType_Include = 7,
        eActionType_Dock = 8,
        eActionType_Shortcut = 9,
        eActionType_KillProcess = 10,
        eActionType_InstallKext = 11,
        eActionType_UninstallDriver = 12,
        eActionType_UninstallBundle = 13,
    };

    struct WhenCondition {
        std::string os;
        std::string arch;
        std::string osVersionMin;
        std::string osVersionMax;
        int32_t userSpaceDriver = 0; // 0 absent, 1 false, 2 true
        std::string directoryEmpty;
        std::string fileExists;
        std::string fileNotExists;
        std::string fileVersionNotEqual;
        std::string requiredVersion;
        std::string driverInStore;
    };

    struct RegistryValue {
        std::string name;
        std::string type;
        std::string data;
        std::vector<std::string> dataList;
    };

    struct Action {
        ActionType type = eActionType_Unknown;
        std::string typeName;
        WhenCondition when;
        bool hasWhen = false;
        std::string id;
        std::string description;
        bool continueOnError = false;
        bool elevate = false;
        bool elevateSet = false;
        bool overwrite = true;
        int32_t fileMode = -1;
        bool preserveOnUninstall = false;
        std::string path;
        std::string from;
        std::string to;
        bool recursive = true;
        std::string owner;
        std::string group;
        std::string command;
        std::vector<std::string> args;
        bool admin = false;
        bool wait = true;
        std::string action;
        std::string domain;
        std::string label;
        bool global = false;
        std::string plist;
        std::string registryKey;
        std::string registryValue;
        std::string registryData;
        std::string regType;
        std::vector<std::string> registryDataList;
        std::vector<RegistryValue> registryValues;
        std::string msiPath;
        std::string msiAction;
        std::string msiArguments;
        std::string includePath;
        std::string dockAction;
        std::vector<std::string> bundleIDs;
        std::string appPath;
        std::string shortcutAction;
        std::string shortcutPath;
        std::string shortcutTarget;
        std::string rebootAfter;
        std::vector<std::string> infNames;
        std::string upgradeCode;
    };

    // One record of the receipt: what uninstalling needs of an action.
    struct ReceiptAction {
        std::string type;
        std::string path;
        std::string operation;
        std::string domain;
        std::string key;
        std::string value;
        std::string data;
        std::string regType;
        std::vector<std::string> dataList;
        std::string msiPath;
        std::string msiAction;
        bool elevate = false;
    };

    struct ExecutionContext {
        std::string sourceRoot;
        std::string destRoot;
        bool elevate = true;
        bool dryRun = false;
        // When set, every copy is written beside its destination and the
        // owner swaps the staged targets in once the run has succeeded (a
        // copy without overwrite onto an existing path only adds files and
        // goes in place); an include shares it.
        std::shared_ptr<Auth_StagedPlacement> placement;
    };

    // The system the conditions and the receipt describe.
    struct Platform {
        std::string os = "macos";
        std::string arch;
        int32_t osMajor = 0;
        int32_t osMinor = 0;
        // This build's architecture and the running system's version.
        static Platform Current();
    };

    // The lowest package version whose user-space driver steps run (empty:
    // any), from its feature key, read at each evaluation.
    static std::string ReadUserSpaceDriverMinimum();

    // What the executor works with, handed in by its owner.
    struct Doors {
        // Root-only work: permission, ownership, removal, batch moves,
        // packages, service jobs and kernel modules, and the privileged
        // fallback of the Auth_FileIO steps; the owner hands in the client
        // it was handed. Null: every request completes as for a lost
        // connection ("no_connection").
        std::shared_ptr<HelperToolClientBase> helper;
        Platform platform = Platform::Current();
        // The program an unelevated launchctl step runs in place of
        // "/bin/launchctl"; empty: the helper_tool_service_manager setting.
        std::string serviceManager;
        // The program a kickstart of the audio daemon runs.
        std::string killall = "/usr/bin/killall";
        std::function<std::string()> userSpaceDriverMinimum = &ReadUserSpaceDriverMinimum;
        // Told the name of each step of a receipt write as it is reached
        // ("folder", "temporary", "synced", "renamed", "helper", "cleanup");
        // optional.
        std::function<void(const char* step)> receiptStep;
    };

    using Completion = std::function<void(const char* error)>;
    using ProgressCallback =
        std::function<void(float fraction, const std::string& phase, int index, int count)>;

    explicit Auth_InstallExecutor(Doors doors);
    virtual ~Auth_InstallExecutor();
    Auth_InstallExecutor(const Auth_InstallExecutor&) = delete;
    Auth_InstallExecutor& operator=(const Auth_InstallExecutor&) = delete;

    // ---- loading (on the calling thread); null or an error key
    [[nodiscard]] const char* LoadFromFile(const std::string& path);
    [[nodiscard]] const char* LoadFromVar(const ZovJsonDocumentPtr& document);

    // ---- running (main context)
    // Completes exactly once: at once with "auth.install_in_progress" when a
    // run is under way, else when the run ends (null or an error key). An
    // executor destroyed during its run completes nothing.
    void Execute(const ExecutionContext& context, ProgressCallback progress, Completion completion);
    // The run stops before its next action with "error_code.user_cancelled".
    void Cancel();

    // The text with "${SOURCE_ROOT}", "${DEST_ROOT}", the script's variables
    // (by name) and "$HOME" replaced, each inserted text never searched
    // again by the same pass (Auth_InstallScriptExpansion). Empty when the
    // result would pass Auth_InstallScriptExpansion::kMaxExpandedBytes; a run
    // refuses such an action before it runs (see ExpandsWithinLimit).
    std::string ExpandVariables(const std::string& text, const ExecutionContext& context) const;
    // Whether every path and argument of the action expands within the
    // limit.
    [[nodiscard]] bool ExpandsWithinLimit(const Action& action) const;
    // Whether an action with this condition runs now.
    [[nodiscard]] bool EvaluateWhenCondition(const WhenCondition& condition) const;

    // The progress object the run counts its actions on; optional.
    void SetProgress(const std::shared_ptr<ZovProgress>& progress) { mProgress = progress; }

    // What a finished run leaves for its owner.
    const std::string& GetPackageName() const { return mPackageName; }
    const std::string& GetPackageVersion() const { return mPackageVersion; }
    const std::string& GetPackageType() const { return mPackageType; }
    const std::vector<Action>& GetPreflightActions() const { return mPreflightActions; }
    const std::vector<Action>& GetStepActions() const { return mStepActions; }
    const std::vector<Action>& GetPostflightActions() const { return mPostflightActions; }
    const std::vector<Action>& GetUninstallPreflightActions() const
    {
        return mUninstallPreflightActions;
    }
    const std::vector<ReceiptAction>& GetReceiptActions() const { return mReceiptActions; }
    const std::vector<ReceiptAction>& GetLegacyCleanupActions() const
    {
        return mLegacyCleanupActions;
    }
    const std::map<std::string, std::string>& GetVariables() const { return mVariables; }
    Zov::ERebootStatus GetRebootStatus() const { return mRebootStatus; }
    [[nodiscard]] bool IsExecuting() const { return mExecuting; }

    // ---- receipts (Auth_InstallReceipt.cpp)
    // The receipt object of what was loaded and recorded, stamped with the
    // wall clock and the doors' platform.
    void BuildReceipt(ZovJsonDocument& document) const;
    // Writes the receipt file `receiptPath` (".../receipt.json" in a folder
    // of its own below the receipts folder) and calls the completion once,
    // on the main context, with null or an error key. The new file replaces
    // the old one by a rename, so a failure or a crash leaves the old
    // receipt or the new one whole; the folder's other files go only after
    // that. Start it on the main context; the executor need not outlive it.
    void WriteReceipt(const std::string& receiptPath, Completion completion) const;
    // The receipts folder of the machine ("receipts" in the desktop
    // application's data folder).
    static std::string GetReceiptsFolder();

    // What an owner gathering several runs into one receipt sets and adds.
    void SetPackage(std::string name, std::string version, std::string type);
    void SetOfferedSdkFormats(std::vector<std::string> formats)
    {
        mOfferedSdkFormats = std::move(formats);
    }
    const std::vector<std::string>& GetOfferedSdkFormats() const { return mOfferedSdkFormats; }
    void AppendReceiptActions(std::vector<ReceiptAction>::const_iterator first,
                              std::vector<ReceiptAction>::const_iterator last);
    void AppendUninstallPreflightActions(std::vector<Action>::const_iterator first,
                                         std::vector<Action>::const_iterator last);
    // The uninstall preflight with the paths this run's variables give
    // already put in, for a receipt that another executor writes.
    std::vector<Action> GetExpandedUninstallPreflightActions() const;

    // The action type of a type name (exact case).
    static ActionType GetActionType(const std::string& name);

private:
    using ActionList = std::vector<Action>;
    using PhaseCompletion = std::function<void(const char* error)>;

    [[nodiscard]] const char* ParsePackage(const ZovJson::Value& value);
    [[nodiscard]] const char* ParseActions(const ZovJson::Value& value, ActionList& list);
    [[nodiscard]] const char* ParseAction(const ZovJson::Value& value, Action& action);
    [[nodiscard]] const char* ParseWhen(const ZovJson::Value& value, WhenCondition& when);

    void ExecutePhase(const std::string& phase, const ActionList& actions, size_t offset,
                      PhaseCompletion completion);
    void ExecuteNextAction(const ActionList& actions, size_t position, size_t offset,
                           const std::string& phase, PhaseCompletion completion);
    Completion HandleActionResult(const ActionList& actions, size_t position, size_t offset,
                                  const std::string& phase, PhaseCompletion completion);
    void Dispatch(const Action& action, Completion completion);
    void FinishRun(const char* error);
    size_t TotalActions() const;

    void RecordReceiptAction(const Action& action);

    // Actions (each completes exactly once).
    void ExecuteMkdir(const Action& action, Completion completion);
    void ExecuteCopy(const Action& action, Completion completion);
    void ExecuteMergeCopyNoOverwrite(const std::string& source, const std::string& dest, int mode,
                                     Completion completion);
    void ExecuteInclude(const Action& action, Completion completion);
    void ExecuteRun(const Action& action, Completion completion);
    void ExecuteLaunchctl(const Action& action, Completion completion);
    void ExecuteKillProcess(const Action& action, Completion completion);
    void ExecuteDock(const Action& action, Completion completion);
    void ExecuteShortcut(const Action& action, Completion completion);
    void ExecuteRegistry(const Action& action, Completion completion);
    void ExecuteRunMsi(const Action& action, Completion completion);
    void ExecuteInstallKext(const Action& action, Completion completion);

    // The run's helpers of the process actions.
    void RunElevatedRm(const std::vector<std::string>& operands, bool recursive,
                       Completion completion);
    void StartAsUser(const std::string& program, const std::vector<std::string>& args, bool wait,
                     const char* caller, Completion completion);
    // Source paths: expanded and joined onto the source root when relative.
    std::string SourcePath(const std::string& text) const;
    // True when the path may reach the helper tool; else logs and false.
    [[nodiscard]] bool MayReachHelper(const char* caller, const std::string& path) const;

    Doors mDoors;

    // The script.
    std::string mPackageName;
    std::string mPackageVersion;
    std::string mPackageType;
    ActionList mPreflightActions;
    ActionList mStepActions;
    ActionList mPostflightActions;
    ActionList mUninstallPreflightActions;
    std::vector<ReceiptAction> mReceiptActions;
    std::vector<ReceiptAction> mLegacyCleanupActions;
    std::vector<std::string> mOfferedSdkFormats;
    std::map<std::string, std::string> mVariables;
    Auth_InstallScriptExpansion mExpansion; // of mVariables, made when they are loaded

    // The run.
    ExecutionContext mContext;
    ProgressCallback mProgressCallback;
    Completion mCompletion;
    bool mExecuting = false;
    bool mCancelled = false;
    Zov::ERebootStatus mRebootStatus = Zov::eRebootStatus_None;
    size_t mCurrentActionIndex = 0;
    std::weak_ptr<ZovProgress> mProgress;
    ZovSystemUtils::ActivityToken mActivity;
    // How many includes lead to this script: a script that includes itself
    // ends at the limit instead of running forever.
    int mIncludeDepth = 0;
};
