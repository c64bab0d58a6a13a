/*
 * Builds a JSON record for an error or a failed assertion on the raising thread, passes it to the
 * log and then to the listeners. ReportError and ReportErrorOnce both end in RaiseError, which
 * adds the test name and the thread's error contexts to what the caller gave. The test name, the
 * set of places already reported and the listener registry are shared by all threads, each under
 * its own mutex. LogSwallowedException stands apart: it writes a log line and builds no record.
 */
#include "foundation/ZovError.h"
#include "foundation/ZovErrorKeys.h"

#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include "foundation/ZovErrorContext.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"

#include "foundation/json/ZovJsonDocument.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <unordered_set>

namespace {

std::mutex sTestNameMutex;
std::string sTestName;

// Where one-time reports came from: (line, hash of the file text).
struct OnceKey
{
    int mLine;
    // Hashed from the characters, not the address, so equal file texts stored at different
    // addresses give the same key.
    uint32_t mFileHash;
    bool operator==(const OnceKey& other) const
    {
        return mLine == other.mLine && mFileHash == other.mFileHash;
    }
};

struct OnceKeyHash
{
    size_t operator()(const OnceKey& key) const
    {
        return static_cast<uint32_t>(key.mLine) + key.mFileHash * 1048576u;
    }
};

struct OnceSet
{
    std::mutex mMutex;
    std::unordered_set<OnceKey, OnceKeyHash> mSeen;
};

// Never deleted, so a report made while other statics are being destroyed still finds the set.
OnceSet& Once()
{
    static OnceSet* once = new OnceSet; // lives to process exit
    return *once;
}

// Records are logged with their pretty JSON text, or, for an empty record
// and under unit tests, as a line with the source location.
void LogErrorRecord(const char* id, const ZovJsonValue& record, ZovLog_Category category,
               ZovLog_Severity severity, const char* function, const char* file, int line,
               bool isAssert)
{
    // Returns before the costly JSON text is made; RaiseError tells the listeners even when the
    // line is disabled.
    if (!ZovLog::IsLineEnabled(category, severity))
        return;
    const char* format = isAssert ? "ASSERT: %s" : "ERROR: %s";
    if (record.MemberCount() > 0 && !Zov::RunningUnderUnitTest()) {
        const std::string text = ZovVar::ToJSONString(record, true);
        ZovLog::PrintfWithText(category, severity, text.c_str(), format, id);
    } else {
        ZovLog::PrintfWithLocation(category, severity, function ? function : "",
                                   file ? file : "", line, format, id);
    }
}

// Listeners receive the category as a plain int32_t, so the build stops if these two numbers move.
static_assert(eZovLog_Category_Asserts == 5 && eZovLog_Category_Errors == 6);

} // namespace

std::shared_ptr<ZovErrorListenerRegistry> ZovErrorListenerRegistry::Instance()
{
    // The heap-held pointer is never deleted and keeps one reference, so the registry survives
    // whatever callers do with their copies.
    static auto* instance =
        new std::shared_ptr<ZovErrorListenerRegistry>(std::make_shared<ZovErrorListenerRegistry>());
    return *instance;
}

void ZovErrorListenerRegistry::AddListener(ZovErrorListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    ZovBroadcaster<ZovErrorListener>::AddListener(listener);
}

// Waits for a Notify running on another thread, so once this returns that thread is no longer
// inside the listener's OnError.
void ZovErrorListenerRegistry::RemoveListener(ZovErrorListener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    ZovBroadcaster<ZovErrorListener>::RemoveListener(listener);
}

void ZovErrorListenerRegistry::RemoveListener(ZovListenerBase* listener)
{
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    ZovBroadcaster<ZovErrorListener>::RemoveListener(listener);
}

void ZovErrorListenerRegistry::Notify(const char* id, const ZovJsonValue& record,
                                      int32_t category, int32_t severity, const char* function,
                                      const char* file, int32_t line)
{
    // Held through all the OnError calls, and recursive so that a listener may raise an error or
    // remove itself. A listener must not wait there for another thread that does either, as that
    // thread waits for this mutex.
    std::lock_guard<std::recursive_mutex> lock(mMutex);
    ForEachListener([&](ZovErrorListener* listener) {
        listener->OnError(id, record, category, severity, function, file, line);
    });
}

namespace Zov {

void SetTestName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(sTestNameMutex);
    sTestName = name;
}

// Returns a copy made under the lock, since another thread may replace the name at any moment.
std::string GetTestName()
{
    std::lock_guard<std::mutex> lock(sTestNameMutex);
    return sTestName;
}

void RaiseError(const char* id, const ZovJsonValue* details, ZovLog_Category category,
                ZovLog_Severity severity, const char* function, const char* file, int line,
                bool isAssert)
{
    ZovErrorContext::ThreadState* context = ZovErrorContext::Current();
    if (context) {
        // Outside any context there is no flag, so errors raised there, even from within OnError,
        // are each reported.
        if (context->mReporting)
            return;
        // Set before any work, so an error raised while reporting is dropped. It stays set until
        // ~ZovErrorContext pops the thread's last entry; leaving an inner context does not clear
        // it.
        context->mReporting = true;
    }
    if (!id)
        id = "";

    ZovJsonDocument record(ZovJson::kObjectType);
    auto& alloc = record.GetAllocator();
    auto text = [&](const std::string& value) {
        return ZovJsonValue(value.c_str(), static_cast<ZovJson::SizeType>(value.size()),
                                alloc);
    };
    if (function)
        record.AddMember("function", text(function), alloc);
    if (file) {
        record.AddMember("file", text(file), alloc);
        record.AddMember("line", line, alloc);
    }
    // One copy serves both the test and the member, so a change on another thread in between
    // cannot mix two names.
    if (const std::string testName = GetTestName(); !testName.empty())
        record.AddMember("test_name", text(testName), alloc);
    if (details && !details->IsNull())
        record.AddMember("details", ZovJsonValue(*details, alloc), alloc);
    if (context) {
        ZovJsonValue entries(ZovJson::kArrayType);
        // Entries are stored outermost first, hence the reverse walk: context A with B inside it
        // gives B, then A.
        for (auto it = context->mEntries.rbegin(); it != context->mEntries.rend(); ++it) {
            if (it->mDescription.empty() && !it->mDetails)
                continue;
            ZovJsonValue entry(ZovJson::kObjectType);
            if (!it->mDescription.empty())
                entry.AddMember("description", text(it->mDescription), alloc);
            if (it->mDetails)
                entry.AddMember("details", ZovJsonValue(*it->mDetails, alloc), alloc);
            entries.PushBack(entry, alloc);
        }
        // Entries with neither description nor details were skipped, so the array can be empty
        // even inside a context.
        if (!entries.Empty())
            record.AddMember("context", entries, alloc);
    }

    LogErrorRecord(id, record, category, severity, function, file, line, isAssert);
    ZovErrorListenerRegistry::Instance()->Notify(id, record, category, severity, function, file,
                                                 line);
}

void ReportError(const char* id, const ZovJsonValue* details, const char* function,
                 const char* file, int line, bool isAssert)
{
    RaiseError(id, details, isAssert ? eZovLog_Category_Asserts : eZovLog_Category_Errors,
               eZovLog_Severity_Error,
               function, file, line, isAssert);
}

// The first call from a place reports, and also throws with throwIt; later calls only throw or do
// nothing. The message is not part of the key, so a second message from the same line is not
// reported.
void ReportErrorOnce(bool throwIt, const char* function, const char* file, int line,
                     const char* format, ...)
{
    bool first;
    {
        // The lock ends with this block, before RaiseError: a listener that calls ReportErrorOnce
        // would otherwise lock this non-recursive mutex again.
        OnceSet& once = Once();
        std::lock_guard<std::mutex> lock(once.mMutex);
        // When threads race from the same place, insert returns true for just one of them.
        first = once.mSeen.insert(OnceKey{line, Zov::Fnv1a32(file ? file : "")}).second;
    }
    if (!first && !throwIt)
        return;
    va_list args;
    va_start(args, format);
    const std::string message = ZovStringUtils::VFormat(format, args);
    va_end(args);
    if (first) {
        ZovJsonDocument details(ZovJson::kObjectType);
        auto& alloc = details.GetAllocator();
        details.AddMember("is_critical", true, alloc);
        details.AddMember(
            "message",
            ZovJsonValue(message.c_str(), static_cast<ZovJson::SizeType>(message.size()),
                             alloc),
            alloc);
        RaiseError(ZovErrorKeys::kOneTime, &details, eZovLog_Category_Errors, eZovLog_Severity_Error, function, file,
                   line, false);
    }
    // Thrown last, so the record has been handed out before the stack unwinds.
    if (throwIt)
        throw std::runtime_error(message);
}

} // namespace Zov

void Zov::LogSwallowedException(const char* function, const char* outcome)
{
    std::string what = "unknown";
    try {
        // Rethrown only to sort it by type in the handlers below. With no current exception
        // nothing is thrown and the text stays "unknown".
        if (const std::exception_ptr current = std::current_exception())
            std::rethrow_exception(current);
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
        // Reached for types not derived from std::exception. The name is the ABI's mangled form,
        // such as "i" for a thrown int.
        if (const std::type_info* type = abi::__cxa_current_exception_type())
            what = type->name();
    }
    ZovLog::Printf(eZovLog_Category_Exceptions, eZovLog_Severity_Error, "%s - %s after an exception: %s",
                   function ? function : "?", outcome ? outcome : "a default answer", what.c_str());
}
