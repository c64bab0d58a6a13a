/*
 * Brings the daemon's services up in the order they depend on each other and takes them down
 * again. Initialize makes the log, the dispatcher, the root and the cloud account, then the
 * service over them and, outside CLI mode, the tree server, and only then attaches the service to
 * the root. Shutdown starts with the service, which uses the others, and leaves the dispatcher
 * almost to the end. mStarted ties the two together: it is set once Initialize has got through,
 * and without it Shutdown runs only the base class's part.
 */
#include "app/Auth_Application.h"

#include "app/AuthApp_Commands.h"
#include "app/AuthApp_LaunchState.h"
#include "app/AuthApp_ServiceRoot.h"
#include "app/AuthApp_Trace.h"
#include "cloud/Cloud_Curl.h"
#include "cloud/Cloud_Service.h"
#include "foundation/log/ZovLog.h"
#include "platform/ZovPlatformInfo.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_Root.h"
#include "service/core/Auth_Server.h"
#include "service/core/HelperToolClient.h"
#include "service/dante/Dante_Service.h"
#include "service/dante/kit/Dante_KitAbsent.h"
#include "service/install/HelperToolClientLinux.h"
#include "service/served/PluginFormatPrefs.h"
#include "webapi/Auth_CloudLink.h"

#include <memory>
#include <utility>

namespace {

// The object-tree server's standard port.
constexpr int kStandardServerPort = 4781;

// Both keys must be on. They are read at each call, so the answer is not fixed at start-up.
bool DanteEnabled()
{
    return ConfigKey_13779105520635684105.Get() && ConfigKey_EnableNodeHw.Get();
}

void LogGeneral(ZovLog_Severity severity, const char* text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_General, severity))
        ZovLog::PrintString(eZovLog_Category_General, severity, text);
}

} // namespace

Auth_Application::Auth_Application(int singleInstance) : ZovDaemon(singleInstance) {}

Auth_Application::~Auth_Application() = default;

bool Auth_Application::GetSingleInstancePort(uint16_t& port)
{
    port = 5560;
    return false;
}

bool Auth_Application::Initialize(int argc, char** argv)
{
    InitializeFilesystemLocale();
    if (!ZovDaemon::Initialize(argc, argv))
        return false;
    AuthApp_Trace::Add("dispatch counted up (daemon base)");
    // If the default severities were applied before this call, no log is made here and mCreatedLog
    // stays false, so Shutdown leaves the existing log alone.
    if (!mDefaultsApplied) {
        SetDefaultLogSeverities();
        ZovLog::CreateAsync(argc, argv);
        mCreatedLog = true;
    }
    LogGeneral(eZovLog_Severity_MoreInfo, "Auth_Application::Initialize");
    // A second count beside the one the base class took. Shutdown gives this one back itself, and
    // the base class's Shutdown the other.
    ZovDispatch::CreateInstance();
    AuthApp_Trace::Add("dispatch counted up (daemon)");
    LogGeneral(eZovLog_Severity_MoreInfo, "Starting the Network Server");

    // Made before the account and the service, since both are handed it and AuthApp_ServiceRoot
    // throws without it.
    const std::shared_ptr<Auth_Root> root = Auth_Root::CreateInstance();
    AuthApp_Trace::Add("Auth_Root created");
    // The process's request meter: the account serves it and the HTTP client
    // it makes counts in it.
    const std::shared_ptr<Cloud_Service> cloud = Cloud_Service::CreateInstance(
        Cloud_ServiceSettings{.mUsage = &Cloud_HttpApiUsage::Instance()});
    AuthApp_Trace::Add("Cloud_Service created");
    cloud->SetRoot(root);
    AuthApp_Trace::Add("Cloud_Service attached to the root");
    // The web API client reaches the account and the process's HTTP client
    // through this link until the account service goes.
    Auth_CloudLink::SetCurrent(Auth_CloudLink::OverAccount(
        cloud, []() -> std::shared_ptr<IHTTP_Client> { return Cloud_Curl::Instance(); }));

    Cloud_Service::SetCliMode(mCliMode);
    // A port of 0 means none was given, and the server then takes its default. Port 4781 gives
    // true; 0 or another port gives false.
    const bool standardPort = mPort != 0 && mPort == kStandardServerPort;
    PluginFormatPrefs::SetPrivateHelperMode(standardPort);
    // In place before the service root is made, so that a helper client asked for during the
    // service's start comes from this factory.
    HelperToolClient::SetFactory([] {
        return std::make_shared<HelperToolClientLinux>(HelperToolClientLinux::ForThisProcess());
    });
    mServiceRoot = std::make_unique<AuthApp_ServiceRoot>(
        AuthApp_ServiceRoot::Mode{.mCliMode = mCliMode, .mStandardPort = standardPort});

    if (mCliMode) {
        LogGeneral(eZovLog_Severity_Info,
                   "Auth_Application::Initialize: CLI mode \xE2\x80\x94 skipping ZovNet server");
    } else {
        if (mPort != 0 && ZovLog::IsLineEnabled(eZovLog_Category_General, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Info,
                           "Auth_Application::Initialize: serving on port %d", mPort);
        auto server = std::make_shared<Auth_Server>(root, mPort != 0 ? mPort : kDefaultPort);
        // Read before SetInstance, which would make the test false every time. The new server is
        // started only if there was none before it.
        const bool first = !Auth_Server::Instance();
        Auth_Server::SetInstance(server);
        if (first) {
            // A failed bind has been logged by the network layer.
            static_cast<void>(server->StartServer());
            // The step is named by whether the server is really listening, so a failed bind shows
            // up in the trace while start-up goes on.
            AuthApp_Trace::Add(std::string(server->IsListening()
                                               ? "Auth_Server started on "
                                               : "Auth_Server failed to start on ") +
                               std::to_string(server->GetConfiguredPort()));
        }
    }

    // Registered before the service is attached to the root, because attaching builds the served
    // tree.
    AuthApp_Commands::RegisterFactories(mServiceRoot->GetService());
    mServiceRoot->SetRoot(root, true);

    if (!mCliMode && DanteEnabled()) {
        // The vendor's Dante kit is not part of this system: Dante runs
        // disabled ("dante" with its properties and commands, no devices).
        if (auto dante = Dante_Service::CreateInstance(std::make_shared<Dante_KitAbsent>(),
                                                       ZovDispatch::Instance())) {
            AuthApp_Trace::Add("Dante_Service created");
            dante->SetRoot(root);
            AuthApp_Trace::Add("Dante_Service attached to the root");
        }
    }

    if (auto dispatch = ZovDispatch::Instance())
        dispatch->CreateContext(1, 2);
    // Set only here, so a start that ended early does not make Shutdown delete instances that were
    // not made.
    mStarted = true;
    return true;
}

void Auth_Application::Shutdown()
{
    if (mStarted) {
        LogGeneral(eZovLog_Severity_MoreInfo, "Example_Application::Shutdown");
        LogGeneral(eZovLog_Severity_MoreInfo, "Stopping the Network Server");
        // First of all, while the account, the root and the dispatcher the service works with are
        // still there.
        mServiceRoot.reset();
        // Cleared before the account is deleted, so the web API client no longer reaches for it.
        Auth_CloudLink::SetCurrent(nullptr);
        Cloud_Service::DeleteInstance();
        AuthApp_Trace::Add("Cloud_Service deleted");
        // CLI mode made no server, so there is none to delete.
        if (!mCliMode) {
            Auth_Server::DeleteInstance();
            AuthApp_Trace::Add("Auth_Server deleted");
        }
        Auth_Root::DeleteInstance();
        AuthApp_Trace::Add("Auth_Root deleted");
        // The instance is tested as well as the keys, because CLI mode makes no Dante service even
        // when both keys are on.
        if (DanteEnabled() && Dante_Service::Instance()) {
            Dante_Service::DeleteInstance();
            AuthApp_Trace::Add("Dante_Service deleted");
        }
        ZovDispatch::DeleteInstance();
        AuthApp_Trace::Add("dispatch counted down (daemon)");
        // A second call then skips this whole block.
        mStarted = false;
        // Only the log this daemon made: the application releases its own.
        if (mCreatedLog) {
            mCreatedLog = false;
            ZovLog::Destroy();
        }
    }
    // Runs even when the daemon did not get through its start, so the base class can undo its own
    // part.
    ZovDaemon::Shutdown();
    AuthApp_Trace::Add("dispatch counted down (daemon base)");
}

void Auth_Application::SetDefaultLogSeverities()
{
    constexpr uint32_t kLocal =
        eZovLog_SinkMask_File | eZovLog_SinkMask_Stdout | eZovLog_SinkMask_Breadcrumb;
    const std::pair<ZovLog_Category, ZovLog_Severity> local[] = {
        {eZovLog_Category_Asserts, eZovLog_Severity_Warn},
        {eZovLog_Category_Errors, eZovLog_Severity_Warn},
        {eZovLog_Category_Context, eZovLog_Severity_Warn},
        {eZovLog_Category_Cloud, eZovLog_Severity_Warn},
        {eZovLog_Category_HelperTool, eZovLog_Severity_Warn},
        {eZovLog_Category_CurlRequests, eZovLog_Severity_Warn},
        {eZovLog_Category_ServerSockets, eZovLog_Severity_Warn},
        {eZovLog_Category_Exceptions, eZovLog_Severity_Warn},
        {eZovLog_Category_Authlib, eZovLog_Severity_Warn},
        {eZovLog_Category_AuthApp, eZovLog_Severity_Warn},
        {eZovLog_Category_AuthDownload, eZovLog_Severity_Warn},
        {eZovLog_Category_AuthWebstore, eZovLog_Severity_Warn},
        {eZovLog_Category_Disks, eZovLog_Severity_Warn},
        {eZovLog_Category_Utilities, eZovLog_Severity_Warn},
        {eZovLog_Category_General, eZovLog_Severity_Info},
        {eZovLog_Category_Sentry, eZovLog_Severity_Info},
        {eZovLog_Category_Commands, eZovLog_Severity_Info},
        {eZovLog_Category_Curl, eZovLog_Severity_Info},
    };
    // Sets the cloud sink alone, for all categories. The loop below uses a mask without that sink,
    // so both settings stand side by side: Curl, for instance, logs from Info up locally but only
    // from Error up to the cloud.
    ZovLogCategories::SetCategorySeverity(eZovLog_Category_All, eZovLog_SinkMask_Cloud,
                                          eZovLog_Severity_Error);
    // Categories not in the list keep the local severity they had.
    for (const auto& [category, severity] : local)
        ZovLogCategories::SetCategorySeverity(category, kLocal, severity);
    // Tells a later Initialize that the severities are chosen and the log is not its to make.
    mDefaultsApplied = true;
}

Auth_LauncherDaemon::Auth_LauncherDaemon(std::string appName)
    : Auth_Application(0), mAppName(std::move(appName))
{
}

bool Auth_LauncherDaemon::GetSingleInstancePort(uint16_t& port)
{
    // Command-line launches get a port of their own, 5561, apart from the 5560 of the normal
    // daemon. The mode comes from the launch state and not from mCliMode.
    port = AuthApp_LaunchState::Get().commandLineMode ? 5561 : 5560;
    return false;
}
