// The permissions object with request_permission, and the timer and reload
// commands of the logs object.

#include "TreeTestSupport.h"

#include "foundation/log/ZovLog.h"
#include "support/AssertRecorder.h"
#include "support/LogCapture.h"
#include "tree/ZovSrv_BuiltinCommands.h"
#include "tree/ZovSrv_Parameters.h"
#include "tree/ZovSrv_PermissionsObject.h"

using namespace treetest;

namespace {

std::string Execute(ZovSrv_Command& command, const std::string& parameters, ZovJsonDocument& result)
{
    // Runs the command without a target object, so this suits commands that do not need one. A
    // null return means success and becomes "ok", which lets tests compare one string for both
    // outcomes.
    const char* error = command.Execute(nullptr, *Parse(parameters), result);
    return error ? error : "ok";
}

std::string Execute(ZovSrv_Command& command, const std::string& parameters)
{
    ZovJsonDocument result;
    return Execute(command, parameters, result);
}

class PermissionsTest : public TreeTest {
protected:
    void SetUp() override
    {
        TreeTest::SetUp();
        // The command is added here and not by the object itself, so the command list expected
        // below contains exactly this one.
        mPermissions->AddCommand(std::make_shared<ZovSrv_RequestPermission>());
    }
    std::shared_ptr<ZovSrv_PermissionsObject> mPermissions = Make<ZovSrv_PermissionsObject>();
};

} // namespace

TEST_F(PermissionsTest, ReplyListsTheThreeStatesAndTheCommand)
{
    ZovSrv_Parameters parameters;
    // With flat values a property is the bare value, which the checks below rely on. Otherwise it
    // would be wrapped in an object with a "value" member.
    parameters.mFlatValue = true;
    ZovJsonDocument reply(ZovJson::kObjectType);
    mPermissions->AddPropertiesToResult(parameters, reply, reply.GetAllocator());
    const ZovJsonValue& properties = reply["properties"];
    std::vector<std::string> names;
    for (auto it = properties.MemberBegin(); it != properties.MemberEnd(); ++it)
        names.emplace_back(it->name.GetString());
    EXPECT_EQ(names, (std::vector<std::string>{"microphone", "full_disk_access", "screen_recording",
                                               "type"}));
    // The real state depends on the machine that runs the test, so any of the known texts is
    // accepted.
    const std::set<std::string> texts = {"not_determined", "denied", "authorized", "restricted",
                                         "unknown"};
    for (const char* name : {"microphone", "full_disk_access", "screen_recording"}) {
        ASSERT_TRUE(properties[name].IsString()) << name;
        EXPECT_TRUE(texts.count(properties[name].GetString())) << name;
        EXPECT_TRUE(mPermissions->IsPropertyReadOnly(name)) << name;
    }
    EXPECT_EQ(Json(properties["type"]), "\"permissions\"");

    ZovJsonDocument commands(ZovJson::kObjectType);
    mPermissions->AddCommandsToResult(parameters, commands, commands.GetAllocator());
    EXPECT_EQ(Json(commands), "{\"commands\":[\"request_permission\"]}");
    ZovJsonDocument command(ZovJson::kObjectType);
    mPermissions->FindCommand("request_permission")
        ->AddPropertiesToResult(parameters, command, command.GetAllocator());
    const std::string described = Json(command["parameters"]);
    EXPECT_NE(described.find("\"permission_type\""), std::string::npos) << described;
    EXPECT_NE(described.find("The type of macOS permission to request"), std::string::npos)
        << described;
}

TEST(PermissionsStateText, EveryNumberHasAText)
{
    const char* expected[] = {"not_determined", "denied",  "authorized",
                              "restricted",     "unknown", "unknown"};
    // States 0 to 3 have texts of their own. 4 and 5 both read "unknown", and the -1 below shows
    // that numbers under the range fall back to it too.
    for (int32_t state = 0; state < 6; ++state)
        EXPECT_STREQ(ZovSrv_PermissionsObject::StateText(state), expected[state]) << state;
    EXPECT_STREQ(ZovSrv_PermissionsObject::StateText(-1), "unknown");
}

TEST_F(PermissionsTest, RequestPermissionTakesOnlyTheThreeKinds)
{
    ZovSrv_Command& command = *mPermissions->FindCommand("request_permission");
    // This system asks for none of them, which the command reports as the
    // system's refusal rather than as a bad request.
    for (const char* kind : {"microphone", "full_disk_access", "screen_recording"})
        EXPECT_EQ(Execute(command, std::string("{\"permission_type\":\"") + kind + "\"}"),
                  "zov.unknown")
            << kind;
    // Kinds are matched with their exact case, and a parameter of the wrong type is treated like a
    // missing one. The last two inputs are not objects at all, so the lookup has to cope with null
    // and with an array.
    for (const char* parameters :
         {"{\"permission_type\":\"camera\"}", "{\"permission_type\":\"Microphone\"}",
          "{\"permission_type\":0}", "{}", "null", "[\"microphone\"]"})
        EXPECT_EQ(Execute(command, parameters), "zovsrv.invalid_property") << parameters;
}

TEST(TimerCommands, WithoutALog)
{
    zovtest::AssertRecorder asserts;
    // No LogCapture is set up in this test, so there is no log instance. Print and reset answer
    // that with an error alone, while reload below also trips a check; asserts must therefore be
    // empty before reload runs.
    EXPECT_EQ(Execute(*Make<ZovSrv_PrintTimers>(), "{}"), "zovsrv.invalid_object");
    EXPECT_EQ(Execute(*Make<ZovSrv_ResetTimers>(), "{}"), "zovsrv.invalid_object");
    EXPECT_TRUE(asserts.Empty());
    EXPECT_EQ(Execute(*Make<ZovSrv_ReloadLogConfig>(), "{}"), "zovsrv.invalid_property");
    ASSERT_TRUE(asserts.SawOnly("instance!=nullptr", "Execute"));
    EXPECT_EQ(asserts.Reports()[0].file, "ZovSrv_ReloadLogConfig");
}

TEST(TimerCommands, PrintSelectsByWholeNameAndResetClears)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    const auto sample = [](const char* name, int64_t startUs, int64_t endUs) {
        // Start and end are multiplied by 1000 for the recorder, and the statistics come back in
        // the unit passed to this lambda: 1000 to 3000 is reported as 2000.
        ZovLog::RecordTimerSample(eZovLog_Category_General, eZovLog_Severity_Info, startUs * 1000,
                                  endUs * 1000, name, false, 0);
    };
    sample("net.read", 1000, 3000);
    sample("net.read", 5000, 9000);
    sample("net.write", 100, 200);
    sample("disk.read", 0, 50);

    auto print = std::make_shared<ZovSrv_PrintTimers>();
    ZovJsonDocument result;
    // The raw string holds JSON, where the double backslash stands for one, so the expression is
    // net\..* with a literal dot.
    EXPECT_EQ(Execute(*print, R"({"regex":"net\\..*"})", result), "ok");
    // The samples of net.read last 2000 and 4000, so the total is 6000 and the average 3000. The
    // deviation divides by the count less one: (1000² + 1000²) / 1 = 2000000, whose root is
    // 1414.21. A single sample gives 0.0, where that formula would divide by zero.
    EXPECT_EQ(Json(result),
              "{\"overflow\":false,\"stats\":["
              "{\"name\":\"net.read\",\"count\":2,\"min\":2000,\"max\":4000,\"total\":6000,"
              "\"average\":3000,\"std_dev\":1414.213562373095},"
              "{\"name\":\"net.write\",\"count\":1,\"min\":100,\"max\":100,\"total\":100,"
              "\"average\":100,\"std_dev\":0.0}]}");

    // The expression has to match the whole name, so "read" finds nothing while ".*read" finds
    // net.read and disk.read. A missing, empty or non-text expression means no selection, and all
    // three timers are listed.
    const struct {
        const char* parameters;
        size_t timers;
    } selections[] = {
        {"{}", 3},
        {R"({"regex":""})", 3},
        {R"({"regex":"read"})", 0},
        {R"({"regex":".*read"})", 2},
        {R"({"regex":7})", 3},
    };
    for (const auto& s : selections) {
        ZovJsonDocument selected;
        EXPECT_EQ(Execute(*print, s.parameters, selected), "ok") << s.parameters;
        EXPECT_EQ(selected["stats"].Size(), s.timers) << s.parameters;
        EXPECT_TRUE(selected["overflow"].IsFalse()) << s.parameters;
    }

    // Points only for the JSON value true.
    ZovJsonDocument textTrue;
    Execute(*print, R"({"regex":"net.read","points":"true"})", textTrue);
    EXPECT_FALSE(textTrue["stats"][0].HasMember("start"));
    ZovJsonDocument points;
    Execute(*print, R"({"regex":"net.read","points":true})", points);
    const ZovJsonValue& entry = points["stats"][0];
    // Points come as two parallel binary arrays of doubles, start and stop, with one element for
    // each sample. The two samples of net.read give starts 1000 and 5000 and stops 3000 and 9000.
    ASSERT_TRUE(entry["start"].IsBinary());
    ASSERT_EQ(entry["start"].GetBinaryType(), ZovJson::kBinaryDouble);
    ASSERT_EQ(entry["stop"].GetBinaryCount(), 2u);
    const auto* starts = static_cast<const double*>(entry["start"].GetBinaryData());
    const auto* stops = static_cast<const double*>(entry["stop"].GetBinaryData());
    EXPECT_EQ((std::vector<double>{starts[0], starts[1], stops[0], stops[1]}),
              (std::vector<double>{1000, 5000, 3000, 9000}));

    EXPECT_EQ(Execute(*Make<ZovSrv_ResetTimers>(), "{}"), "ok");
    ZovJsonDocument cleared;
    Execute(*print, "{}", cleared);
    // After a reset the timers are gone altogether, instead of being listed with a count of zero.
    EXPECT_EQ(Json(cleared), "{\"overflow\":false,\"stats\":[]}");
}

TEST(TimerCommands, AnExpressionThatDoesNotCompileIsABadValue)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    zovtest::AssertRecorder asserts;
    // An open group, an open bracket and a repeat range whose lower bound 2 exceeds its upper
    // bound 1. Unlike the number 7 above, which is ignored, a text that fails to compile is
    // reported as an error.
    for (const char* expression : {"(", "[a-", "a{2,1}"}) {
        ZovJsonDocument result;
        EXPECT_EQ(Execute(*Make<ZovSrv_PrintTimers>(),
                          std::string("{\"regex\":\"") + expression + "\"}", result),
                  "zovsrv.invalid_value")
            << expression;
    }
    EXPECT_TRUE(asserts.Empty()) << "a client's expression is not a failed check";
}

TEST(TimerCommands, ReloadRestartsTheLog)
{
    zovtest::LogCapture log(eZovLog_Severity_Warn);
    EXPECT_EQ(Execute(*Make<ZovSrv_ReloadLogConfig>(), "{}"), "ok");
    // The capture was installed before the reload, so finding this line shows that it still
    // receives output afterwards.
    ZovLog::PrintString(eZovLog_Category_General, eZovLog_Severity_Error, "after reload");
    EXPECT_TRUE(log.Contains("after reload"));

    ZovJsonDocument description(ZovJson::kObjectType);
    ZovSrv_Parameters parameters;
    Make<ZovSrv_ReloadLogConfig>()->AddPropertiesToResult(parameters, description,
                                                          description.GetAllocator());
    // The command takes no arguments, so its description has a name and a text but no inner
    // "parameters" member.
    EXPECT_EQ(Json(description["parameters"]),
              "{\"name\":\"reload_config\",\"description\":\"Reads the log configuration file "
              "again and applies its severities (docs/log-files.md names the file)\"}");
}
