/*
 * Checks the parameters of sign-in, sign-out and running-application requests, passes the work to
 * the cloud account or the command host, and turns the outcome into an error key. A sign-in
 * answers later, from a callback that builds a JSON result out of the HTTP status, while the other
 * two complete before Execute returns. A missing account refuses a sign-in, but sign-out and
 * registration answer without an error when there is nothing to act on. Failed writes of the
 * stored credentials are read from the account after its work and reported as a file error.
 */
#include "service/commands/Auth_SignInCommands.h"

#include "cloud/Cloud_Service.h"
#include "foundation/ZovErrorKeys.h"
#include "service/commands/Auth_CommandHost.h"
#include "service/commands/Auth_CommandUtils.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <cstdint>
#include <limits>
#include <memory>

namespace {

// The process id of a request: a whole number that names a process (1 to
// 2^31-1). Anything else, negative ones and ones the 32-bit id of a process
// cannot hold included, reads as 0.
int32_t ProcessIdMember(const ZovJsonValue& parameters)
{
    // A missing member gives the same 0 as a malformed one, so the caller needs a single test for
    // both.
    if (!parameters.HasMember("process_id"))
        return 0;
    const ZovJsonValue& member = parameters["process_id"];
    // A number sent as text, such as "42", is not converted and reads as 0.
    if (!member.IsInt64())
        return 0;
    const int64_t pid = member.GetInt64();
    // The range is tested on the 64-bit value, before the cast. Cast first, 4294967338 (2^32 + 42)
    // would become 42 and name an unrelated process.
    if (pid <= 0 || pid > std::numeric_limits<int32_t>::max())
        return 0;
    return static_cast<int32_t>(pid);
}

// The result of a sign-in: members in the order clients read them.
ZovJsonDocumentPtr SignInResult(const char* error, int32_t status, const std::string& message,
                                const Cloud_Service* cloud)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetObject();
    auto& allocator = document->GetAllocator();
    // Success follows the error key, not the status: a sign-in the server accepted still reads as
    // failed when the caller passes a key for unstored credentials.
    document->AddMember("success", ZovJsonValue(error == nullptr), allocator);
    if (!error) {
        // The username appears on every success, as empty text when the account object has gone by
        // the time the answer is built.
        document->AddMember("username",
                            ZovJsonValue(cloud ? cloud->GetUsername() : std::string(), allocator),
                            allocator);
    }
    document->AddMember("status", ZovJsonValue(static_cast<int>(status)), allocator);
    document->AddMember("error", ZovJsonValue(message, allocator), allocator);
    return document;
}

} // namespace

// All four parameters are declared optional because which ones are needed depends on
// use_saved_credentials, a condition the single required flag cannot express.
void Auth_SignIn::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("sign_in",
                               "Signs in to the Zov cloud account, either with the supplied "
                               "credentials or with the ones already stored on this machine");
    info.AddStringParameter("username", false,
                            "The account username (required unless use_saved_credentials is true)");
    info.AddStringParameter("password", false,
                            "The account password (required unless use_saved_credentials is true)");
    info.AddBoolParameter("store_credentials", false,
                          "If true, stores the credentials on this machine so later sign-ins can "
                          "use use_saved_credentials");
    info.AddBoolParameter("use_saved_credentials", false,
                          "If true, signs in with the credentials already stored on this machine "
                          "and ignores username and password");
}

void Auth_SignIn::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& parameters,
                          ZovSrv_Completion completion)
{
    const std::shared_ptr<Cloud_Service> cloud = Account();
    if (!parameters || !parameters->IsObject() || !cloud) {
        completion(ZovSrv_ErrorKeys::kInvalidType, nullptr);
        return;
    }
    const bool saved = Auth_CommandUtils::IsTrueMember(*parameters, "use_saved_credentials");
    // Saved credentials win over storing: with both flags true, store is false, so the answer does
    // not look at the preferences write either.
    const bool store = !saved && Auth_CommandUtils::IsTrueMember(*parameters, "store_credentials");
    // The callback holds the account weakly, so a pending sign-in does not keep it alive. It is
    // mutable because running it moves the completion out, which makes it good for one answer.
    auto answer = [completion, store, weakCloud = std::weak_ptr<Cloud_Service>(cloud)](
                      int32_t status, std::string message) mutable {
        // A null key means the status counts as success. The raw status goes to the client in both
        // cases.
        const char* error = Cloud_Service::HTTPCodeToError(status);
        const std::shared_ptr<Cloud_Service> account = weakCloud.lock();
        // Signed in, but the credentials asked to be kept are not on disk.
        if (!error && store && account && account->LastPrefsWriteFailed()) {
            // Only the key and the text are replaced. The client then sees success false and no
            // username beside a status that by itself means signed in.
            error = ZovErrorKeys::kFileWriteError;
            message = "the credentials could not be stored on this machine";
        }
        // Released here, where it runs, not where the answer is dropped.
        const ZovSrv_Completion done = std::move(completion);
        done(error, SignInResult(error, status, message, account.get()));
    };
    // Both ways move the same callback away, so the return is needed to keep the second call from
    // getting an emptied one.
    if (saved) {
        cloud->SignInWithStoredCreds(std::move(answer));
        return;
    }
    cloud->SignIn(Auth_CommandUtils::TextMember(*parameters, "username"),
                  Auth_CommandUtils::TextMember(*parameters, "password"), store, std::move(answer));
}

// The write flag is read after SignOut, since it tells about the wipe that call has just made.
// Without an account there is nothing to wipe, and the answer carries no error.
void Auth_SignOut::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& /*parameters*/,
                           ZovSrv_Completion completion)
{
    const std::shared_ptr<Cloud_Service> cloud = Account();
    if (cloud)
        cloud->SignOut();
    // Signed out, but the stored credentials could not be wiped from disk.
    completion(cloud && cloud->LastPrefsWriteFailed() ? ZovErrorKeys::kFileWriteError : nullptr,
               nullptr);
}

void Auth_RegisterRunningApp::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("register_running_app",
                               "Registers or unregisters a running application process with the "
                               "service's watch of running applications");
    info.AddStringParameter("path", true, "The application's bundle path");
    info.AddIntParameter("process_id", true, "The application's process id");
    info.AddBoolParameter("running", false, "True when the process started, false when it ended");
}

// Path and id start out as values that fail the check below, so absent parameters, or ones that
// are no object, are refused by the same test as missing members.
void Auth_RegisterRunningApp::Execute(ZovSrv_Object* /*target*/,
                                      const ZovJsonDocumentPtr& parameters,
                                      ZovSrv_Completion completion)
{
    std::string path;
    int32_t pid = 0;
    bool running = false;
    if (parameters && parameters->IsObject()) {
        path = Auth_CommandUtils::TextMember(*parameters, "path");
        pid = ProcessIdMember(*parameters);
        running = Auth_CommandUtils::IsTrueMember(*parameters, "running");
    }
    // An id out of range arrives here as 0, so it is reported as a missing field, just like one
    // that was not sent.
    if (path.empty() || pid == 0) {
        completion(ZovSrv_ErrorKeys::kMissingField, nullptr);
        return;
    }
    if (const std::shared_ptr<Auth_CommandHost>& host = Host())
        host->RegisterRunningApp(path, pid, running);
    // The answer confirms only that the request was well formed: it is the same when there is no
    // host to register with.
    completion(nullptr, nullptr);
}

void Auth_SignOut::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("sign_out", "Signs out of the Zov cloud account: drops the "
                                           "session and the stored credentials of this user");
}
