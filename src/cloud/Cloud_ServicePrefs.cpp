// The account preferences file cloud_prefs.json in the workspace folder. It
// holds a password envelope and the campaign, so it is written only through a
// private temporary file (0600, made O_EXCL|O_NOFOLLOW in the same folder),
// synced and renamed over the old one: the old file stays whole when any step
// fails, and no other user can read it at any moment.

#include "cloud/Cloud_Service.h"

#include "cloud/Cloud_Envelope.h"
#include "cloud/Cloud_Random.h"

#include "foundation/ZovBase64.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovTimeUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovClock.h"
#include "runtime/files/ZovFileUtils.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kPrefsFileName = "cloud_prefs.json";
// In microseconds: 86,400 seconds, or 24 hours. WritePrefs adds it to the current time before
// reducing the sum to seconds.
constexpr int64_t kCampaignLifetimeMicroseconds = 86400000000LL;

void LogWarn(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn, format, name);
}

// The expected steps of a healthy run (no prefs file yet, a sign-out).
void LogInfo(const char* format, const char* name)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Info, format, name);
}

std::string LowerCopy(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 0x7F can be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Wall time rather than a steady clock, because the campaign expiry is stored in the file and must
// still mean the same after a restart.
int64_t NowMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               ZovClock::WallNow().time_since_epoch())
        .count();
}

// Writes text to path through a private temporary file; false (and the old
// file untouched) on any failure.
bool WritePrivateFile(const std::filesystem::path& path, const std::string& text)
{
    // Eight random bytes give eight hex digits, since only the low four bits of each are used:
    // 0xA7 becomes '7'.
    uint8_t tag[8] = {};
    try {
        Cloud_Random::Fill(tag, sizeof(tag));
    } catch (const std::exception&) {
        // Without random bytes there is no suffix, so the write is given up before anything
        // touches the disk.
        return false;
    }
    std::string suffix;
    for (const uint8_t byte : tag)
        suffix += "0123456789abcdef"[byte & 0x0F];
    // Placed next to the target because rename cannot cross file systems.
    const std::filesystem::path temporary = path.string() + ".tmp-" + suffix;
    // With O_EXCL an existing file or link of that name makes the open fail instead of being
    // reused. The mode is given at creation, so there is no moment with wider permissions.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Error,
                           "cloud prefs: cannot create the temporary file: %s",
                           std::strerror(errno));
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < text.size()) {
        // A write may take fewer bytes than asked, so `done` advances by what was accepted and the
        // loop goes on from there. An empty text skips the loop.
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        // An interrupted call wrote nothing and is repeated; `ok` is still true at this point.
        if (put < 0 && errno == EINTR)
            continue;
        // A result of zero also counts as failure, otherwise the loop could spin without progress.
        ok = put > 0;
        if (ok)
            done += static_cast<size_t>(put);
    }
    // The data must reach the disk before the rename. In the other order a crash could leave the
    // final name on a file whose content was never stored.
    ok = ok && ::fsync(fd) == 0;
    // close stands on the left so that it runs even after a failed write or sync; otherwise the
    // descriptor would leak.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        // Copied first, because unlink may overwrite errno before the message is built.
        const int error = errno;
        ::unlink(temporary.c_str());
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Error,
                           "cloud prefs: the write failed: %s", std::strerror(error));
        return false;
    }
    // Syncs the folder entry so that the rename itself survives a crash. This is best effort: the
    // new file is already in place, so a failure here does not change the result.
    const int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

// A first-generation password envelope as base64 text, resealed in the
// current generation; empty when any step yields nothing.
std::string MigratePassword(const std::string& text)
{
    // The text is decoded, decrypted with the legacy scheme, sealed again and encoded. An
    // exception from any step ends as an empty string too, which tells ReadPrefs to keep the text
    // it had.
    try {
        const auto bytes = Base64Decode(text);
        if (!bytes || bytes->Size() == 0)
            return std::string();
        const Cloud_Bytes plain = DecryptLegacyBlob(bytes->Data(), bytes->Size());
        if (!plain || plain->Size() == 0)
            return std::string();
        const Cloud_Bytes sealed = EncryptBlob(plain->Data(), plain->Size());
        if (!sealed || sealed->Size() == 0)
            return std::string();
        return Base64Encode(sealed->Data(), sealed->Size());
    } catch (const std::exception&) {
        return std::string();
    }
}

} // namespace

std::string Cloud_Service::GetPrefsPath() const
{
    return (ZovFileUtils::GetWorkspaceFolder(true) / kPrefsFileName).string();
}

// A missing or oversized file returns early, with no property notifications. A file that does not
// parse leaves the account fields as they were but still reaches the notifications at the end.
void Cloud_Service::ReadPrefs()
{
    const std::string path = GetPrefsPath();
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        LogInfo("%s - prefs file not found", "ReadPrefs");
        return;
    }
    // A file this large is no preferences file: reading it would cost the
    // start its time and memory. It goes aside and the account starts empty.
    const auto size = std::filesystem::file_size(path, error);
    // On failure file_size returns the largest possible value, so `error` must be checked first or
    // an unreadable size would pass for a huge file.
    if (!error && size > kMaxPrefsFileBytes) {
        const bool moved = ZovFileUtils::SetAside(path, error);
        if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                           "%s - prefs file of %llu bytes is too large, %s: %s", "ReadPrefs",
                           static_cast<unsigned long long>(size),
                           moved ? "set aside as cloud_prefs.json.bak" : "not read", path.c_str());
        return;
    }
    ZovJsonDocument prefs;
    bool rewrite = false;
    if (!ZovVar::FromFile(prefs, path) || !prefs.IsObject()) {
        LogWarn("%s - failed to parse prefs file", "ReadPrefs");
    } else {
        const auto version = prefs.FindMember("version");
        // A missing version, one that is no integer, and the number 1 all mean the first
        // generation; the 2 that WritePrefs stores is current.
        const bool current = version != prefs.MemberEnd() && version->value.IsInt64() &&
                             version->value.GetInt64() != 1;
        const auto user = prefs.FindMember("username");
        mAccount.mUsername =
            LowerCopy(user != prefs.MemberEnd() && user->value.IsString()
                          ? std::string(user->value.GetString(), user->value.GetStringLength())
                          : std::string());
        const auto password = prefs.FindMember("password");
        std::string stored =
            password != prefs.MemberEnd() && password->value.IsString()
                ? std::string(password->value.GetString(), password->value.GetStringLength())
                : std::string();
        if (!current && !stored.empty()) {
            std::string migrated = MigratePassword(stored);
            // If the migration yields nothing, the old text is kept and no rewrite is asked for,
            // so the file stays as it is and the next start can try again.
            if (!migrated.empty()) {
                stored = std::move(migrated);
                rewrite = true;
            }
        }
        StorePassword(std::move(stored));
        mAccount.mStoreCredentials = rewrite;
        ReadCampaign(prefs);
    }
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn)) {
        std::time_t modified = 0;
        struct stat info {};
        // If stat fails, `modified` stays 0 and the line is still logged. Only the presence of the
        // user name and password is reported, not their values.
        if (::stat(path.c_str(), &info) == 0)
            modified = info.st_mtime;
        const std::string when = FormatLocalTimeIso8601(modified);
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - read prefs: hasUsername=%s, hasPassword=%s, modified=%s", "ReadPrefs",
                       mAccount.mUsername.empty() ? "no" : "yes",
                       mAccount.mPassword.empty() ? "no" : "yes", when.c_str());
    }
    // Runs after ReadCampaign, because WritePrefs replaces the whole file from the account fields:
    // a campaign not yet loaded would be lost in the rewrite.
    if (rewrite)
        WritePrefs();
    NotifyProperty("username");
    NotifyProperty("password");
    NotifyProperty("braze_enabled");
    NotifyProperty("campaign");
}

// Takes over a stored campaign only if it is complete, unexpired, opens and parses as JSON. Each
// early return leaves mCampaign and mBrazeEnabled untouched.
void Cloud_Service::ReadCampaign(const ZovJsonValue& prefs)
{
    const auto campaign = prefs.FindMember("campaign");
    const auto expiry = prefs.FindMember("campaign_expiry");
    if (campaign == prefs.MemberEnd() || expiry == prefs.MemberEnd())
        return;
    // An expiry that is no integer becomes 0 and so counts as long past.
    const int64_t until = expiry->value.IsInt64() ? expiry->value.GetInt64() : 0;
    // Compared in whole seconds, the unit WritePrefs stores. With an expiry of 1000, a clock at
    // 999,999,999 microseconds gives 999 and passes; one microsecond later it gives 1000 and the
    // campaign is dropped.
    if (NowMicroseconds() / 1000000 >= until)
        return;
    const std::string sealed =
        campaign->value.IsString()
            ? std::string(campaign->value.GetString(), campaign->value.GetStringLength())
            : std::string();
    const std::string text = Open(sealed);
    ZovJsonDocument parsed;
    if (text.empty() || !ZovVar::ParseJSON(parsed, text))
        return;
    mAccount.mCampaign = text;
    const auto braze = parsed.IsObject() ? parsed.FindMember("brazeEnabled") : parsed.MemberEnd();
    // Only the JSON literal true switches this on; a 1 or the string "true" counts as off.
    mAccount.mBrazeEnabled =
        parsed.IsObject() && braze != parsed.MemberEnd() && braze->value.IsTrue();
}

// Builds the whole document from the account fields, so anything else in the old file is gone
// afterwards. With no user name nothing is written, and the old file and mPrefsWriteFailed stay as
// they were.
void Cloud_Service::WritePrefs()
{
    if (Zov::RunningUnderUnitTest()) {
        LogWarn("%s - skipping under unit test", "WritePrefs");
        return;
    }
    if (mAccount.mUsername.empty())
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Cloud, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Cloud, eZovLog_Severity_Warn,
                       "%s - writing prefs file, hasPassword=%s", "WritePrefs",
                       mAccount.mPassword.empty() ? "no" : "yes");
    ZovJsonDocument prefs(ZovJson::kObjectType);
    auto& allocator = prefs.GetAllocator();
    prefs.AddMember("version", 2, allocator);
    prefs.AddMember("username", ZovJsonValue(mAccount.mUsername, allocator), allocator);
    prefs.AddMember("password", ZovJsonValue(mAccount.mPassword, allocator), allocator);
    if (!mAccount.mCampaign.empty()) {
        // Sealed here and opened again in ReadCampaign, so the two must stay a matching pair.
        prefs.AddMember("campaign", ZovJsonValue(Seal(mAccount.mCampaign), allocator), allocator);
        // Each write starts a new 24 hours. A clock at 1,700,000,000,500,000 microseconds gives
        // 1,700,086,400 seconds, the half second being cut off.
        prefs.AddMember("campaign_expiry",
                        (NowMicroseconds() + kCampaignLifetimeMicroseconds) / 1000000, allocator);
    }
    mPrefsWriteFailed = !WritePrivateFile(GetPrefsPath(), ZovVar::ToJSONString(prefs, true));
}

void Cloud_Service::ClearPrefs()
{
    if (Zov::RunningUnderUnitTest()) {
        LogWarn("%s - skipping under unit test", "ClearPrefs");
        return;
    }
    LogInfo("%s - clearing prefs file", "ClearPrefs");
    // Only a file that was there can still hold credentials after a failure.
    std::error_code error;
    const bool held = std::filesystem::exists(GetPrefsPath(), error);
    // An empty object, not a deleted file: the next ReadPrefs parses it, finds no user name,
    // password or campaign, and has nothing to migrate. With no earlier file, a failed write does
    // not raise the flag.
    mPrefsWriteFailed = !WritePrivateFile(GetPrefsPath(), "{}") && held;
}
