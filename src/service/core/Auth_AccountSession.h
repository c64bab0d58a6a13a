#pragma once
// The account's session as the service sees it: hears the /cloud object's
// "signed_in" and the applications' versions, and on a sign-in or a
// sign-out starts the syncs, adjusts the product-analytics consent and tells
// the rooms' listeners (`Auth_AccountEvents`, in the order added). A
// sign-out cancels the downloads first, then empties the folders it was
// given and tells the listeners. Main context only.

#include "service/core/Auth_AccountEvents.h"
#include "service/core/Auth_Service.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class Cloud_Service;

class Auth_AccountSession final : public Auth_AccountEvents {
public:
    explicit Auth_AccountSession(Auth_Service& service);

    // Auth_AccountEvents: the context's answer, else the cloud account
    // service's.
    bool IsAccountSignedIn() const override;
    void AddAccountListener(Auth_AccountListener& listener) override;
    void RemoveAccountListener(Auth_AccountListener& listener) override;

    // The context's account service, else the process's; none when gone.
    std::shared_ptr<Cloud_Service> Account() const;
    // Adds or removes the service as the /cloud object's listener.
    void ListenToCloudObject(bool listen);
    void PropertyChanged(ZovSrv_Object* object, const std::string& name);
    void SignedIn();
    void SignedOut();
    // The download manager's cancel of the current download; the
    // completion is posted to the main context.
    void CancelAllDownloads(std::function<void()> completion);

    // The folders the sign-out empties.
    void SetSignInFolders(const std::weak_ptr<ZovSrv_Object>& userCloudPlugins,
                          const std::weak_ptr<ZovSrv_Object>& userDevices);
    // Given with the root: the syncs after sign-in and sign-out include
    // plug-ins.
    void SetSyncPlugins(bool syncPlugins) { mSyncPlugins = syncPlugins; }

    static std::optional<Auth_Service::CampaignJob>
    ReadCampaignReply(const std::string& userName, const ZovJsonDocumentPtr& document,
                      const std::string& errorKey, const std::string& description);

private:
    void FinishSignOut();

    Auth_Service& mService;
    std::vector<Auth_AccountListener*> mListeners;
    std::weak_ptr<ZovSrv_Object> mUserCloudPlugins;
    std::weak_ptr<ZovSrv_Object> mUserDevices;
    bool mSyncPlugins = true;
};
