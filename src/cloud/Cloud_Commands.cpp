/*
 * Runs the account commands against a weakly held service, so a command does not keep the service
 * alive. The role update only starts a request and returns at once. The two token commands share
 * ReauthorizeAndAnswer, which logs, calls the service and turns its status into either an error
 * key with details or a result; they differ only in their log texts and in the function that
 * builds the result.
 */
#include "cloud/Cloud_Commands.h"

#include "cloud/Cloud_Service.h"

#include "foundation/log/ZovLog.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

#include <memory>

namespace {

void Log(ZovLog_Severity severity, const char* text)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, severity))
        ZovLog::PrintString(eZovLog_Category_Cloud, severity, text);
}

// Holds bare pointers and is copied into the service's callback, so the texts must outlive the
// command call; string literals do.
struct Texts {
    const char* mRequesting;
    const char* mUnavailable;
    // Followed by " %d, message:" and the message.
    const char* mFailed;
    const char* mSuccess;
};

// Both asynchronous commands: ask the service for a fresh token and answer
// with the error key of the re-sign-in's status; on success `result` makes
// the command's result.
template <class Result>
void ReauthorizeAndAnswer(const std::weak_ptr<Cloud_Service>& weak, const Texts& texts,
                          ZovSrv_Completion completion, Result result)
{
    Log(eZovLog_Severity_Info, texts.mRequesting);
    // The strong reference lasts for this call only. Without a service the completion runs right
    // here, before the command returns, so callers must be ready for an answer on their own stack.
    const std::shared_ptr<Cloud_Service> service = weak.lock();
    if (!service) {
        Log(eZovLog_Severity_Error, texts.mUnavailable);
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
        return;
    }
    // Everything is captured by value because the callback may run after this function has
    // returned.
    service->ReauthorizeIfAboutToExpire(
        [texts, completion, result](int32_t status, const std::string& message) mutable {
            // A null key means success; any other key is the command's error.
            const char* error = Cloud_Service::HTTPCodeToError(status);
            if (error) {
                if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
                    ZovLog::PrintfWithText(eZovLog_Category_Cloud, eZovLog_Severity_Error,
                                           message.c_str(), "%s %d, message:", texts.mFailed,
                                           static_cast<int>(status));
                // The caller gets the service's message and the numeric status besides the key,
                // since several statuses may share one key. The log joins the same parts: with
                // "Cloud_RefreshAuthToken: failed:" and status 401 it reads
                // "Cloud_RefreshAuthToken: failed: 401, message:" and then the message.
                auto document = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
                auto& allocator = document->GetAllocator();
                document->AddMember("message", ZovJsonValue(message, allocator), allocator);
                document->AddMember("status", static_cast<int>(status), allocator);
                completion(error, document);
                return;
            }
            Log(eZovLog_Severity_MoreInfo, texts.mSuccess);
            // The result is built only now, after the service has answered, so it sees the state
            // the renewal left.
            completion(nullptr, result());
        });
}

} // namespace

const char* Cloud_UpdateUserRole::Execute(ZovSrv_Object* /*target*/,
                                          const ZovJsonValue& /*parameters*/,
                                          ZovJsonDocument& /*result*/)
{
    const std::shared_ptr<Cloud_Service> service = mService.lock();
    if (!service)
        return ZovSrv_ErrorKeys::kInvalidObject;
    // No callback is passed, so the null returned below says only that the request was handed to
    // the service, not that the role has been read.
    service->RequestUserInfo(nullptr);
    return nullptr;
}

void Cloud_Reauthorize::Execute(ZovSrv_Object* /*target*/, const ZovJsonDocumentPtr& /*parameters*/,
                                ZovSrv_Completion completion)
{
    static const Texts kTexts = {
        "Cloud_Reauthorize: requesting reauthorization",
        "Cloud_Reauthorize: reauthorization failed: cloud service is not available!",
        "Cloud_Reauthorize: reauthorization failed:", "Reauthorization success"};
    // Success carries no data: the result is a null document, and the null error key alone tells
    // the caller that it worked.
    ReauthorizeAndAnswer(mService, kTexts, std::move(completion),
                         [] { return ZovJsonDocumentPtr(); });
}

void Cloud_RefreshAuthToken::Execute(ZovSrv_Object* /*target*/,
                                     const ZovJsonDocumentPtr& /*parameters*/,
                                     ZovSrv_Completion completion)
{
    static const Texts kTexts = {
        "Cloud_RefreshAuthToken: requesting token refresh",
        "Cloud_RefreshAuthToken: cloud service is not available!",
        "Cloud_RefreshAuthToken: failed:", "Cloud_RefreshAuthToken: success"};
    // Holds the service weakly again, since it may go between the request and its answer. In that
    // case the command still succeeds, but its document has no auth_token member, so readers must
    // check for it.
    ReauthorizeAndAnswer(mService, kTexts, std::move(completion), [weak = mService] {
        auto document = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
        if (const std::shared_ptr<Cloud_Service> service = weak.lock())
            document->AddMember(
                "auth_token",
                ZovJsonValue(service->GetEncryptedAuthToken(), document->GetAllocator()),
                document->GetAllocator());
        return document;
    });
}

void Cloud_UpdateUserRole::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("update_user_role", "Asks the web API for the signed-in user's "
                                                   "details and role again and updates /cloud");
}

void Cloud_Reauthorize::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("reauthorize", "Signs in again with the stored credentials when "
                                              "the session's token is about to expire");
}

void Cloud_RefreshAuthToken::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("refresh_auth_token",
                               "Renews the session's token when it is about to expire and "
                               "answers it, encrypted, as auth_token");
}
