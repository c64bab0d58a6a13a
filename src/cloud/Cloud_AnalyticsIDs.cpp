/*
 * Reads, creates and replaces the per-product identifier records on disk, with an in-memory map as
 * the last resort. A lookup builds the path from the current store's folder and reads the JSON
 * leniently, so a damaged record looks like an empty one, and writes a new record only when no
 * identifier came out. Writers go through a temporary file beside the target. The identifier is
 * compared again just before a user is recorded, because another process may have changed the
 * record in between. Rotations and identifications whose save fails go to RetryLater, which runs
 * them again under the same mutex.
 */
#include "cloud/Cloud_AnalyticsIDs.h"

#include "foundation/ZovUID.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr ZovLog_Category kLog = eZovLog_Category_Analytics;
constexpr auto kRetryDelay = std::chrono::microseconds(100000);
// Counts only the runs on the main context. The caller's immediate attempt comes before them, so
// one save is tried up to six times.
constexpr int kSaveAttempts = 5;

// Recursive because the operations nest: RecordIdentified holds it while identify, SaveRecord and
// GetFolder lock it again on the same thread, where a plain mutex would deadlock.
std::recursive_mutex& Mutex()
{
    static std::recursive_mutex sMutex;
    return sMutex;
}

// The process's store; none: the default folder.
std::shared_ptr<Cloud_AnalyticsIDs::Store>& ProcessStore()
{
    static std::shared_ptr<Cloud_AnalyticsIDs::Store> sStore;
    return sStore;
}

// Identifiers of products whose record cannot be saved in the default
// folder, by product name.
std::map<std::string, std::string>& DefaultFallbacks()
{
    static std::map<std::string, std::string> sFallbacks;
    return sFallbacks;
}

std::string NewId()
{
    return ZovUID::Generate().ToDashedString();
}

// The record at path; an empty object when it is missing, unreadable or not
// an object.
void ReadRecord(const fs::path& path, ZovJsonDocument& record)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // SetObject also discards what an earlier read left behind, since GetAnonymousId reads twice
    // into the same document.
    if (ec || !fs::exists(status) || !ZovVar::FromFile(record, path.string()) || !record.IsObject())
        record.SetObject();
}

std::string ReadAnonymousId(const ZovJsonValue& record)
{
    const ZovJsonValue& id = ZovVar::GetMember(record, "anonymous_id");
    return id.IsString() ? std::string(id.GetString(), id.GetStringLength()) : std::string();
}

// Holds the identifier alone, so writing it over an old record also drops that record's
// identified_user, which belonged to the old identifier.
std::string NewRecord()
{
    ZovJsonDocument record(ZovJson::kObjectType);
    ZovVar::SetStringMember("anonymous_id", NewId(), record, record.GetAllocator());
    return ZovVar::ToJSONString(record, true);
}

// Parses the text first, so text that is not JSON fails before a file is touched. Records are
// written with sync; the probe in CanWriteRecord goes without, as its file is deleted at once.
[[nodiscard]] bool WriteText(const std::string& json, const fs::path& path, bool sync)
{
    ZovJsonDocument document;
    if (!ZovVar::ParseJSON(document, json))
        return false;
    return ZovVar::ToFile(document, path.string(), true, sync);
}

bool PathExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

} // namespace

// The reference points into the current store, so it must be used under the mutex and not kept
// across a call of Use.
std::map<std::string, std::string>& Cloud_AnalyticsIDs::Fallbacks()
{
    const std::shared_ptr<Store>& store = ProcessStore();
    return store ? store->mFallbacks : DefaultFallbacks();
}

fs::path Cloud_AnalyticsIDs::GetFolder()
{
    std::lock_guard lock(Mutex());
    if (const std::shared_ptr<Store>& store = ProcessStore())
        return store->mFolder;
    return GetDefaultFolder();
}

fs::path Cloud_AnalyticsIDs::GetDefaultFolder()
{
    return ZovFileUtils::GetUserPreferencesFolder() / "analytics_ids";
}

void Cloud_AnalyticsIDs::Use(std::shared_ptr<Store> store)
{
    std::lock_guard lock(Mutex());
    // Must come before the assignment: Fallbacks() resolves through the current store, so
    // afterwards it would clear the new store's map instead of the old one's.
    Fallbacks().clear();
    ProcessStore() = std::move(store);
}

fs::path Cloud_AnalyticsIDs::GetRecordPath(const std::string& product)
{
    std::string name = product;
    for (char& c : name) {
        // isalnum is undefined for negative values, which a plain char can hold for bytes above
        // 127. For example "My App/2" becomes "My_App_2.json"; names that differ only in replaced
        // bytes share one record.
        const auto byte = static_cast<unsigned char>(c);
        if (!std::isalnum(byte) && c != '-' && c != '.' && c != '_')
            c = '_';
    }
    return GetFolder() / (name + ".json");
}

// Staying in the target's folder lets the later rename or hard link work within one file system,
// and the fresh identifier keeps two writers from using the same file. The ".tmp" ending makes
// RotateAll pass over it.
fs::path Cloud_AnalyticsIDs::MakeTempPath(const fs::path& target)
{
    return fs::path(target.string() + "." + NewId() + ".tmp");
}

bool Cloud_AnalyticsIDs::SaveRecord(const std::string& recordJson, const fs::path& path)
{
    std::lock_guard lock(Mutex());
    std::error_code ec;
    // An error here is not examined, because a folder that could not be made shows up as a failed
    // write of the temporary file.
    fs::create_directories(path.parent_path(), ec);
    const fs::path temp = MakeTempPath(path);
    if (!WriteText(recordJson, temp, true))
        return false;
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

std::string Cloud_AnalyticsIDs::GetAnonymousId(const std::string& product)
{
    std::lock_guard lock(Mutex());
    const fs::path path = GetRecordPath(product);
    // Remembered before reading, to tell a record without a usable identifier, which may be
    // replaced, from a missing one, which must be published without overwriting another process's.
    const bool existed = PathExists(path);
    ZovJsonDocument record;
    ReadRecord(path, record);
    std::string id = ReadAnonymousId(record);
    if (!id.empty())
        return id;

    const std::string fresh = NewRecord();
    if (existed) {
        // Only a record that was there and held no identifier is replaced:
        // one that another process published since is read back below.
        static_cast<void>(SaveRecord(fresh, path)); // read back below either way
    } else if (!PathExists(path)) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        const fs::path temp = MakeTempPath(path);
        if (WriteText(fresh, temp, true)) {
            // Linking fails when the target exists, which is how a losing process leaves the
            // winner's record alone. The rename is for other failures, such as a file system
            // without hard links, and only while the record is still missing.
            fs::create_hard_link(temp, path, ec);
            if (ec && ec != std::errc::file_exists && !PathExists(path))
                fs::rename(temp, path, ec);
        }
        // After a successful link this drops only the second name of the file; after a rename
        // there is nothing left to remove.
        fs::remove(temp, ec);
    }

    ReadRecord(path, record);
    id = ReadAnonymousId(record);
    if (!id.empty())
        return id;

    // Reached only when the read-back gave nothing, so a record on disk takes precedence over this
    // map. try_emplace keeps an earlier entry, so the identifier stays the same and the warning is
    // not repeated for each call.
    auto [entry, made] = Fallbacks().try_emplace(product, std::string());
    if (made) {
        entry->second = NewId();
        if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(
                kLog, eZovLog_Severity_Warn, path.string().c_str(),
                "Cloud_AnalyticsIDs: can't save the anonymousId for %s, using one for this "
                "process only:",
                product.c_str());
    }
    return entry->second;
}

std::string Cloud_AnalyticsIDs::GetIdentifiedUser(const std::string& product,
                                                  const std::string& anonymousId)
{
    std::lock_guard lock(Mutex());
    ZovJsonDocument record;
    ReadRecord(GetRecordPath(product), record);
    if (ReadAnonymousId(record) != anonymousId)
        return {};
    const ZovJsonValue& user = ZovVar::GetMember(record, "identified_user");
    return user.IsString() ? std::string(user.GetString(), user.GetStringLength()) : std::string();
}

bool Cloud_AnalyticsIDs::CanWriteRecord(const std::string& product)
{
    std::lock_guard lock(Mutex());
    const fs::path path = GetRecordPath(product);
    if (!PathExists(path))
        return false;
    const fs::path temp = MakeTempPath(path);
    const bool written = WriteText("{}", temp, false);
    std::error_code ec;
    fs::remove(temp, ec);
    return written;
}

bool Cloud_AnalyticsIDs::RecordIdentified(const std::string& product,
                                          const std::string& anonymousId, const std::string& userId)
{
    std::lock_guard lock(Mutex());
    const fs::path path = GetRecordPath(product);
    // Writes the user into the record when it still holds the identifier;
    // true without writing when the identifier changed meanwhile.
    auto identify = [path, anonymousId, userId](bool firstTry) {
        std::lock_guard again(Mutex());
        ZovJsonDocument record;
        ReadRecord(path, record);
        if (ReadAnonymousId(record) != anonymousId)
            return !firstTry;
        ZovVar::SetStringMember("identified_user", userId, record, record.GetAllocator());
        return SaveRecord(ZovVar::ToJSONString(record, true), path);
    };
    // A missing record reads as an empty identifier, so an empty argument would match it and
    // create a record holding only a user.
    if (anonymousId.empty())
        return false;
    const bool saved = identify(true);
    if (!saved) {
        ZovJsonDocument record;
        ReadRecord(path, record);
        // Separates the two causes of false: a changed identifier is final, while a failed save is
        // worth repeating.
        if (ReadAnonymousId(record) == anonymousId)
            RetryLater([identify] { return identify(false); }, path, kSaveAttempts);
    }
    return saved;
}

bool Cloud_AnalyticsIDs::RotateRecord(const fs::path& path, const std::string& expectedId)
{
    std::lock_guard lock(Mutex());
    if (!expectedId.empty()) {
        ZovJsonDocument record;
        ReadRecord(path, record);
        // Someone else has already replaced the identifier, so the rotation counts as done and a
        // pending retry ends. An empty expectedId skips this comparison.
        if (ReadAnonymousId(record) != expectedId)
            return true;
    }
    if (!SaveRecord(NewRecord(), path))
        return false;
    if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Info))
        ZovLog::Printf(kLog, eZovLog_Severity_Info, "Cloud_AnalyticsIDs: new anonymousId for %s",
                       path.stem().string().c_str());
    return true;
}

void Cloud_AnalyticsIDs::RotateAll()
{
    std::lock_guard lock(Mutex());
    ++sRotations;
    // Products living on a process-only identifier have no record to rotate; clearing the map
    // gives them a new one at their next lookup.
    Fallbacks().clear();
    std::error_code ec;
    fs::directory_iterator it(GetFolder(), ec);
    if (ec)
        return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return;
        const fs::path path = it->path();
        if (path.extension() != ".json")
            continue;
        ZovJsonDocument record;
        ReadRecord(path, record);
        const std::string id = ReadAnonymousId(record);
        if (!RotateRecord(path, id))
            RetryLater([path, id] { return RotateRecord(path, id); }, path, kSaveAttempts);
    }
}

// Each run that fails posts the next with one attempt fewer: started with 5, it runs with 5, 4, 3,
// 2 and 1, then warns. If the main context does not take the post, it warns at once and the chain
// ends.
void Cloud_AnalyticsIDs::RetryLater(std::function<bool()> fn, const fs::path& path, int attempts)
{
    auto warn = [path] {
        if (ZovLog::IsLineEnabled(kLog, eZovLog_Severity_Warn))
            ZovLog::PrintfWithText(kLog, eZovLog_Severity_Warn, path.string().c_str(),
                                   "Cloud_AnalyticsIDs: can't save:");
    };
    const bool posted =
        ZovDispatch::TryPostOnMainAfter(kRetryDelay, [fn = std::move(fn), path, attempts, warn] {
            std::lock_guard lock(Mutex());
            if (fn())
                return;
            if (attempts > 1)
                RetryLater(fn, path, attempts - 1);
            else
                warn();
        });
    if (!posted)
        warn();
}
