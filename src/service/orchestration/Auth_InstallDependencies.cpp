/*
 * Turns the "install_dependencies" record of an item's JSON into entries and asks the host to
 * queue the installs they call for. Parse reads the record's lists; QueueDependencies then drops
 * the launch entries, requests the plug-ins within the same call and passes the apps to a chain.
 * The chain hands on one app at a time and resumes from that app's completion, with a shared
 * ChainState carrying the entries, the first error and the caller's completion. That completion
 * runs after the last app and gets the first error of a required entry, or null.
 */
#include "service/orchestration/Auth_InstallDependencies.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "service/core/Auth_InstallDependencyGate.h"
#include "service/core/DownloadPluginProps.h"
#include "service/orchestration/Auth_DependencyHost.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudPluginBase.h"
#include "service/served/Auth_SrvDiskPluginBase.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <cstdarg>
#include <utility>

namespace {

constexpr const char* kRecord = "install_dependencies";
constexpr int64_t kMaxSchemaVersion = 1;

// Ids and keys make these lines longer than a formatted record holds.
void Log(ZovLog_Severity severity, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(ZovLog_Severity severity, const char* format, ...)
{
    // Tested before formatting, so a line that is switched off costs no string work.
    if (!ZovLog::IsLineEnabled(eZovLog_Category_AuthDownload, severity))
        return;
    va_list args;
    va_start(args, format);
    const std::string text = "Auth_InstallDependencies: " + ZovStringUtils::VFormat(format, args);
    va_end(args);
    ZovLog::PrintString(eZovLog_Category_AuthDownload, severity, text.c_str());
}

// One list of the record and how its entries read.
struct ListForm {
    const char* member;
    Auth_InstallDependencies::EKind kind;
    // Decides which flag ReadEntry looks for: "background" in a launch list, "required" in the
    // others.
    bool launch;
    // The member of each element whose text becomes Entry::id.
    const char* key;
};
// Parse walks the lists in this order, so entries come out grouped by list whatever the order in
// the JSON. Only "plugins" is keyed by "plugin_id"; "launch_plugins" uses "name" like the app
// lists.
constexpr ListForm kLists[] = {
    {"apps", Auth_InstallDependencies::eApp, false, "name"},
    {"plugins", Auth_InstallDependencies::ePlugin, false, "plugin_id"},
    {"launch_apps", Auth_InstallDependencies::eApp, true, "name"},
    {"launch_plugins", Auth_InstallDependencies::ePlugin, true, "name"},
};

// The policy a member names: absent, not a text or empty is install; false
// for a text that names none.
bool ReadPolicy(const ZovJsonValue& element, Auth_InstallDependencies::EPolicy& policy,
                std::string& text)
{
    policy = Auth_InstallDependencies::eInstall;
    const auto member = element.FindMember("policy");
    if (member == element.MemberEnd() || !member->value.IsString())
        return true;
    // Handed back through text so that the caller's warning can quote a policy it does not know.
    text.assign(member->value.GetString(), member->value.GetStringLength());
    if (text.empty() || text == "install")
        return true;
    if (text == "update") {
        policy = Auth_InstallDependencies::eUpdate;
        return true;
    }
    if (text == "install_or_update") {
        policy = Auth_InstallDependencies::eInstallOrUpdate;
        return true;
    }
    return false;
}

// Reads one element into entry; false (with the warning it calls for) when
// it gives none.
bool ReadEntry(const ZovJsonValue& element, const ListForm& form,
               Auth_InstallDependencies::Entry& entry)
{
    if (!element.IsObject())
        return false;
    // Only a literal false switches an element off; a missing member, 0 or the text "false" leaves
    // it on.
    const auto enabled = element.FindMember("enabled");
    if (enabled != element.MemberEnd() && enabled->value.IsFalse())
        return false;
    const auto id = element.FindMember(form.key);
    if (id == element.MemberEnd() || !id->value.IsString() || id->value.GetStringLength() == 0) {
        Log(eZovLog_Severity_Warn, "entry with missing/empty '%s' — skipping.", form.key);
        return false;
    }
    // Resets what an earlier use may have left, so members that are not read below keep their
    // defaults.
    entry = {};
    entry.kind = form.kind;
    entry.launch = form.launch ? 1 : 0;
    entry.id.assign(id->value.GetString(), id->value.GetStringLength());
    std::string policyText;
    if (!ReadPolicy(element, entry.policy, policyText)) {
        Log(eZovLog_Severity_Warn, "unknown policy '%s' for '%s' — skipping.", policyText.c_str(),
            entry.id.c_str());
        return false;
    }
    if (!form.launch) {
        // Only a literal true makes the entry required; its errors can then reach the caller's
        // completion. For launch entries the member is not read at all.
        const auto required = element.FindMember("required");
        entry.required = required != element.MemberEnd() && required->value.IsTrue();
        return true;
    }
    const auto background = element.FindMember("background");
    if (background == element.MemberEnd())
        return true;
    if (background->value.IsBool())
        entry.background = background->value.GetBool();
    else
        Log(eZovLog_Severity_Warn, "'background' for '%s' is not a boolean — treating it as false.",
            entry.id.c_str());
    return true;
}

// The policy acts given what is there.
bool PolicyActs(Auth_InstallDependencies::EPolicy policy, bool installed, bool available)
{
    // An installed item with a download available is left alone by eInstall but acted on by the
    // other two. With nothing available, no policy acts.
    switch (policy) {
    case Auth_InstallDependencies::eInstall:
        return available && !installed;
    case Auth_InstallDependencies::eUpdate:
        return installed && available;
    case Auth_InstallDependencies::eInstallOrUpdate:
        return available;
    }
    // Reached only by a value outside the enumeration, which then causes no install.
    return false;
}

void KeepFirstError(Auth_InstallDependencies::ChainState& chain, const char* error, bool required)
{
    // The first error stays and errors of optional entries are dropped. Only the pointer is
    // stored, so the text must outlive the chain.
    if (error && required && !chain.firstError)
        chain.firstError = error;
}

} // namespace

Auth_InstallDependencies::Auth_InstallDependencies(std::weak_ptr<Auth_DependencyHost> host)
    : mHost(std::move(host))
{
}

bool Auth_InstallDependencies::IsEnabled()
{
    return Auth_InstallDependencyGate::IsEnabled();
}

// Tests presence only: a record that is not an object passes here and is turned down by Parse.
bool Auth_InstallDependencies::HasInstallDependencies(const ZovJsonValue& data)
{
    return data.IsObject() && data.HasMember(kRecord);
}

// Takes a plain integer, so a value outside the enumeration can still be logged, as "unknown".
const char* Auth_InstallDependencies::PolicyName(int32_t policy)
{
    switch (policy) {
    case eInstall:
        return "install";
    case eUpdate:
        return "update";
    case eInstallOrUpdate:
        return "install_or_update";
    default:
        return "unknown";
    }
}

// Gives false when the record is absent, is not an object or has a newer schema, and entries is
// then empty. A bad element costs only itself, so true can also come with no entries.
bool Auth_InstallDependencies::Parse(const ZovJsonValue& data, std::vector<Entry>& entries)
{
    entries.clear();
    if (!HasInstallDependencies(data))
        return false;
    const ZovJsonValue& record = data[kRecord];
    if (!record.IsObject()) {
        Log(eZovLog_Severity_Warn, "'%s' is not an object — ignoring.", kRecord);
        return false;
    }
    if (const auto version = record.FindMember("schema_version"); version != record.MemberEnd()) {
        const ZovJsonValue& value = version->value;
        // Version 1 or lower goes on and 2 is refused. A missing version, or one that is not a
        // 64-bit integer such as the text "2", does not stop the reading.
        if (value.IsInt64() && value.GetInt64() > kMaxSchemaVersion) {
            Log(eZovLog_Severity_Warn, "unsupported schema_version %lld (max %lld) — ignoring.",
                static_cast<long long>(value.GetInt64()),
                static_cast<long long>(kMaxSchemaVersion));
            return false;
        }
        // Catches numbers above the signed range, such as 9223372036854775808, which the test
        // above cannot see.
        if (!value.IsInt64() && value.IsUint64()) {
            Log(eZovLog_Severity_Warn, "unsupported schema_version %llu (max %lld) — ignoring.",
                static_cast<unsigned long long>(value.GetUint64()),
                static_cast<long long>(kMaxSchemaVersion));
            return false;
        }
    }
    for (const ListForm& form : kLists) {
        const auto list = record.FindMember(form.member);
        // A missing or mistyped list is passed over without a warning, and the other lists are
        // still read.
        if (list == record.MemberEnd() || !list->value.IsArray())
            continue;
        for (const ZovJsonValue& element : list->value.GetArray()) {
            Entry entry;
            if (ReadEntry(element, form, entry))
                entries.push_back(std::move(entry));
        }
    }
    return true;
}

// Plug-ins go first whatever their place in the record: app A, plug-in P, app B gives P, then A,
// then B. The completion may run before this method returns, for instance when there is no app to
// hand on.
void Auth_InstallDependencies::QueueDependencies(const ZovJsonValue& data, const std::string& owner,
                                                 Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    std::vector<Entry> entries;
    static_cast<void>(Parse(data, entries)); // a record ignored gives no entry
    // Launch entries are taken out before the empty test, so a record holding nothing else
    // completes at once with null.
    std::erase_if(entries, [](const Entry& entry) { return entry.launch != 0; });
    if (entries.empty() || mHost.expired()) {
        if (completion)
            completion(nullptr);
        return;
    }
    Log(eZovLog_Severity_Info, "resolving %zu dependenc%s declared by '%s'.", entries.size(),
        entries.size() == 1 ? "y" : "ies", owner.c_str());
    const char* firstError = nullptr;
    std::vector<Entry> apps;
    for (const Entry& entry : entries) {
        if (entry.kind != ePlugin) {
            apps.push_back(entry);
            continue;
        }
        // An error does not stop the loop: the remaining plug-ins are still requested, and the
        // first error of a required one is kept for the end.
        const char* error = QueuePluginDependency(entry, owner, {});
        if (error && entry.required && !firstError)
            firstError = error;
    }
    // The plug-ins' error seeds the chain, so it wins over any later app error. With no apps, the
    // chain ends at once and reports it.
    StartChain(std::move(apps), owner, firstError, std::move(completion));
}

// Null covers four outcomes: accepted, no action needed, already queued and no host. Only queued
// tells the first apart, and extras.onComplete reaches the host only with a request, so a caller
// waiting on it has to look at queued.
const char* Auth_InstallDependencies::QueuePluginDependency(const Entry& entry,
                                                            const std::string& owner,
                                                            const Extras& extras, bool* queued)
{
    if (queued)
        *queued = false;
    const std::shared_ptr<Auth_DependencyHost> host = mHost.lock();
    if (!host)
        return nullptr;
    const char* id = entry.id.c_str();
    const std::shared_ptr<Auth_SrvCloudPluginBase> item = host->GetPluginOrContent(entry.id);
    if (!item) {
        Log(eZovLog_Severity_Warn, "plugin dependency '%s' of '%s' not found in cloud catalog.", id,
            owner.c_str());
        return ZovSrv_ErrorKeys::kAuthInvlalidPlugin;
    }
    // Tested before the policy, so even an installed plug-in gives an error here when the
    // catalogue has no version to download.
    if (item->GetPluginVersion().empty() || item->GetLatestVersionID() == 0) {
        Log(eZovLog_Severity_Warn, "plugin dependency '%s' of '%s' has no downloadable version.",
            id, owner.c_str());
        return ZovSrv_ErrorKeys::kAuthVersionNotFound;
    }
    const bool installed = host->GetDiskPluginObject(entry.id) != nullptr;
    const bool available = item->IsDownloadAvailable();
    if (!PolicyActs(entry.policy, installed, available)) {
        Log(eZovLog_Severity_Info,
            "plugin dependency '%s' of '%s' needs no action (policy=%s installed=%d "
            "download_available=%d).",
            id, owner.c_str(), PolicyName(entry.policy), installed ? 1 : 0, available ? 1 : 0);
        return nullptr;
    }
    // Keeps a plug-in that two items depend on from being requested again while its first request
    // is still in the queue.
    if (host->FindQueuedPlugin(entry.id)) {
        Log(eZovLog_Severity_Info, "plugin dependency '%s' of '%s' is already queued.", id,
            owner.c_str());
        return nullptr;
    }
    Log(eZovLog_Severity_Info, "queueing plugin dependency '%s' of '%s' (policy=%s).", id,
        owner.c_str(), PolicyName(entry.policy));
    DownloadPluginProps request;
    request.pluginID = entry.id;
    request.sdkTypes = extras.formats;
    request.onComplete = extras.onComplete;
    request.expandCollection = false;
    request.cancelable = true;
    // A request raised for another item: the latest version, never forced,
    // never a dry run, and a dependency's own dependencies are not resolved.
    request.latest = true;
    request.force = false;
    request.dryRun = false;
    request.resolveInstallDependencies = false;
    if (const char* error = host->SavePlugin(request)) {
        Log(eZovLog_Severity_Error, "failed to queue plugin dependency '%s' of '%s' (%s).", id,
            owner.c_str(), error);
        return error;
    }
    if (queued)
        *queued = true;
    return nullptr;
}

// Filters by kind only, so launch apps are handed on too, unlike in QueueDependencies. Plug-in
// entries are ignored.
void Auth_InstallDependencies::QueueAppDependencies(const std::vector<Entry>& entries,
                                                    const std::string& owner, Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    std::vector<Entry> apps;
    for (const Entry& entry : entries)
        if (entry.kind == eApp)
            apps.push_back(entry);
    StartChain(std::move(apps), owner, nullptr, std::move(completion));
}

void Auth_InstallDependencies::StartChain(std::vector<Entry> apps, const std::string& owner,
                                          const char* firstError, Completion completion)
{
    // The state lives on the heap because the host's completion may come after this call has
    // returned. It has its own copy of the weak host and the owner's name, so the chain does not
    // need this object to stay alive.
    auto chain = std::make_shared<ChainState>();
    chain->entries = std::move(apps);
    chain->owner = owner;
    chain->firstError = firstError;
    chain->done = std::move(completion);
    chain->host = mHost;
    QueueNextAppDependency(chain, 0);
}

// Runs through the entries that need nothing and stops at the first app it hands on; that app's
// completion calls back in with the next index. The host therefore gets the next request only
// after the last one has reported.
void Auth_InstallDependencies::QueueNextAppDependency(const std::shared_ptr<ChainState>& chain,
                                                      size_t index)
{
    for (; index < chain->entries.size(); ++index) {
        // Locked anew for each entry, as the host may go between two hand-offs. The loop then runs
        // out over the remaining entries, and the caller still gets its completion.
        const std::shared_ptr<Auth_DependencyHost> host = chain->host.lock();
        if (!host)
            continue;
        const Entry& entry = chain->entries[index];
        const char* name = entry.id.c_str();
        const char* owner = chain->owner.c_str();
        const std::shared_ptr<Auth_SrvCloudApp> app = host->GetCatalogApp(entry.id);
        if (!app) {
            Log(eZovLog_Severity_Warn, "app dependency '%s' of '%s' not found in cloud catalog.",
                name, owner);
            KeepFirstError(*chain, ZovSrv_ErrorKeys::kAuthInvlalidApp, entry.required);
            continue;
        }
        // None, Install and Complete are the states in which a new request may be made; any other
        // counts as work under way, and the entry is passed over without an error.
        const int32_t state = app->GetInstallState();
        if (state != Zov::eInstallState_None && state != Zov::eInstallState_Install &&
            state != Zov::eInstallState_Complete) {
            Log(eZovLog_Severity_Info,
                "app dependency '%s' of '%s' is already queued or installing.", name, owner);
            continue;
        }
        // Must come before the version is read, because installed is judged from that version
        // being non-empty.
        app->RefreshInstalledState();
        const bool installed = !app->GetInstalledVersion().empty();
        // A catalogue app counts as available, so only installed decides: eInstall acts without
        // it, eUpdate with it, eInstallOrUpdate either way.
        if (!PolicyActs(entry.policy, installed, true)) {
            Log(eZovLog_Severity_Info,
                "app dependency '%s' of '%s' needs no action (policy=%s installed=%d).", name,
                owner, PolicyName(entry.policy), installed ? 1 : 0);
            continue;
        }
        std::string version;
        // A capped app is asked for at its highest allowed version. Without a cap the version
        // stays empty, which the log line below shows as "latest".
        if (app->IsUpdateCapped()) {
            version = app->GetUpdateCapMaxVersion();
            if (version.empty()) {
                Log(eZovLog_Severity_Warn,
                    "app dependency '%s' of '%s' skipped — compatibility cap leaves no installable "
                    "version (%s).",
                    name, owner, app->GetUpdateCapReason().c_str());
                // AdvanceChain has dealt with all later entries or handed one on by the time it
                // returns, so going on with this loop would handle them twice.
                AdvanceChain(chain, index, ZovSrv_ErrorKeys::kAuthInvlalidApp, entry.required);
                return;
            }
        }
        Log(eZovLog_Severity_Info, "queueing app dependency '%s' of '%s' (policy=%s version='%s').",
            name, owner, PolicyName(entry.policy), version.empty() ? "latest" : version.c_str());
        Auth_DownloadAndInstallAppProps request;
        request.app = app;
        request.version = version;
        request.launchAfterInstall = false;
        request.cancelable = true;
        request.installStandalone = false;
        request.resolveInstallDependencies = false;
        // Raised by the service for another item.
        request.flag = true;
        const bool required = entry.required;
        // The captured chain keeps the state alive until the host answers. The chain relies on
        // exactly one answer: a second would process the later apps again, and none would leave
        // the caller's completion uncalled.
        host->DownloadAndInstallApp(
            request, ZovSrv_MakeCompletion([chain, index, required, dependency = entry.id](
                                               const char* error, const ZovJsonDocumentPtr&) {
                if (error)
                    Log(eZovLog_Severity_Warn, "app dependency '%s' of '%s' did not queue (%s).",
                        dependency.c_str(), chain->owner.c_str(), error);
                AdvanceChain(chain, index, error, required);
            }));
        return;
    }
    // Reached only when the loop has run out, since a hand-off returns above. An empty list comes
    // straight here.
    if (index >= chain->entries.size() && chain->done) {
        // Once: the chain ends here.
        Completion done = std::exchange(chain->done, nullptr);
        // If required app A is not in the catalogue, optional B fails and C is handed on, this
        // gets A's error, but only after C has reported.
        done(chain->firstError);
    }
}

void Auth_InstallDependencies::AdvanceChain(const std::shared_ptr<ChainState>& chain, size_t index,
                                            const char* error, bool required)
{
    // Recorded before moving on, because the next call may end the chain and report firstError at
    // once.
    KeepFirstError(*chain, error, required);
    QueueNextAppDependency(chain, index + 1);
}
