/*
 * Checks how Auth_Error turns the outcome of a web request into an error code, message and
 * severity, and how it renders and resets itself. A table of cases feeds one parameterized test:
 * the reply text is parsed, handed to FromHTTPResult with the status, message and check level, and
 * the resulting fields are compared. Separate tests cover the JSON form, Clear, and the list of
 * auth keys, which must match a second copy kept here.
 */
#include "webapi/Auth_Error.h"

#include "foundation/ZovVar.h"
#include "support/AssertRecorder.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

// Returns the document even when the text is malformed. The parse error stays inside it, so
// FromHTTPResult receives a non-null reply and has to notice the failure itself.
ZovJsonDocumentPtr Parse(const char* text)
{
    auto document = std::make_shared<ZovJsonDocument>();
    document->Parse(text);
    return document;
}

// One row of the table: the first five members after the name are inputs or expectations in the
// order the aggregate initializers rely on, so reordering members means reordering every row.
struct ResultCase {
    const char* name;
    int32_t status;
    std::string message;
    const char* reply; // JSON text; null for no document
    // How much a successful reply must prove, as the rows show: 0 ignores the body, 1 needs a
    // document that parsed, 2 also needs it to be an array.
    int32_t check;
    std::string code;
    std::string text;
};

// GoogleTest finds this through argument-dependent lookup, so it must stay in the same namespace
// as ResultCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ResultCase& c, std::ostream* os)
{
    *os << c.name;
}

class WebApiFromHTTPResultTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(WebApiFromHTTPResultTest, MapsTheResult)
{
    const ResultCase& c = GetParam();
    const ZovJsonDocumentPtr reply = c.reply ? Parse(c.reply) : nullptr;
    // Must exist before the call below so that asserts raised during the mapping are recorded.
    zovtest::AssertRecorder asserts;
    const Auth_Error error = Auth_Error::FromHTTPResult(c.status, c.message, reply, c.check);
    EXPECT_EQ(error.mCode, c.code);
    EXPECT_EQ(error.mMessage, c.text);
    // Holds for successful results too: severity is 2 even when the code is empty. In the last
    // check, the streamed front() is evaluated only on failure, when the report list is not empty,
    // so it never touches an empty list.
    EXPECT_EQ(error.mSeverity, 2);
    // The reply is outside data: a member it lacks is no fault here.
    EXPECT_TRUE(asserts.Reports().empty()) << asserts.Reports().front().condition;
}

// Expected when the status is a success but the body fails the requested check.
const std::string kDataError = "auth.remote_data_error";
// Expected for failing statuses without a code of their own, such as 0, 302, 401 and 500; 403, 422
// and 426 have specific ones.
const std::string kServerError = "auth.remote_server_error";

// Failures read "Error <status>: <text>". The text is the HTTP message if there is one, otherwise
// a string "message" member of the reply: 500 with "HTTP text" and a body saying "boom" gives
// "Error 500: HTTP text", while an empty message gives "Error 500: boom". A number, an array reply
// or a missing member leaves nothing after the colon. Case names become test names, so they must
// be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, WebApiFromHTTPResultTest,
    ::testing::Values(
        ResultCase{"NoContentUnchecked", 204, "", nullptr, 0, "", ""},
        ResultCase{"NoContentNeedsDocument", 204, "", nullptr, 1, kDataError, "no data available"},
        ResultCase{"NotModifiedSucceeds", 304, "", "{}", 1, "", ""},
        ResultCase{"ParseErrorNumber", 200, "", "{\"a\":", 1, kDataError, "3"},
        ResultCase{"ObjectIsNotIterable", 200, "", "{\"a\":1}", 2, kDataError, "data not iterable"},
        ResultCase{"ObjectPassesDocumentCheck", 200, "", "{\"a\":1}", 1, "", ""},
        ResultCase{"ArrayPassesArrayCheck", 200, "", "[1,2]", 2, "", ""},
        ResultCase{"SuccessIgnoresParseErrorUnchecked", 200, "", "nope", 0, "", ""},
        ResultCase{"NoStatus", 0, "Couldn't connect", nullptr, 0, kServerError,
                   "Error 0: Couldn't connect"},
        ResultCase{"NotSignedIn", 401, "not signed in", nullptr, 1, kServerError,
                   "Error 401: not signed in"},
        ResultCase{"UnprocessableMessageFromReply", 422, "", "{\"message\":\"bad name\"}", 0,
                   "auth.remote_server_unprocessable_entity", "Error 422: bad name"},
        ResultCase{"UnprocessableNumberMessage", 422, "", "{\"message\":5}", 0,
                   "auth.remote_server_unprocessable_entity", "Error 422: "},
        ResultCase{"UnprocessableArrayReply", 422, "", "[\"x\"]", 0,
                   "auth.remote_server_unprocessable_entity", "Error 422: "},
        ResultCase{"Forbidden", 403, "", nullptr, 0, "auth.remote_server_forbidden", "Error 403: "},
        ResultCase{"UpgradeRequired", 426, "", nullptr, 1, "zovsrv.upgrade_required",
                   "Error 426: "},
        ResultCase{"Redirect", 302, "", nullptr, 0, kServerError, "Error 302: "},
        ResultCase{"ServerError", 500, "", "{\"message\":\"boom\"}", 2, kServerError,
                   "Error 500: boom"},
        ResultCase{"MessageTextBeatsBody", 500, "HTTP text", "{\"message\":\"boom\"}", 2,
                   kServerError, "Error 500: HTTP text"},
        ResultCase{"BodyWithoutMessage", 404, "", "{\"error\":\"not_found\"}", 2, kServerError,
                   "Error 404: "}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty code is what makes an error count as no error, and it is written out as "success". The
// comparison is on the whole string, so member order and spacing matter as well.
TEST(WebApiErrorTest, EmptyErrorToJSONSaysSuccess)
{
    const Auth_Error error;
    EXPECT_FALSE(error.IsError());
    EXPECT_EQ(ZovVar::ToJSONString(*error.ToJSON()),
              "{\"error_code\":\"success\",\"description\":\"\"}");
    const Auth_Error failed("auth.internal_error", "No Cloud Service Instance");
    EXPECT_EQ(ZovVar::ToJSONString(*failed.ToJSON()),
              "{\"error_code\":\"auth.internal_error\",\"description\":\"No Cloud Service "
              "Instance\"}");
}

// Starts from severity 3 so that the return to the default 2 is visible.
TEST(WebApiErrorTest, ClearEmptiesAndRestamps)
{
    Auth_Error error("auth.file_io_error", "disk", 3);
    const int64_t before = error.mTime;
    error.Clear();
    EXPECT_TRUE(error.mCode.empty());
    EXPECT_TRUE(error.mMessage.empty());
    EXPECT_EQ(error.mSeverity, 2);
    // Not strictly greater, since both stamps can fall within the same second.
    EXPECT_GE(error.mTime, before);
    EXPECT_GT(before, 1600000000); // seconds since the epoch, not milliseconds
    // A present-day stamp in milliseconds is above 1,600,000,000,000 and would break this upper
    // bound, while one in seconds is far below it.
    EXPECT_LT(before, 100000000000);
}

// The clients' vocabulary, spelled as they spell it.
const std::vector<std::string> kExpectedKeys = {
    "auth.remote_data_error",
    "auth.remote_server_error",
    "auth.remote_server_forbidden",
    "auth.remote_server_unprocessable_entity",
    "auth.remote_format_error",
    "auth.remote_format_too_old",
    "auth.remote_format_too_new",
    "auth.version_not_found",
    "auth.version_malformed",
    "auth.internal_error",
    "auth.web_service_timeout",
    "auth.cloud_service_timeout",
    "auth.internet_not_reachable",
    "auth.authorization_error",
    "auth.wrong_login_or_password_error",
    "auth.not_signed_in",
    "auth.name_was_not_identified",
    "auth.fetch_url_invalid_url",
    "auth.fetch_url_http_error",
    "auth.fetch_url_response_too_large",
    "auth.fetch_url_manifest_key_not_found",
    "auth.invlalid_plugin",
    "auth.invlalid_app",
    "auth.install_in_progress",
    "auth.plugin_in_use_error",
    "auth.subplugin_critical_error",
    "auth.session_recording_error",
    "auth.device_client_error",
    "auth.dependency_installation_error",
    "auth.plugin_verify_failed",
    "auth.plugin_not_compatible",
    "auth.plugin_version_error",
    "auth.plugin_component_error",
    "auth.plugin_manifest_error",
    "auth.request_for_in_use_info_failed",
    "auth.segment_missing_error",
    "auth.third_party_installer_error",
    "auth.aggressive_update_needed_error",
    "auth.can_not_update_app",
    "auth.command_failed",
    "auth.app_already_running",
    "auth.app_missing",
    "auth.app_update_required",
    "auth.app_shutdown_failed",
    "auth.can_not_delete_orlen_is_running",
    "auth.can_not_delete_app_is_running",
    "auth.can_not_launch_orlen_is_running",
    "auth.patch_user_data_refused",
    "auth.zovc_not_running",
    "auth.zovc_not_found",
    "auth.unable_to_launch_zovconnect",
    "auth.file_io_error",
    "auth.file_io_access_denied",
    "auth.helper_tool_disabled_error",
    "auth.helper_tool_not_authorized_error",
    "auth.data_folder_changed",
    "auth.data_folder_is_missing",
    "auth.volume_command_error",
    "auth.volume_for_data_not_found_error",
    "auth.not_enough_space_for_bundle",
    "auth.not_enough_space_for_content",
    "auth.download_extraction_tar_error",
    "auth.download_extraction_move_error",
    "auth.download_extraction_general_error",
    "auth.download_extraction_simulated_error",
    "auth.download_extraction_ensure_parent_error",
    "auth.swupdate_invalid_url",
    "auth.swupdate_download_error",
    "auth.swupdate_download_interrupted",
    "auth.swupdate_invalid_format",
    "auth.swupdate_unzip_error",
    "auth.swupdate_xattr_error",
    "auth.swupdate_chown_error",
    "auth.swupdate_move_error",
    "auth.swupdate_install_error",
    "auth.swupdate_read_only_volume_error",
    "auth.swupdate_app_translocated_error",
    "auth.swupdate_get_exit_code_error",
    "auth.swupdate_exited_with_error",
    "auth.swupdate_coinitialize_error",
    "auth.swupdate_shellexecute_error",
    "auth.swupdate_not_enough_space_error",
    "auth.swupdate_volume_not_found_error",
    "auth.swupdate_content_size_error",
    "auth.swupdate_app_removed_by_external_sw",
    "auth.swupdate_cannot_create_archive_folder",
    "auth.swupdate_not_supported_in_cli",
};

// Adding, removing or moving a key means changing the expected list too, and the count when the
// size changes. Codes with another prefix, such as the "zovsrv." one expected for status 426, are
// not in this list.
TEST(WebApiErrorTest, DomainKeysAreTheSharedVocabulary)
{
    // Copied into strings so that the comparison is by text and not by pointer.
    std::vector<std::string> keys;
    for (const char* key : ZovSrv_ErrorKeys::kAuthKeys)
        keys.emplace_back(key);
    // Compares element by element, so order counts as well as content.
    EXPECT_EQ(keys, kExpectedKeys);
    EXPECT_EQ(keys.size(), 87u);
    // A set drops repeats, so a duplicated key would make it smaller than the vector.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
    // Pins the spelling clients already match on; changing a letter of the value would break them.
    EXPECT_STREQ(ZovSrv_ErrorKeys::kAuthInvlalidPlugin, "auth.invlalid_plugin");
}

} // namespace
