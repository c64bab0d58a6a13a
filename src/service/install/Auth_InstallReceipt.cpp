// Auth_InstallExecutor: the receipt of a run, "receipt.json": the document
// built from the package fields and the receipt records, and its writing
// (Auth_InstallReceiptWriter).

#include "service/install/Auth_InstallExecutor.h"

#include "foundation/ZovVar.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/install/Auth_InstallExecutorLog.h"
#include "service/install/Auth_InstallReceiptWriter.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <ctime>
#include <filesystem>
#include <utility>

using namespace Auth_InstallExecutorLog;

namespace {

namespace fs = std::filesystem;
using Value = ZovJson::Value;
using Allocator = ZovJson::MemoryPoolAllocator;

// Adds members to one JSON object. It holds references, so the object and the allocator must
// outlive it. Nested values are built first and added to their parent last, once they are
// complete.
class Members {
public:
    Members(Value& object, Allocator& allocator) : mObject(object), mAllocator(allocator) {}

    void Text(const char* name, const std::string& text)
    {
        // The name goes in by reference and the text as a copy made by String. Names must
        // therefore outlive the document; the callers here pass string literals.
        mObject.AddMember(Value(ZovJson::StringRef(name)), String(text), mAllocator);
    }
    // Only when not empty.
    void TextIfSet(const char* name, const std::string& text)
    {
        if (!text.empty())
            Text(name, text);
    }
    void Bool(const char* name, bool value)
    {
        mObject.AddMember(Value(ZovJson::StringRef(name)), Value(value), mAllocator);
    }
    void List(const char* name, const std::vector<std::string>& texts)
    {
        Value list(ZovJson::kArrayType);
        for (const std::string& text : texts)
            list.PushBack(String(text), mAllocator);
        Add(name, list);
    }
    void ListIfSet(const char* name, const std::vector<std::string>& texts)
    {
        if (!texts.empty())
            List(name, texts);
    }
    void Add(const char* name, Value& value)
    {
        mObject.AddMember(Value(ZovJson::StringRef(name)), value, mAllocator);
    }
    // Copies the text into the document's allocator. That is needed because many callers pass
    // temporaries, such as the result of expand, that are gone before the document is written. The
    // size is passed along, so the text is not cut at a null character.
    Value String(const std::string& text)
    {
        return Value(text.c_str(), static_cast<ZovJson::SizeType>(text.size()), mAllocator);
    }

private:
    Value& mObject;
    Allocator& mAllocator;
};

} // namespace

// ---- the document

void Auth_InstallExecutor::BuildReceipt(ZovJsonDocument& document) const
{
    // Starts from an empty object, so whatever the document held before is dropped.
    document.SetObject();
    Allocator& allocator = document.GetAllocator();
    Members root(document, allocator);
    // Paths are written with this run's variables already replaced, so a later reader of the
    // receipt does not need the context they came from.
    const auto expand = [this](const std::string& text) { return ExpandVariables(text, mContext); };
    root.Text("schemaVersion", "1.0");

    Value package(ZovJson::kObjectType);
    Members packageMembers(package, allocator);
    packageMembers.Text("name", mPackageName);
    packageMembers.Text("version", mPackageVersion);
    packageMembers.TextIfSet("type", mPackageType);
    root.Add("package", package);

    // The time is written in UTC, which the trailing "Z" states, so it does not depend on the
    // machine's time zone. gmtime_r fills a local structure rather than the shared one of gmtime,
    // which another thread could overwrite. With a four-digit year the text has 20 characters and
    // fits the buffer easily.
    const std::time_t now = std::chrono::system_clock::to_time_t(ZovClock::WallNow());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[64] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    root.Text("installedAt", stamp);

    root.Text("platform", mDoors.platform.os);
    root.Text("arch", mDoors.platform.arch);
    // Major and minor are joined by a dot: 14 and 2 give "14.2".
    root.Text("osVersion", std::to_string(mDoors.platform.osMajor) + "." +
                               std::to_string(mDoors.platform.osMinor));

    Value preflight(ZovJson::kArrayType);
    for (const Action& action : mUninstallPreflightActions) {
        Value object(ZovJson::kObjectType);
        Members out(object, allocator);
        out.Text("type", action.typeName);
        // Writes only the fields that belong to the action's type, leaving out empty ones. A type
        // without a case here is recorded by its name and the common fields below, so a new type
        // with data of its own needs a case.
        switch (action.type) {
        case eActionType_Run: {
            out.TextIfSet("path", expand(action.command));
            std::vector<std::string> args;
            for (const std::string& arg : action.args)
                args.push_back(expand(arg));
            out.ListIfSet("args", args);
            break;
        }
        case eActionType_Launchctl:
            out.TextIfSet("action", action.action);
            out.TextIfSet("label", action.label);
            // Written only when true; a reader has to take a missing member as false.
            if (action.global)
                out.Bool("global", true);
            out.TextIfSet("plist", expand(action.plist));
            break;
        case eActionType_Dock:
            out.TextIfSet("action", action.dockAction);
            out.ListIfSet("bundleIDs", action.bundleIDs);
            out.TextIfSet("appPath", expand(action.appPath));
            break;
        case eActionType_Shortcut:
            out.TextIfSet("action", action.shortcutAction);
            out.TextIfSet("shortcutPath", expand(action.shortcutPath));
            out.TextIfSet("target", expand(action.shortcutTarget));
            break;
        case eActionType_KillProcess:
            // Not expanded, unlike the command of a run step. GetExpandedUninstallPreflightActions
            // makes the same distinction, and the two must stay in step.
            out.TextIfSet("path", action.command);
            break;
        case eActionType_UninstallDriver:
            out.ListIfSet("infNames", action.infNames);
            break;
        case eActionType_UninstallBundle:
            out.TextIfSet("upgradeCode", action.upgradeCode);
            break;
        default:
            break;
        }
        // Tests whether the step set the field, not its value. An explicit false is therefore
        // written, and a missing member means that the step said nothing.
        if (action.elevateSet)
            out.Bool("elevate", action.elevate);
        if (action.continueOnError)
            out.Bool("continueOnError", true);
        // "never" is treated like an empty value and left out.
        if (!action.rebootAfter.empty() && action.rebootAfter != "never")
            out.Text("rebootAfter", action.rebootAfter);
        // Depends on the flag alone: a condition whose fields are all empty still gives an empty
        // "when" object.
        if (action.hasWhen) {
            const WhenCondition& when = action.when;
            Value condition(ZovJson::kObjectType);
            Members c(condition, allocator);
            c.TextIfSet("os", when.os);
            c.TextIfSet("arch", when.arch);
            c.TextIfSet("os_version_min", when.osVersionMin);
            c.TextIfSet("os_version_max", when.osVersionMax);
            // The field has more than two states: 0 means no condition and is not written, 2 is
            // written as true, and any other value, such as 1, as false.
            if (when.userSpaceDriver != 0)
                c.Bool("userSpaceDriver", when.userSpaceDriver == 2);
            c.TextIfSet("directoryEmpty", expand(when.directoryEmpty));
            c.TextIfSet("fileExists", expand(when.fileExists));
            c.TextIfSet("fileNotExists", expand(when.fileNotExists));
            // Written too: a step guarded only by these would otherwise run
            // unconditionally at uninstall.
            c.TextIfSet("fileVersionNotEqual", expand(when.fileVersionNotEqual));
            c.TextIfSet("requiredVersion", when.requiredVersion);
            c.TextIfSet("driverInStore", when.driverInStore);
            out.Add("when", condition);
        }
        preflight.PushBack(object, allocator);
    }
    root.Add("uninstallPreflight", preflight);

    Value actions(ZovJson::kArrayType);
    // Both lists go into one array, this run's records first and the legacy clean-up after them.
    // Nothing in a written record tells which list it came from.
    for (const auto* list : {&mReceiptActions, &mLegacyCleanupActions})
        for (const ReceiptAction& record : *list) {
            Value object(ZovJson::kObjectType);
            Members out(object, allocator);
            out.Text("type", record.type);
            out.TextIfSet("path", record.path);
            out.TextIfSet("operation", record.operation);
            out.TextIfSet("domain", record.domain);
            out.TextIfSet("key", record.key);
            out.TextIfSet("value", record.value);
            // "data" has two shapes: an array when the record has a list, otherwise a plain
            // string, or nothing if that is empty too. The list wins when both are set, and a
            // reader must accept either shape.
            if (!record.dataList.empty())
                out.List("data", record.dataList);
            else
                out.TextIfSet("data", record.data);
            out.TextIfSet("regType", record.regType);
            out.TextIfSet("msiPath", record.msiPath);
            out.TextIfSet("msiAction", record.msiAction);
            // Always written, false included, unlike the optional member of the preflight steps
            // above.
            out.Bool("elevate", record.elevate);
            actions.PushBack(object, allocator);
        }
    root.Add("actions", actions);

    if (!mOfferedSdkFormats.empty())
        root.List("offeredSdkFormats", mOfferedSdkFormats);
}

// ---- writing

std::string Auth_InstallExecutor::GetReceiptsFolder()
{
    return (ZovFileUtils::GetVadazidFolder() / "receipts").string();
}

// Checks the path, turns the gathered state into text and hands a self-contained job to the
// writer. The job owns its data, so later changes to this object do not affect a write that is
// under way.
void Auth_InstallExecutor::WriteReceipt(const std::string& receiptPath, Completion completion) const
{
    AIE_LOG_TEXT(eInfo, receiptPath.c_str(), "Auth_InstallExecutor::WriteReceipt: %s",
                 "Writing receipt to");
    // Posts the error instead of calling back directly, so the caller is not re-entered from
    // within this method. The posted lambda takes its own copy of the completion, since the
    // parameter is gone by then. It may be used only before the completion is moved into the job.
    const auto fail = [&completion](const char* key) {
        ZovDispatch::PostOnMain([completion, key] {
            if (completion)
                completion(key);
        });
    };
    // Writing replaces the folder's files: only a folder of its own below
    // the receipts folder may be given.
    if (!Auth_InstallReceiptWriter::IsReceiptPath(GetReceiptsFolder(), receiptPath)) {
        AIE_LOG_TEXT(eError, receiptPath.c_str(),
                     "Auth_InstallExecutor::WriteReceipt: Not a receipt path: %s", "");
        fail(ZovSrv_ErrorKeys::kAuthFileIoError);
        return;
    }
    ZovJsonDocument document;
    BuildReceipt(document);
    Auth_InstallReceiptWriter::Job job;
    job.receiptPath = receiptPath;
    job.text = ZovVar::ToJSONString(document, true);
    // Empty text counts as a failure, so that an empty file cannot replace a receipt that is
    // already there.
    if (job.text.empty()) {
        AIE_LOG_TEXT(eError, receiptPath.c_str(), "%s: Failed to write temporary receipt file: %s",
                     "Auth_InstallExecutor::WriteReceipt", "");
        fail(ZovSrv_ErrorKeys::kAuthFileIoError);
        return;
    }
    // Only packages that this run installed and that still exist are copied beside the receipt. A
    // missing one is skipped without an error, and legacy clean-up records are not considered.
    for (const ReceiptAction& record : mReceiptActions)
        if (record.type == "run_msi" && record.msiAction == "install" && !record.msiPath.empty() &&
            ZovFileUtils::Exists(record.msiPath))
            job.msiSources.push_back(record.msiPath);
    // The two counts serve the writer's final log line and have no effect on what is written.
    job.actionCount = mReceiptActions.size();
    job.legacyCount = mLegacyCleanupActions.size();
    job.helper = mDoors.helper;
    job.step = mDoors.receiptStep;
    job.completion = std::move(completion);
    Auth_InstallReceiptWriter::Start(std::move(job));
}

// ---- gathering several runs

void Auth_InstallExecutor::SetPackage(std::string name, std::string version, std::string type)
{
    // Takes the strings by value and moves them, replacing what an earlier call set. BuildReceipt
    // leaves out an empty type but always writes name and version.
    mPackageName = std::move(name);
    mPackageVersion = std::move(version);
    mPackageType = std::move(type);
}

// Adds to what is already gathered, in order and without looking for duplicates. The range must
// not come from this object's own list, because a vector cannot insert a part of itself.
void Auth_InstallExecutor::AppendReceiptActions(std::vector<ReceiptAction>::const_iterator first,
                                                std::vector<ReceiptAction>::const_iterator last)
{
    mReceiptActions.insert(mReceiptActions.end(), first, last);
}

// The same rules hold as for AppendReceiptActions: order is kept, and the range must belong to
// another list.
void Auth_InstallExecutor::AppendUninstallPreflightActions(
    std::vector<Action>::const_iterator first, std::vector<Action>::const_iterator last)
{
    mUninstallPreflightActions.insert(mUninstallPreflightActions.end(), first, last);
}

// Returns the steps with this run's variables filled in, so they can be handed to another executor
// without depending on that one's context.
std::vector<Auth_InstallExecutor::Action>
Auth_InstallExecutor::GetExpandedUninstallPreflightActions() const
{
    // Works on a copy; the stored actions keep their variables, and BuildReceipt expands those
    // itself.
    std::vector<Action> out = mUninstallPreflightActions;
    const auto expand = [this](std::string& text) { text = ExpandVariables(text, mContext); };
    for (Action& action : out) {
        if (action.type == eActionType_Run) // a process name stays as written
            expand(action.command);
        for (std::string& arg : action.args)
            expand(arg);
        // The pointers reach into the copied action, so each text is replaced in place. A new
        // field that may hold a variable must be added here and expanded in BuildReceipt as well.
        for (std::string* text :
             {&action.plist, &action.appPath, &action.shortcutPath, &action.shortcutTarget,
              &action.when.directoryEmpty, &action.when.fileExists, &action.when.fileNotExists,
              &action.when.fileVersionNotEqual})
            expand(*text);
    }
    return out;
}
