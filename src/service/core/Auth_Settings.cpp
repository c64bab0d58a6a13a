/*
 * Keeps per-user settings and the product-analytics choice in memory and in one JSON file.
 * Initialize reads the choice, which does not depend on a user; UserChanged then loads the
 * document for the user who signed in. Setters change memory, mark the store dirty and tell the
 * listeners, and the write follows when the last open DeferredWriter ends. Before a write the file
 * on disk is examined again, so that a file of an unsupported version is not overwritten and an
 * unreadable one is first moved aside. A failed write leaves the store dirty for a later attempt.
 */
#include "service/core/Auth_Settings.h"

#include "foundation/ZovErrorKeys.h"
#include "foundation/ZovVar.h"
#include "foundation/log/ZovLog.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/files/ZovTempLeftovers.h"
#include "service/core/Auth_ServiceTrace.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace {

constexpr const char* kSettingsFileName = "auth_state.json";
constexpr const char* kBackupSuffix = ".bak";
constexpr const char* kVersionKey = "version";
constexpr const char* kProductAnalyticsKey = "product_analytics";
constexpr const char* kDefaultVolumeKey = "default_volume_uuid";
// Versions 1 to 3 are read; a document written for a user carries 3.
constexpr int kCurrentVersion = 3;

void LogSettings(ZovLog_Severity severity, const char* format, const char* name, const char* value)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthSettings, severity))
        ZovLog::Printf(eZovLog_Category_AuthSettings, severity, format, name, value);
}

// What the file on disk holds, read with ZovVar's reader.
enum class FileState { eMissing, eUnreadable, eSupported, eUnsupported };

// Sorts the file into one of four states and reports its version. No version member means version
// 1; a version that is not an integer is reported as 0. So 3 is supported, while 4, 0 and "3" as a
// string are not. An unsupported file has still been parsed, and the caller may read members from
// the document.
FileState ReadFile(const std::string& path, ZovJsonDocument& document, int& version)
{
    version = 1;
    if (!ZovFileUtils::Exists(path))
        return FileState::eMissing;
    // A file this large is no settings file: it is not read at all.
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(path, sizeError);
    // A file of exactly the limit is still read. If the size cannot be found out, the reader below
    // decides.
    if (!sizeError && size > Auth_Settings::kMaxFileBytes)
        return FileState::eUnreadable;
    if (!ZovVar::FromFile(document, path) || !document.IsObject())
        return FileState::eUnreadable;
    const auto member = document.FindMember(kVersionKey);
    if (member == document.MemberEnd())
        return FileState::eSupported;
    version = member->value.IsInt() ? member->value.GetInt() : 0;
    const bool supported = member->value.IsInt() && version >= 1 && version <= kCurrentVersion;
    return supported ? FileState::eSupported : FileState::eUnsupported;
}

} // namespace

// The batch's object: its destructor writes when the batch changed anything.
class Auth_Settings::DeferredWriter::Impl {
public:
    explicit Impl(std::weak_ptr<Auth_Settings> settings) : mSettings(std::move(settings)) {}
    // Runs when the last writer of the batch goes. The weak reference keeps a batch that outlives
    // the store from writing to it.
    ~Impl()
    {
        const auto settings = mSettings.lock();
        if (settings && settings->IsDirty())
            settings->Write();
    }

private:
    std::weak_ptr<Auth_Settings> mSettings;
};

// Joins the batch that is already open or starts one. Two setters called inside an outer batch
// share its Impl, so the file is written once, when the outermost writer ends.
Auth_Settings::DeferredWriter::DeferredWriter(Auth_Settings& settings)
{
    mImpl = settings.mOpenBatch.lock();
    if (!mImpl) {
        mImpl = std::make_shared<Impl>(settings.weak_from_this());
        settings.mOpenBatch = mImpl;
    }
}

Auth_Settings::DeferredWriter::~DeferredWriter() = default;

Auth_Settings::Auth_Settings(std::weak_ptr<Cloud_Service> account)
    : mAccount(std::move(account)), mDocument(ZovJson::kObjectType)
{
}

Auth_Settings::~Auth_Settings() = default;

void Auth_Settings::Initialize()
{
    Auth_ServiceTrace::Step("Auth_Settings::Initialize");
    // The path has to be set before ReadProductAnalytics, which reads the file behind it.
    mSettingsPath = (ZovFileUtils::GetWorkspaceFolder(true) / kSettingsFileName).string();
    // What writers killed mid-write left in the service's folders goes first.
    ZovTempLeftovers::Remove(ZovFileUtils::GetWorkspaceFolder(false));
    ZovTempLeftovers::Remove(ZovFileUtils::GetPreferencesFolder(false));
    ReadProductAnalytics();
    if (const auto cloud = mAccount.lock())
        cloud->AddListener(static_cast<Cloud_ServiceListener*>(this));
}

void Auth_Settings::Shutdown()
{
    Auth_ServiceTrace::Step("Auth_Settings::Shutdown");
    if (const auto cloud = mAccount.lock())
        cloud->RemoveListener(static_cast<Cloud_ServiceListener*>(this));
}

void Auth_Settings::ReadProductAnalytics()
{
    ZovJsonDocument file;
    int version = 0;
    const FileState state = ReadFile(mSettingsPath, file, version);
    // The choice is taken even from a file of an unsupported version. A missing or non-boolean
    // member leaves it unset, which is not the same as "no".
    if (state == FileState::eSupported || state == FileState::eUnsupported) {
        const ZovJsonValue& choice = ZovVar::GetMember(file, kProductAnalyticsKey);
        if (choice.IsBool())
            mProductAnalytics = choice.GetBool();
    } else if (state == FileState::eUnreadable) {
        // Set aside at once: the choice it held is unknown, so it counts as
        // "no" until the user answers again.
        mChoiceLost = true;
        std::error_code error;
        const bool moved = SetAside(error);
        // Said at the default level (the service's own category): the user
        // finds the file where it went.
        const std::string backup = mSettingsPath + kBackupSuffix;
        if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
            ZovLog::PrintString(
                eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                ("Auth_Settings: damaged settings file " + mSettingsPath +
                 (moved ? " set aside as " + backup : " kept, not set aside: " + error.message()) +
                 ", product analytics off until chosen again")
                    .c_str());
    }
    // Remembers the choice as last known on disk; after this, only a successful Write updates it.
    mStoredProductAnalytics = mProductAnalytics;
    LogSettings(eZovLog_Severity_Info, "%s: saved product analytics '%s'", "ReadProductAnalytics",
                mProductAnalytics ? BoolToString(*mProductAnalytics) : "unset");
}

void Auth_Settings::Notify(uint32_t what)
{
    ForEachListener(
        [this, what](Auth_SettingsListener* listener) { listener->SettingsChanged(what, *this); });
}

// Drops the former user's document before the listeners are told, so during eChange_UserSwitched
// they see no stored volume. eChange_Loaded follows once the new user's file has been read. An
// empty name leaves the document empty and reads nothing.
void Auth_Settings::UserChanged(const std::string& userName)
{
    mUserName = userName;
    mDocument.SetObject();
    Notify(Auth_SettingsListener::eChange_UserSwitched);
    if (!mUserName.empty())
        ParseSettingsFile();
}

void Auth_Settings::ParseSettingsFile()
{
    // Declared first so that it ends last: a change made while loading, such as the move from
    // version 1, is written after the listeners have been told.
    const DeferredWriter batch(*this);
    ZovJsonDocument file;
    int version = 0;
    const FileState state = ReadFile(mSettingsPath, file, version);
    if (state == FileState::eMissing || state == FileState::eUnreadable)
        return;
    if (state == FileState::eUnsupported) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthSettings, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_AuthSettings, eZovLog_Severity_Error,
                           "%s: unsupported version '%d'", "ParseSettingsFile", version);
        return;
    }
    if (version == 1) {
        // Version 1 holds a single volume at the top level; it becomes the current user's. For
        // user "u1", {"default_volume_uuid":"A"} turns into
        // {"u1":{"default_volume_uuid":"A"},"version":3}.
        const ZovJsonValue& uuid = ZovVar::GetMember(file, kDefaultVolumeKey);
        if (uuid.IsString())
            StoreDefaultVolume(std::string(uuid.GetString(), uuid.GetStringLength()));
        // Set even when no volume was found, so that the file is rewritten in the current layout.
        mDirty = true;
    } else {
        // Copied with the allocator of mDocument, because the local document and its memory end
        // with this method.
        mDocument.CopyFrom(file, mDocument.GetAllocator());
    }
    Notify(Auth_SettingsListener::eChange_Loaded);
}

// Empty without a user, without an entry for the user, or when the stored value is not a string.
std::string Auth_Settings::GetDefaultVolumeUUID() const
{
    if (mUserName.empty())
        return {};
    const ZovJsonValue& uuid =
        ZovVar::GetMember(ZovVar::GetMember(mDocument, mUserName), kDefaultVolumeKey);
    return uuid.IsString() ? std::string(uuid.GetString(), uuid.GetStringLength()) : std::string();
}

// Changes only the document: marking it dirty and telling the listeners is left to the caller. The
// user name must not be empty, since it becomes the key of the entry.
void Auth_Settings::StoreDefaultVolume(const std::string& uuid)
{
    if (GetDefaultVolumeUUID() == uuid)
        return;
    auto& allocator = mDocument.GetAllocator();
    auto entry = mDocument.FindMember(mUserName);
    if (entry == mDocument.MemberEnd()) {
        ZovJsonValue name(mUserName, allocator);
        ZovJsonValue object(ZovJson::kObjectType);
        mDocument.AddMember(name, object, allocator);
        // The earlier lookup ended at MemberEnd, so the entry just added has to be looked up
        // again.
        entry = mDocument.FindMember(mUserName);
    } else if (!entry->value.IsObject()) {
        // A user's entry that is not an object holds no settings to keep.
        entry->value.SetObject();
    }
    // Removes the old value first, so that the key appears once in the entry.
    entry->value.RemoveMember(kDefaultVolumeKey);
    ZovJsonValue name(kDefaultVolumeKey, allocator);
    ZovJsonValue value(uuid, allocator);
    entry->value.AddMember(name, value, allocator);
}

void Auth_Settings::SetDefaultVolumeUUID(const std::string& uuid)
{
    // The batch ends after Notify, so a listener that changes another setting during the call
    // joins this batch and both changes go into one write.
    const DeferredWriter batch(*this);
    if (mUserName.empty() || GetDefaultVolumeUUID() == uuid)
        return;
    StoreDefaultVolume(uuid);
    mDirty = true;
    Notify(Auth_SettingsListener::eChange_DefaultVolume);
}

void Auth_Settings::SetProductAnalytics(bool enabled)
{
    const DeferredWriter batch(*this);
    // An unset choice equals neither true nor false, so a first answer of "no" is stored and
    // announced too; only repeating the same answer is skipped.
    if (mProductAnalytics == enabled)
        return;
    mProductAnalytics = enabled;
    mDirty = true;
    Notify(Auth_SettingsListener::eChange_ProductAnalytics);
}

// Tells whether the file may be replaced. A missing or supported one may; an unsupported one is
// kept, with a single warning however many writes are tried; an unreadable one has to be moved
// aside first, and if that fails it is kept as well.
bool Auth_Settings::PrepareFileForWrite()
{
    ZovJsonDocument file;
    int version = 0;
    switch (ReadFile(mSettingsPath, file, version)) {
    case FileState::eMissing:
    case FileState::eSupported:
        return true;
    case FileState::eUnsupported:
        if (!mWarnedUnsupportedFile) {
            mWarnedUnsupportedFile = true;
            if (ZovLog::IsLineEnabled(eZovLog_Category_AuthSettings, eZovLog_Severity_Warn))
                ZovLog::Printf(eZovLog_Category_AuthSettings, eZovLog_Severity_Warn,
                               "Auth_Settings::Writer::Write: unsupported version %d, file "
                               "kept, settings held in memory: %s",
                               version, mSettingsPath.c_str());
        }
        return false;
    case FileState::eUnreadable: {
        std::error_code error;
        const std::string backup = mSettingsPath + kBackupSuffix;
        if (SetAside(error)) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
                ZovLog::PrintString(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                                    ("Auth_Settings: damaged settings file " + mSettingsPath +
                                     " set aside as " + backup)
                                        .c_str());
            return true;
        }
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthSettings, eZovLog_Severity_Error))
            ZovLog::Printf(eZovLog_Category_AuthSettings, eZovLog_Severity_Error,
                           "Auth_Settings::Writer::Write: unreadable file kept, no backup (%s): %s",
                           error.message().c_str(), backup.c_str());
        return false;
    }
    }
    return false;
}

// Moves auth_state.json to auth_state.json.bak, after moving a backup already there to
// auth_state.json.bak.1. Only the second move decides the result and fills the error; a failure of
// the first is ignored.
bool Auth_Settings::SetAside(std::error_code& error) const
{
    const std::string backup = mSettingsPath + kBackupSuffix;
    // An older backup is kept once more; anything else in its place (a
    // folder, say) stays and the move fails.
    std::error_code ignored;
    if (std::filesystem::is_regular_file(backup, ignored))
        static_cast<void>(ZovFileUtils::Rename(backup, backup + ".1", ignored));
    return ZovFileUtils::Rename(mSettingsPath, backup, error);
}

void Auth_Settings::PostRetry()
{
    // One retry at a time: further failures before it runs rely on the one already posted.
    if (mRetryPosted)
        return;
    mRetryPosted = true;
    const bool posted = ZovDispatch::TryPostOnMainAfter(kRetryDelay, [weak = weak_from_this()]() {
        const auto settings = weak.lock();
        if (!settings)
            return;
        // Cleared before Write, so that a write that fails again can post the next retry.
        settings->mRetryPosted = false;
        if (settings->IsDirty())
            settings->Write();
    });
    // Without this, a refused post would leave the flag set and block later retries.
    if (!posted)
        mRetryPosted = false;
}

// Fills the document for the file and returns false when there is nothing to write. With a user,
// it is the document in memory, marked with the current version.
bool Auth_Settings::BuildDocumentToWrite(ZovJsonDocument& out)
{
    auto& allocator = out.GetAllocator();
    if (!mUserName.empty()) {
        out.CopyFrom(mDocument, allocator);
        out.RemoveMember(kVersionKey);
        ZovJsonValue name(kVersionKey, allocator);
        ZovJsonValue version(kCurrentVersion);
        out.AddMember(name, version, allocator);
    } else {
        // Without a user, only the product-analytics choice can be written. It is put into what
        // the file already holds, so the entries of users stay in it.
        if (!mProductAnalytics)
            return false;
        int version = 0;
        // Starts from an empty object when the file gives no supported content. Whether an
        // existing file may then be replaced is decided by PrepareFileForWrite.
        if (ReadFile(mSettingsPath, out, version) != FileState::eSupported)
            out.SetObject();
    }
    if (mProductAnalytics) {
        out.RemoveMember(kProductAnalyticsKey);
        ZovJsonValue name(kProductAnalyticsKey, allocator);
        ZovJsonValue choice(*mProductAnalytics);
        out.AddMember(name, choice, allocator);
    }
    return true;
}

void Auth_Settings_Writer::Write()
{
    // Cleared up front; the failure paths below set it again, so the store is clean only after a
    // write that succeeded or had nothing to save.
    mDirty = false;
    // The store this writer is part of writes its own document.
    auto* const settings = dynamic_cast<Auth_Settings*>(this);
    if (!settings)
        return;
    ZovJsonDocument document;
    if (!settings->BuildDocumentToWrite(document)) {
        settings->mWriteFailed = false;
        return;
    }
    // A file that could not be loaded is not replaced by what memory holds;
    // the change stays pending for a later batch.
    if (!settings->PrepareFileForWrite()) {
        settings->mDirty = true;
        settings->mWriteFailed = true;
        return;
    }
    // The result can be ignored: if the folder is missing, ToFile fails and that failure is
    // handled.
    static_cast<void>(
        ZovFileUtils::EnsureDirectory(ZovFileUtils::Path(settings->mSettingsPath).parent_path()));
    // ToFile writes beside the file and moves it over the old one.
    if (!ZovVar::ToFile(document, settings->mSettingsPath, true, true)) {
        settings->mDirty = true;
        settings->mWriteFailed = true;
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthSettings, eZovLog_Severity_Error))
            ZovLog::PrintString(eZovLog_Category_AuthSettings, eZovLog_Severity_Error,
                                "Auth_Settings::Writer::Write: failed, settings were not saved!");
        // Kept pending: the next change writes again, and so does a retry.
        settings->PostRetry();
        return;
    }
    settings->mWriteFailed = false;
    // Updated only here, after the file was written, so it does not run ahead of the disk when a
    // write fails.
    settings->mStoredProductAnalytics = settings->mProductAnalytics;
}
