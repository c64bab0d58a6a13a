// Sign-in, the user record and sign-out of the cloud account service.

#include "cloud/Cloud_Service.h"

#include "cloud/Cloud_AnalyticsIDs.h"
#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_ServiceLog.h"

#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_HTTPUtils.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/files/ZovTempLeftovers.h"

#include <chrono>
#include <filesystem>

namespace {

// The wait is the same before each retry and does not grow. A retry limit of 3 thus allows up to
// four requests and adds 1.5 seconds of waiting to the time the requests take.
constexpr auto kSignInRetryDelay = std::chrono::microseconds(500000);

// These statuses count as passing faults, so FinishSignIn may send the same request again. A
// refusal such as 401, and also a plain 500, is final at the first answer.
bool IsRetryable(int32_t status)
{
    return status == 0 || status == 408 || status == 502 || status == 503 || status == 504;
}

constexpr const char* kSignedOutMeanwhile = "signed out while signing in";

// Callbacks are optional: FinishSignIn hands a null one to RequestUserInfo, and calling an empty
// std::function would throw.
void Call(const Cloud_Service::StatusFn& callback, int32_t status, const std::string& message)
{
    if (callback)
        callback(status, message);
}

// A member of an object document, or null.
const ZovJsonValue* Member(const ZovJsonDocumentPtr& document, const char* name)
{
    // A missing document and a body that is not an object, such as a bare array, both end as null,
    // so callers have one test to make. A returned pointer points into the document and lasts no
    // longer than it.
    if (!document || !document->IsObject())
        return nullptr;
    const auto found = document->FindMember(name);
    return found == document->MemberEnd() ? nullptr : &found->value;
}

// Gives 0 for a record that is no object, for a missing member and for one that is not an integer,
// so the text "12" also reads as 0. SignOut writes the same 0, so a missing id looks like a
// signed-out account.
int32_t IntMember(const ZovJsonValue& record, const char* name)
{
    if (!record.IsObject())
        return 0;
    const auto found = record.FindMember(name);
    return found != record.MemberEnd() && found->value.IsInt() ? found->value.GetInt() : 0;
}

} // namespace

// Turns the weak reference back into the service for an answer that arrives late. Null has two
// causes: the service is gone, and the callback is not called, or the generation has moved on, and
// the callback has already been told with status 0. Callers therefore return on null without
// calling the callback themselves.
std::shared_ptr<Cloud_Service>
Cloud_Service::LockForSignIn(const std::weak_ptr<Cloud_Service>& weak, uint32_t generation,
                             const StatusFn& callback)
{
    std::shared_ptr<Cloud_Service> self = weak.lock();
    if (self && self->mSignInGeneration != generation) {
        // A sign-out came in between: the late answer changes nothing.
        Cloud_ServiceLog::Warn("%s - signed out meanwhile, answer dropped", "SignIn");
        Call(callback, 0, kSignedOutMeanwhile);
        return nullptr;
    }
    return self;
}

// Marks the sign-in as interactive; doSignIn carries the flag through its retries until
// ApplySignIn records it.
void Cloud_Service::SignIn(const std::string& userName, const std::string& password, bool store,
                           StatusFn callback)
{
    doSignIn(userName, password, store, true, std::move(callback), 0);
}

// Passes the password on in the form the account keeps, which doSignIn decodes. With store false,
// a success does not write the prefs.
void Cloud_Service::SignInWithStoredCreds(StatusFn callback)
{
    doSignIn(mAccount.mUsername, mAccount.mPassword, false, false, std::move(callback), 0);
}

// Runs the stored sign-in and keeps mStoredSignInPending up while it is under way. The counter
// tells overlapping calls apart: if a second call raises it from 1 to 2, the end of the first
// finds 2 instead of 1 and leaves the flag to the second.
void Cloud_Service::SignInWithStoredCredsTracked()
{
    const uint32_t generation = ++mStoredSignInGeneration;
    // Raised before doSignIn, which can call back before it returns. With an empty name or
    // password the flag stays down, as doSignIn then fails at once and there is nothing to wait
    // for.
    mStoredSignInPending.store(!mAccount.mUsername.empty() && !mAccount.mPassword.empty());
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    doSignIn(
        mAccount.mUsername, mAccount.mPassword, false, false,
        [weak, generation](int32_t status, const std::string&) {
            ZovDispatch::PostOnMain([weak, generation, status] {
                const std::shared_ptr<Cloud_Service> self = weak.lock();
                if (!self || self->mStoredSignInGeneration.load() != generation)
                    return;
                // The exchange has to stay first in this condition. It clears the pending flag as
                // a side effect, and behind the log test it would be skipped whenever that log
                // line is switched off, leaving the flag up.
                if (self->mStoredSignInPending.exchange(false) &&
                    ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
                    ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                   "%s - stored sign-in finished, http %d",
                                   "SignInWithStoredCredsTracked", status);
            });
        },
        0);
}

// Checks the credentials, posts them to /user/tokens and hands the answer to FinishSignIn on the
// main context. Faults found before sending reach the callback directly, with status 0 and before
// this method returns. They bypass FinishSignIn, so they are not retried although IsRetryable
// accepts 0.
void Cloud_Service::doSignIn(const std::string& userName, const std::string& password, bool store,
                             bool interactive, StatusFn callback, uint32_t retryCount)
{
    if (userName.empty()) {
        Call(callback, 0, "Invalid username");
        return;
    }
    if (password.empty()) {
        Call(callback, 0, "Invalid password");
        return;
    }
    // The decoded text goes into the request body only. The request's callback captures the
    // password as it was given, so a retry decodes it again and ApplySignIn can still see whether
    // it was an envelope.
    const std::string plain = DecodePassword(password);
    if (plain.empty()) {
        // A saved envelope that this key cannot open: nothing is sent.
        Call(callback, 0, "Invalid password");
        return;
    }
    auto options = std::make_shared<HTTP_Options>();
    {
        ZovJsonDocument body(ZovJson::kObjectType);
        auto& allocator = body.GetAllocator();
        body.AddMember("username", ZovJsonValue(userName, allocator), allocator);
        body.AddMember("password", ZovJsonValue(plain, allocator), allocator);
        options->mPostData = ZovVar::ToJSONString(body, true);
    }
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetJSONContentTypeHeader());
    options->mHeaders.push_back(Ntwk_HTTPUtils::GetAPIKeyHeader(mAPIKey));
    AddCustomRequestHeaders(*options);
    options->mUserAgent = Ntwk_HTTPUtils::GetUserAgent();

    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                       "%s - attempting to sign-in to cloud (store = %s, numRetries = %d)",
                       "doSignIn", store ? "yes" : "no", static_cast<int>(retryCount));
    // Held weakly so that a request under way does not keep the service alive. The service must be
    // owned by a shared_ptr: otherwise the lock would fail later and the answer would be lost
    // without a word to the caller.
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    const std::string url = mAPIBaseURL + "/user/tokens";
    // Taken when the request leaves and compared when the answer arrives. If SignOut raises the
    // counter from 4 to 5 in between, LockForSignIn finds 5 instead of 4 and drops the answer.
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                               "Cloud_Service %s request(sign in):", "POST");
    Cloud_ServiceLog::Payload(options->mPostData);
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_POST, url,
        [weak, url, userName, password, store, interactive, callback, retryCount,
         generation](int32_t status, const std::string& message, ZovJsonDocumentPtr document) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
                ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo,
                                       url.c_str(),
                                       "Cloud_Service %s request(sign in) finished with http "
                                       "code %d:",
                                       "POST", static_cast<int>(status));
            // Account state is changed on the main context, not in the client's callback. The copy
            // capture also holds the shared document until the posted task has run.
            ZovDispatch::PostOnMain([=] {
                const std::shared_ptr<Cloud_Service> self =
                    LockForSignIn(weak, generation, callback);
                if (!self)
                    return;
                self->FinishSignIn(userName, password, store, interactive, callback, retryCount,
                                   status, message, document);
            });
        },
        options);
}

// Expects that LockForSignIn has just accepted the answer. The order of the cases matters: a
// retryable status goes first and leaves the account and the callback alone, a 200 is then split
// by whether its body parsed, and what remains is a final failure.
void Cloud_Service::FinishSignIn(const std::string& userName, const std::string& password,
                                 bool store, bool interactive, const StatusFn& callback,
                                 uint32_t retryCount, int32_t status, const std::string& message,
                                 const ZovJsonDocumentPtr& document)
{
    // retryCount is 0 for the first request. With a limit of 2, the answers to counts 0 and 1 lead
    // to a retry and the one to count 2 is final, three requests in all. A limit of 0 or below
    // turns retries off.
    const int64_t retryLimit = ConfigKey_15655828693018483988.Get();
    if (IsRetryable(status) && static_cast<int64_t>(retryCount) < retryLimit) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Info, message.c_str(),
                                   "Cloud sign in failed with http code %d - will retry (%d)",
                                   static_cast<int>(status), static_cast<int>(retryCount + 1));
        const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
        // Covers the half second of waiting. A sign-out in that time makes LockForSignIn report to
        // the callback, and the old credentials are not sent again.
        const uint32_t generation = mSignInGeneration;
        ZovDispatch::PostOnMainAfter(kSignInRetryDelay, [=] {
            const std::shared_ptr<Cloud_Service> self = LockForSignIn(weak, generation, callback);
            if (!self)
                return;
            self->doSignIn(userName, password, store, interactive, callback, retryCount + 1);
        });
        return;
    }
    // A success status whose body did not parse brings no token. The user name is dropped along
    // with the old token here, while the final failure below drops the token alone, and the caller
    // gets 0 instead of 200.
    if (status == 200 && !document) {
        SetUsername(std::string());
        ClearAuthToken();
        Call(callback, 0, "response parse error");
        return;
    }
    if (status == 200) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, "Cloud sign in: success");
        const ZovJsonValue* token = Member(document, "auth_token");
        // An hour, 3600 seconds, is assumed when the server sends no whole number here.
        const ZovJsonValue* lifetime = Member(document, "expires_in");
        ApplySignIn(userName, password, store, interactive,
                    token && token->IsString()
                        ? std::string(token->GetString(), token->GetStringLength())
                        : std::string(),
                    lifetime && lifetime->IsInt64() ? lifetime->GetInt64() : 3600);
        // Sent after ApplySignIn has set the new token. The caller's 200 does not wait for it: the
        // role and user id arrive later and are announced by ApplyUserRecord.
        RequestUserInfo(nullptr);
        Call(callback, 200, message);
        return;
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Warn, message.c_str(),
                               "Cloud sign in failed with http code %d", static_cast<int>(status));
    // Also reached when the retries are used up, so a lasting 503 ends the current token too. The
    // user name and password stay in the account.
    ClearAuthToken();
    Call(callback, status, message);
}

// The common end of both sign-in ways, which writes the new session into the account. A password
// that Open can read is already an envelope and is kept as it is, so a stored sign-in does not
// seal it twice. The account fields are set before WritePrefs so that the write finds the new
// values; with store false the prefs are not written.
void Cloud_Service::ApplySignIn(const std::string& userName, const std::string& password,
                                bool store, bool interactive, const std::string& token,
                                int64_t lifetimeSeconds)
{
    SetUsername(userName);
    // Only the envelope form is ever kept: a plain password is sealed here.
    SetPassword(Open(password).empty() ? Seal(password) : password);
    mAccount.mStoreCredentials = store;
    if (store)
        WritePrefs();
    // sTokenLifetimeKey, when set, hides the config key even if it holds 0. Only a positive result
    // replaces the lifetime passed in: with 3600 from the server, a forced 60 expires the token
    // after a minute, while 0 or -1 leaves the hour.
    const int64_t forced = sTokenLifetimeKey.value_or(ConfigKey_9739676192509796063.Get());
    // The lifetime becomes a fixed point in UTC wall time, counted from the moment the answer is
    // handled and not from when the server issued the token.
    const std::string expiry =
        FormatUtcTimeIso8601(std::chrono::time_point_cast<std::chrono::microseconds>(
            ZovClock::WallNow() + std::chrono::seconds(forced > 0 ? forced : lifetimeSeconds)));
    mInteractiveSignIn = interactive;
    SetAuthToken(token, expiry);
}

// Signs in with a token obtained elsewhere by first reading /user with it. The account is changed
// only if that read succeeds, so a failed check leaves an existing session as it was. The password
// is not checked here, just kept on success, and there is no retry.
void Cloud_Service::SignInWithToken(const std::string& userName, const std::string& password,
                                    bool store, const std::string& token, StatusFn callback)
{
    if (userName.empty() || password.empty() || token.empty()) {
        Call(callback, 0, "Invalid username, password or token");
        return;
    }
    // Built from the token passed in, since the account does not hold it until ApplySignIn runs.
    const HTTP_OptionsPtr options = MakeSignedInHTTPOptions(mAPIKey, token);
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    const std::string url = mAPIBaseURL + "/user";
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - checking a minted token before signing in with it (store = %s)",
                       "SignInWithToken", store ? "yes" : "no");
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_GET, url,
        [weak, userName, password, store, token, callback,
         generation](int32_t status, const std::string& message, ZovJsonDocumentPtr document) {
            ZovDispatch::PostOnMain([=] {
                const std::shared_ptr<Cloud_Service> self =
                    LockForSignIn(weak, generation, callback);
                if (!self)
                    return;
                if (status == 200 && document) {
                    Cloud_ServiceLog::Warn("Cloud sign in with token: success");
                    // This answer carries no lifetime, so an hour is passed, which a forced
                    // lifetime still overrides. The record just read is applied directly, which
                    // saves the extra request FinishSignIn makes.
                    self->ApplySignIn(userName, password, store, true, token, 3600);
                    self->ApplyUserRecord(*document);
                    Call(callback, 200, message);
                } else if (status == 200) {
                    Cloud_ServiceLog::Warn("Cloud sign in with token: the user read did not parse");
                    Call(callback, 0, "response parse error");
                } else {
                    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
                        ZovLog::PrintfWithText(
                            eZovLog_Category_Cloud, eZovLog_Severity_Warn, message.c_str(),
                            "Cloud sign in with token: the user read failed with http code %d",
                            static_cast<int>(status));
                    Call(callback, status, message);
                }
            });
        },
        options);
}

// Reads the user record with the account's current options. It locks the service itself instead of
// using LockForSignIn, because the callback here is called in each outcome. The status is passed
// on as received: a 200 also comes back when the body did not parse or a sign-out discarded the
// record, so it does not prove that the record was applied.
void Cloud_Service::RequestUserInfo(StatusFn callback)
{
    const std::weak_ptr<Cloud_Service> weak = WeakFromThis();
    ZOV_ASSERT(!weak.expired());
    Cloud_ServiceLog::Info("Requesting User Role ID");
    const std::string url = mAPIBaseURL + "/user";
    const uint32_t generation = mSignInGeneration;
    if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                               "Cloud_Service %s request(role):", "GET");
    if (!mHTTPClient) {
        Call(callback, 0, "the HTTP client is not available");
        return;
    }
    mHTTPClient->HTTPRequestVar(
        IHTTP_Client::eHTTP_GET, url,
        [weak, url, callback, generation](int32_t status, const std::string& error,
                                          ZovJsonDocumentPtr document) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo))
                ZovLog::PrintfWithText(
                    eZovLog_Category_CloudReauth, eZovLog_Severity_MoreInfo, url.c_str(),
                    "Cloud_Service %s request(role) finished with http code %d:", "GET",
                    static_cast<int>(status));
            ZovDispatch::PostOnMain([=] {
                std::string message = error;
                if (const std::shared_ptr<Cloud_Service> self = weak.lock()) {
                    if (status == 200 && !document) {
                        Cloud_ServiceLog::Warn("Get User Role: parse error");
                        if (message.empty())
                            message = "response parse error";
                    } else if (status == 200 && self->mSignInGeneration != generation) {
                        // The record belongs to the session that has ended; applying it would
                        // overwrite the zeros SignOut wrote with the former user's ids.
                        Cloud_ServiceLog::Warn("Get User Role: signed out meanwhile");
                    } else if (status == 200) {
                        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
                            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info,
                                           "Get User Role: success");
                        self->ApplyUserRecord(*document);
                    } else if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud,
                                                     eZovLog_Severity_Warn)) {
                        ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                                               message.c_str(),
                                               "Get User Role request failed with http code %d",
                                               static_cast<int>(status));
                    }
                }
                // The caller hears back even when the service has gone.
                Call(callback, status, message);
            });
        },
        GetHTTPOptions());
}

// Both ids are stored before the first notice, so a listener to either property reads a matching
// pair. The notices go out even when the values are unchanged.
void Cloud_Service::ApplyUserRecord(const ZovJsonValue& record)
{
    mAccount.mUserRoleId = IntMember(record, "role_id");
    mAccount.mUserId = IntMember(record, "id");
    NotifyProperty("user_role_id");
    NotifyProperty("user_id");
}

// Ends the session and resets the account. The generation is raised before the state is cleared,
// so an answer handled afterwards is refused by the generation checks.
void Cloud_Service::SignOut()
{
    mInteractiveSignIn = false;
    // CLI mode gives up only the interactive flag. The generation stays as it is, so a sign-in
    // under way still completes.
    if (sCliMode) {
        Cloud_ServiceLog::Warn("%s - skipping sign out in CLI mode", "SignOut");
        return;
    }
    // Every sign-in still under way now belongs to an older generation.
    ++mSignInGeneration;
    Cloud_ServiceLog::Info("%s", "SignOut");
    // Has to run before the name and token are cleared below, as both would then be empty and the
    // ids would not rotate. Signing out twice rotates them once.
    if (!GetAuthToken().empty() || !mAccount.mUsername.empty())
        Cloud_AnalyticsIDs::RotateAll();
    if (!mAccount.mUsername.empty()) {
        mAccount.mUsername.clear();
        NotifyProperty("username");
    }
    // The clean-up below works from the prefs path: for /a/b/prefs.json it gets the folder /a/b
    // and the name prefs.json.
    ClearPrefs();
    // No copy of the credentials stays behind in a temporary file either.
    ZovTempLeftovers::RemoveAll(std::filesystem::path(GetPrefsPath()).parent_path(),
                                std::filesystem::path(GetPrefsPath()).filename().string());
    StorePassword(std::string());
    mAccount.mStoreCredentials = false;
    mAccount.mUserRoleId = 0;
    NotifyProperty("user_role_id");
    mAccount.mUserId = 0;
    NotifyProperty("user_id");
    SetBrazeEnabled(false);
    SetCampaign(std::string());
    ClearAuthToken();
    if (!mAccount.mCreatedAt.empty()) {
        mAccount.mCreatedAt.clear();
        NotifyProperty("created_at");
    }
}
