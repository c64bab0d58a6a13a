// The application object's uninstall: the bundle removed from its default
// location (the helper tool when the service's own rights do not reach),
// refused while the application or the console's mixer helper runs; and the
// DSP system software, whose installed plug-ins go one after another before
// its receipt's uninstall.

#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatchCheck.h"
#include "runtime/files/ZovFileUtils.h"
#include "service/core/Auth_ErrorKeys.h"
#include "service/core/Auth_Utils.h"
#include "service/core/HelperToolClientBase.h"
#include "service/served/Auth_AppPlacement.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Removes an application in one of two ways, chosen by its install type. An ordinary bundle is
// deleted from its default path once the checks for running programs pass, with the helper tool
// tried when that fails, and the caller hears the result. Software with a receipt answers its
// caller at once, then removes plug-ins through a job whose continuation starts the next step, and
// runs the receipt's uninstall last. Both ways need an idle state to begin and end by rereading
// the installed copy, allowing cancel again and settling the state.
constexpr const char* kOrlen = "ORLEN";
constexpr const char* kServices = "Zov_Services";
constexpr const char* kConsole = "kelto-console";

// Ids and paths make these lines longer than a formatted record holds.
#define UNINSTALL_LOG(severity, ...)                                                               \
    do {                                                                                           \
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_##severity))          \
            ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_##severity,             \
                                ZovStringUtils::Format(__VA_ARGS__).c_str());                      \
    } while (0)

// Without linked peers a static default set answers, so callers need no null check.
Auth_AppInstallPeers& Peers()
{
    static Auth_AppInstallPeers sNone;
    const auto& peers = Auth_SrvCloudApp::GetLinks().mInstallPeers;
    return peers ? *peers : sNone;
}

// The DSP plug-ins still to remove before the system software, taken from
// the end; one step runs at a time.
struct Kelto2RemovalJob {
    // Filled with the installed ids first and the receipt-only ids after them; since steps take
    // from the back, the receipt-only ones are removed first.
    std::vector<std::string> remaining;
    // Ids that must go through RemoveKelto2Plugin instead of RemovePlugin.
    std::set<std::string> receiptOnly;
    // The count at the start. It stays fixed, as progress is measured against it.
    uint32_t total = 0;
    // Weak, so the job does not keep the application object alive. If the object goes away, the
    // remaining plug-ins are still removed but the final uninstall is not started.
    std::weak_ptr<ZovSrv_Object> app;
};

// Starts one removal and returns; the continuation calls this function again. The continuation
// shares ownership of the job, which keeps it alive between steps.
void RunRemovalStep(const std::shared_ptr<Kelto2RemovalJob>& job)
{
    if (job->remaining.empty()) {
        if (const auto object = job->app.lock())
            static_cast<Auth_SrvCloudApp&>(*object).DoUninstallApp();
        return;
    }
    const std::string id = job->remaining.back();
    // Taken off before the removal starts, so the continuation counts it as done and a plug-in
    // that fails is not tried again.
    job->remaining.pop_back();
    const bool receiptOnly = job->receiptOnly.count(id) != 0;
    UNINSTALL_LOG(Info, "UninstallKelto2SystemSoftware - removing plugin %s%s", id.c_str(),
                  receiptOnly ? " (receipt only, no manifest)" : "");
    // A plug-in that stays does not stop the others, nor the system software.
    auto next = [job](bool /*removed*/) {
        if (const auto object = job->app.lock()) {
            // The system software counts as one step more. With three plug-ins the values are 1 *
            // 100 / 4 = 25, then 50 and 75; DoUninstallApp sets 100 at the end.
            const float done = static_cast<float>(job->total - job->remaining.size()) * 100.0f /
                               static_cast<float>(job->total + 1);
            static_cast<Auth_SrvCloudApp&>(*object).SetPercentComplete(done);
        }
        RunRemovalStep(job);
    };
    if (receiptOnly)
        Peers().RemoveKelto2Plugin(id, std::move(next));
    else
        Peers().RemovePlugin(id, std::move(next));
}

} // namespace

// Tries the routes in order: the receipt, another provider, then the bundle on disk. The
// completion gets a null key on success and an empty document as its result.
void Auth_SrvCloudApp::Uninstall(bool standalone, ZovSrv_Completion completion)
{
    ZOV_DCHECK_ON_CONTEXT(0);
    constexpr const char* kFunction = "Uninstall";
    if (mInstallType == eInstallType_Kelto2ZovcInstaller) {
        if (!IsIdleInstallState(mInstallState)) {
            UNINSTALL_LOG(Warn, "%s - %s is installing or uninstalling, not uninstalling now",
                          kFunction, mName.c_str());
            completion(Auth_ErrorKeys::kSoftwareBusy, std::make_shared<ZovJsonDocument>());
            return;
        }
        UninstallKelto2SystemSoftware(standalone, std::move(completion));
        return;
    }
    // The provider does the whole removal, including its own state check. Comparing with this
    // keeps an object that is its own provider from calling itself without end.
    if (const std::shared_ptr<Auth_SrvCloudApp> provider = mProvider.lock();
        provider && provider.get() != this) {
        provider->Uninstall(standalone, std::move(completion));
        return;
    }
    const std::string path = Auth_AppPlacement::GetAppInstallPath(mName, mDescription);
    UNINSTALL_LOG(Info, "%s: Name: '%s', Path: %s", kFunction, mName.c_str(), path.c_str());
    const ZovJsonDocumentPtr result = std::make_shared<ZovJsonDocument>();
    // Two removals at once, or one under a running install, would remove
    // what the other is placing.
    if (!IsIdleInstallState(mInstallState)) {
        UNINSTALL_LOG(Warn, "%s - %s is installing or uninstalling, not uninstalling now",
                      kFunction, mName.c_str());
        completion(Auth_ErrorKeys::kSoftwareBusy, result);
        return;
    }
    // An empty path or a missing bundle counts as already removed and falls through to the success
    // at the end.
    if (!path.empty() && ZovFileUtils::Exists(path)) {
        if (mName == kOrlen) {
            if (Peers().IsAppRunningByName(kOrlen)) {
                completion(ZovSrv_ErrorKeys::kAuthCanNotDeleteOrlenIsRunning, result);
                return;
            }
        } else if (mName == kServices) {
            // Whether they all ended shows in the removal below.
            static_cast<void>(Auth_Utils::TerminateProcessesForName(kServices, true, true));
        } else if (mName == kConsole) {
            // The console is checked before its helper is shut down, so a refusal here leaves the
            // helper running.
            if (Peers().IsMixerConsoleAppRunning()) {
                UNINSTALL_LOG(Warn, "%s - cannot uninstall %s: Kelto Console is still running",
                              kFunction, kConsole);
                completion(ZovSrv_ErrorKeys::kAuthCanNotDeleteAppIsRunning, result);
                return;
            }
            // A helper that will not stop blocks the removal with the same key as a running
            // console.
            if (!Peers().ShutdownMixerHelper()) {
                UNINSTALL_LOG(Warn,
                              "%s - cannot uninstall %s: failed to shut down Zov Mixer Helper",
                              kFunction, kConsole);
                completion(ZovSrv_ErrorKeys::kAuthCanNotDeleteAppIsRunning, result);
                return;
            }
        }
        // Direct removal is tried first; only its failure brings in the helper tool.
        if (!ZovFileUtils::RemoveAll(path)) {
            const std::weak_ptr<ZovSrv_Object> weak = weak_from_this();
            // The helper may answer after this function has returned, so the lambda holds copies
            // of the completion and the result, and the object only weakly.
            auto answer = [weak, completion, result](int32_t code, const std::string& message) {
                const std::shared_ptr<ZovSrv_Object> object = weak.lock();
                if (!object)
                    return;
                auto& app = static_cast<Auth_SrvCloudApp&>(*object);
                if (code != 0)
                    UNINSTALL_LOG(Warn, "%s - failed to remove '%s', code=%d, desc=%s", "Uninstall",
                                  app.mName.c_str(), code, message.c_str());
                // Read again even after a failure, because the attempts may have removed part of
                // the bundle.
                app.ReadCopyAfterUninstall();
                app.SetCanCancelInstall(true);
                app.SettleInstallState();
                completion(code != 0 ? Auth_ErrorKeys::kUninstallRemoveFailed : nullptr, result);
            };
            // Without a helper the same lambda is called at once with -1, so both failures take
            // one path.
            if (const std::shared_ptr<HelperToolClientBase> helper = Peers().HelperTool())
                helper->Remove(path, true, std::move(answer));
            else
                answer(-1, "no helper tool");
            // The lambda owns the answer from here; falling through would call the completion a
            // second time.
            return;
        }
    }
    ReadCopyAfterUninstall();
    SetCanCancelInstall(true);
    SettleInstallState();
    completion(nullptr, result);
}

// Used by both removal routes. If a version is still found, the error stays as it was.
void Auth_SrvCloudApp::ReadCopyAfterUninstall()
{
    static_cast<void>(ReadInstalledCopy());
    // An error of an earlier install no longer describes anything once the
    // copy is gone: it would keep the idle state at none.
    if (mInstalledVersion.empty())
        SetErrorCode(nullptr);
}

// Marks the object as uninstalling, answers the caller, then removes the plug-ins and finally the
// software itself.
void Auth_SrvCloudApp::UninstallKelto2SystemSoftware(bool standalone, ZovSrv_Completion completion)
{
    constexpr const char* kFunction = "UninstallKelto2SystemSoftware";
    UNINSTALL_LOG(Info, "%s - uninstalling Kelto2 app %s", kFunction, mName.c_str());
    const ZovJsonDocumentPtr result = std::make_shared<ZovJsonDocument>();
    // Set before the completion runs, so a caller that asks again from inside it is turned away as
    // busy.
    SetInstallState(eInstallState_Uninstalling);
    SetIsBusy(true);
    // CancelInstall returns on this flag, so it cannot put the object to rest halfway through a
    // removal.
    SetCanCancelInstall(false);
    SetPercentComplete(0);
    // The caller does not wait: clients follow the state, progress and busy flag.
    completion(nullptr, result);
    // A standalone uninstall leaves the plug-ins in place, as does one where the peers cannot
    // remove them.
    if (standalone || !Peers().CanRemovePlugins()) {
        DoUninstallApp();
        return;
    }
    auto job = std::make_shared<Kelto2RemovalJob>();
    job->remaining = Peers().InstalledKelto2PluginIds();
    for (const std::string& id : Peers().Kelto2ReceiptOnlyPluginIds()) {
        job->remaining.push_back(id);
        job->receiptOnly.insert(id);
    }
    if (job->remaining.empty()) {
        DoUninstallApp();
        return;
    }
    UNINSTALL_LOG(Info,
                  "%s - bundled uninstall: removing %zu Kelto2 plugins first (%zu found only by "
                  "receipt)",
                  kFunction, job->remaining.size(), job->receiptOnly.size());
    // Taken after both lists are joined and before the first step shortens them.
    job->total = static_cast<uint32_t>(job->remaining.size());
    job->app = weak_from_this();
    RunRemovalStep(job);
}

// The last step of the receipt route, called directly or once the job has run out of plug-ins. It
// ends by undoing the busy and cancel flags set at the start.
void Auth_SrvCloudApp::DoUninstallApp()
{
    // Shared with the uninstaller, which gets it as the last argument; the callback reads the
    // value after this function's locals may be gone.
    const auto reboot = std::make_shared<Zov::ERebootStatus>(Zov::eRebootStatus_None);
    const std::weak_ptr<ZovSrv_Object> weak = weak_from_this();
    Peers().UninstallFromReceipt(
        GetReceiptPath(), mName,
        [weak, reboot](const char* /*error*/) {
            const std::shared_ptr<ZovSrv_Object> object = weak.lock();
            if (!object)
                return;
            auto& app = static_cast<Auth_SrvCloudApp&>(*object);
            const Zov::ERebootStatus status = *reboot;
            // Every listed object with this id gets the status; None leaves an earlier one in
            // place.
            ForEachAppWithID(app.mID,
                             [status](Auth_SrvCloudApp& each) { each.SetRebootStatus(status); });
            app.SetPercentComplete(100);
            app.ReadCopyAfterUninstall();
            app.SetIsBusy(false);
            app.SetCanCancelInstall(true);
            // Settled last, when the version, the error and the flags have their final values.
            app.SettleInstallState();
        },
        reboot);
}
