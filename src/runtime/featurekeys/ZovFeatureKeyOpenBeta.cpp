/*
 * Computes the open-beta flag on first use and caches it in one process-wide object.
 * GetOpenBetaState tries the cached value without a lock, then takes the mutex, checks again and
 * reads the file through ReadState. Only a missing or parsed file fills the cache. SetPath changes
 * the path alone, so after a state has been cached, Reset must follow for the new path to count.
 */
#include "runtime/featurekeys/ZovFeatureKeyOpenBeta.h"

#include "foundation/json/ZovJsonDocument.h"
#include "foundation/ZovVar.h"
#include "runtime/featurekeys/ZovFeatureKeyStore.h"
#include "runtime/files/ZovFileUtils.h"

#include <atomic>
#include <mutex>

namespace {

struct OpenBeta {
    std::atomic<bool> loaded{false};
    std::atomic<bool> state{false};
    std::mutex mutex;
    std::string path; // guarded by mutex; empty: the preferences folder's file
};

OpenBeta& TheOpenBeta()
{
    static OpenBeta sOpenBeta;
    return sOpenBeta;
}

std::string DefaultPath()
{
    return (ZovFileUtils::GetPreferencesFolder(false) / ZovFeatureKeyOpenBeta::kFileName).string();
}

} // namespace

bool ZovFeatureKeyOpenBeta::ReadState(const std::string& path, bool& parsed)
{
    if (path.empty() || !ZovFileUtils::Exists(path)) {
        // A missing file counts as a definite answer, which lets the caller cache false.
        parsed = true;
        return false;
    }
    ZovJsonDocument doc;
    std::string errorText;
    parsed = ZovVar::FromFile(doc, path, errorText);
    if (!parsed)
        return false;
    const ZovJson::Value& member = ZovVar::GetMember(doc, "open_beta");
    return member.IsBool() && member.GetBool();
}

void ZovFeatureKeyOpenBeta::SetPath(const std::string& path)
{
    OpenBeta& openBeta = TheOpenBeta();
    std::lock_guard lock(openBeta.mutex);
    openBeta.path = path;
}

std::string ZovFeatureKeyOpenBeta::GetPath()
{
    OpenBeta& openBeta = TheOpenBeta();
    std::lock_guard lock(openBeta.mutex);
    return openBeta.path.empty() ? DefaultPath() : openBeta.path;
}

void ZovFeatureKeyOpenBeta::Reset()
{
    OpenBeta& openBeta = TheOpenBeta();
    std::lock_guard lock(openBeta.mutex);
    openBeta.loaded.store(false);
    openBeta.state.store(false);
}

bool GetOpenBetaState()
{
    OpenBeta& openBeta = TheOpenBeta();
    if (openBeta.loaded.load(std::memory_order_acquire))
        return openBeta.state.load(std::memory_order_relaxed);
    // GetPath locks the same non-recursive mutex, so it must be called before the lock below.
    const std::string path = ZovFeatureKeyOpenBeta::GetPath();
    std::lock_guard lock(openBeta.mutex);
    // Another thread may have finished the read while this one waited.
    if (openBeta.loaded.load(std::memory_order_acquire))
        return openBeta.state.load(std::memory_order_relaxed);
    bool parsed = false;
    const bool state = ZovFeatureKeyOpenBeta::ReadState(path, parsed);
    if (parsed) {
        // The state is stored before the release store of `loaded`, so a thread that sees `loaded`
        // as true also sees this state.
        openBeta.state.store(state, std::memory_order_relaxed);
        openBeta.loaded.store(true, std::memory_order_release);
    }
    return openBeta.state.load(std::memory_order_relaxed);
}
