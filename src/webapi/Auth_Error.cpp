/*
 * Builds the error values of the web API client and turns the outcome of an HTTP request into one
 * of them. An empty code means success, both in None and in the JSON form. FromHTTPResult first
 * splits on the status: a successful one can still fail on its reply's data, while any other
 * becomes a time-out or a key chosen by status. Each error records the time in seconds when it was
 * made or last cleared.
 */
#include "webapi/Auth_Error.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <chrono>
#include <utility>

namespace {

int64_t NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsSuccessStatus(int32_t status)
{
    // 304 counts as success, but a caller asking for a data check still needs a parsed reply with
    // it.
    return (status >= 200 && status <= 299) || status == 304;
}

// curl's time-out texts: "Operation timed out after ...", "Connection
// timed out after ...", "Resolving timed out after ...".
bool IsTimeoutText(const std::string& message)
{
    return ZovStringUtils::ToLowerAsciiCopy(message).find("timed out") != std::string::npos;
}

const char* KeyForStatus(int32_t status)
{
    switch (status) {
    case 403:
        return ZovSrv_ErrorKeys::kAuthRemoteServerForbidden;
    case 422:
        return ZovSrv_ErrorKeys::kAuthRemoteServerUnprocessableEntity;
    case 426:
        return ZovSrv_ErrorKeys::kUpgradeRequired;
    default:
        return ZovSrv_ErrorKeys::kAuthRemoteServerError;
    }
}

} // namespace

Auth_Error::Auth_Error() : mTime(NowSeconds()) {}

const Auth_Error& Auth_Error::None()
{
    // Built once at the first call, so the reference stays valid and its time is that of the first
    // call.
    static const Auth_Error none;
    return none;
}

Auth_Error::Auth_Error(std::string code, std::string message, int32_t severity)
    : mCode(std::move(code)), mMessage(std::move(message)), mSeverity(severity), mTime(NowSeconds())
{
}

Auth_Error Auth_Error::FromHTTPResult(int32_t status, const std::string& message,
                                      const ZovJsonDocumentPtr& reply, int32_t dataCheck)
{
    if (IsSuccessStatus(status)) {
        // Other values of dataCheck accept the reply unseen. The tests below run in order, as the
        // later ones dereference the reply.
        if (dataCheck != eDataCheck_Document && dataCheck != eDataCheck_Array)
            return Auth_Error();
        if (!reply)
            return Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                              message.empty() ? std::string("no data available") : message);
        if (reply->HasParseError())
            return Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError,
                              std::to_string(static_cast<int>(reply->GetParseError())));
        if (dataCheck == eDataCheck_Array && !reply->IsArray())
            return Auth_Error(ZovSrv_ErrorKeys::kAuthRemoteDataError, "data not iterable");
        return Auth_Error();
    }
    // No status: the transfer itself failed; one that ran out of time
    // (the client's deadline or the server's silence) says so.
    if (status == 0 && IsTimeoutText(message))
        return Auth_Error(ZovSrv_ErrorKeys::kAuthCloudServiceTimeout, message);
    // The reply's own text serves only when the transfer gave none: status 403, an empty message
    // and a reply {"message": "no access"} give "Error 403: no access" under the forbidden key. A
    // status of 0 that is no time-out becomes "Error 0: ..." under the general server key.
    std::string text = message;
    if (text.empty() && reply && reply->IsObject()) {
        const ZovJsonValue& member = ZovVar::GetMember(*reply, "message");
        if (member.IsString())
            text.assign(member.GetString(), member.GetStringLength());
    }
    return Auth_Error(KeyForStatus(status), "Error " + std::to_string(status) + ": " + text);
}

ZovJsonDocumentPtr Auth_Error::ToJSON() const
{
    auto document = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
    auto& allocator = document->GetAllocator();
    // Severity and time are left out of the JSON.
    const std::string code = mCode.empty() ? std::string("success") : mCode;
    document->AddMember(ZovJson::StringRef("error_code"), ZovJsonValue(code, allocator), allocator);
    document->AddMember(ZovJson::StringRef("description"), ZovJsonValue(mMessage, allocator),
                        allocator);
    return document;
}

void Auth_Error::Clear()
{
    mCode.clear();
    mMessage.clear();
    mSeverity = kSeverityMajor;
    mTime = NowSeconds();
}
