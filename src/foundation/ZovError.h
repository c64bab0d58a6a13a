#pragma once
// Error records: errors that are not assertions (a failed one-time condition,
// an exception that escaped a posted task, the terminate handler) and failed
// assertions become one JSON object of the same shape, which is logged and
// handed to the error listeners.
//
// Members, each only under its condition: "function", "file" and "line",
// "test_name", "details", "context" (the thread's error contexts, innermost
// first).

#include "foundation/ZovBroadcaster.h"

#include "foundation/json/ZovJsonValue.h"
#include "foundation/log/ZovLogCategories.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// Told of every error record on the thread that raised it; category and
// severity are a ZovLog_Category and a ZovLog_Severity. The record lives
// only for the call; a listener copies what it keeps.
class ZovErrorListener : public ZovListener<ZovErrorListener>
{
public:
    virtual void OnError(const char* id, const ZovJsonValue& record, int32_t category,
                         int32_t severity, const char* function, const char* file,
                         int32_t line) = 0;
};

// The process-wide set of error listeners. It exists from first use to
// process exit, so the status object and the crash-report bridge always find
// it. Safe from any thread; a listener may raise errors from OnError.
class ZovErrorListenerRegistry : public ZovBroadcaster<ZovErrorListener>
{
public:
    static std::shared_ptr<ZovErrorListenerRegistry> Instance();

    void AddListener(ZovErrorListener* listener);
    void RemoveListener(ZovErrorListener* listener);
    void RemoveListener(ZovListenerBase* listener) override;

    void Notify(const char* id, const ZovJsonValue& record, int32_t category,
                int32_t severity, const char* function, const char* file, int32_t line);

private:
    std::recursive_mutex mMutex;
};

namespace Zov {

// The test name every record carries as "test_name" while it is not empty
// (set through the status object's "test_name" property).
void SetTestName(const std::string& name);
std::string GetTestName();

// Builds, logs and hands out one error record. Inside an error context only
// the first record raised on the thread is reported. details may be null.
void RaiseError(const char* id, const ZovJsonValue* details, ZovLog_Category category,
                ZovLog_Severity severity, const char* function, const char* file, int line,
                bool isAssert);

// RaiseError under Asserts (isAssert) or Errors, at severity error.
void ReportError(const char* id, const ZovJsonValue* details, const char* function,
                 const char* file, int line, bool isAssert);

// Raises "zov.one_time" the first time it is called from a file and line,
// with {"is_critical": true, "message": message}. With throwIt it throws a
// std::runtime_error with the message every time.
void ReportErrorOnce(bool throwIt, const char* function, const char* file, int line,
                     const char* format, ...) __attribute__((format(printf, 5, 6)));

// For a catch (...) that answers a default: logs, under Exceptions at
// severity error, "<function> - <outcome> after an exception: <what>", with
// the exception's what() or its type. Call it only inside the handler.
void LogSwallowedException(const char* function, const char* outcome);

} // namespace Zov
