/*
 * Drives an uncaught exception into the terminate handler inside a death-test child and matches
 * the line the listener prints there. ThrowOutOfNoexcept first installs the handler and registers
 * the listener, then throws, so both are in place when the exception meets the noexcept boundary.
 */
#include "foundation/ZovBackTraceExc.h"
#include "foundation/ZovError.h"

#include <gtest/gtest.h>
#include "foundation/json/ZovJsonDocument.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

// Writes what the terminate handler reports to standard error, where the
// death test reads it.
class StderrErrorListener : public ZovErrorListener
{
public:
    void OnError(const char* id, const ZovJsonValue& record, int32_t category, int32_t,
                 const char* function, const char*, int32_t) override
    {
        const ZovJsonValue& details = record["details"];
        std::fprintf(stderr, "record %s category %d function %s critical %d message <%s> type <%s>\n",
                     id, int(category), function, details["is_critical"].GetBool() ? 1 : 0,
                     details["message"].GetString(),
                     details.HasMember("exception_type") ? details["exception_type"].GetString()
                                                         : "");
    }
};

[[noreturn]] __attribute__((noinline)) void Fail() { throw std::runtime_error("disk on fire"); }

void ThrowOutOfNoexcept() noexcept
{
    InstallTerminationHandler();
    // Static because the registry gets a bare pointer, which must still be valid when the handler
    // reports.
    static StderrErrorListener listener;
    ZovErrorListenerRegistry::Instance()->AddListener(&listener);
    Fail();
}

} // namespace

TEST(ZovTerminateDeathTest, UncaughtExceptionIsReportedThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // St13runtime_error is the mangled type name: St for std, then 13, the length of
    // runtime_error.
    EXPECT_DEATH(ThrowOutOfNoexcept(),
                 "record zov.exception.on_throw category 125 function termination_handler "
                 "critical 1 message <terminate handler was called. Exception of type: "
                 "St13runtime_error says: disk on fire> type <St13runtime_error>");
}
