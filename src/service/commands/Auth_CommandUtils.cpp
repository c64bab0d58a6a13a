/*
 * Pulls typed values out of JSON parameters, posts signed-out account requests and turns the
 * answers into results or error keys. CheckAccountRequest yields a normalised e-mail or the key to
 * refuse with. PostAccountRequest sorts the HTTP status three ways: 2xx goes to the success
 * handler, 4xx other than 408 and 426 becomes a rejected outcome through the caller's mapper, and
 * the rest gets its key from TransportErrorKey. No state is kept between calls; what the answer
 * needs travels in the callback's captures.
 */
#include "service/commands/Auth_CommandUtils.h"

#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_Utils.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <memory>
#include <utility>

namespace {

constexpr ZovLog_Category kCategory = eZovLog_Category_Authlib;
// Compared with the mapper's key only to add " unmatched," to the log line; the client gets this
// key like any other.
constexpr const char* kUnmatchedKey = "account_rejected";

// Asked before a log line is put together, so that masking and formatting are skipped when the
// line is disabled.
bool On(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kCategory, severity);
}

ZovJsonDocumentPtr NewObjectDocument()
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->SetObject();
    return document;
}

} // namespace

const char* Auth_CommandUtils::ReadStringParameter(const ZovJsonValue& parameters, const char* name,
                                                   std::string& out)
{
    // The object test must come first, so that the lookup runs only on an object. Parameters of
    // another type are therefore reported as a missing field.
    if (!parameters.IsObject() || !parameters.HasMember(name))
        return ZovSrv_ErrorKeys::kMissingField;
    const ZovJsonValue& member = parameters[name];
    if (!member.IsString())
        return ZovSrv_ErrorKeys::kInvalidValue;
    // The explicit length keeps text with an embedded NUL whole. From here on out is overwritten,
    // even when the answer is "missing"; the two returns above leave it untouched.
    out.assign(member.GetString(), member.GetStringLength());
    return out.empty() ? ZovSrv_ErrorKeys::kMissingField : nullptr;
}

std::string Auth_CommandUtils::TextMember(const ZovJsonValue& parameters, const char* name)
{
    return Auth_Utils::StringMember(parameters, name);
}

bool Auth_CommandUtils::IsTrueMember(const ZovJsonValue& parameters, const char* name)
{
    return parameters.IsObject() && parameters.HasMember(name) && parameters[name].IsBool() &&
           parameters[name].GetBool();
}

// Differs from IsTrueMember only when the member is absent or not a boolean: there this one gives
// true and the other false. For instance, 0 is not a boolean, so it counts as "not false".
bool Auth_CommandUtils::IsNotFalseMember(const ZovJsonValue& parameters, const char* name)
{
    return !(parameters.IsObject() && parameters.HasMember(name) && parameters[name].IsBool() &&
             !parameters[name].GetBool());
}

std::vector<std::string> Auth_CommandUtils::TextListMember(const ZovJsonValue& parameters,
                                                           const char* name)
{
    std::vector<std::string> texts;
    if (!parameters.IsObject() || !parameters.HasMember(name) || !parameters[name].IsArray())
        return texts;
    for (const ZovJsonValue& element : parameters[name].GetArray())
        if (element.IsString())
            texts.emplace_back(element.GetString(), element.GetStringLength());
    return texts;
}

std::vector<Zov::ESDKType> Auth_CommandUtils::FormatsMember(const ZovJsonValue& parameters,
                                                            const char* name)
{
    std::vector<Zov::ESDKType> formats;
    if (!parameters.IsObject() || !parameters.HasMember(name))
        return formats;
    const ZovJsonValue& value = parameters[name];
    // One path for both shapes, so "vst3" and ["vst3"] give the same list. A lone value that is
    // not a string, such as 5, leaves the list empty. Repeated names stay repeated.
    const auto add = [&formats](const ZovJsonValue& element) {
        if (!element.IsString())
            return;
        const Zov::ESDKType format = StringToSDKType(element.GetString());
        if (format != Zov::eSDKType_None)
            formats.push_back(format);
    };
    if (value.IsArray())
        for (const ZovJsonValue& element : value.GetArray())
            add(element);
    else
        add(value);
    return formats;
}

std::string Auth_CommandUtils::NormaliseEmail(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (!ZovStringUtils::IsAsciiSpace(c))
            out += ZovStringUtils::ToLowerAscii(c);
    return out;
}

const char* Auth_CommandUtils::CheckAccountRequest(const char* logName,
                                                   const ZovJsonDocumentPtr& parameters,
                                                   std::string& email)
{
    // The gate is tested before the parameters, so with the key off even a malformed request is
    // answered with "not implemented".
    if (!ConfigKey_UseZeridoz.Get()) {
        if (On(eZovLog_Severity_Warn))
            ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                           "%s - the account endpoints need use_zeridoz", logName);
        return ZovSrv_ErrorKeys::kNotImplemented;
    }
    if (!parameters || !parameters->IsObject())
        return ZovSrv_ErrorKeys::kInvalidType;
    std::string text;
    if (const char* error = ReadStringParameter(*parameters, "email", text))
        return error;
    email = NormaliseEmail(text);
    // This second empty test is needed because a text of blanks passes ReadStringParameter and
    // becomes empty only when normalised.
    return email.empty() ? ZovSrv_ErrorKeys::kMissingField : nullptr;
}

void Auth_CommandUtils::PostAccountRequest(const Auth_Network& webApi, const char* logName,
                                           const Auth_URLPtr& url, const ZovJsonValue& body,
                                           const std::string& email, RejectionMapper mapper,
                                           SuccessHandler success, ZovSrv_Completion completion)
{
    // The body is serialised here and not captured, so the caller need not keep it until the
    // answer arrives.
    const std::string text = ZovVar::ToJSONString(body, false);
    const bool sent = webApi.PostSignedOutProxyData(
        url, text,
        [logName, email, mapper = std::move(mapper), success = std::move(success),
         completion](int32_t status, const std::string& error, ZovJsonDocumentPtr reply) mutable {
            // Taken out of the capture: they run, and are released, here on
            // the main context, not where the client drops this function.
            const SuccessHandler onSuccess = std::move(success);
            const ZovSrv_Completion done = std::move(completion);
            if (status >= 200 && status <= 299) {
                onSuccess(status, reply);
                return;
            }
            const std::string masked = ZovStringUtils::MaskEmail(email);
            // 408 and 426 lie in the client-error range but say nothing about the account, so they
            // fall through to TransportErrorKey. A 403 is thus a rejection, while 408 and 503 are
            // errors.
            if (status >= 400 && status <= 499 && status != 408 && status != 426) {
                const Auth_Network::ErrorInfo info = Auth_Network::ParseServerError(reply);
                const std::string key = mapper(status, info);
                if (On(eZovLog_Severity_Info)) {
                    // The server's message may quote the address, so the log gets a masked copy;
                    // the result below carries the message as it arrived.
                    const std::string message = MaskEmailIn(info.mMessage, email);
                    ZovLog::PrintfWithText(
                        kCategory, eZovLog_Severity_Info, message.c_str(),
                        "%s - rejected for %s (http %d, code '%s')%s as %s, message:", logName,
                        masked.c_str(), static_cast<int>(status), info.mCode.c_str(),
                        key == kUnmatchedKey ? " unmatched," : "", key.c_str());
                }
                // The error argument stays null: to the client the command succeeded, and the
                // refusal is read from the document.
                done(nullptr, MakeRejectedResult(key, info.mMessage, status));
                return;
            }
            const char* key = TransportErrorKey(status, error);
            if (On(eZovLog_Severity_Warn)) {
                const std::string shown = MaskEmailIn(error, email);
                ZovLog::Printf(kCategory, eZovLog_Severity_Warn,
                               "%s - no usable answer for %s (http %d, '%s'), answering %s",
                               logName, masked.c_str(), static_cast<int>(status), shown.c_str(),
                               key);
            }
            done(key, nullptr);
        });
    // With nothing sent, the command is answered here. Exactly one answer depends on a false
    // return meaning that the callback will not run as well.
    if (!sent)
        completion(ZovSrv_ErrorKeys::kInvalidObject, nullptr);
}

// The order matters: 426 and 408 must be picked out before the test for any other non-zero status.
// The error text counts only for status 0, where "Operation Timed Out" is lower-cased, contains
// "timed out" and gives the time-out key; other texts mean the service was not reached.
const char* Auth_CommandUtils::TransportErrorKey(int32_t status, const std::string& error)
{
    if (status == 426)
        return ZovSrv_ErrorKeys::kUpgradeRequired;
    if (status == 408)
        return ZovSrv_ErrorKeys::kAuthWebServiceTimeout;
    if (status != 0)
        return ZovSrv_ErrorKeys::kAuthRemoteServerError;
    if (ZovStringUtils::ToLowerAsciiCopy(error).find("timed out") != std::string::npos)
        return ZovSrv_ErrorKeys::kAuthWebServiceTimeout;
    return ZovSrv_ErrorKeys::kAuthInternetNotReachable;
}

ZovJsonDocumentPtr Auth_CommandUtils::MakeOutcomeResult(const std::string& outcome)
{
    ZovJsonDocumentPtr document = NewObjectDocument();
    auto& allocator = document->GetAllocator();
    document->AddMember("outcome", ZovJsonValue(outcome, allocator), allocator);
    return document;
}

ZovJsonDocumentPtr Auth_CommandUtils::MakeRejectedResult(const std::string& code,
                                                         const std::string& serverMessage,
                                                         int32_t httpStatus)
{
    // Builds on the outcome document, so a refusal with 403 reads {"outcome": "rejected", "code":
    // ..., "server_message": ..., "http_status": 403}.
    ZovJsonDocumentPtr document = MakeOutcomeResult(Auth_AccountOutcomes::kRejected);
    auto& allocator = document->GetAllocator();
    document->AddMember("code", ZovJsonValue(code, allocator), allocator);
    document->AddMember("server_message", ZovJsonValue(serverMessage, allocator), allocator);
    document->AddMember("http_status", ZovJsonValue(static_cast<int>(httpStatus)), allocator);
    return document;
}

ZovJsonDocumentPtr Auth_CommandUtils::MakeSignInFailedResult(const std::string& signInCode)
{
    ZovJsonDocumentPtr document = MakeOutcomeResult(Auth_AccountOutcomes::kCreatedSignInFailed);
    auto& allocator = document->GetAllocator();
    document->AddMember("sign_in_code", ZovJsonValue(signInCode, allocator), allocator);
    return document;
}

std::string Auth_CommandUtils::MaskEmailIn(const std::string& text, const std::string& email)
{
    // An empty address would match at position 0 for ever, since the loop advances by the address
    // length.
    if (email.empty())
        return text;
    const std::string masked = ZovStringUtils::MaskEmail(email);
    // The search runs on lower-cased copies while the pieces are cut from the original. That works
    // because ASCII lower-casing keeps the byte length, so positions agree in both.
    const std::string lowerText = ZovStringUtils::ToLowerAsciiCopy(text);
    const std::string lowerEmail = ZovStringUtils::ToLowerAsciiCopy(email);
    std::string out;
    size_t from = 0;
    for (size_t at = lowerText.find(lowerEmail); at != std::string::npos;
         at = lowerText.find(lowerEmail, from)) {
        out.append(text, from, at - from);
        out += masked;
        from = at + email.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}
