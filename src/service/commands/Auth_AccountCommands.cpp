/*
 * Handles two signed-out account requests: creating an account, followed by a sign-in, and asking
 * for a password recovery email. Both check the parameters, build a JSON body and post it through
 * a shared helper, with a function that maps rejections to keys and a callback for an accepted
 * reply. After a creation, a shared SignInChain carries the address, password and completion
 * through the asynchronous sign-in, first by token if the reply has one, otherwise by credentials.
 * Once the account exists, a failed sign-in is answered as a result and not as an error, so the
 * client can tell the two apart.
 */
#include "service/commands/Auth_AccountCommands.h"

#include "cloud/Cloud_Service.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/log/ZovLog.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/core/Auth_Utils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>
#include <utility>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
constexpr const char* kCreateLogName = "Auth_CreateAccount";
constexpr const char* kRecoverLogName = "Auth_RecoverPassword";
constexpr const char* kEmailHelp =
    "The account email; normalized (lowercased, whitespace removed) before it is sent";

// Asked before each log call so that masking and formatting cost nothing when the severity is off.
bool On(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kCategory, severity);
}

// Answers with an error key and no result, the form used when nothing was posted. Outcomes after
// an accepted request use the opposite form, a null key with a result document.
void RefuseBeforeRequest(const char* logName, const char* key, ZovSrv_Completion& completion)
{
    if (On(eZovLog_Severity_Warn))
        ZovLog::Printf(kCategory, eZovLog_Severity_Warn, "%s - refused before the request: %s",
                       logName, key);
    completion(key, nullptr);
}

// One request's sign-in after the account was made: its own copies of the
// address, the password as the client sent it and the store flag.
struct SignInChain {
    // The chain is shared by the callbacks that capture it, so these values live until the last
    // pending callback is gone.
    std::string mEmail;
    std::string mPassword;
    bool mStore = false;
    ZovSrv_Completion mCompletion;

    // Log lines use this form, so the full address does not reach the log.
    std::string Masked() const { return ZovStringUtils::MaskEmail(mEmail); }

    // Ends the chain and answers the client. It moves the completion out, so it may run only once
    // per chain; each path through the two sign-in methods leads here a single time.
    void Final(int32_t status, const std::string& text)
    {
        // Released here, where it runs, whichever thread drops the chain.
        const ZovSrv_Completion done = std::move(mCompletion);
        // Null means the status is a success; otherwise the key names the error and goes into the
        // result.
        const char* key = Cloud_Service::HTTPCodeToError(status);
        if (key) {
            if (On(eZovLog_Severity_Warn))
                ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                               "%s - created %s but the sign-in failed (http %d, '%s'), "
                               "answering %s",
                               kCreateLogName, Masked().c_str(), static_cast<int>(status),
                               Auth_CommandUtils::MaskEmailIn(text, mEmail).c_str(), key);
            // The error position stays null because the account was created; the key travels
            // inside the result, telling the client to sign in again rather than to create the
            // account again.
            done(nullptr, Auth_CommandUtils::MakeSignInFailedResult(key));
            return;
        }
        if (On(eZovLog_Severity_Info))
            ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s - signed in as %s", kCreateLogName,
                           Masked().c_str());
        done(nullptr, Auth_CommandUtils::MakeOutcomeResult(Auth_AccountOutcomes::kSignedIn));
    }

    // The last attempt, whatever its status: the callback goes straight to Final, so there is no
    // further fallback. Capturing the chain by value keeps it alive until the reply.
    static void WithCredentials(const std::shared_ptr<SignInChain>& chain,
                                const std::shared_ptr<Cloud_Service>& cloud)
    {
        cloud->SignIn(
            chain->mEmail, chain->mPassword, chain->mStore,
            [chain](int32_t status, const std::string& text) { chain->Final(status, text); });
    }

    // Tries the token from the creation reply and falls back to the credentials once if it is
    // refused. With a 401, for example, WithCredentials runs and its status becomes the answer;
    // with a success, Final reports the sign-in directly.
    static void WithToken(const std::shared_ptr<SignInChain>& chain,
                          const std::shared_ptr<Cloud_Service>& cloud, const std::string& token)
    {
        // The callback holds the service weakly, so a waiting request does not by itself keep the
        // service alive.
        cloud->SignInWithToken(
            chain->mEmail, chain->mPassword, chain->mStore, token,
            [chain, weakCloud = std::weak_ptr<Cloud_Service>(cloud)](int32_t status,
                                                                     const std::string& text) {
                const std::shared_ptr<Cloud_Service> current = weakCloud.lock();
                // The fallback needs a failed status other than 426 and a service that still
                // exists. 426, HTTP's Upgrade Required, is passed to Final as it is, and so is a
                // failure that arrives after the service is gone.
                if (Cloud_Service::HTTPCodeToError(status) && status != 426 && current) {
                    if (On(eZovLog_Severity_Warn))
                        ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                                       "%s - the api2Token for %s was refused (http %d, '%s'), "
                                       "signing in with the credentials",
                                       kCreateLogName, chain->Masked().c_str(),
                                       static_cast<int>(status),
                                       Auth_CommandUtils::MaskEmailIn(text, chain->mEmail).c_str());
                    WithCredentials(chain, current);
                    return;
                }
                chain->Final(status, text);
            });
    }
};

} // namespace

// Picks the error key for a refused creation, with the order of the tests deciding when several
// match. A 429 wins over any text. A 401 whose message says "already been taken" gives
// account_email_taken, because the text is tested before the status; a 401 without such text or
// code gives account_exists. Whatever matches nothing becomes account_rejected.
std::string Auth_CreateAccount::MapRejection(int32_t status, const Auth_Network::ErrorInfo& error)
{
    // Both texts are lowercased, so the search strings below must be written in lower case.
    const std::string code = ZovStringUtils::ToLowerAsciiCopy(error.mCode);
    const std::string message = ZovStringUtils::ToLowerAsciiCopy(error.mMessage);
    if (status == 429)
        return "account_rate_limited";
    if (message.find("already been taken") != std::string::npos)
        return "account_email_taken";
    if (code.find("taken") != std::string::npos)
        return "account_email_taken";
    if (status == 401)
        return "account_exists";
    if (message.find("invalid login or password") != std::string::npos)
        return "account_exists";
    return "account_rejected";
}

void Auth_CreateAccount::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "create_account",
        "Creates a Zov account through the Zeridoz proxy (POST /customer, signed out), then signs "
        "in with the api2Token it returns, or with the credentials; result { outcome: signed_in | "
        "rejected | created_sign_in_failed, ... }");
    info.AddStringParameter("email", true, kEmailHelp);
    info.AddStringParameter("password", true,
                            "The password, plaintext or whitebox-encrypted as for sign_in; sent "
                            "untrimmed");
    info.AddStringParameter("first_name", true, "The first name");
    info.AddStringParameter("last_name", true, "The last name");
    info.AddBoolParameter("store_credentials", false,
                          "If true, the sign-in that follows stores the credentials on this "
                          "machine, as for sign_in");
}

// Validates, posts the creation and leaves the sign-in to the reply callback, so it returns before
// the outcome is known.
void Auth_CreateAccount::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                                 ZovSrv_Completion completion)
{
    std::string email;
    std::string password;
    std::string firstName;
    std::string lastName;
    // The checks stop at the first error, which is the one reported. This one comes first because
    // the later reads dereference the parameters and the body needs the email it fills in.
    const char* error = Auth_CommandUtils::CheckAccountRequest(kCreateLogName, parameters, email);
    if (!error)
        error = Auth_CommandUtils::ReadStringParameter(*parameters, "password", password);
    if (!error)
        error = Auth_CommandUtils::ReadStringParameter(*parameters, "first_name", firstName);
    if (!error)
        error = Auth_CommandUtils::ReadStringParameter(*parameters, "last_name", lastName);
    if (error) {
        RefuseBeforeRequest(kCreateLogName, error, completion);
        return;
    }
    const bool store = Auth_CommandUtils::IsTrueMember(*parameters, "store_credentials");

    ZovJsonDocument body;
    body.SetObject();
    auto& allocator = body.GetAllocator();
    body.AddMember("email", ZovJsonValue(email, allocator), allocator);
    // The proxy gets the decoded password, while the chain below keeps the received form for the
    // sign-in calls.
    body.AddMember("password", ZovJsonValue(Cloud_Service::DecodePassword(password), allocator),
                   allocator);
    body.AddMember("firstName", ZovJsonValue(firstName, allocator), allocator);
    body.AddMember("lastName", ZovJsonValue(lastName, allocator), allocator);
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s - creating an account for %s",
                       kCreateLogName, ZovStringUtils::MaskEmail(email).c_str());

    // Filled before the request is posted, since the reply callback reads the address and
    // completion from it.
    auto chain = std::make_shared<SignInChain>();
    chain->mEmail = email;
    chain->mPassword = password;
    chain->mStore = store;
    chain->mCompletion = completion;
    // Without a host a default-constructed network object is used, so the request still goes
    // through the helper's handling.
    const Auth_Network webApi = Host() ? Host()->GetWebApi() : Auth_Network();
    // The completion is handed over twice, as the chain's copy and as the last argument. The
    // accepted path below answers through the chain's copy alone.
    Auth_CommandUtils::PostAccountRequest(
        webApi, kCreateLogName, webApi.GetCustomerURL(), body, email, &MapRejection,
        [chain, host = Host()](int32_t status, const ZovJsonDocumentPtr& reply) {
            // The token is optional: an empty one selects the sign-in with credentials further
            // down.
            const std::string token = Auth_Utils::StringMember(reply, "api2Token");
            const bool activation = !Auth_Utils::StringMember(reply, "activationUrl").empty();
            if (On(eZovLog_Severity_Info))
                ZovLog::Printf(kCategory, eZovLog_Severity_Info,
                               "%s - proxy accepted %s (http %d%s%s), signing in", kCreateLogName,
                               chain->Masked().c_str(), static_cast<int>(status),
                               token.empty() ? ", no api2Token" : "",
                               activation ? ", activationUrl present and ignored" : "");
            // The account service is fetched when the reply arrives, not when the command starts,
            // so the sign-in uses the one that is current then.
            const std::shared_ptr<Cloud_Service> cloud = host ? host->GetAccount() : nullptr;
            if (!cloud) {
                if (On(eZovLog_Severity_Error))
                    ZovLog::Printf(kCategory, eZovLog_Severity_Error,
                                   "%s - no cloud service to sign in with", kCreateLogName);
                // The account already exists at this point, so a missing service is reported as a
                // failed sign-in. The completion is moved out of the chain as in Final, and the
                // chain must not be finished again.
                const ZovSrv_Completion done = std::move(chain->mCompletion);
                done(nullptr, Auth_CommandUtils::MakeSignInFailedResult(
                                  ZovSrv_ErrorKeys::kAuthAuthorizationError));
                return;
            }
            if (!token.empty())
                SignInChain::WithToken(chain, cloud, token);
            else
                SignInChain::WithCredentials(chain, cloud);
        },
        completion);
}

void Auth_RecoverPassword::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription(
        "recover_password",
        "Asks the Zeridoz proxy to email a password reset link, or an activation link for an "
        "account never activated (POST /customer/recover_password, signed out); result { "
        "outcome: reset_sent | account_invite | rejected, ... }");
    info.AddStringParameter("email", true, kEmailHelp);
}

// Needs just the email, and the accepted reply is the end of the command, so no chain is used and
// the callback captures the email and completion itself.
void Auth_RecoverPassword::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                                   ZovSrv_Completion completion)
{
    std::string email;
    if (const char* error =
            Auth_CommandUtils::CheckAccountRequest(kRecoverLogName, parameters, email)) {
        RefuseBeforeRequest(kRecoverLogName, error, completion);
        return;
    }
    ZovJsonDocument body;
    body.SetObject();
    body.AddMember("email", ZovJsonValue(email, body.GetAllocator()), body.GetAllocator());
    if (On(eZovLog_Severity_Info))
        ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s - requesting a recovery email for %s",
                       kRecoverLogName, ZovStringUtils::MaskEmail(email).c_str());
    const Auth_Network webApi = Host() ? Host()->GetWebApi() : Auth_Network();
    Auth_CommandUtils::PostAccountRequest(
        webApi, kRecoverLogName, webApi.GetRecoverPasswordURL(), body, email,
        [](int32_t, const Auth_Network::ErrorInfo&) { return std::string("recover_rejected"); },
        [email, completion](int32_t status, const ZovJsonDocumentPtr& reply) mutable {
            // Only the exact state "account_invite" selects the invite outcome; another state, or
            // an empty one, is reported as reset_sent.
            const std::string outcome = Auth_Utils::StringMember(reply, "state") == "account_invite"
                                            ? Auth_AccountOutcomes::kAccountInvite
                                            : Auth_AccountOutcomes::kResetSent;
            if (On(eZovLog_Severity_Info))
                ZovLog::Printf(kCategory, eZovLog_Severity_Info, "%s - %s for %s (http %d)",
                               kRecoverLogName, outcome.c_str(),
                               ZovStringUtils::MaskEmail(email).c_str(), static_cast<int>(status));
            // Moving the captured completion out requires the lambda to be mutable, and it leaves
            // the callback good for one call.
            const ZovSrv_Completion done = std::move(completion);
            done(nullptr, Auth_CommandUtils::MakeOutcomeResult(outcome));
        },
        completion);
}
