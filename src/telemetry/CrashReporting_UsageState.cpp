/*
 * Decides in memory whether one more error report may go out, and keeps the count across runs in a
 * small JSON file. Parse loads or starts the window, CountOne moves the counter, and a later Save
 * copies it into the document and writes that to disk. Until Save runs, a new window or count
 * exists in memory only. Parse, CountOne, Save, GetCount and Reset each lock the mutex, which is
 * not recursive, so the private helpers rely on the caller's lock and must not take it again.
 */
#include "telemetry/CrashReporting_UsageState.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"

#include <system_error>

namespace fs = std::filesystem;

namespace {

// At most 86 400 whole seconds.
constexpr auto kWindow = std::chrono::microseconds(86'400'999'999);

// Overwrites the member in place when it exists, so repeated saves do not pile up duplicates of
// it.
void SetCount(ZovJsonDocument& state, int64_t count)
{
    auto it = state.FindMember("num_sent_today");
    if (it != state.MemberEnd())
        it->value.SetInt64(count);
    else
        state.AddMember(ZovJsonValue("num_sent_today", state.GetAllocator()), ZovJsonValue(count),
                        state.GetAllocator());
}

} // namespace

CrashReporting_UsageState& CrashReporting_UsageState::Get()
{
    static auto* state = new CrashReporting_UsageState; // lives to process exit
    return *state;
}

std::chrono::system_clock::time_point CrashReporting_UsageState::Now() const
{
    return ZovClock::WallNow();
}

int32_t CrashReporting_UsageState::GetCount() const
{
    std::lock_guard lock(mMutex);
    return mCount;
}

void CrashReporting_UsageState::Reset()
{
    std::lock_guard lock(mMutex);
    mFile.clear();
    mState.reset();
    mCount = 0;
    mWarned = false;
}

// A missing document, one that is no object, or a stamp that is absent, empty or not a string
// counts as a window that is over, which makes the callers start a new one.
bool CrashReporting_UsageState::IsWindowCurrent() const
{
    if (!mState || !mState->IsObject())
        return false;
    const ZovJsonValue& stamp = ZovVar::GetMember((*mState), "timestamp");
    if (!stamp.IsString() || stamp.GetStringLength() == 0)
        return false;
    const auto start = ParseIso8601(stamp.GetString());
    const auto age = std::chrono::duration_cast<std::chrono::microseconds>(
        Now().time_since_epoch() - start.time_since_epoch());
    // An age of 86 400.5 s has 86 400 whole seconds and still passes; at 86 401 s the window is
    // over.
    return age <= kWindow;
}

void CrashReporting_UsageState::StartWindow()
{
    mCount = 0;
    mWarned = false;
    if (!mState)
        return;
    auto& a = mState->GetAllocator();
    const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(Now());
    (void)ZovVar::SetStringMember("timestamp", FormatUtcTimeIso8601(now), *mState, a);
    SetCount(*mState, 0);
}

void CrashReporting_UsageState::Parse(const fs::path& folder)
{
    std::lock_guard lock(mMutex);
    mFile.clear();
    mState.reset();
    mCount = 0;
    std::error_code ec;
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        fs::remove(folder, ec);
    if (!fs::exists(folder, ec))
        fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        // With mState left null, CountOne skips the window test and Save returns early, so the
        // count runs on without a window.
        ZOV_ASSERT(false);
        return;
    }
    mFile = folder / kFileName;
    mState = std::make_shared<ZovJsonDocument>();
    if (!fs::exists(mFile, ec) || !ZovVar::FromFile(*mState, mFile.string()) || !mState->IsObject())
        mState->SetObject();
    if (IsWindowCurrent()) {
        const ZovJsonValue& sent = ZovVar::GetMember((*mState), "num_sent_today");
        mCount = sent.IsInt64() ? static_cast<int32_t>(sent.GetInt64()) : 0;
        mWarned = false;
    } else {
        StartWindow();
    }
}

bool CrashReporting_UsageState::CountOne(uint32_t cap)
{
    std::lock_guard lock(mMutex);
    if (mState && !IsWindowCurrent())
        StartWindow();
    ++mCount;
    // With a cap of 3, calls one to three pass. The fourth raises the counter to 4, is refused and
    // puts it back to 3, so refusals never let it grow. A cap of 0 refuses the first call.
    if (static_cast<uint32_t>(mCount) <= cap)
        return true;
    mCount = static_cast<int32_t>(cap);
    if (!mWarned) {
        mWarned = true;
        if (ZovLog::IsLineEnabled(eZovLog_Category_Sentry, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Sentry, eZovLog_Severity_Warn,
                           "%s - sent too many sentry errors (%u), cutting off", "SendError", cap);
    }
    return false;
}

void CrashReporting_UsageState::Save()
{
    std::lock_guard lock(mMutex);
    if (!mState || !mState->IsObject())
        return;
    // Tested again because the window may have ended between CountOne and this call.
    if (IsWindowCurrent())
        SetCount(*mState, mCount);
    else
        StartWindow(); // the error just sent is not counted in the new window
    (void)ZovVar::ToFile(*mState, mFile.string(), true);
}
