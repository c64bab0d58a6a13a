/*
 * Takes an application install request from its first checks to the point where the application
 * queues its own download. A request passes the busy checks, then its dependencies, then the
 * version lookup (two web requests when signed in, none when signed out), and both routes meet in
 * InstallFromURL, where permission is asked before HandOff. One wrapped completion travels the
 * whole chain and holds the operation token, so answering it also frees the application for other
 * operations. Asynchronous steps hold this object weakly and carry their own copy of the request,
 * which keeps the application alive.
 */
#include "service/orchestration/Auth_AppInstallRequests.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/json/JsonGetString.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_ServiceContext.h"
#include "service/core/Auth_SoftwareOpToken.h"
#include "service/core/DownloadAppProps.h"
#include "service/orchestration/Auth_AppInstaller.h"
#include "service/orchestration/Auth_InstallDependencies.h"
#include "service/served/Auth_SrvCloudApp.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "webapi/Auth_Network.h"

#include <set>
#include <utility>

namespace {

// Names, versions and URLs make these lines longer than a formatted record
// holds.
#define APPREQ_LOG(category, severity, ...)                                                        \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_##category, eZovLog_Severity_##severity))       \
            ZovLog::PrintString(eZovLog_Category_##category, eZovLog_Severity_##severity,          \
                                ZovStringUtils::Format(__VA_ARGS__).c_str());                      \
    } while (0)

// Gives an empty text when the record is not an object, the member is absent or its value is not a
// string, so callers need only one test. The explicit length keeps texts with embedded null
// characters whole.
std::string StringMember(const ZovJsonValue& record, const char* name)
{
    if (!record.IsObject())
        return {};
    const auto found = record.FindMember(name);
    return found == record.MemberEnd() || !found->value.IsString()
               ? std::string()
               : std::string(found->value.GetString(), found->value.GetStringLength());
}

// A key the application holds as a text, as the static text a completion
// takes: the texts are kept for the process (error keys are few). Main
// context only.
const char* KeyText(const std::string& key)
{
    // Set nodes do not move when others are inserted, so a returned pointer stays valid. A key
    // seen before yields the pointer stored the first time.
    static std::set<std::string> sKeys;
    return sKeys.insert(key).first->c_str();
}

// The cast matches the %lld used in the log formats, whatever integer type GetID returns.
long long AppID(const Auth_SrvCloudApp& app)
{
    return static_cast<long long>(app.GetID());
}

} // namespace

Auth_AppInstallRequests::Auth_AppInstallRequests(Doors doors) : mDoors(std::move(doors))
{
    // Doors left empty get working defaults here, so later code calls these two without testing
    // them.
    if (!mDoors.dependencies)
        mDoors.dependencies = std::make_shared<Auth_InstallDependencies>();
    // The device client's getter is copied into the callback and called at each check, so the
    // client is looked up when needed rather than fixed at construction. Without a getter the
    // check runs with a null client.
    if (!mDoors.canUpdate)
        mDoors.canUpdate =
            [client = mDoors.deviceClient](const std::string& name, bool force,
                                           Auth_OrchestrationUtils::CanUpdateCompletion done) {
                Auth_OrchestrationUtils::CanUpdateApp(client ? client() : nullptr, name, force,
                                                      std::move(done));
            };
}

Auth_AppInstallRequests::~Auth_AppInstallRequests() = default;

// Answers refusals at once and otherwise starts the chain. The order counts: the provider is
// resolved first, so that the state check, the token and the dependencies concern the application
// that will really be installed.
void Auth_AppInstallRequests::DownloadAndInstallApp(const Auth_DownloadAndInstallAppProps& request,
                                                    ZovSrv_Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    const std::shared_ptr<Auth_SrvCloudApp>& app = request.app;
    if (!app) {
        completion(ZovSrv_ErrorKeys::kAuthInvlalidApp, nullptr);
        return;
    }
    // The provider goes through this method from the top and has to pass the same checks.
    // Comparing it with app stops an application that provides itself from recursing for ever.
    if (const std::shared_ptr<Auth_SrvCloudApp> provider = app->GetInstallProvider();
        provider && provider != app) {
        APPREQ_LOG(AuthApp, Info,
                   "DownloadAndInstallApp: '%s' ships no binary, installing '%s' "
                   "instead",
                   app->GetAppName().c_str(), provider->GetAppName().c_str());
        Auth_DownloadAndInstallAppProps instead = request;
        instead.app = provider;
        DownloadAndInstallApp(instead, completion);
        return;
    }
    // An application already queued, downloading or installing takes no
    // new request.
    if (!Auth_SrvCloudApp::IsIdleInstallState(app->GetInstallState())) {
        completion(ZovSrv_ErrorKeys::kAuthInvlalidApp, nullptr);
        return;
    }
    const std::string& name = app->GetAppName();
    // Held by a shared pointer because the completion that captures it is copied from step to
    // step, and all copies must refer to one token. The key is the application's name, so two
    // requests for the same name collide even when the install state still looks idle.
    auto token = std::make_shared<Auth_SoftwareOpToken>(
        mDoors.operations, Auth_SoftwareItemKey{Auth_SoftwareItemType::App, name},
        Auth_SoftwareOpKind::InstallArming);
    if (!token->IsOwning()) {
        APPREQ_LOG(AuthApp, Warn,
                   "DownloadAndInstallApp: app '%s' already has an operation in progress, "
                   "rejecting",
                   name.c_str());
        // Answers through the caller's own completion: the wrapped one does not exist yet, and
        // there is no owned token to release.
        completion(Auth_ErrorKeys::kSoftwareBusy, nullptr);
        return;
    }
    // The guard ends with the answer; a chain that drops the answer still
    // answers (and ends the guard) when its last copy goes.
    ZovSrv_Completion wrapped = ZovSrv_MakeCompletion(
        [token, completion](const char* error, const ZovJsonDocumentPtr& document) {
            // Released before the caller hears the answer, so that a new operation on the same
            // application can be started from within the completion.
            token->Release();
            completion(error, document);
        });
    wrapped.SetDefaultArguments(ZovSrv_ErrorKeys::kDefaultError, ZovJsonDocumentPtr());
    // Dependencies are queued only if the request asks for it, the application's data lists some
    // and the feature key is on. Otherwise the version lookup starts directly.
    if (request.resolveInstallDependencies &&
        Auth_InstallDependencies::HasInstallDependencies(app->GetAppData()) &&
        mDoors.context.FeatureKey(ConfigKey_InstallDependencies)) {
        // Held weakly, so that a long dependency install does not keep this object alive.
        const std::weak_ptr<Auth_AppInstallRequests> weak = weak_from_this();
        mDoors.dependencies->QueueDependencies(
            app->GetAppData(), name, [weak, request, wrapped](const char* error) {
                const std::shared_ptr<Auth_AppInstallRequests> self = weak.lock();
                if (!self) {
                    wrapped(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
                    return;
                }
                if (error) {
                    APPREQ_LOG(AuthDownload, Error,
                               "DownloadAndInstallApp - required install dependency of '%s' "
                               "failed (%s), not queueing the app",
                               request.app->GetAppName().c_str(), error);
                    // The application records the dependency's error too, so the failure shows on
                    // it even though it was never queued.
                    request.app->SetErrorCode(error);
                    wrapped(error, nullptr);
                    return;
                }
                self->DoDownloadAndInstallApp(request, wrapped);
            });
        return;
    }
    DoDownloadAndInstallApp(request, std::move(wrapped));
}

// Settles the version to install and finds its URL. Reached directly or once the dependencies are
// in place, and always with the wrapped completion.
void Auth_AppInstallRequests::DoDownloadAndInstallApp(
    const Auth_DownloadAndInstallAppProps& request, ZovSrv_Completion completion)
{
    Auth_DownloadAndInstallAppProps work = request;
    Auth_SrvCloudApp& app = *work.app;
    // Taken before the default is filled in, so it keeps what the caller really asked for. With a
    // request for "" and a published version 2.3.0, requestedVersion stays "" while version
    // becomes 2.3.0.
    work.requestedVersion = work.version;
    if (work.version.empty())
        work.version = app.GetVersion();
    const std::string& version = work.version;
    const std::string& name = app.GetAppName();
    // A missing isSignedIn door counts as signed out.
    if (!mDoors.isSignedIn || !mDoors.isSignedIn()) {
        // Signed out only the published version can be installed, straight
        // from the public application data.
        if (version == app.GetVersion() && !app.GetUpdateURL().empty()) {
            APPREQ_LOG(AuthApp, Info,
                       "DownloadAndInstallApp['%s'(%lld)]: signed out, version '%s' from the "
                       "public app JSON, no api2 request",
                       name.c_str(), AppID(app), version.c_str());
            InstallFromURL(work, std::move(completion), app.GetUpdateURL());
            return;
        }
        APPREQ_LOG(AuthApp, Error,
                   "DownloadAndInstallApp['%s'(%lld)]: signed out, only the public version '%s' "
                   "can be installed, not '%s'",
                   name.c_str(), AppID(app), app.GetVersion().c_str(), version.c_str());
        completion(ZovSrv_ErrorKeys::kAuthVersionNotFound, nullptr);
        return;
    }
    // Without the door the application is treated as platform dependent.
    const bool platformIndependent =
        mDoors.isPlatformIndependent && mDoors.isPlatformIndependent(app.GetCatalogType());
    const Auth_URLPtr url =
        mDoors.context.webApi.GetAppVersionsURL(app.GetID(), version, platformIndependent);
    const std::weak_ptr<Auth_AppInstallRequests> weak = weak_from_this();
    // If this object is gone when the reply comes, the callback does nothing; dropping the last
    // copy of the completion then sends its default error.
    mDoors.context.webApi.GetVersionRecordPreferringThin(
        url, !platformIndependent, true,
        [weak, work, completion](ZovJsonDocumentPtr reply, Auth_Error error) {
            if (const std::shared_ptr<Auth_AppInstallRequests> self = weak.lock())
                self->VersionsReply(work, completion, reply, error);
        },
        Auth_Network::GetArrayData());
}

// First of the two replies: it finds the version's record, whose id leads to the full record
// requested next.
void Auth_AppInstallRequests::VersionsReply(const Auth_DownloadAndInstallAppProps& request,
                                            ZovSrv_Completion completion,
                                            const ZovJsonDocumentPtr& reply,
                                            const Auth_Error& error)
{
    Auth_SrvCloudApp& app = *request.app;
    if (error.IsError()) {
        APPREQ_LOG(AuthApp, Error, "Auth_Service::DownloadAndInstallApp error getting version: %s",
                   error.mMessage.c_str());
        app.SetErrorCode(ZovSrv_ErrorKeys::kAuthRemoteDataError);
        completion(ZovSrv_ErrorKeys::kAuthRemoteDataError, nullptr);
        return;
    }
    // Exactly one record is accepted. An empty array, two records or a reply that is not an array
    // all end as version not found, and unlike a network error this leaves the application's error
    // code alone.
    if (!reply || !reply->IsArray() || reply->Size() != 1) {
        APPREQ_LOG(AuthApp, Error, "DownloadAndInstallApp['%s'(%lld)]: version '%s' is not found",
                   app.GetAppName().c_str(), AppID(app), request.version.c_str());
        completion(ZovSrv_ErrorKeys::kAuthVersionNotFound, nullptr);
        return;
    }
    const ZovJsonValue& record = (*reply)[0];
    // Stays 0 unless the record holds an id that is a 64-bit integer.
    int64_t versionID = 0;
    if (record.IsObject()) {
        const auto id = record.FindMember("id");
        if (id != record.MemberEnd() && id->value.IsInt64())
            versionID = id->value.GetInt64();
        // Applied as soon as it is known, so the application keeps the new metadata even if a
        // later step refuses the install.
        const auto meta = record.FindMember("app_meta");
        if (meta != record.MemberEnd())
            app.SetAppMeta(meta->value);
    }
    const std::weak_ptr<Auth_AppInstallRequests> weak = weak_from_this();
    mDoors.context.webApi.GetAPI2DataMainThread(
        mDoors.context.webApi.GetAppVersionURL(app.GetID(), versionID),
        [weak, request, completion](ZovJsonDocumentPtr document, Auth_Error failure) {
            if (const std::shared_ptr<Auth_AppInstallRequests> self = weak.lock())
                self->VersionRecordReply(request, completion, document, failure);
        },
        Auth_Network::GetObjectData());
}

void Auth_AppInstallRequests::VersionRecordReply(const Auth_DownloadAndInstallAppProps& request,
                                                 ZovSrv_Completion completion,
                                                 const ZovJsonDocumentPtr& reply,
                                                 const Auth_Error& error)
{
    Auth_SrvCloudApp& app = *request.app;
    // A missing document without an error is also a failure, and is logged as "unknown".
    if (error.IsError() || !reply) {
        APPREQ_LOG(AuthApp, Error, "Auth_Service::DownloadAndInstallApp error getting version: %s",
                   error.IsError() ? error.mMessage.c_str() : "unknown");
        app.SetErrorCode(ZovSrv_ErrorKeys::kAuthRemoteDataError);
        completion(ZovSrv_ErrorKeys::kAuthRemoteDataError, nullptr);
        return;
    }
    // The private URL takes precedence. StringMember also returns an empty text for a null or
    // wrongly typed member, so the public URL is used in those cases as well.
    std::string url = StringMember(*reply, "private_update_url");
    if (url.empty())
        url = StringMember(*reply, "update_url");
    InstallFromURL(request, std::move(completion), url);
}

void Auth_AppInstallRequests::InstallFromURL(const Auth_DownloadAndInstallAppProps& request,
                                             ZovSrv_Completion completion, const std::string& url)
{
    Auth_SrvCloudApp& app = *request.app;
    APPREQ_LOG(AuthApp, Info,
               "DownloadAndInstallApp['%s'(%lld)]: version '%s' installs from its %s",
               app.GetAppName().c_str(), AppID(app), request.version.c_str(),
               "update archive (update_url)");
    const std::weak_ptr<Auth_AppInstallRequests> weak = weak_from_this();
    // The second argument is true when the request brings its own archive; the default door passes
    // it on as the force flag of CanUpdateApp.
    mDoors.canUpdate(
        app.GetAppName(), !request.archivePath.empty(),
        [weak, request, completion, url](bool allowed, const std::optional<std::string>& key) {
            const std::shared_ptr<Auth_AppInstallRequests> self = weak.lock();
            // No explicit answer is needed here: the completion's default arguments answer when
            // its last copy is destroyed.
            if (!self)
                return;
            if (allowed) {
                self->HandOff(request, completion, url);
                return;
            }
            // A refusal without a key of its own gets the general one. This string ends with the
            // callback, so the completion is handed the lasting copy from KeyText instead of its
            // c_str.
            const std::string error = key.value_or(ZovSrv_ErrorKeys::kAuthCanNotUpdateApp);
            APPREQ_LOG(AuthApp, Error,
                       "Auth_Service::DownloadAndInstallApp - %s can not be updated "
                       "because of error - %s",
                       request.app->GetAppName().c_str(), error.c_str());
            completion(KeyText(error), nullptr);
        });
}

// Translates the request into the application's download properties and reports whether the
// application accepted it. The completion is called as soon as DownloadAndInstall returns; the
// request's onProgress and onComplete callbacks travel along in the properties.
void Auth_AppInstallRequests::HandOff(const Auth_DownloadAndInstallAppProps& request,
                                      ZovSrv_Completion completion, const std::string& url)
{
    Auth_SrvCloudApp& app = *request.app;
    APPREQ_LOG(AuthApp, Info, "Auth_Service::DownloadAndInstallApp got URL for version %s %s",
               request.version.c_str(), Auth_AppInstaller::URLForLog(url).c_str());
    DownloadAppProps props;
    props.url = url;
    props.archivePath = request.archivePath;
    props.archiveFormat = static_cast<ArchiveFormat>(request.archiveFormat);
    props.diskPath = request.archivePath;
    props.name = app.GetAppName();
    props.displayName = app.GetDescription();
    // The properties carry two versions: the settled one in parsed form here, and the caller's
    // original text in requestedVersion below.
    props.version = ZovStringUtils::ParseVersion(request.version);
    props.launchAfterInstall = request.launchAfterInstall;
    props.cancelable = request.cancelable;
    props.standalone = request.installStandalone;
    props.sdkTypes = request.sdkTypes;
    props.onProgress = request.onProgress;
    props.onComplete = request.onComplete;
    props.force = request.force;
    props.trackPluginsSeparately = request.trackPluginsSeparately;
    props.onPluginQueued = request.onPluginQueued;
    props.requestedVersion = request.requestedVersion;
    props.legacyPluginsRemoved = false;
    props.startNow = request.startNow;
    // An app that became busy since the request began is left alone and
    // refuses it.
    const bool busy = !Auth_SrvCloudApp::IsIdleInstallState(app.GetInstallState());
    app.DownloadAndInstall(props);
    if (busy) {
        completion(Auth_ErrorKeys::kSoftwareBusy, nullptr);
        return;
    }
    // The outcome is read back from the application's error code. An absent or empty code is
    // answered with null, meaning that the request was accepted.
    const std::optional<std::string> error = app.GetErrorCode();
    completion(error && !error->empty() ? KeyText(*error) : nullptr, nullptr);
}
