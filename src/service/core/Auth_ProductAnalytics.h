#pragma once
// The product-analytics consent: keeps the machine's choice (the settings
// store) and the account's (the desktop application's user data) in step and
// drives the process-wide switch. A refusal on either side wins when the two
// are first compared after a sign-in; afterwards the account's value rules
// while signed in and the machine's choice while signed out. Main context
// only; held by value in Auth_Service.

#include <functional>
#include <memory>

class Auth_Service;
class Auth_SrvCloudApp;

class Auth_ProductAnalytics {
public:
    static constexpr const char* kPatchRefused = "auth.patch_user_data_refused";

    explicit Auth_ProductAnalytics(Auth_Service& service);

    // The switch from the machine's choice (unset counts as on).
    void ApplyMachineChoice();
    // The user's choice: an error key, or null. Signed in, the machine keeps
    // the choice at once and an opt-out turns the switch off at once; the
    // account is patched, and a failed patch compares the two again at the
    // next read of the account.
    const char* SetChoice(bool choice);
    // New user data of the desktop application was taken in.
    void AccountValueChanged(Auth_SrvCloudApp& app, bool accountValue);

    bool IsReconcilePending() const { return mReconcilePending; }
    void SetReconcilePending(bool pending) { mReconcilePending = pending; }

private:
    bool IsSignedIn() const;
    // A completion that sets reconcile pending again when the patch failed
    // (a refusal counts as settled); nothing once this object has gone.
    std::function<void(const char*)> ReconcileAgainOnFailure();

    Auth_Service& mService;
    bool mReconcilePending = false;
    std::shared_ptr<Auth_ProductAnalytics*> mSelf;
};
