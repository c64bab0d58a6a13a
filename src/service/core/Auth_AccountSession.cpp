/*
 * Watches the account's signed_in property and runs what has to follow a sign-in or a sign-out.
 * ListenToCloudObject registers the service for property changes, and PropertyChanged turns them
 * into SignedIn or SignedOut. A sign-in starts the syncs, tells the listeners and asks for the
 * campaign. A sign-out happens in two steps: the devices are emptied at once, and FinishSignOut
 * does the rest after the downloads are cancelled. The session holds its service by reference and
 * must not outlive it, while the folders are held weakly.
 */
#include "service/core/Auth_AccountSession.h"

#include "cloud/Cloud_Object.h"
#include "cloud/Cloud_Service.h"
#include "foundation/ZovAssert.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "tree/ZovSrv_Object.h"
#include "webapi/Auth_Network.h"
#include "webapi/Auth_URL.h"

#include <algorithm>
#include <stdexcept>

Auth_AccountSession::Auth_AccountSession(Auth_Service& service) : mService(service) {}

// An account function that is not set reads as no account, so callers have one null to test.
std::shared_ptr<Cloud_Service> Auth_AccountSession::Account() const
{
    const Auth_ServiceContext& context = mService.GetContext();
    return context.account ? context.account() : nullptr;
}

bool Auth_AccountSession::IsAccountSignedIn() const
{
    const Auth_ServiceContext& context = mService.GetContext();
    // The context's own sign-in test takes precedence when set; the account is then not asked at
    // all.
    if (context.isSignedIn)
        return context.isSignedIn();
    const auto cloud = Account();
    return cloud && cloud->IsSignedIn();
}

void Auth_AccountSession::AddAccountListener(Auth_AccountListener& listener)
{
    // The pointer is not owned, so a listener must be removed before it is destroyed. One added
    // twice is told twice, and a single removal takes out both entries.
    mListeners.push_back(&listener);
}

void Auth_AccountSession::RemoveAccountListener(Auth_AccountListener& listener)
{
    mListeners.erase(std::remove(mListeners.begin(), mListeners.end(), &listener),
                     mListeners.end());
}

void Auth_AccountSession::SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                                           const std::weak_ptr<ZovSrv_Object>& userDevices)
{
    mUserCloudPlugins = userCloudPlugins;
    mUserDevices = userDevices;
}

void Auth_AccountSession::ListenToCloudObject(bool listen)
{
    const auto cloud = Account();
    const auto object = cloud ? cloud->GetCloudObject() : nullptr;
    // Without a cloud object nothing is registered or removed. The report names the service step
    // this call belongs to.
    if (!object) {
        ::Zov::ReportAssert("false", listen ? "Initialize" : "Shutdown",
                            ::Zov::FileNameOf(__FILE__), __LINE__);
        return;
    }
    // Adding and removing must use the same property name and the same listener, or the
    // registration would stay behind.
    if (listen)
        object->AddPropertyListener("all_properties", &mService);
    else
        object->RemovePropertyListener("all_properties", &mService);
}

void Auth_AccountSession::PropertyChanged(ZovSrv_Object* object, const std::string& name)
{
    if (!object)
        return;
    const std::string type = object->GetType();
    if (type == "cloud" && name == "signed_in") {
        // With neither a sign-in test nor an account the state is unknown. Going on would read it
        // as signed out and empty the folders.
        if (!mService.GetContext().isSignedIn && !Account())
            return;
        // The state is read afresh, as the notice gives only the name of the property and not its
        // value.
        if (IsAccountSignedIn())
            SignedIn();
        else
            SignedOut();
    } else if (type == "cloud_app" && (name == "installed_version" || name == "running_version")) {
        mService.CatalogueRequests().InstalledOrRunningAppChanged();
    }
}

void Auth_AccountSession::SignedIn()
{
    mService.ProductAnalytics().SetReconcilePending(true);
    // The devices are synced only while their folder exists. Command-line mode skips both syncs
    // but still tells the listeners and asks for the campaign.
    if (!Auth_Service::IsCliMode() && !mUserDevices.expired())
        mService.SyncUserDevices();
    if (!Auth_Service::IsCliMode())
        mService.SyncAppsPlugins("Signed In force sync (ZOVCH)", true, true, mSyncPlugins);
    // The loop walks a copy, so a listener may add or remove listeners while being told. Such
    // changes take effect from the next round.
    for (Auth_AccountListener* listener : std::vector(mListeners))
        listener->AccountSignedIn();
    const auto cloud = Account();
    if (!cloud) {
        ZOV_ASSERT(cloud != nullptr);
        return;
    }
    // An account that already has a campaign is not asked about again.
    if (!cloud->GetCampaign().empty())
        return;
    // The name is taken now and travels with the request, so the reply is applied under the user
    // it was asked for, even if another has signed in since.
    const std::string userName = cloud->GetUsername();
    // The campaign goes to the account the sign-in was heard on.
    const Auth_Network& webApi = mService.GetContext().webApi;
    // The callback captures no session, only weak references and the name, so a late reply touches
    // nothing that may be gone.
    webApi.GetAPI2Data(
        webApi.GetCustomerEnrichURL(),
        [userName, account = std::weak_ptr<Cloud_Service>(cloud),
         dispatch = mService.GetContext().dispatch.WeakFromThis()](
            const ZovJsonDocumentPtr& document, const Auth_Error& error) {
            std::optional<Auth_Service::CampaignJob> job =
                ReadCampaignReply(userName, document, error.mCode, error.mMessage);
            if (!job)
                return;
            // The reply is read where the callback runs; only applying it is moved to the main
            // context.
            ZovPostToMain(dispatch, [account, job = std::move(*job)] {
                const auto service = account.lock();
                if (!service) {
                    ZOV_ASSERT(service != nullptr);
                    return;
                }
                service->ApplyCampaign(job.mUserName, job.mBrazeEnabled, job.mCampaign);
            });
        },
        Auth_Network::GetObjectData());
}

// Gives a job only for a reply without an error key that holds an "enrichment" object. Errors and
// a null document are logged, while a reply lacking the object is passed over without a log line.
std::optional<Auth_Service::CampaignJob>
Auth_AccountSession::ReadCampaignReply(const std::string& userName,
                                       const ZovJsonDocumentPtr& document,
                                       const std::string& errorKey, const std::string& description)
{
    if (!errorKey.empty()) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                           "GetCustomerCampaig: failed with error '%s', dscr '%s'",
                           errorKey.c_str(), description.c_str());
        return std::nullopt;
    }
    if (!document) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
            ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                                "GetCustomerCampaignURL: failed because `data` is NULL");
        return std::nullopt;
    }
    const ZovJsonValue& enrichment = ZovVar::GetMember(*document, "enrichment");
    if (!enrichment.IsObject())
        return std::nullopt;
    Auth_Service::CampaignJob job;
    job.mUserName = userName;
    // Only a JSON true switches this on; a missing member, 1 or the text "true" leaves it off.
    job.mBrazeEnabled = ZovVar::GetMember(enrichment, "brazeEnabled").IsTrue();
    // The whole object is kept as text, so brazeEnabled is in there as well as in its own field.
    job.mCampaign = ZovVar::ToJSONString(enrichment, true);
    return job;
}

void Auth_AccountSession::CancelAllDownloads(std::function<void()> completion)
{
    // Once the manager has stopped: the plug-ins' states reset on the main
    // context, then the completion; nothing when the service has gone.
    const std::weak_ptr<Auth_Service> weak = mService.weak_from_this();
    const auto post = [weak, dispatch = mService.GetContext().dispatch.WeakFromThis(),
                       completion = std::move(completion)] {
        // With the dispatcher gone the completion runs here.
        const std::shared_ptr<ZovDispatch> main = dispatch.lock();
        // In this branch the plug-ins' states are not reset, and the completion runs on whichever
        // thread called.
        if (!main) {
            completion();
            return;
        }
        main->Post(ZovDispatch::kMainContextID, [weak, completion] {
            const std::shared_ptr<Auth_Service> self = weak.lock();
            if (!self)
                return;
            self->ResetPluginStates(std::string());
            completion();
        });
    };
    // With no download manager the same step is taken at once. It still goes through the main
    // context's queue, so the completion does not run inside this call while the dispatcher
    // stands.
    if (const std::shared_ptr<Auth_Downloads> downloads = mService.WeakDownloads().lock())
        downloads->CancelCurDownload(post);
    else
        post();
}

void Auth_AccountSession::SignedOut()
{
    mService.ProductAnalytics().SetReconcilePending(false);
    if (const auto devices = mUserDevices.lock())
        devices->RemoveAllChildren();
    const std::weak_ptr<Auth_Service> weak = mService.weak_from_this();
    // The later steps act only if the weak reference can be locked. A service without a shared
    // owner would lose the rest of its sign-out unnoticed, so it throws instead.
    if (weak.expired())
        throw std::bad_weak_ptr();
    // The session goes with the service: the weak reference says whether
    // both still stand.
    CancelAllDownloads([weak, this] {
        ZOV_ASSERT(ZovDispatch::IsMainThread());
        const auto sharedThis = weak.lock();
        if (!sharedThis) {
            ZOV_ASSERT(sharedThis != nullptr);
            return;
        }
        // The lock above keeps the service, and this session with it, alive until the sign-out is
        // finished.
        FinishSignOut();
    });
}

// Runs after the cancel, so folders and maps are not emptied under running downloads. The clearing
// comes before the syncs.
void Auth_AccountSession::FinishSignOut()
{
    if (const auto plugins = mUserCloudPlugins.lock())
        plugins->RemoveAllChildren();
    // Each room empties what is its own: the catalogue sync its maps and the
    // applications folders that show them.
    for (Auth_AccountListener* listener : std::vector(mListeners))
        listener->AccountSignedOut();
    mService.ProductAnalytics().ApplyMachineChoice();
    if (Auth_Service::IsCliMode() || ZovFileUtils::InTestMode())
        return;
    // The syncs come last: started earlier, their results could be wiped by the listeners that
    // empty the maps. Command-line and test mode have returned by now and start none.
    mService.SyncAllApps("signed out (ZOVCH)", false, true);
    if (mSyncPlugins)
        mService.SyncAllPlugins("signed out (ZOVCH)", false, true);
}
