/*
 * Turns client requests into calls on the service, on served folders or on the operating system,
 * and answers with an error key, where null means success. Asynchronous commands answer through a
 * completion, synchronous ones through their return value. Small helpers read the parameters and
 * turn a missing document, a missing member or a value of the wrong kind into a harmless default,
 * so the commands decide for themselves what to refuse. Commands that need the service reach it
 * through their host, which may be null. The table at the end ties wire names to factories; the
 * four commands on application objects are not in it.
 */
#include "service/commands/Auth_AppCommands.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovUID.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovWorkspace.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/commands/Auth_AppLaunched.h"
#include "service/commands/Auth_AppOnboardingCompleted.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "service/commands/Auth_Launch.h"
#include "service/commands/Auth_Terminate.h"
#include "service/core/Auth_HostQuit.h"
#include "service/core/Auth_ProductAnalytics.h"
#include "service/core/Auth_ServedFolders.h"
#include "service/core/Auth_ServiceCommands.h"
#include "service/core/Auth_Utils.h"
#include "service/core/HelperToolClient.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_SrvFeedback.h"
#include "service/served/Auth_SrvLaunchDependencies.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <chrono>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;

// Shuts down the running instances of the ids (each once), the process list
// read once for all of them: only the ids found running are shut down step
// by step. The ids still running afterwards, in their order.
std::vector<std::string> ShutdownRunningApps(const std::vector<std::string>& bundleIDs)
{
    // The processes are looked up by id below, so an id without an entry counts as not running: it
    // is neither shut down nor reported as failed. An application that starts after this call is
    // not noticed.
    const std::map<std::string, std::vector<ZovRunningApp>> running =
        ZovWorkspace::Shared()->RunningApplicationsOf(
            std::set<std::string>(bundleIDs.begin(), bundleIDs.end()));
    std::vector<std::string> failed;
    std::set<std::string> done;
    // The order of the three tests matters. An id that is not running stops at the first, a
    // repeated one at the second, and the shutdown comes last. For the ids A, B, A with A running
    // and B not, A is shut down once; the answer is [A] if that fails and empty if it works.
    for (const std::string& id : bundleIDs)
        if (running.count(id) != 0 && done.insert(id).second &&
            !ZovSystemUtils::ShutdownAppByBundleId(id))
            failed.push_back(id);
    return failed;
}

// The served tree's door; none while the service is not there.
std::shared_ptr<Auth_ServedFolders> ServedFolders(const std::shared_ptr<Auth_CommandHost>& host)
{
    return host ? host->GetServedFolders() : nullptr;
}

// Gives the cloud application behind a target, or null when the target is null, has another type
// text or is an object of another class. One null test is therefore enough for callers. The
// pointer refers to the target itself and carries no ownership, so it must not be kept beyond the
// request.
Auth_SrvCloudApp* AsCloudApp(ZovSrv_Object* target)
{
    if (!target || target->GetType() != "cloud_app")
        return nullptr;
    return dynamic_cast<Auth_SrvCloudApp*>(target);
}

bool HasMember(const ZovJsonValue& parameters, const char* name)
{
    // The kind is tested before the member, so a null, a list or a text answers false instead of
    // being searched like an object. The commands call this before they index by name, because the
    // member has to exist by then.
    return parameters.IsObject() && parameters.HasMember(name);
}

const ZovJsonValue& Parameters(const ZovJsonDocumentPtr& parameters)
{
    // A request without a document is read as a JSON null, which HasMember answers with false, so
    // it takes the same path as an object without members. The result is a reference into the
    // document or to the shared null value: it must not outlive the document pointer it came from.
    return parameters ? static_cast<const ZovJsonValue&>(*parameters) : ZovVar::sNullValue;
}

// The text of a JSON value; empty for any other kind.
std::string TextOf(const ZovJsonValue& value)
{
    // The length is passed along with the text, so a zero character inside a JSON string does not
    // cut it short.
    return value.IsString() ? std::string(value.GetString(), value.GetStringLength())
                            : std::string();
}

// The static text of a key the tree knows; "zov.unknown" for others.
const char* StaticKey(const std::string& key)
{
    // Compares by text but returns the constant, not the argument: the completion takes a plain
    // character pointer, and the string behind key belongs to the caller and may end with its
    // callback. A key that is not among those compared here reaches the client as the unknown key,
    // so a new one has to be added to them before clients can see it.
    if (key == ZovSrv_ErrorKeys::kInvalidValue)
        return ZovSrv_ErrorKeys::kInvalidValue;
    if (key == ZovSrv_ErrorKeys::kInvalidObject)
        return ZovSrv_ErrorKeys::kInvalidObject;
    for (const char* known : ZovSrv_ErrorKeys::kAuthKeys)
        if (key == known)
            return known;
    return ZovErrorKeys::kUnknown;
}

ZovJsonDocumentPtr EmptyObject()
{
    // A fresh document is made for each answer, so members added to one never show up in another.
    return std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
}

} // namespace

// ---- the application object's commands

void Auth_Launch::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("launch", "Starts the target installed app as a child process of "
                                         "the service (its launcher in the app bundle)");
}

void Auth_Launch::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& /*parameters*/,
                          ZovSrv_Completion completion)
{
    Auth_SrvCloudApp* app = AsCloudApp(target);
    if (!app) {
        completion(ZovSrv_ErrorKeys::kInvalidType, EmptyObject());
        return;
    }
    // The name is copied and put in capitals so that the comparison below does not depend on
    // spelling: "Orlen" and "orlen" both match.
    std::string name = app->GetAppName();
    ZovStringUtils::ToUpper(name);
    const char* error = app->Launch();
    // Launch gives null on success, and strcmp must not be handed a null pointer, hence the first
    // test. For ORLEN the general "already running" key is exchanged for one of its own. Other
    // errors of ORLEN, and "already running" for another application, are passed on unchanged.
    if (error && std::strcmp(error, ZovSrv_ErrorKeys::kAuthAppAlreadyRunning) == 0 &&
        name == "ORLEN")
        error = ZovSrv_ErrorKeys::kAuthCanNotLaunchOrlenIsRunning;
    completion(error, EmptyObject());
}

void Auth_Terminate::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("terminate", "Terminates the running instance of the target app");
    info.AddBoolParameter("force_terminate", false,
                          "If true, forces termination without a graceful shutdown");
}

void Auth_Terminate::Execute(ZovSrv_Object* target, const ZovJsonDocumentPtr& parameters,
                             ZovSrv_Completion completion)
{
    Auth_SrvCloudApp* app = AsCloudApp(target);
    if (!app) {
        completion(ZovSrv_ErrorKeys::kInvalidType, EmptyObject());
        return;
    }
    const bool force = Auth_CommandUtils::IsTrueMember(Parameters(parameters), "force_terminate");
    // The key that Terminate returns is the answer as it stands; the command adds no error of its
    // own besides the wrong type above.
    completion(app->Terminate(force), EmptyObject());
}

void Auth_AppLaunched::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("app_launched", "Records that the target cloud app was launched, "
                                               "so the launch is tracked with the Zov cloud");
}

const char* Auth_AppLaunched::Execute(ZovSrv_Object* target, const ZovJsonValue& /*parameters*/,
                                      ZovJsonDocument& /*result*/)
{
    if (!target)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // Without the served folders the call still succeeds, as it does below for a target that is
    // not a cloud application. An error is given for a null target alone, so a null answer does
    // not prove that a launch was tracked.
    if (!ServedFolders(Host()))
        return nullptr;
    if (Auth_SrvCloudApp* app = AsCloudApp(target))
        app->TrackAppLaunch();
    return nullptr;
}

void Auth_AppOnboardingCompleted::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "app_onboarding_completed",
        "Records that the user completed an onboarding flow in the target cloud app");
    info.AddEnumParameter("type", {"manage-plugins", "zovfx", "oskor"}, true,
                          "The type of onboarding that was completed");
    info.AddStringParameter("timestamp", true, "The timestamp at which onboarding was completed");
}

const char* Auth_AppOnboardingCompleted::Execute(ZovSrv_Object* target,
                                                 const ZovJsonValue& parameters,
                                                 ZovJsonDocument& /*result*/)
{
    if (!target)
        return ZovSrv_ErrorKeys::kInvalidObject;
    if (!ServedFolders(Host()))
        return nullptr;
    // Both members have to be present, but their kind is not tested here: TextOf passes on an
    // empty text for a value that is not a string.
    if (!HasMember(parameters, "type") || !HasMember(parameters, "timestamp"))
        return ZovSrv_ErrorKeys::kInvalidObject;
    // Any type text is recorded; the enumeration only guides clients.
    if (Auth_SrvCloudApp* app = AsCloudApp(target))
        app->TrackAppOnboardingCompleted(TextOf(parameters["type"]),
                                         TextOf(parameters["timestamp"]));
    return nullptr;
}

// ---- application queries

void Auth_GetAppVersionInfo::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("get_app_version_info",
                               "Answers version information of an application of the catalogue");
    info.AddIntParameter("app_id", false, "The application's id in the catalogue");
    info.AddStringParameter("version", false, "The version asked about (empty: the latest)");
    info.AddBoolParameter("get_full_info", false, "If true, answers the full version record");
}

void Auth_GetAppVersionInfo::Execute(ZovSrv_Object* /*target*/,
                                     const ZovJsonDocumentPtr& parameters,
                                     ZovSrv_Completion completion)
{
    const ZovJsonValue& params = Parameters(parameters);
    // A missing app_id leaves -1, which the check below refuses. A value that is not a 64-bit
    // integer counts as 0, which that check lets through to the folder.
    int64_t appID = -1;
    if (HasMember(params, "app_id"))
        appID = params["app_id"].IsInt64() ? params["app_id"].GetInt64() : 0;
    const std::string version = HasMember(params, "version") ? TextOf(params["version"]) : "";
    const bool fullInfo = Auth_CommandUtils::IsTrueMember(params, "get_full_info");
    const std::shared_ptr<Auth_ServedFolders> folders = ServedFolders(Host());
    const std::shared_ptr<Auth_SrvCloudAppsFolder> folder =
        folders ? folders->GetCatalogAppsFolder() : nullptr;
    // One key covers a missing catalogue folder, a negative or missing id and an empty version.
    // The folder has to be tested before the call below uses it.
    if (!folder || appID < 0 || version.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    folder->GetVersionInfo(
        appID, version, fullInfo,
        [completion](const std::string& error, ZovJsonDocumentPtr result) mutable {
            // The completion is moved out of the callback's own state, so it is released when this
            // call ends and not when the folder lets go of the callback. The lambda has to be
            // mutable for this.
            const ZovSrv_Completion done = std::move(completion);
            // The folder reports errors as text, with an empty text for success, while the
            // completion expects a key pointer or null. StaticKey does the translation, since a
            // pointer into error would not stay valid after the callback.
            if (error.empty())
                done(nullptr, std::move(result));
            else
                done(StaticKey(error), nullptr);
        });
}

void Auth_IsAppRunning::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("is_app_running",
                               "Checks whether an application is currently running");
    info.AddStringParameter("app_bundle_id", false,
                            "The bundle id on Mac, or the app name plus .exe on Windows (either "
                            "app_bundle_id or name is required)");
    info.AddStringParameter(
        "name", false,
        "An app name registered in Auth_Utils::kNameToBundleIdMap, used instead of app_bundle_id");
}

void Auth_IsAppRunning::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                                ZovSrv_Completion completion)
{
    const ZovJsonValue& params = Parameters(parameters);
    if (!HasMember(params, "name") && !HasMember(params, "app_bundle_id")) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    std::string bundleID =
        HasMember(params, "app_bundle_id") ? TextOf(params["app_bundle_id"]) : "";
    // The bundle id has precedence. The name is looked up when the id is absent, empty or not a
    // text, so a request that gives both is decided by the id.
    if (bundleID.empty() && HasMember(params, "name")) {
        const std::vector<std::string> ids =
            Auth_Utils::GetBundleIDsForAppName(TextOf(params["name"]));
        if (ids.empty()) {
            completion(ZovSrv_ErrorKeys::kAuthNameWasNotIdentified, nullptr);
            return;
        }
        // A name can stand for several ids; the first one alone decides the answer.
        bundleID = ids.front();
    }
    // Catches an app_bundle_id that is empty or not a text when no name came with it, as the
    // lookup above is skipped then.
    if (bundleID.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    auto result = EmptyObject();
    // An application that is not running is a normal answer, "running" set to false with a null
    // key, and not an error.
    result->AddMember("running", ZovSystemUtils::IsAppWithBundleIdentifierRunning(bundleID),
                      result->GetAllocator());
    completion(nullptr, result);
}

void Auth_InstallLaunchDependencies::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("install_launch_dependencies",
                               "Installs the apps and plugins an app declares to install at "
                               "launch (install_dependencies.launch_apps / launch_plugins in its "
                               "app_data)");
    info.AddStringParameter("name", true, "The api2 app name of the launching app, e.g. ORLEN");
    info.AddBoolParameter("updates", false,
                          "Default true. False installs what is missing and updates nothing, for "
                          "a request mid-session");
}

void Auth_InstallLaunchDependencies::Execute(ZovSrv_Object* target,
                                             const ZovJsonDocumentPtr& parameters,
                                             ZovSrv_Completion completion)
{
    const ZovJsonValue& params = Parameters(parameters);
    const std::string name = HasMember(params, "name") ? TextOf(params["name"]) : "";
    // The cast gives null for a null target as well as for an object of another class, so a single
    // test below covers both.
    auto* folder = dynamic_cast<Auth_SrvLaunchDependencies*>(target);
    if (!folder || name.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    // Updating is the default, and nothing but a JSON false turns it off. With the member missing,
    // or given as 0 or as the text "false", updates stays true.
    const bool updates = !(HasMember(params, "updates") && params["updates"].IsFalse());
    // The completion is moved into the call, so it must not be used here afterwards: from this
    // point the folder has to give the answer. The served folders can be null and are passed on as
    // such.
    folder->ResolveIfEnabled(ServedFolders(Host()), name, std::move(completion), updates);
}

// ---- application control

void Auth_ShutdownApps::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("shutdown_apps",
                               "Shuts down the given running apps and returns the ids of the ones "
                               "that could not be shut down; at least one of the two lists must "
                               "be supplied");
    info.AddStringArrayParameter("app_bundle_ids", false,
                                 "Bundle ids of the apps to shut down; the bundle id on MAC or "
                                 "the app name + .exe on Windows");
    info.AddStringArrayParameter("names", false,
                                 "App names to shut down, used only when app_bundle_ids yields "
                                 "nothing; each name must already be registered in "
                                 "Auth_Utils::kNameToBundleIdMap");
}

void Auth_ShutdownApps::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                                ZovSrv_Completion completion)
{
    const ZovJsonValue& params = Parameters(parameters);
    if (!params.IsObject() || (!params.HasMember("names") && !params.HasMember("app_bundle_ids"))) {
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    // A peer's list is bounded before any work is done per element.
    constexpr ZovJson::SizeType kMaxApps = 256;
    // Both lists are measured first, even the names that may go unused, so an oversized request is
    // refused before an id is looked up or a process touched. A list of 256 entries is accepted,
    // one of 257 is not.
    for (const char* list : {"app_bundle_ids", "names"})
        if (params.HasMember(list) && params[list].IsArray() && params[list].Size() > kMaxApps) {
            completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
            return;
        }
    std::vector<std::string> bundleIDs;
    if (params.HasMember("app_bundle_ids") && params["app_bundle_ids"].IsArray())
        for (const ZovJsonValue& element : params["app_bundle_ids"].GetArray())
            bundleIDs.push_back(TextOf(element));
    // Names are a fallback, read when the first list gave no entry. One name can add several ids,
    // and an unknown one is logged and left out while the rest goes on. With the names P and Q,
    // where P is unknown and Q stands for two ids, two ids go on.
    if (bundleIDs.empty() && params.HasMember("names") && params["names"].IsArray()) {
        for (const ZovJsonValue& element : params["names"].GetArray()) {
            const std::string name = TextOf(element);
            const std::vector<std::string> ids = Auth_Utils::GetBundleIDsForAppName(name);
            if (ids.empty())
                ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                               "%s: bundle id was not found for app name %s", "Execute",
                               name.c_str());
            bundleIDs.insert(bundleIDs.end(), ids.begin(), ids.end());
        }
    }
    // Reached with empty lists, with members that are not arrays and with names of which none is
    // known. One known name among unknown ones is enough to go on.
    if (bundleIDs.empty()) {
        completion(ZovSrv_ErrorKeys::kAuthNameWasNotIdentified, nullptr);
        return;
    }
    // While this key is on, nothing is shut down: all collected ids come back as the answer, in
    // the form that otherwise means "not shut down". The test stands before the catalogue check,
    // so ids outside the catalogue are returned as well, and the log line for them is not written.
    if (ConfigKey_15613204447593694338.Get()) {
        auto all = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
        ZovVar::FromStringVector(bundleIDs, *all, all->GetAllocator());
        completion(nullptr, all);
        return;
    }
    // Only the catalogue's applications are stopped: any other id a client
    // names is refused, and answered as not shut down.
    std::vector<std::string> refused;
    // The predicate runs once for each id, so it can collect the refused ones while they are
    // removed, and both lists keep their order. From [A, X, B] with X outside the catalogue,
    // bundleIDs becomes [A, B] and refused becomes [X]. If nothing remains, the work is still
    // posted, and the answer takes the same way to the main context.
    std::erase_if(bundleIDs, [&refused](const std::string& id) {
        if (Auth_Utils::IsCatalogueBundleID(id))
            return false;
        ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                       "%s: bundle id %s is not an application of the catalogue", "Execute",
                       id.c_str());
        refused.push_back(id);
        return true;
    });
    // The shutting down waits for each application to quit, so it runs on
    // the low-priority context; the answer goes back to the main context,
    // where every completion of the tree runs.
    // The process list is read once for all of the ids.
    ZovDispatch::PostOnLow([bundleIDs, refused, completion]() mutable {
        // Refused ids come first in the answer, followed by those whose shutdown failed: with X
        // refused and A failing, the client gets [X, A]. Ids that were not running are left out,
        // so an empty list means that nothing failed, not that something was stopped.
        std::vector<std::string> failed = refused;
        for (const std::string& id : ShutdownRunningApps(bundleIDs)) {
            failed.push_back(id);
            ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                           "%s: shutdown failed for bundle id %s", "Auth_ShutdownApps::Execute",
                           id.c_str());
        }
        // The completion goes to the main context whole: it is released
        // there, not on this worker.
        ZovDispatch::PostOnMain([failed, completion = std::move(completion)] {
            // The key stays null even when ids are listed: a partial failure is told by the list,
            // and a client has to look at it.
            auto result = std::make_shared<ZovJsonDocument>(ZovJson::kArrayType);
            ZovVar::FromStringVector(failed, *result, result->GetAllocator());
            completion(nullptr, result);
        });
    });
}

void Auth_Quit::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("quit", "Quits the Zov Cloud Helper cleanly, as if it had been "
                                       "asked to quit by the OS. Replies first, then quits");
}

const char* Auth_Quit::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& /*parameters*/,
                               ZovJsonDocument& /*result*/)
{
    // A request that is turned down is reported as "not implemented"; a null answer means that the
    // quit was accepted, not that it has already happened.
    return Auth_HostQuit::Request("quit command", 200) ? nullptr
                                                       : ZovSrv_ErrorKeys::kNotImplemented;
}

void Auth_LaunchMixerServer::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("launch_mixer_server",
                               "Launches the mixer server; supported on Windows only. On "
                               "Linux there is no mixer server: it answers "
                               "zovsrv.invalid_object");
}

void Auth_LaunchMixerServer::Execute(ZovSrv_Object* /*target*/,
                                     const ZovJsonDocumentPtr& /*parameters*/,
                                     ZovSrv_Completion completion)
{
    // Neither the target nor the parameters are looked at: the answer is the same for every call,
    // and nothing is started.
    completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

// ---- settings

void Auth_SetProductAnalytics::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("set_product_analytics",
                               "Sets whether product analytics are sent from this machine");
    info.AddBoolParameter("enabled", true,
                          "False to opt out of sending product analytics, true to opt back in");
}

const char* Auth_SetProductAnalytics::Execute(ZovSrv_Object* /*target*/,
                                              const ZovJsonValue& parameters,
                                              ZovJsonDocument& /*result*/)
{
    // Strict on purpose of the value: a missing member, a number or a text such as "false" is
    // refused, so a mistyped request cannot change the user's choice in either direction.
    if (!HasMember(parameters, "enabled") || !parameters["enabled"].IsBool())
        return ZovSrv_ErrorKeys::kInvalidValue;
    const bool enabled = parameters["enabled"].GetBool();
    ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s: product analytics enabled '%s'",
                   "Execute", enabled ? "true" : "false");
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    const std::shared_ptr<Auth_ProductAnalytics> consent =
        host ? host->GetProductAnalytics() : nullptr;
    // The log line above is written before this test, so it shows what was asked for and not that
    // the choice was stored.
    if (!consent)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // The outcome of storing the choice is the answer of the command, so a failure in SetChoice
    // reaches the client.
    return consent->SetChoice(enabled);
}

void Auth_NksSupport::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("nks_support",
                               "Switches NKS support in the download manager on or off");
    info.AddBoolParameter("nks_support", true,
                          "True to switch NKS support on, false to switch it off");
}

const char* Auth_NksSupport::Execute(ZovSrv_Object* /*target*/, const ZovJsonValue& parameters,
                                     ZovJsonDocument& /*result*/)
{
    // The member has to be there, because without it the reading below would count as "off" and a
    // request with a misspelt name would switch the support off.
    if (!HasMember(parameters, "nks_support"))
        return ZovSrv_ErrorKeys::kInvalidObject;
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    const bool enabled = Auth_CommandUtils::IsTrueMember(parameters, "nks_support");
    // The conditional covers the whole "and" expression, so a missing host and a setting that the
    // host did not accept give the same key.
    return host && host->SetNksSupport(enabled) ? nullptr : ZovSrv_ErrorKeys::kInvalidObject;
}

void Auth_SetRemoteFeatureKeys::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("set_remote_feature_keys",
                               "Replaces the fleet-wide feature key layer forwarded from "
                               "app-manager-content. The local config file and the per-account "
                               "override still take precedence");
    info.AddObjectParameter("feature_keys", true,
                            "Feature key id to value. Keys that are unknown or not configurable "
                            "in this build are skipped");
}

const char* Auth_SetRemoteFeatureKeys::Execute(ZovSrv_Object* /*target*/,
                                               const ZovJsonValue& parameters,
                                               ZovJsonDocument& /*result*/)
{
    // The pointer is copied, so the daemon stays alive until the end of this call even if the
    // current one is replaced meanwhile.
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    if (!daemon || !HasMember(parameters, "feature_keys") || !parameters["feature_keys"].IsObject())
        return ZovSrv_ErrorKeys::kInvalidObject;
    // The layer is built from nothing and not merged with the previous one. After a request with
    // the keys a and b, a second one with b alone leaves a out of the layer, and an empty object
    // leaves the layer empty.
    ZovJsonDocument layer(ZovJson::kObjectType);
    for (const auto& member : parameters["feature_keys"].GetObject()) {
        const std::string name = TextOf(member.name);
        // A key that is refused is skipped with a warning and does not fail the request, so a
        // sender that knows newer keys can still set the ones this build has. The answer does not
        // tell which were left out; the log does.
        if (!ZovFeatureKeys::IsRemotelyConfigurable(name)) {
            ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                           "%s: skipped remote feature key '%s': unknown or not configurable",
                           "Execute", name.c_str());
            continue;
        }
        // Name and value are both copied with the layer's own allocator: the name is a local
        // string that ends with this round of the loop, and the value belongs to the request's
        // document.
        layer.AddMember(ZovJsonValue(name.c_str(), layer.GetAllocator()),
                        ZovJsonValue(member.value, layer.GetAllocator()), layer.GetAllocator());
    }
    daemon->SetRemoteConfig(layer);
    // Has to follow SetRemoteConfig. If the cache were cleared first, a read in between could fill
    // it again from the old layer, and that value would then stay.
    ZovFeatureKeys::ClearValueCache();
    return nullptr;
}

// ---- feedback and test hooks

void Auth_CreateFeedback::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("create_feedback", "Creates a feedback item to be sent to Jira");
    info.AddStringParameter("payload", false,
                            "The payload attached to the feedback and sent on to Jira");
}

const char* Auth_CreateFeedback::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                         ZovJsonDocument& /*result*/)
{
    auto* feedbacks = dynamic_cast<Auth_SrvFeedbacks*>(target);
    if (!feedbacks)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // The whole parameter value is handed over, not just the payload member, and nothing is tested
    // here, as the payload is optional.
    feedbacks->AddFeedback(parameters);
    return nullptr;
}

void Auth_RemoveFeedback::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("remove_feedback", "Removes a previously created feedback item");
    info.AddStringParameter("id", true, "The uid of the feedback item to remove");
}

const char* Auth_RemoveFeedback::Execute(ZovSrv_Object* target, const ZovJsonValue& parameters,
                                         ZovJsonDocument& /*result*/)
{
    auto* feedbacks = dynamic_cast<Auth_SrvFeedbacks*>(target);
    if (!feedbacks || !HasMember(parameters, "id"))
        return ZovSrv_ErrorKeys::kInvalidObject;
    // The text is turned into a uid before the lookup. A null answer tells that the request was
    // well formed, not that an item with this id was found.
    feedbacks->RemoveFeedback(ZovUID::FromString(TextOf(parameters["id"])));
    return nullptr;
}

void Auth_SimulateZOVCHHang::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "simulate_zovch_hang",
        "Test hook: blocks the ZOVCH helper thread so a hung helper can be exercised");
    info.AddIntParameter("time", false, "How long in seconds ZOVCH stays hung (defaults to 60)");
}

const char* Auth_SimulateZOVCHHang::Execute(ZovSrv_Object* /*target*/,
                                            const ZovJsonValue& parameters,
                                            ZovJsonDocument& /*result*/)
{
    int64_t seconds = 60;
    if (HasMember(parameters, "time")) {
        const ZovJsonValue& time = parameters["time"];
        // A time that is not an integer or is below 1 ends the call at once, without a hang and
        // without an error. So 0 and the text "5" return immediately, 5 blocks for five seconds,
        // and a request without the member blocks for 60.
        if (!time.IsInt() || time.GetInt() < 1)
            return nullptr;
        seconds = time.GetInt();
    }
    // The hang itself is the point: nothing on the main context runs meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    return nullptr;
}

void Auth_TestInstall::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "test_install",
        "Test hook: runs an installer through the helper tool and returns its error code and "
        "message");
    info.AddStringParameter("path", true, "Path to the package");
    info.AddStringParameter("volume", false,
                            "Path to the volume the package has to be installed to");
}

void Auth_TestInstall::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                               ZovSrv_Completion completion)
{
    const ZovJsonValue& params = Parameters(parameters);
    std::string path;
    std::string volume;
    if (params.IsObject()) {
        path = HasMember(params, "path") ? TextOf(params["path"]) : "";
        volume = HasMember(params, "volume") ? TextOf(params["volume"]) : "";
        ZovLog::Printf(kCategory, eZovLog_Severity_Info, "Auth_TestInstall: path: '%s', vol: '%s'",
                       path.c_str(), volume.c_str());
    }
    // The path is the one thing required. A missing volume is passed on as an empty text.
    if (path.empty()) {
        completion(ZovSrv_ErrorKeys::kInvalidValue, nullptr);
        return;
    }
    // One callback serves both ways below, so the client gets the same form of answer with or
    // without a helper client. It holds its own copy of the completion and can therefore be called
    // after Execute has returned.
    const auto answer = [completion](int32_t code, const std::string& message) {
        ZovLog::Printf(kCategory, code != 0 ? eZovLog_Severity_Error : eZovLog_Severity_Info,
                       "Auth_TestInstall: error '%d', message '%s'", code, message.c_str());
        auto result = EmptyObject();
        result->AddMember("error", code, result->GetAllocator());
        result->AddMember("message", ZovJsonValue(message.c_str(), result->GetAllocator()),
                          result->GetAllocator());
        // A failure carries both the general filesystem key and the document, so the installer's
        // own code and message still reach the client. Code 0 alone counts as success.
        completion(code != 0 ? ZovSrv_ErrorKeys::kFilesystemError : nullptr, result);
    };
    const auto progress = [](float percent) {
        // The level is asked first, which saves the formatting of a line for each progress report
        // while debug logging is off.
        if (ZovLog::IsLineEnabled(kCategory, eZovLog_Severity_Debug))
            ZovLog::Printf(kCategory, eZovLog_Severity_Debug, "Auth_TestInstall: progress '%.2f'",
                           static_cast<double>(percent));
    };
    const std::shared_ptr<Auth_CommandHost>& host = Host();
    // Without a host or a helper client the install is not tried, but the answer callback is still
    // handed on, so that the request gets completed.
    if (const auto helper = host ? host->GetHelperToolClient() : nullptr)
        helper->Install(InstallProps{path, volume}, progress, answer);
    else
        HelperToolClient::CompleteWithoutClient(answer);
}

// ---- registration

namespace {

using Auth_ServiceCommands::MakeCommand;
using Auth_ServiceCommands::Offer;

// Made only in test mode; elsewhere the command is left out of the tree.
template <class T> std::shared_ptr<ZovSrv_Command> MakeTestHook()
{
    // The mode is asked when the factory is called, not when the table is built; a null pointer
    // stands for "no such command".
    return ZovDaemon::IsTestMode() ? std::make_shared<T>() : nullptr;
}

// A hosted test hook, made only in test mode.
template <class T>
Auth_ServiceCommands::Factory MakeHostedTestHook(const std::shared_ptr<Auth_CommandHost>& host)
{
    // The host is captured by value, so the factory shares its ownership and may be called long
    // after the registration has returned.
    return [host]() -> std::shared_ptr<ZovSrv_Command> {
        return ZovDaemon::IsTestMode() ? std::make_shared<T>(host) : nullptr;
    };
}

} // namespace

// Ties each wire name to a factory. The name in a row repeats the one that the class passes to its
// base in the header, and the two have to stay the same. A new command needs its class there and a
// row here; without the row it is compiled but not offered. Commands that use Host() need one of
// the hosted factories, the others are made without arguments.
void Auth_RegisterAppCommands(const std::shared_ptr<Auth_CommandHost>& host)
{
    const std::vector<Offer> commands = {
        {"get_app_version_info", Auth_HostedFactory<Auth_GetAppVersionInfo>(host)},
        {"is_app_running", &MakeCommand<Auth_IsAppRunning>},
        {"install_launch_dependencies", Auth_HostedFactory<Auth_InstallLaunchDependencies>(host)},
        {"shutdown_apps", &MakeCommand<Auth_ShutdownApps>},
        {"quit", &MakeCommand<Auth_Quit>},
        {"launch_mixer_server", &MakeCommand<Auth_LaunchMixerServer>},
        {"set_product_analytics", Auth_HostedFactory<Auth_SetProductAnalytics>(host)},
        {"nks_support", Auth_HostedFactory<Auth_NksSupport>(host)},
        {"set_remote_feature_keys", &MakeCommand<Auth_SetRemoteFeatureKeys>},
        {"create_feedback", &MakeCommand<Auth_CreateFeedback>},
        {"remove_feedback", &MakeCommand<Auth_RemoveFeedback>},
        {"simulate_zovch_hang", &MakeTestHook<Auth_SimulateZOVCHHang>},
        {"test_install", MakeHostedTestHook<Auth_TestInstall>(host)},
    };
    Auth_ServiceCommands::RegisterOffers(commands);
}
