// The running-application register, the sign-in commands without an account
// service, and the error commands over a small tree of the test's own.

#include "service/commands/Auth_AccountCommands.h"
#include "service/commands/Auth_ErrorsCommands.h"
#include "service/commands/Auth_SignInCommands.h"

#include "service/commands/CommandsTestSupport.h"
#include "support/AssertRecorder.h"
#include "support/FeatureKeyValues.h"
#include "support/MainLoopFixture.h"

#include <gtest/gtest.h>

using namespace commandstest;

namespace {

// GoogleTest builds a new fixture for each test, so registrations, plugins and errors put into the
// host by one test are gone before the next one starts.
class CommandsTest : public zovtest::VirtualTimeFixture {
protected:
    std::shared_ptr<TestHost> mHost = std::make_shared<TestHost>();
};

// Path must be a non-empty string and process_id a whole JSON number from 1 to 2147483647,
// otherwise nothing is registered. A missing or non-boolean running flag is not an error; it
// counts as false, so the string "true" registers the app as not running.
TEST_F(CommandsTest, RegisterRunningAppNeedsAPathAndAProcessId)
{
    // The value 4294968108 is 4294967296 + 812, so cutting it to 32 bits would register process
    // 812. 812.0 is refused too, because the parser keeps it as a floating-point number although
    // its value is whole.
    const struct {
        const char* parameters;
        const char* key;
        int32_t pid;
        bool running;
    } cases[] = {
        {R"({"path": "/Apps/A.app", "process_id": 812, "running": true})", "", 812, true},
        {R"({"path": "/Apps/A.app", "process_id": 812})", "", 812, false},
        {R"({"path": "/Apps/A.app", "process_id": 812, "running": "true"})", "", 812, false},
        {R"({"path": "/Apps/A.app", "process_id": 2147483647, "running": true})", "", 2147483647,
         true},
        // Beyond what a process id holds: would name another process once cut.
        {R"({"path": "/Apps/A.app", "process_id": 2147483648, "running": true})",
         "zovsrv.missing_field", 0, false},
        {R"({"path": "/Apps/A.app", "process_id": 4294968108, "running": true})",
         "zovsrv.missing_field", 0, false},
        {R"({"path": "/Apps/A.app", "process_id": -812, "running": true})", "zovsrv.missing_field",
         0, false},
        {R"({"path": "/Apps/A.app", "process_id": 0, "running": true})", "zovsrv.missing_field", 0,
         false},
        {R"({"path": "/Apps/A.app", "process_id": "812", "running": true})", "zovsrv.missing_field",
         0, false},
        {R"({"path": "/Apps/A.app", "process_id": 812.0, "running": true})", "zovsrv.missing_field",
         0, false},
        {R"({"path": "", "process_id": 812, "running": true})", "zovsrv.missing_field", 0, false},
        {R"({"path": 7, "process_id": 812, "running": true})", "zovsrv.missing_field", 0, false},
        {R"([1, 2])", "zovsrv.missing_field", 0, false},
    };
    Auth_RegisterRunningApp command{mHost};
    for (const auto& c : cases) {
        // All cases share one host, so without this the exact size check below would count
        // registrations from earlier rows.
        mHost->mRegistrations.clear();
        const auto answer = Post(command, nullptr, ZovVar::ParseJSONShared(c.parameters));
        ASSERT_EQ(answer->calls, 1) << c.parameters;
        EXPECT_EQ(answer->key, c.key) << c.parameters;
        EXPECT_FALSE(answer->result) << c.parameters;
        // An empty expected key means success. A refused request has to leave the register
        // untouched, and the continue keeps the checks below from indexing an empty list.
        if (*c.key) {
            EXPECT_TRUE(mHost->mRegistrations.empty()) << c.parameters;
            continue;
        }
        ASSERT_EQ(mHost->mRegistrations.size(), 1u) << c.parameters;
        EXPECT_EQ(mHost->mRegistrations[0].path, "/Apps/A.app");
        EXPECT_EQ(mHost->mRegistrations[0].pid, c.pid) << c.parameters;
        EXPECT_EQ(mHost->mRegistrations[0].running, c.running) << c.parameters;
    }
}

// A null host is not reported to the caller: the command still answers once, with an empty key.
TEST_F(CommandsTest, RegisterRunningAppWithoutTheServiceStillAnswers)
{
    Auth_RegisterRunningApp command{nullptr};
    const auto answer =
        Post(command, nullptr, ZovVar::ParseJSONShared(R"({"path": "/A.app", "process_id": 3})"));
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->key, "");
}

// With a null host, sign-in gives the same key for a well-formed object, an array and a JSON null,
// so the shape of the parameters makes no difference here. Sign-out under the same condition, even
// with null parameters, answers with an empty key.
TEST_F(CommandsTest, SignInWithoutAccountServiceOrObjectIsInvalidType)
{
    Auth_SignIn signIn{nullptr};
    for (const char* parameters : {R"({"username": "u", "password": "p"})", "[1]", "null"}) {
        const auto answer = Post(signIn, nullptr, ZovVar::ParseJSONShared(parameters));
        EXPECT_EQ(answer->calls, 1);
        EXPECT_EQ(answer->key, "zovsrv.invalid_type") << parameters;
        EXPECT_FALSE(answer->result);
    }
    Auth_SignOut signOut{nullptr};
    const auto answer = Post(signOut, nullptr, nullptr);
    EXPECT_EQ(answer->calls, 1);
    EXPECT_EQ(answer->key, "");
    EXPECT_FALSE(answer->result);
}

TEST_F(CommandsTest, AccountRequestsWithoutAccountServiceAreInvalidObject)
{
    zovtest::FeatureKeyValues keys;
    keys.Set("use_zeridoz", true);
    const std::string parameters =
        R"({"email": "a@b.c", "password": "p", "first_name": "A", "last_name": "B"})";
    Auth_CreateAccount create{nullptr};
    Auth_RecoverPassword recover{nullptr};
    // The casts give both list elements one type; a braced list of two different pointer types
    // would not compile in a range-based for.
    for (ZovSrv_Command* command :
         {static_cast<ZovSrv_Command*>(&create), static_cast<ZovSrv_Command*>(&recover)}) {
        const auto answer = Post(*command, nullptr, ZovVar::ParseJSONShared(parameters));
        ASSERT_EQ(answer->calls, 1) << command->GetName();
        EXPECT_EQ(answer->key, "zovsrv.invalid_object") << command->GetName();
        EXPECT_FALSE(answer->result);
    }
}

// Runs a command directly and returns its error key, null on success. The parsed document is
// released on return, so the key must not point into the parameters.
const char* RunSync(ZovSrv_Command& command, const std::string& parameters, ZovJsonDocument& result)
{
    const ZovJsonDocumentPtr document = ZovVar::ParseJSONShared(parameters);
    return command.Execute(nullptr, *document, result);
}

// Turns the null of a successful command into an empty string, since building a std::string from
// null is undefined. Returning a std::string also makes EXPECT_EQ compare text; two char pointers
// would be compared by address.
std::string Key(const char* key)
{
    return key ? key : "";
}

// Type "disk" reaches the disk plugin, while "cloud" and even the non-string 1 reach the user one.
// Client "gorvan" gets a success answer but nothing is recorded, and so does an unknown plugin id.
// Severity maps none to 0, major to 2 and critical to 3; an unknown word such as "fatal" or a
// missing severity becomes 1.
TEST_F(CommandsTest, SetErrorHandsTheRecordToTheAddressedPlugin)
{
    // The same id is registered in both places, so only plugin_type can decide which one receives
    // the record. The local pointers let the test read the records afterwards.
    const auto disk = mHost->mDisk["com.z.reverb"] = std::make_shared<TestPlugin>();
    const auto user = mHost->mUser["com.z.reverb"] = std::make_shared<TestPlugin>();
    const struct {
        const char* parameters;
        const char* key;
        int diskErrors;
        int userErrors;
        // Compared only when a record arrived, so the 0 in rows without one has no effect.
        int severity;
    } cases[] = {
        {R"({"plugin_id": "com.z.reverb"})", "zovsrv.invalid_object", 0, 0, 0},
        {R"({"plugin_type": "disk"})", "zovsrv.invalid_object", 0, 0, 0},
        {R"(["plugin_id", "plugin_type"])", "zovsrv.invalid_object", 0, 0, 0},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": "disk", "client_name": "gorvan",
             "plugin_error_code": "E1", "severity": "major"})",
         "", 0, 0, 0},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": "disk", "plugin_error_code": "E1",
             "plugin_error_description": "bad", "severity": "critical"})",
         "", 1, 0, 3},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": "cloud", "client_name": "vadazid",
             "plugin_error_code": "E1", "severity": "none"})",
         "", 0, 1, 0},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": 1, "plugin_error_code": "E1",
             "severity": "major"})",
         "", 0, 1, 2},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": "disk", "plugin_error_code": "E1",
             "severity": "fatal"})",
         "", 1, 0, 1},
        {R"({"plugin_id": "com.z.reverb", "plugin_type": "disk", "plugin_error_code": "E1"})", "",
         1, 0, 1},
        {R"({"plugin_id": "com.z.other", "plugin_type": "disk", "plugin_error_code": "E1"})", "", 0,
         0, 0},
    };
    for (const auto& c : cases) {
        disk->mErrors.clear();
        user->mErrors.clear();
        ZovJsonDocument result;
        // The temporary command lives until the end of the full expression, and Key copies the
        // text before that, so the compared key stays valid.
        EXPECT_EQ(Key(RunSync(*std::make_shared<Auth_SetError>(mHost), c.parameters, result)),
                  c.key)
            << c.parameters;
        EXPECT_TRUE(result.IsNull()) << c.parameters;
        ASSERT_EQ(static_cast<int>(disk->mErrors.size()), c.diskErrors) << c.parameters;
        ASSERT_EQ(static_cast<int>(user->mErrors.size()), c.userErrors) << c.parameters;
        // No row expects records in both plugins, so the disk count is enough to pick the list to
        // inspect.
        const auto& errors = c.diskErrors ? disk->mErrors : user->mErrors;
        if (!errors.empty()) {
            EXPECT_EQ(errors[0].mCode, "E1");
            EXPECT_EQ(errors[0].mSeverity, c.severity) << c.parameters;
        }
    }
    // A non-string error code does not block the record: 5 is stored as an empty code, and the
    // description still arrives as the message. This sits outside the table because the loop
    // expects the code "E1".
    disk->mErrors.clear();
    ZovJsonDocument result;
    ASSERT_EQ(Key(RunSync(*std::make_shared<Auth_SetError>(mHost),
                          R"({"plugin_id": "com.z.reverb", "plugin_type": "disk",
                              "plugin_error_code": 5, "plugin_error_description": "Sync lost"})",
                          result)),
              "");
    ASSERT_EQ(disk->mErrors.size(), 1u);
    EXPECT_EQ(disk->mErrors[0].mCode, "");
    EXPECT_EQ(disk->mErrors[0].mMessage, "Sync lost");
}

// Two items belong to com.z.a, ids 4 and 9, and GetError returns the first. An id without a match,
// or one that is not a string, succeeds with an empty object, whereas a missing plugin_id is
// refused and leaves the result null.
TEST_F(CommandsTest, GetErrorAndGetAllErrorsAnswerTheFolderStates)
{
    ZovJsonDocument result;
    // With no errors stored, the answer still holds an empty array, so callers can iterate without
    // checking for null.
    EXPECT_EQ(Key(RunSync(*std::make_shared<Auth_GetAllErrors>(mHost), "{}", result)), "");
    EXPECT_EQ(ZovVar::ToJSONString(result), R"({"errors":[]})");

    mHost->mErrors->mItems = {{4, "com.z.a", "auth.segment_missing_error", "x"},
                              {7, "com.z.b", "E2", ""},
                              {9, "com.z.a", "E3", ""}};
    const struct {
        const char* parameters;
        const char* key;
        const char* result;
    } cases[] = {
        {R"({"plugin_id": "com.z.a"})", "",
         R"({"id":4,"plugin_id":"com.z.a","error_code":"auth.segment_missing_error",)"
         R"("error_payload":"x"})"},
        {R"({"plugin_id": "com.z.none"})", "", "{}"},
        {R"({"plugin_id": 4})", "", "{}"},
        {"{}", "zovsrv.invalid_object", "null"},
        {"[]", "zovsrv.invalid_object", "null"},
    };
    for (const auto& c : cases) {
        // A fresh document per row, so that "null" proves the refused command wrote nothing.
        ZovJsonDocument one;
        EXPECT_EQ(Key(RunSync(*std::make_shared<Auth_GetError>(mHost), c.parameters, one)), c.key)
            << c.parameters;
        EXPECT_EQ(ZovVar::ToJSONString(one), c.result) << c.parameters;
    }
    ZovJsonDocument all;
    // GetAllErrors does not depend on its parameters; even an array is accepted.
    EXPECT_EQ(Key(RunSync(*std::make_shared<Auth_GetAllErrors>(mHost), "[1]", all)), "");
    ASSERT_TRUE(all["errors"].IsArray());
    ASSERT_EQ(all["errors"].Size(), 3u);
    EXPECT_EQ(all["errors"][1]["id"].GetInt(), 7);
    EXPECT_EQ(all["errors"][2]["error_code"].GetString(), std::string("E3"));
}

// The first pass has no host at all, the second a host whose error folder is gone. Both must
// answer "zov.unknown" and raise exactly one assertion, whose condition tells the two causes
// apart.
TEST_F(CommandsTest, ErrorCommandsWithoutServiceOrFolderReportAndAnswerUnknown)
{
    const std::string parameters = R"({"plugin_id": "com.z.a", "plugin_type": "disk"})";
    for (const bool withHost : {false, true}) {
        std::shared_ptr<Auth_CommandHost> host;
        if (withHost) {
            mHost->mErrors.reset();
            host = mHost;
        }
        const std::shared_ptr<ZovSrv_Command> commands[] = {
            std::make_shared<Auth_SetError>(host), std::make_shared<Auth_GetError>(host),
            std::make_shared<Auth_GetAllErrors>(host)};
        for (const auto& command : commands) {
            // One recorder per command, created before the run, so that the count of 1 covers this
            // command alone.
            zovtest::AssertRecorder asserts;
            ZovJsonDocument result;
            EXPECT_EQ(Key(RunSync(*command, parameters, result)), "zov.unknown")
                << command->GetName();
            const auto reports = asserts.Reports();
            ASSERT_EQ(reports.size(), 1u) << command->GetName();
            // These strings are the asserted conditions as reported, so renaming the checked
            // variables in the commands means changing them here too.
            EXPECT_EQ(reports[0].condition, withHost ? "errors!=nullptr" : "service!=nullptr");
        }
    }
}

} // namespace
