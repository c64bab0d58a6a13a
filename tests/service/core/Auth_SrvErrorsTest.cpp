// The errors folder: one item per plug-in, replaced and cleared by SetError,
// their JSON forms, and the time-out of a web request reported while an
// asynchronous command runs.

#include "service/served/Auth_SrvErrors.h"

#include "ServedTreeTestSupport.h"
#include "support/LogCapture.h"
#include "support/MainLoopFixture.h"
#include "tree/ZovSrv_Root.h"

#include <gtest/gtest.h>

using servedtest::PropertyLog;
using servedtest::Read;

namespace {

// An empty code makes the record a request to clear, as the table in the first test uses it.
// Severity is the same for all records, and the timestamp is 0 unless a test cares about it.
Auth_PluginErrorRecord Error(const char* code, const char* payload = "", int64_t timestamp = 0)
{
    Auth_PluginErrorRecord record;
    record.mErrorCode = code;
    record.mErrorPayload = payload;
    record.mSeverity = 2;
    record.mTimestamp = timestamp;
    return record;
}

class ErrorsFolderTest : public zovtest::MainLoopFixture {
protected:
    // "plugin_id:error_code" per item, in list order.
    std::vector<std::string> Items() const
    {
        // The order is that of GetErrors, so the tests can check where a replaced item ends up as
        // well as which items exist.
        std::vector<std::string> items;
        for (const auto& item : mErrors->GetErrors())
            items.push_back(item->GetPluginID() + ":" + item->GetRecord().mErrorCode);
        return items;
    }

    std::string AllErrors() const
    {
        ZovJsonDocument out;
        mErrors->GetAllErrorsJSON(out);
        return ZovVar::ToJSONString(out);
    }

    std::shared_ptr<Auth_SrvErrors> mErrors = std::make_shared<Auth_SrvErrors>();
};

// A server that is never started, so that its command tracker can be driven.
class TrackedErrorsFolderTest : public ErrorsFolderTest {
protected:
    // The root has its server before the folder joins the tree, because the folder follows the
    // command tracker only while it is attached. The listener comes last, so nothing from the
    // setup lands in mLog.
    void SetUp() override
    {
        ErrorsFolderTest::SetUp();
        mRoot->SetServer(mServer);
        mRoot->AddChild(mErrors.get());
        mErrors->AddPropertyListener(ZovSrv_Object::kAllProperties, &mLog);
    }
    void TearDown() override
    {
        // The folder holds a raw pointer to mLog, which is destroyed before mErrors as a member of
        // the derived class. The children then leave the tree while the server is still set.
        mErrors->RemovePropertyListener(ZovSrv_Object::kAllProperties, &mLog);
        mRoot->RemoveAllChildren();
        mRoot->SetServer(nullptr);
        ErrorsFolderTest::TearDown();
    }

    ZovSrv_Server::AsyncCommandTracker& Tracker() { return mServer->GetAsyncCommandTracker(); }
    // Both helpers return JSON text, so an empty property reads as two quotes and not as an empty
    // string.
    std::string CommandID() { return Read(*mErrors, "timed_out_command_id"); }
    std::string ErrorCode() { return Read(*mErrors, "timed_out_error_code"); }

    std::shared_ptr<ZovSrv_Root> mRoot = std::make_shared<ZovSrv_Root>(false, false, false);
    std::shared_ptr<ZovSrv_Server> mServer =
        std::make_shared<ZovSrv_Server>("_test._tcp.", "test", "test", 0, "", false, mRoot);
    PropertyLog mLog;
    zovtest::LogCapture mCapture{eZovLog_Severity_Error};
};

} // namespace

TEST_F(ErrorsFolderTest, SetErrorReplacesAndClearsThePluginsItem)
{
    struct Step {
        const char* mPlugin;
        const char* mCode;
        bool mResult;
        std::vector<std::string> mItems;
    };
    // The steps share one list. Replacing removes the old item and appends the new one, so "e3"
    // for P moves it behind Q. The result is false only when there was nothing to clear. Errors
    // with an empty plug-in id are never replaced: "e4" and "e5" stand side by side, and an empty
    // code for that id removes neither.
    const Step steps[] = {
        {"P", "", false, {}},
        {"P", "e1", true, {"P:e1"}},
        {"Q", "e2", true, {"P:e1", "Q:e2"}},
        {"P", "e3", true, {"Q:e2", "P:e3"}},
        {"P", "", true, {"Q:e2"}},
        {"P", "", false, {"Q:e2"}},
        {"", "e4", true, {"Q:e2", ":e4"}},
        {"", "e5", true, {"Q:e2", ":e4", ":e5"}},
        {"", "", false, {"Q:e2", ":e4", ":e5"}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(mErrors->SetError(step.mPlugin, Error(step.mCode)), step.mResult)
            << step.mPlugin << " " << step.mCode;
        EXPECT_EQ(Items(), step.mItems) << step.mPlugin << " " << step.mCode;
        // Each listed error is also a child in the tree, so the two counts must stay equal after
        // every step.
        EXPECT_EQ(mErrors->GetNumChildren(), static_cast<int>(step.mItems.size()));
    }
}

TEST_F(ErrorsFolderTest, AReplacedErrorGetsTheNextIdAndItsNameAndProperties)
{
    ASSERT_TRUE(mErrors->SetError("P", Error("e1", "first")));
    // Kept as a number before the second SetError, which takes this item out of the list.
    const int32_t first = mErrors->GetErrors().back()->GetID();
    // Past 2038: the timestamp needs all 64 bits.
    ASSERT_TRUE(mErrors->SetError("P", Error("e2", "second", 4102444800LL)));
    const auto& item = mErrors->GetErrors().back();
    EXPECT_EQ(item->GetID(), first + 1);
    // Children are found by their id as text. The replaced error has to vanish under its old id,
    // so a client cannot go on reading it there.
    EXPECT_EQ(mErrors->FindChild(std::to_string(first)), nullptr);
    ASSERT_EQ(mErrors->FindChild(std::to_string(first + 1)), item.get());
    EXPECT_EQ(item->GetType(), "error");
    EXPECT_EQ(Read(*item, "plugin_id"), "\"P\"");
    EXPECT_EQ(Read(*item, "error_code"), "\"e2\"");
    EXPECT_EQ(Read(*item, "error_payload"), "\"second\"");
    EXPECT_EQ(Read(*item, "severity"), "2");
    EXPECT_EQ(Read(*item, "timestamp"), "4102444800");
    for (const char* name :
         {"id", "plugin_id", "error_code", "error_payload", "severity", "timestamp"})
        EXPECT_TRUE(item->IsPropertyReadOnly(name)) << name;
}

TEST_F(ErrorsFolderTest, JsonFormsOfOneAndOfAllItems)
{
    EXPECT_EQ(AllErrors(), "{\"errors\":[]}");
    ZovJsonDocument one;
    // No error for a plug-in gives an empty object, not null. The same document is reused below,
    // where asking for the unknown "Q" must also wipe what the previous call wrote.
    mErrors->GetErrorJSON("P", one);
    EXPECT_EQ(ZovVar::ToJSONString(one), "{}");

    // The quotes in the payload check that it is escaped in the JSON text.
    ASSERT_TRUE(mErrors->SetError("P", Error("e1", "text \"quoted\"")));
    ASSERT_TRUE(mErrors->SetError("", Error("e2")));
    // The ids are read back rather than written as constants, since the test does not fix the
    // number the first item gets.
    const std::string p = std::to_string(mErrors->GetErrors()[0]->GetID());
    const std::string empty = std::to_string(mErrors->GetErrors()[1]->GetID());
    // The JSON form holds four fields; severity and timestamp, which the item serves as
    // properties, are not part of it.
    const std::string pText = "{\"id\":" + p +
                              ",\"plugin_id\":\"P\",\"error_code\":\"e1\","
                              "\"error_payload\":\"text \\\"quoted\\\"\"}";
    const std::string emptyText = "{\"id\":" + empty +
                                  ",\"plugin_id\":\"\",\"error_code\":\"e2\","
                                  "\"error_payload\":\"\"}";
    mErrors->GetErrorJSON("P", one);
    EXPECT_EQ(ZovVar::ToJSONString(one), pText);
    mErrors->GetErrorJSON("", one);
    EXPECT_EQ(ZovVar::ToJSONString(one), emptyText);
    mErrors->GetErrorJSON("Q", one);
    EXPECT_EQ(ZovVar::ToJSONString(one), "{}");
    EXPECT_EQ(AllErrors(), "{\"errors\":[" + pText + "," + emptyText + "]}");
}

TEST_F(TrackedErrorsFolderTest, ATimeOutDuringASyncCommandNamesItUntilItFinishes)
{
    EXPECT_EQ(CommandID(), "\"\"");
    EXPECT_EQ(ErrorCode(), "\"\"");
    // The published command name is the last part of this path: "/auth/devices/sync" becomes
    // "sync".
    Tracker().Start("/auth/devices/sync");
    EXPECT_TRUE(mLog.mLines.empty()) << "a start alone is not told";

    mErrors->RequestTimedOut("auth.web_service_timeout");
    EXPECT_EQ(CommandID(), "\"sync\"");
    EXPECT_EQ(ErrorCode(), "\"auth.web_service_timeout\"");
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"/errors timed_out_error_code",
                                                     "/errors timed_out_command_id"}));
    EXPECT_TRUE(mCapture.Contains(
        "SetTimedOutErrorCode: Command 'sync', Error 'auth.web_service_timeout'"));

    // The same key again changes nothing; another one replaces it.
    mLog.mLines.clear();
    mErrors->RequestTimedOut("auth.web_service_timeout");
    EXPECT_TRUE(mLog.mLines.empty());
    // Called through the base class to show that a time-out reported by way of that listener
    // interface reaches the same state as a direct call.
    static_cast<Cloud_ServiceListener*>(mErrors.get())
        ->RequestTimedOut("auth.cloud_service_timeout");
    EXPECT_EQ(ErrorCode(), "\"auth.cloud_service_timeout\"");
    // Both properties are announced although the command is still "sync" and only the code is new.
    EXPECT_EQ(mLog.mLines.size(), 2u);
    EXPECT_TRUE(mCapture.Contains(
        "SetTimedOutErrorCode: Command 'sync', Error 'auth.cloud_service_timeout'"));

    mLog.mLines.clear();
    // The end of the command clears the code and the name together and tells listeners about both,
    // in the same order as when they were set.
    Tracker().Finish();
    EXPECT_EQ(CommandID(), "\"\"");
    EXPECT_EQ(ErrorCode(), "\"\"");
    EXPECT_EQ(mLog.mLines, (std::vector<std::string>{"/errors timed_out_error_code",
                                                     "/errors timed_out_command_id"}));
}

TEST_F(TrackedErrorsFolderTest, ATimeOutWithoutACommandStaysUntilTheNextCommandFinishes)
{
    // With no command running the code is kept and the name stays empty. The name depends on the
    // stored code and the running command together, so it appears once a command starts.
    mErrors->RequestTimedOut("zov.unknown");
    EXPECT_EQ(CommandID(), "\"\"");
    EXPECT_EQ(ErrorCode(), "\"zov.unknown\"");
    Tracker().Start("/auth/sign_in");
    EXPECT_EQ(CommandID(), "\"sign_in\"") << "the stored code names the running command";
    // Finishing clears the stored code even though the time-out came before this command started.
    Tracker().Finish();
    EXPECT_EQ(ErrorCode(), "\"\"");

    // Detached from the tree, the folder no longer follows the tracker.
    mRoot->RemoveChild(mErrors.get());
    // With the folder out of the tree, a running command gives it no name and Finish no longer
    // clears the code. The code was empty before, so the final value comes from the time-out
    // reported here.
    Tracker().Start("/auth/devices/sync");
    mErrors->RequestTimedOut("zov.unknown");
    EXPECT_EQ(CommandID(), "\"\"");
    Tracker().Finish();
    EXPECT_EQ(ErrorCode(), "\"zov.unknown\"");
}
