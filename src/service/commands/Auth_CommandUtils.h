#pragma once
// What the account commands that talk to the account proxy share: reading
// and checking their parameters, the gate on use_zeridoz, the signed-out POST
// and the sorting of its answers into error keys and outcome results. A
// refusal by the proxy (a client-error status) is an outcome "rejected", not
// an error; transport failures, time-outs and server errors are error keys.
//
// Main context only; the proxy's answer is delivered there.

#include "foundation/ZovEnumNames.h"
#include "tree/ZovSrv_Completion.h"
#include "webapi/Auth_Network.h"
#include "webapi/Auth_URL.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class Auth_CommandUtils {
public:
    // The key a command gives a refusal of the proxy (status, parsed error).
    using RejectionMapper =
        std::function<std::string(int32_t status, const Auth_Network::ErrorInfo& error)>;
    // A 2xx answer; owns the rest of the command and ends it with the completion.
    using SuccessHandler = std::function<void(int32_t status, const ZovJsonDocumentPtr& reply)>;

    // "zovsrv.missing_field" when absent or empty, "zovsrv.invalid_value"
    // when not a string; else none with out set.
    [[nodiscard]] static const char* ReadStringParameter(const ZovJsonValue& parameters,
                                                         const char* name, std::string& out);
    // The member's text when it is a string, else the empty text (also for
    // a value that is not an object).
    static std::string TextMember(const ZovJsonValue& parameters, const char* name);
    // True only when the member is the JSON value true.
    [[nodiscard]] static bool IsTrueMember(const ZovJsonValue& parameters, const char* name);
    // False only when the member is the JSON value false.
    [[nodiscard]] static bool IsNotFalseMember(const ZovJsonValue& parameters, const char* name);
    // The string elements of an array member, in order (others skipped);
    // empty when the member is not an array.
    static std::vector<std::string> TextListMember(const ZovJsonValue& parameters,
                                                   const char* name);
    // The plug-in formats of a member holding one format name or an array
    // of names; names that are no format are skipped.
    static std::vector<Zov::ESDKType> FormatsMember(const ZovJsonValue& parameters,
                                                    const char* name);
    // The text without ASCII white space, ASCII letters lower-cased.
    static std::string NormaliseEmail(const std::string& text);
    // The gate, the parameter object and its "email"; none with the
    // normalised address in email.
    [[nodiscard]] static const char* CheckAccountRequest(const char* logName,
                                                         const ZovJsonDocumentPtr& parameters,
                                                         std::string& email);
    // POSTs the body signed out and calls either the success handler or the
    // completion, once. The e-mail appears in log lines only masked.
    static void PostAccountRequest(const Auth_Network& webApi, const char* logName,
                                   const Auth_URLPtr& url, const ZovJsonValue& body,
                                   const std::string& email, RejectionMapper mapper,
                                   SuccessHandler success, ZovSrv_Completion completion);
    // The key of an unusable answer: 426, 408, another status, or none (0).
    [[nodiscard]] static const char* TransportErrorKey(int32_t status, const std::string& error);

    static ZovJsonDocumentPtr MakeOutcomeResult(const std::string& outcome);
    static ZovJsonDocumentPtr MakeRejectedResult(const std::string& code,
                                                 const std::string& serverMessage,
                                                 int32_t httpStatus);
    static ZovJsonDocumentPtr MakeSignInFailedResult(const std::string& signInCode);

    // The text with every occurrence of the address (any letter case)
    // replaced by its masked form.
    static std::string MaskEmailIn(const std::string& text, const std::string& email);
};

// The outcome names of the account commands.
namespace Auth_AccountOutcomes {
inline constexpr const char* kSignedIn = "signed_in";
inline constexpr const char* kRejected = "rejected";
inline constexpr const char* kCreatedSignInFailed = "created_sign_in_failed";
inline constexpr const char* kResetSent = "reset_sent";
inline constexpr const char* kAccountInvite = "account_invite";
} // namespace Auth_AccountOutcomes
