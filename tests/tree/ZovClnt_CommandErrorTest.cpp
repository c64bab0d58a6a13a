/*
 * Checks how command errors travel from the broadcast functions through a shared hub to listeners
 * and the log. A listener takes part just by being constructed while the hub exists and leaves on
 * destruction. The hub outlives a single test, so each test sets up or removes it explicitly.
 */
#include "tree/ZovClnt_CommandError.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class Errors : public ZovClnt_CommandErrorListener {
public:
    void CommandError(const std::string& message, const std::string& error,
                      const ZovJsonValue&) override
    {
        mSeen.push_back(message + ":" + error);
    }
    std::vector<std::string> mSeen;
};

ZovJsonDocument Parsed(const char* text)
{
    ZovJsonDocument document;
    document.Parse(text);
    return document;
}

TEST(ClientCommandError, WithoutAHubNobodyIsToldAndNothingIsLogged)
{
    // Removes a hub that an earlier test may have left, since the broadcast has to run without
    // one.
    ZovClnt_CommandErrorHub::DestroyHub();
    zovtest::LogCapture log(eZovLog_Severity_Info);
    Errors errors;
    ZovClnt_CommandError::BroadcastCommandError("set gain", "zovsrv.invalid_object", Parsed("{}"));
    EXPECT_TRUE(errors.mSeen.empty());
    EXPECT_FALSE(log.Contains("ZovClnt_CommandError"));
}

TEST(ClientCommandError, ListenersOfTheHubHearBroadcastsAndReplyErrors)
{
    ZovClnt_CommandErrorHub::CreateHub();
    zovtest::LogCapture log(eZovLog_Severity_Info);
    {
        // The inner scope ends the listener's life before the hub's count is checked.
        Errors errors;
        ZovClnt_CommandError::BroadcastCommandError("set gain", "zovsrv.invalid_object",
                                                    Parsed("{}"));
        ZovClnt_CommandError::BroadcastCommandErrorFromReply(
            "post", Parsed(R"({"error":"zovsrv.bad_request"})"));
        // An error that is not a text is still broadcast, with an empty error string, hence "odd:"
        // below.
        ZovClnt_CommandError::BroadcastCommandErrorFromReply("odd", Parsed(R"({"error":3})"));
        EXPECT_EQ(errors.mSeen, (std::vector<std::string>{"set gain:zovsrv.invalid_object",
                                                          "post:zovsrv.bad_request", "odd:"}));
        EXPECT_TRUE(
            log.Contains("ZovClnt_CommandError: error zovsrv.invalid_object, msg: \"set gain\""));
    }
    // A listener that is gone has left the hub.
    EXPECT_EQ(ZovClnt_CommandErrorHub::GetHub()->GetListenerCount(), 0u);
    ZovClnt_CommandErrorHub::DestroyHub();
}

} // namespace
