// The account request utilities: parameter reading, the address
// normalisation, the request gate, the answer keys and the result documents,
// and the rejection mapper of account creation.

#include "service/commands/Auth_CommandUtils.h"
#include "service/commands/Auth_AccountCommands.h"

#include "foundation/ZovVar.h"
#include "support/FeatureKeyValues.h"
#include "support/HasErrorKey.h"

#include <gtest/gtest.h>

namespace {

ZovJsonDocumentPtr Parse(const std::string& text)
{
    return ZovVar::ParseJSONShared(text);
}

// A null key means success. Turning it into text lets rows compare by content and avoids building
// a std::string from a null pointer, which is undefined.
std::string Key(const char* key)
{
    return key ? key : "(none)";
}

TEST(Auth_CommandUtilsTest, TransportErrorKeyByStatusAndText)
{
    // A status other than 0 decides alone: 500 with "timed out" is still a server error, and only
    // 408 and 426 have keys of their own. The text counts only for status 0, where "timed out" is
    // found in any case but must contain the space, so "timedout" falls through to the unreachable
    // key.
    const struct {
        int32_t status;
        const char* text;
        const char* key;
    } cases[] = {
        {426, "", "zovsrv.upgrade_required"},
        {408, "", "auth.web_service_timeout"},
        {503, "Service Unavailable", "auth.remote_server_error"},
        {500, "timed out", "auth.remote_server_error"},
        {302, "", "auth.remote_server_error"},
        {101, "", "auth.remote_server_error"},
        {0, "Operation timed out after 20001 milliseconds with 0 bytes received",
         "auth.web_service_timeout"},
        {0, "Connection TIMED OUT", "auth.web_service_timeout"},
        {0, "Could not resolve host: shopproxy.apps.zov.localhost", "auth.internet_not_reachable"},
        {0, "Failed to connect to 127.0.0.1 port 9: Connection refused",
         "auth.internet_not_reachable"},
        {0, "", "auth.internet_not_reachable"},
        {0, "timedout", "auth.internet_not_reachable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Key(Auth_CommandUtils::TransportErrorKey(c.status, c.text)), c.key)
            << c.status << " '" << c.text << "'";
}

TEST(Auth_CommandUtilsTest, NormaliseEmailDropsBlanksAndLowersAsciiOnly)
{
    // Blanks go from the inside too, so "a b@c" becomes "ab@c", and tab, line ends, \v and \f
    // count as blanks. The two bytes of the accented letter stay as they are while the X after the
    // @ is lowered. Nothing is validated: text without an @ passes through.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {" A.B@C.D ", "a.b@c.d"},
        {"\tUser\r\n@Example.COM\v\f", "user@example.com"},
        {"a b@c", "ab@c"},
        {"   ", ""},
        {"no-at-sign", "no-at-sign"},
        {"\xC3\x89lodie@X.fr", "\xC3\x89lodie@x.fr"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Auth_CommandUtils::NormaliseEmail(c.in), c.out) << c.in;
}

TEST(Auth_CommandUtilsTest, ReadStringParameterKeys)
{
    const auto parameters =
        Parse(R"({"text": "x", "empty": "", "number": 5, "null": null, "array": ["x"]})");
    // An absent member and an empty string give the same key. A member that is present with
    // another type, null included, gives invalid_value instead.
    const struct {
        const char* name;
        const char* key;
        const char* value;
    } cases[] = {
        {"text", nullptr, "x"},
        {"empty", "zovsrv.missing_field", ""},
        {"absent", "zovsrv.missing_field", ""},
        {"number", "zovsrv.invalid_value", ""},
        {"null", "zovsrv.invalid_value", ""},
        {"array", "zovsrv.invalid_value", ""},
    };
    for (const auto& c : cases) {
        // A fresh string per row, so that a value read by an earlier row cannot show up in this
        // one.
        std::string out;
        EXPECT_EQ(Key(Auth_CommandUtils::ReadStringParameter(*parameters, c.name, out)), Key(c.key))
            << c.name;
        EXPECT_EQ(out, c.value) << c.name;
    }
}

TEST(Auth_CommandUtilsTest, CheckAccountRequestGateThenParameters)
{
    zovtest::FeatureKeyValues keys;
    // The rows fix the order of the checks. With the gate off, "[1]" gives not_implemented
    // although its type is wrong as well. With it on, the type comes next, then the member.
    // Emptiness is judged after normalising: " \t " shrinks to nothing and counts as missing.
    const struct {
        bool zeridoz;
        const char* parameters; // null: none at all
        const char* key;
        const char* email;
    } cases[] = {
        {false, R"({"email": "a@b.c"})", "zovsrv.not_implemented", ""},
        {false, "[1]", "zovsrv.not_implemented", ""},
        {true, nullptr, "zovsrv.invalid_type", ""},
        {true, R"(["a@b.c"])", "zovsrv.invalid_type", ""},
        {true, R"("a@b.c")", "zovsrv.invalid_type", ""},
        {true, "{}", "zovsrv.missing_field", ""},
        {true, R"({"email": ""})", "zovsrv.missing_field", ""},
        {true, R"({"email": " \t "})", "zovsrv.missing_field", ""},
        {true, R"({"email": 42})", "zovsrv.invalid_value", ""},
        {true, R"({"email": " A.B@C.D "})", nullptr, "a.b@c.d"},
    };
    for (const auto& c : cases) {
        keys.Set("use_zeridoz", c.zeridoz);
        std::string email;
        // A null document stands for a request without parameters, which is a type error, unlike
        // "{}", which merely lacks the field.
        const ZovJsonDocumentPtr parameters = c.parameters ? Parse(c.parameters) : nullptr;
        EXPECT_EQ(Key(Auth_CommandUtils::CheckAccountRequest("Test", parameters, email)),
                  Key(c.key))
            << (c.parameters ? c.parameters : "(none)");
        // Each refused row leaves the address empty; the accepted one returns it normalised.
        EXPECT_EQ(email, c.email);
    }
}

TEST(Auth_CommandUtilsTest, ResultDocumentsKeepMemberOrderAndTypes)
{
    // The documents are compared as text, so member order counts, an empty server_message must
    // still be present and http_status must be an unquoted number.
    EXPECT_EQ(ZovVar::ToJSONString(*Auth_CommandUtils::MakeOutcomeResult("reset_sent")),
              R"({"outcome":"reset_sent"})");
    EXPECT_EQ(
        ZovVar::ToJSONString(*Auth_CommandUtils::MakeRejectedResult("account_rejected", "", 404)),
        R"({"outcome":"rejected","code":"account_rejected","server_message":"",)"
        R"("http_status":404})");
    EXPECT_EQ(ZovVar::ToJSONString(
                  *Auth_CommandUtils::MakeSignInFailedResult("auth.wrong_login_or_password_error")),
              R"({"outcome":"created_sign_in_failed",)"
              R"("sign_in_code":"auth.wrong_login_or_password_error"})");
}

TEST(Auth_CommandUtilsTest, MaskEmailInReplacesEveryOccurrenceInAnyCase)
{
    EXPECT_EQ(
        Auth_CommandUtils::MaskEmailIn("Email a.b@c.d has already been taken (A.B@C.D)", "a.b@c.d"),
        "Email a***@c.d has already been taken (a***@c.d)");
    EXPECT_EQ(Auth_CommandUtils::MaskEmailIn("nothing here", "a.b@c.d"), "nothing here");
    EXPECT_EQ(Auth_CommandUtils::MaskEmailIn("", "a.b@c.d"), "");
}

TEST(Auth_CreateAccountTest, MapRejectionFirstMatchingRow)
{
    // The order of the rules shows where two could match. 429 wins over a "taken" code and
    // message; "taken", in the code or the message and in any case, wins over 401. A 401 without
    // it means the account exists, as does 403 with the invalid login text. What is left is
    // account_rejected.
    const struct {
        int32_t status;
        const char* code;
        const char* message;
        const char* key;
    } cases[] = {
        {422, "", "Email Has Already Been Taken", "account_email_taken"},
        {422, "TAKEN", "something unrelated", "account_email_taken"},
        {400, "email_taken", "", "account_email_taken"},
        {429, "taken", "has already been taken", "account_rate_limited"},
        {429, "", "", "account_rate_limited"},
        {401, "", "", "account_exists"},
        {401, "", "already been taken", "account_email_taken"},
        {403, "", "Invalid login or password.", "account_exists"},
        {400, "bad_request", "first name is invalid", "account_rejected"},
        {404, "", "", "account_rejected"},
    };
    for (const auto& c : cases) {
        const Auth_Network::ErrorInfo error{c.code, c.message};
        EXPECT_EQ(Auth_CreateAccount::MapRejection(c.status, error), c.key)
            << c.status << " " << c.code << " " << c.message;
    }
}

} // namespace
