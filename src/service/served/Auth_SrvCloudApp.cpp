/*
 * Publishes one cloud application as a tree object: its catalogue record, the copy found on disk,
 * the state of its install and the account's user data. Setters store a value, publish it when it
 * differs and then refresh what depends on it; version, platform, cap and installed build meet in
 * RefreshUpdateAvailable, which can move the install state. An app bound to a provider answers the
 * borrowed properties from it and republishes its changes. Edits of the user data go out as
 * patches through mPatcher and are not stored here. Hooks into the rest of the service sit in one
 * set of links shared by the apps.
 */
#include "service/served/Auth_SrvCloudApp.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovVar.h"
#include "foundation/json/JsonGetString.h"
#include "foundation/json/ZovJsonWriter.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogConfigFile.h"
#include "platform/ZovPlatformInfo.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyLayers.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "runtime/files/ZovFileUtils.h"
#include "runtime/system/ZovDaemon.h"
#include "runtime/system/ZovRebootStatus.h"
#include "runtime/system/ZovSystemUtils.h"
#include "service/core/Auth_FileIO.h"
#include "service/core/Auth_Utils.h"
#include "service/served/Auth_AppPlacement.h"
#include "service/served/Auth_SrvCloudAppsFolder.h"
#include "service/served/Auth_ThinBuilds.h"
#include "tree/ZovSrv_ErrorKeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace {

// ResolveInstallVersion returns this both when the cap leaves no version and when the request lies
// above the cap, so the key alone does not tell the two apart; the warning it logs does.
constexpr const char* kInvalidAppKey = "auth.invlalid_app";

// mBorrowed marks a property that a bound app answers from its install provider. The unmarked
// ones, such as the id, the name and the user data, stay the app's own even while bound.
struct PropertyEntry {
    const char* mName;
    bool mBorrowed;
};

// This table drives the published names, the read-only answer and the lookup. A new property needs
// both an entry here and a case in GetOwnPropertyValue: without the entry the name goes to the
// base object, and without the case the lookup succeeds but the answer is false.
constexpr PropertyEntry kProperties[] = {
    {"id", false},
    {"name", false},
    {"description", false},
    {"version", true},
    {"installed_version", true},
    {"running_version", true},
    {"previous_versions", true},
    {"compatibility", true},
    {"update_capped", true},
    {"update_cap_max_version", true},
    {"update_cap_reason", true},
    {"release_notes", true},
    {"phase", true},
    {"platform", true},
    {"install_url", true},
    {"update_url", true},
    {"url_expires_at", true},
    {"aggressive_update_needed", true},
    {"analytics", false},
    {"logging", false},
    {"errors", false},
    {"app_data", false},
    {"app_meta", true},
    {"user_meta", false},
    {"user_data", false},
    {"config_data", false},
    {"install_type", true},
    {"install_state", true},
    {"percent_complete", true},
    {"error_code", true},
    {"update_available", true},
    {"location", true},
    {"path_to_installer", true},
    {"can_cancel_install", true},
    {"is_busy", true},
    {"synthetic_versions", true},
    {"reboot_status", true},
    {"reboot_session", true},
    {"error_description", true},
};

constexpr uint32_t H(const char* name)
{
    return Zov::Fnv1a32(name);
}

// Returns the first entry with this hash, or null. Another text could share the hash, so
// GetPropertyValue and IsBorrowedProperty compare the name itself afterwards.
const PropertyEntry* FindProperty(uint32_t hash)
{
    for (const PropertyEntry& entry : kProperties)
        if (H(entry.mName) == hash)
            return &entry;
    return nullptr;
}

// Built at first use and shared by the apps of the process, so a link set once serves apps made
// before and after it.
Auth_SrvCloudApp::Links& CurrentLinks()
{
    static Auth_SrvCloudApp::Links sLinks;
    return sLinks;
}

// Falls back to a default-made set of records while none is linked, which spares the callers a
// null test. Use the reference at once and do not store it, since SetLinks can replace the records
// behind it.
Auth_AppInstallRecords& InstallRecords()
{
    static Auth_AppInstallRecords sNone;
    const auto& records = CurrentLinks().mInstallRecords;
    return records ? *records : sNone;
}

// The file floor's test mode: the daemon's, or a unit test's.
bool InAnyTestMode()
{
    return ZovFileUtils::InTestMode();
}

const char* YesNo(bool value)
{
    return value ? "y" : "n";
}

std::string MemberString(const ZovJsonValue& record, const char* name)
{
    if (!record.IsObject())
        return {};
    const auto found = record.FindMember(name);
    return found == record.MemberEnd() ? std::string() : JsonGetString(found->value);
}

// Leaves out untouched on failure, so the caller decides the default. A number written as text is
// refused, not converted.
bool MemberInt(const ZovJsonValue& record, const char* name, int64_t& out)
{
    if (!record.IsObject())
        return false;
    const auto found = record.FindMember(name);
    if (found == record.MemberEnd() || !found->value.IsInt64())
        return false;
    out = found->value.GetInt64();
    return true;
}

bool ReadJsonFile(const std::string& path, ZovJsonDocument& document)
{
    std::string text;
    if (!ZovFileUtils::ReadFile(path, text))
        return false;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError();
}

// Two missing records count as equal, and one missing record differs from a present one. The
// pointer test comes first and spares the deep comparison when both sides share a document.
bool SameRecord(const ZovJsonDocumentPtr& a, const ZovJsonDocumentPtr& b)
{
    if (!a || !b)
        return !a && !b;
    return a == b || *static_cast<const ZovJsonValue*>(a.get()) == *b;
}

// Brings a limit from the record into 32 bits: -5 gives 0, 1000 stays 1000, and 5000000000 gives
// 4294967295 where a plain cast would wrap to 705032704.
uint32_t ClampLimit(int64_t value)
{
    return value <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(value, UINT32_MAX));
}

} // namespace

// ---- construction

Auth_SrvCloudApp::Auth_SrvCloudApp(int64_t id, int32_t installType, const Auth_Network& webApi)
    : mID(id), mInstallType(installType),
      mPatcher(std::make_shared<Auth_UserDataPatcher>(*this, webApi))
{
}

Auth_SrvCloudApp::~Auth_SrvCloudApp()
{
    // The provider holds a plain pointer to the watcher owned by this app, so the watcher must be
    // taken off before the members go. Detaching, unlike UnbindInstallProvider, publishes nothing
    // from an object that is being destroyed. The analytics client may be shared under the app's
    // name and is released, while the logs client belongs to this app and is shut down.
    DetachInstallProvider();
    if (mCloudAnalytics)
        Cloud_Analytics::Release(mCloudAnalytics);
    if (mCloudLogs) {
        mCloudLogs->Shutdown();
        mCloudLogs.reset();
    }
}

// Merges instead of replacing: a member left empty, or an expired mDownloads, keeps the link
// already in place. Several parts of the service can so add their own links in turn. A link cannot
// be taken away through this call; ResetLinksForTesting clears the whole set.
void Auth_SrvCloudApp::SetLinks(Links links)
{
    Links& current = CurrentLinks();
    if (links.mAnonymousIdentify)
        current.mAnonymousIdentify = std::move(links.mAnonymousIdentify);
    if (links.mAnyKelto2PluginUpdate)
        current.mAnyKelto2PluginUpdate = std::move(links.mAnyKelto2PluginUpdate);
    if (links.mInstallRecords)
        current.mInstallRecords = std::move(links.mInstallRecords);
    if (links.mOSVersion)
        current.mOSVersion = std::move(links.mOSVersion);
    if (links.mAccountConsent)
        current.mAccountConsent = std::move(links.mAccountConsent);
    if (links.mTelemetry)
        current.mTelemetry = std::move(links.mTelemetry);
    if (!links.mDownloads.expired())
        current.mDownloads = std::move(links.mDownloads);
    if (links.mInstallPeers)
        current.mInstallPeers = std::move(links.mInstallPeers);
}

const Auth_SrvCloudApp::Links& Auth_SrvCloudApp::GetLinks()
{
    return CurrentLinks();
}

void Auth_SrvCloudApp::ResetLinksForTesting()
{
    CurrentLinks() = Links();
}

// The type is the index into the table, so 3 gives "installer". The order must match the install
// type values. Zero, negative numbers and 8 or more give an empty name, and install_type then
// carries no value.
std::string Auth_SrvCloudApp::InstallTypeName(int32_t type)
{
    static constexpr std::array<const char*, 8> kNames = {"",
                                                          "bundle",
                                                          "folder",
                                                          "installer",
                                                          "external_installer",
                                                          "kelto2_installer",
                                                          "kelto2_zovc_installer",
                                                          "inno_installer"};
    return type > 0 && type < static_cast<int32_t>(kNames.size()) ? kNames[type] : "";
}

std::string Auth_SrvCloudApp::InstallStateName(int32_t state)
{
    switch (state) {
    case eInstallState_None:
        return "none";
    case eInstallState_Install:
        return "install";
    case eInstallState_InstallingDependencies:
        return "installing_dependencies";
    case eInstallState_Queued:
        return "queued";
    case eInstallState_Preparing:
        return "preparing";
    case eInstallState_Downloading:
        return "downloading";
    case eInstallState_Installing:
        return "installing";
    case eInstallState_Moving:
        return "moving";
    case eInstallState_Verifying:
        return "verifying";
    case eInstallState_Paused:
        return "paused";
    case eInstallState_Cancelling:
        return "cancelling";
    case eInstallState_Uninstalling:
        return "uninstalling";
    case eInstallState_Complete:
        return "complete";
    default:
        return "";
    }
}

// The hash finds the entry and the text comparison confirms it, so a foreign name with an equal
// hash is not taken for a borrowed property. The provider binding uses this test both to add and
// to remove its listeners.
bool Auth_SrvCloudApp::IsBorrowedProperty(const std::string& name)
{
    if (name.empty())
        return false;
    const PropertyEntry* entry = FindProperty(Zov::Fnv1a32(name));
    return entry && entry->mBorrowed && name == entry->mName;
}

// ---- properties

std::string Auth_SrvCloudApp::GetName() const
{
    return std::to_string(mID);
}

void Auth_SrvCloudApp::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    for (const PropertyEntry& entry : kProperties)
        names.emplace_back(entry.mName);
}

// user_data is the one property of the table a client may write, and it is tested first because
// the table would call it read-only.
bool Auth_SrvCloudApp::IsPropertyReadOnly(const std::string& name)
{
    if (name == "user_data")
        return false;
    if (!name.empty() && FindProperty(Zov::Fnv1a32(name)))
        return true;
    return ZovSrv_Object::IsPropertyReadOnly(name);
}

const char* Auth_SrvCloudApp::SetPropertyValueImpl(const std::string& name,
                                                   const ZovJsonValue& value)
{
    // Null means accepted, otherwise the result is an error key. Accepted means queued as a patch
    // for the account: mUserData keeps its old text until SetUserData brings in the new one.
    if (name == "user_data")
        return SetRemoteUserData(value) ? nullptr : ZovSrv_ErrorKeys::kInvalidValue;
    return ZovSrv_Object::SetPropertyValueImpl(name, value);
}

bool Auth_SrvCloudApp::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator)
{
    if (name.empty())
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    const uint32_t hash = Zov::Fnv1a32(name);
    const PropertyEntry* entry = FindProperty(hash);
    if (!entry || name != entry->mName)
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    // A provider that has gone away locks to null, and the app then answers from its own fields.
    // The properties not marked as borrowed skip this step even while a provider is bound.
    if (entry->mBorrowed) {
        if (const auto provider = mProvider.lock())
            return provider->GetPropertyValue(name, out, allocator);
    }
    return GetOwnPropertyValue(hash, out, allocator);
}

// The case labels are hashes computed at compile time, so two listed names with equal hashes would
// fail to compile as duplicate cases. True with out left untouched means that the property exists
// but has no value now, as with error_code while there is no error.
bool Auth_SrvCloudApp::GetOwnPropertyValue(uint32_t hash, ZovJsonValue& out,
                                           ZovJsonAllocator& allocator)
{
    const auto text = [&](const std::string& value) {
        out.SetString(value, allocator);
        return true;
    };
    const auto json = [&](const ZovJsonDocument& value) {
        out.CopyFrom(value, allocator);
        return true;
    };
    switch (hash) {
    case H("id"):
        out.SetInt64(mID);
        return true;
    case H("name"):
        return text(mName);
    case H("description"):
        return text(mDescription);
    case H("version"):
        return text(mVersion);
    case H("installed_version"):
        return text(CatalogueVersionText(mInstalledVersion));
    case H("running_version"):
        return text(mRunningVersion);
    case H("previous_versions"):
        if (!mPreviousVersions.empty()) {
            out.SetArray();
            for (const auto& [version, record] : mPreviousVersions)
                out.PushBack(ZovJsonValue(version, allocator), allocator);
        }
        return true;
    case H("compatibility"):
        return json(mCompatibilityDocument);
    case H("update_capped"):
        out.SetBool(mUpdateCapped);
        return true;
    case H("update_cap_max_version"):
        return text(mUpdateCapMaxVersion);
    case H("update_cap_reason"):
        return text(mUpdateCapReason);
    case H("release_notes"):
        return text(mReleaseNotes);
    case H("phase"):
        return text(mPhase);
    case H("platform"):
        return text(mPlatform);
    case H("install_url"):
        return text(mInstallURL);
    case H("update_url"):
        return text(mUpdateURL);
    case H("url_expires_at"):
        out.SetInt64(mURLExpiresAt);
        return true;
    case H("aggressive_update_needed"):
        out.SetBool(mAggressiveUpdateNeeded);
        return true;
    case H("analytics"):
        return json(mAnalytics);
    case H("logging"):
        return json(mLogging);
    case H("errors"):
        return json(mErrors);
    case H("app_data"):
        return json(mAppData);
    case H("app_meta"):
        return json(mAppMeta);
    case H("user_meta"):
        return json(mUserMeta);
    case H("user_data"):
        return text(mUserData);
    case H("config_data"):
        return text(mConfigData);
    case H("install_type"): {
        const std::string typeName = InstallTypeName(mInstallType);
        if (!typeName.empty())
            out.SetString(typeName, allocator);
        return true;
    }
    case H("install_state"): {
        const std::string stateName = InstallStateName(mInstallState);
        if (!stateName.empty())
            out.SetString(stateName, allocator);
        return true;
    }
    case H("percent_complete"):
        out.SetDouble(mPercentComplete);
        return true;
    case H("error_code"):
        if (mErrorCode)
            out.SetString(*mErrorCode, allocator);
        return true;
    case H("update_available"):
        out.SetBool(mUpdateAvailable);
        return true;
    case H("location"):
        return text(mLocation);
    case H("path_to_installer"):
        return text(mPathToInstaller);
    case H("can_cancel_install"):
        out.SetBool(mCanCancelInstall);
        return true;
    case H("is_busy"):
        out.SetBool(mIsBusy);
        return true;
    // Each older version's app_meta must be a string that itself holds JSON; records that are
    // missing or fail this are skipped, so the array can be shorter than previous_versions. For
    // version "2.1" with the text {"DSP":{"version":"7"}} the item is
    // {"Synthetic":"2.1","DSP":"7"}, as parts absent from the text are left out.
    case H("synthetic_versions"):
        if (!mPreviousVersions.empty()) {
            out.SetArray();
            for (const auto& [version, record] : mPreviousVersions) {
                if (!record || !record->IsObject())
                    continue;
                const auto meta = record->FindMember("app_meta");
                if (meta == record->MemberEnd() || !meta->value.IsString())
                    continue;
                ZovJsonDocument parsed;
                parsed.Parse(meta->value.GetString(), meta->value.GetStringLength());
                if (parsed.HasParseError())
                    continue;
                ZovJsonValue item(ZovJson::kObjectType);
                item.AddMember("Synthetic", ZovJsonValue(version, allocator), allocator);
                for (const char* part : {"FPGA", "DSP"}) {
                    if (!parsed.IsObject() || !parsed.HasMember(part))
                        continue;
                    item.AddMember(ZovJsonValue(part, allocator),
                                   ZovJsonValue(MemberString(parsed[part], "version"), allocator),
                                   allocator);
                }
                out.PushBack(item, allocator);
            }
        }
        return true;
    case H("reboot_status"):
        return text(RebootStatusToString(mRebootStatus));
    case H("reboot_session"):
        return text(mRebootSession);
    case H("error_description"):
        if (!mErrorDescription.empty())
            out.SetString(mErrorDescription, allocator);
        return true;
    default:
        return false;
    }
}

// ---- publishing

void Auth_SrvCloudApp::Publish(const char* name)
{
    NotifyPropertyChanged(name, std::string(), 0, nullptr);
}

// Used when the source of the borrowed values switches between the app's own fields and a
// provider. The names go out in one batch, without comparing old and new values.
void Auth_SrvCloudApp::NotifyBorrowedPropertiesChanged()
{
    std::vector<std::string> names;
    GetPropertyNames(names);
    ZovSrv_PropertyChanges changes;
    for (const std::string& name : names)
        if (IsBorrowedProperty(name))
            changes.emplace(name, ZovSrv_PropertyChange(0, nullptr));
    if (!changes.empty())
        NotifyPropertiesChanged(changes, std::string());
}

// Returns whether the value differed, so that callers can skip their follow-up work. The value is
// stored before it is published, which lets a listener that reads it back see the new one.
bool Auth_SrvCloudApp::SetJson(ZovJsonDocument& stored, const ZovJsonValue& value, const char* name)
{
    if (stored == value)
        return false;
    stored.CopyFrom(value, stored.GetAllocator());
    Publish(name);
    return true;
}

// ---- setters

namespace {

// The plain-value counterpart of SetJson, except that publishing is left to the caller. A false
// result means nothing changed and nothing should be announced.
template <class T> bool Store(T& stored, const T& value)
{
    if (stored == value)
        return false;
    stored = value;
    return true;
}

} // namespace

// Takes in the account's text. The options in it are applied for the desktop application in the
// user's folder, so the app needs its name and its parent before this call; the same text sent
// again later returns at the first test and would not apply them.
void Auth_SrvCloudApp::SetUserData(const std::string& userData)
{
    if (userData == mUserData)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_TracePatch, eZovLog_Severity_MoreInfo))
        ZovLog::PrintfWithText(eZovLog_Category_TracePatch, eZovLog_Severity_MoreInfo,
                               userData.c_str(), "%s(%s):", "SetUserData", mName.c_str());
    mUserData = userData;
    Publish("user_data");
    if (IsDesktopAppInUserFolder())
        HandleUserDataOptions();
}

// The name decides where the installed copy, its receipt and its records are looked up, so the
// first look at the machine happens here. Description, update URL and app_meta also feed those
// lookups, and their setters do not repeat them: a value meant to count in this first look must be
// set before the name.
void Auth_SrvCloudApp::SetName(const std::string& name)
{
    if (!Store(mName, name))
        return;
    Publish("name");
    static_cast<void>(ReadInstalledCopy()); // its publications are what matter here
    SetCanCancelInstall(true);
    // Comes after ReadInstalledCopy because it decides from the installed version and the update
    // flag which that call has just filled in.
    SettleInstallState();
    RemoveStaleStagedInstallers();
    RestorePendingReboot();
}

void Auth_SrvCloudApp::SetDescription(const std::string& description)
{
    if (Store(mDescription, description))
        Publish("description");
}

void Auth_SrvCloudApp::SetVersion(const std::string& version)
{
    if (!Store(mVersion, version))
        return;
    Publish("version");
    // The catalogue's version is what the installed one is measured against, so a new record can
    // raise or drop the update offer.
    RefreshUpdateAvailable();
}

void Auth_SrvCloudApp::SetRunningVersion(const std::string& version)
{
    if (Store(mRunningVersion, version))
        Publish("running_version");
}

void Auth_SrvCloudApp::SetPreviousVersions(PreviousVersions versions)
{
    // The size is compared first because this form of std::equal takes no end for the second range
    // and would read past a shorter map. Records are compared by content, so a freshly parsed but
    // equal catalogue publishes nothing.
    const bool same = versions.size() == mPreviousVersions.size() &&
                      std::equal(versions.begin(), versions.end(), mPreviousVersions.begin(),
                                 [](const auto& a, const auto& b) {
                                     return a.first == b.first && SameRecord(a.second, b.second);
                                 });
    if (same)
        return;
    mPreviousVersions = std::move(versions);
    Publish("previous_versions");
    // synthetic_versions has no field of its own; it is worked out from the same map and changes
    // along with it.
    Publish("synthetic_versions");
}

void Auth_SrvCloudApp::SetReleaseNotes(const std::string& text)
{
    if (Store(mReleaseNotes, text))
        Publish("release_notes");
}

void Auth_SrvCloudApp::SetPhase(const std::string& phase)
{
    if (Store(mPhase, phase))
        Publish("phase");
}

void Auth_SrvCloudApp::SetPlatform(const std::string& platform)
{
    if (!Store(mPlatform, platform))
        return;
    Publish("platform");
    // The platform takes part in the decision for equal versions, where a thin build can still be
    // offered as an update.
    RefreshUpdateAvailable();
}

void Auth_SrvCloudApp::SetInstallURL(const std::string& url)
{
    if (Store(mInstallURL, url))
        Publish("install_url");
}

void Auth_SrvCloudApp::SetUpdateURL(const std::string& url)
{
    if (Store(mUpdateURL, url))
        Publish("update_url");
}

void Auth_SrvCloudApp::SetURLExpiresAt(int64_t time)
{
    if (Store(mURLExpiresAt, time))
        Publish("url_expires_at");
}

void Auth_SrvCloudApp::SetAggressiveUpdateNeeded(bool needed)
{
    if (!Store(mAggressiveUpdateNeeded, needed))
        return;
    Publish("aggressive_update_needed");
    // Both clients are switched off while an aggressive update is needed, and switched on again
    // here once it is not, provided their other conditions hold.
    UpdateCloudAnalytics();
    UpdateCloudLogs();
}

void Auth_SrvCloudApp::SetAppData(const ZovJsonValue& value)
{
    static_cast<void>(SetJson(mAppData, value, "app_data"));
}

void Auth_SrvCloudApp::SetAnalytics(const ZovJsonValue& value)
{
    if (!SetJson(mAnalytics, value, "analytics"))
        return;
    // The logs follow as well because their userId tag is read from the fields of the analytics
    // record.
    UpdateCloudAnalytics();
    UpdateCloudLogs();
}

void Auth_SrvCloudApp::SetLogging(const ZovJsonValue& value)
{
    if (SetJson(mLogging, value, "logging"))
        UpdateCloudLogs();
}

void Auth_SrvCloudApp::SetErrors(const ZovJsonValue& value)
{
    static_cast<void>(SetJson(mErrors, value, "errors"));
}

void Auth_SrvCloudApp::SetAppMeta(const ZovJsonValue& value)
{
    static_cast<void>(SetJson(mAppMeta, value, "app_meta"));
}

void Auth_SrvCloudApp::SetUserMeta(const ZovJsonValue& value)
{
    static_cast<void>(SetJson(mUserMeta, value, "user_meta"));
}

void Auth_SrvCloudApp::SetConfigData(const std::string& text)
{
    if (Store(mConfigData, text))
        Publish("config_data");
}

void Auth_SrvCloudApp::SetInstallType(int32_t type)
{
    if (Store(mInstallType, type))
        Publish("install_type");
}

void Auth_SrvCloudApp::SetInstallState(int32_t state)
{
    if (mInstallState == state)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_MoreInfo))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_MoreInfo, "%s - %s: %s -> %s",
                       "SetInstallState", mName.c_str(), InstallStateName(mInstallState).c_str(),
                       InstallStateName(state).c_str());
    mInstallState = state;
    Publish("install_state");
}

void Auth_SrvCloudApp::SetPercentComplete(double percent)
{
    if (percent == mPercentComplete)
        return;
    mPercentComplete = percent;
    if (percent >= 100 && ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Debug))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Debug, "%s - %s: %.1f%%",
                       "SetPercentComplete", mName.c_str(), percent);
    Publish("percent_complete");
}

void Auth_SrvCloudApp::SetErrorCode(const char* errorKey)
{
    SetError(errorKey, std::string());
}

// A null key clears the error. No error and a null key both compare as empty text, so clearing an
// app that has none publishes nothing. Key and text are published apart: the same key with a new
// text announces error_description alone. The install state is left as it is; SettleInstallState
// is what takes the error into account.
void Auth_SrvCloudApp::SetError(const char* errorKey, const std::string& description)
{
    const std::string oldText = mErrorCode.value_or(std::string());
    const std::string newText = errorKey ? errorKey : "";
    if (oldText != newText) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info,
                           "%s - %s: error_code '%s' -> '%s'", "SetErrorCode", mName.c_str(),
                           oldText.c_str(), newText.c_str());
        mErrorCode = errorKey ? std::optional<std::string>(newText) : std::nullopt;
        Publish("error_code");
    }
    // The text belongs to its key: without a key there is none.
    const std::string& text = errorKey ? description : std::string();
    if (text == mErrorDescription)
        return;
    mErrorDescription = text;
    Publish("error_description");
}

// Turns the sortable form into the one shown to clients: "0012.0003.0001.000000" gives "12.3.1"
// and "0012.0003.0001.000045.beta" gives "12.3.1.45.beta". Text that does not start with parts of
// 4, 4, 4 and 6 digits, such as "12.3.1" or an empty string, comes back unchanged.
std::string Auth_SrvCloudApp::CatalogueVersionText(const std::string& version)
{
    // Only the sortable form: four zero-filled numbers, then any tag parts.
    std::vector<std::string> parts;
    // For the last part dot is npos, and npos - start is still larger than the length that
    // remains, so substr takes the rest of the text.
    for (size_t start = 0;;) {
        const size_t dot = version.find('.', start);
        parts.push_back(version.substr(start, dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    const auto isNumber = [](const std::string& part, size_t width) {
        return part.size() == width && std::all_of(part.begin(), part.end(), [](unsigned char c) {
                   return std::isdigit(c) != 0;
               });
    };
    if (parts.size() < 4 || !isNumber(parts[0], 4) || !isNumber(parts[1], 4) ||
        !isNumber(parts[2], 4) || !isNumber(parts[3], 6))
        return version;
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 3 && std::stoll(parts[3]) == 0)
            continue; // no build
        if (!out.empty())
            out += '.';
        // The number parts have at most six digits here, so the conversion cannot overflow; it
        // strips the leading zeros. Tag parts from the fifth on are copied as they are.
        out += i < 4 ? std::to_string(std::stoll(parts[i])) : parts[i];
    }
    return out;
}

void Auth_SrvCloudApp::SetUpdateAvailable(bool available)
{
    // While an install is running, for example in the downloading state, just the flag changes and
    // is published; the state is left to the install.
    if (!Store(mUpdateAvailable, available))
        return;
    Publish("update_available");
    // An idle app follows the idle rule: an update found by a sync offers the
    // install; one gone leaves a completed install as it was.
    if (mInstallState == eInstallState_None || mInstallState == eInstallState_Install ||
        (available && mInstallState == eInstallState_Complete))
        SettleInstallState();
}

void Auth_SrvCloudApp::SetLocation(const std::string& path)
{
    if (Store(mLocation, path))
        Publish("location");
}

void Auth_SrvCloudApp::SetPathToInstaller(const std::string& path)
{
    if (Store(mPathToInstaller, path))
        Publish("path_to_installer");
}

void Auth_SrvCloudApp::SetCanCancelInstall(bool canCancel)
{
    if (Store(mCanCancelInstall, canCancel))
        Publish("can_cancel_install");
}

void Auth_SrvCloudApp::SetIsBusy(bool busy)
{
    if (Store(mIsBusy, busy))
        Publish("is_busy");
}

// Null stands for an unknown version, but a stored record can be null too, so the result does not
// prove that the version is missing.
ZovJsonDocumentPtr Auth_SrvCloudApp::GetPreviousVersionRecord(const std::string& version) const
{
    const auto found = mPreviousVersions.find(version);
    return found == mPreviousVersions.end() ? nullptr : found->second;
}

// ---- install provider

void Auth_SrvCloudApp::InstallProviderWatcher::PropertyChangedNotification(
    ZovSrv_Object* object, const std::string&, const Ntwk_PathComponents&, const std::string& name,
    ZovSrv_Visibility visibility, const ZovJsonDocumentPtr&)
{
    mApp.OnProviderPropertyChanged(object, name, visibility);
}

void Auth_SrvCloudApp::BindInstallProvider(const std::shared_ptr<Auth_SrvCloudApp>& provider)
{
    if (!provider || provider.get() == this)
        return;
    if (mProvider.lock() == provider)
        return;
    // The former provider is left before the new one is stored, because DetachInstallProvider
    // finds the listeners to remove through mProvider. One watcher is made at the first binding
    // and reused for later ones.
    DetachInstallProvider();
    mProvider = provider;
    if (!mProviderWatcher)
        mProviderWatcher = std::make_unique<InstallProviderWatcher>(*this);
    std::vector<std::string> names;
    provider->GetPropertyNames(names);
    // Listens name by name with a plain pointer to the watcher. DetachInstallProvider must walk
    // the same names, or a listener would stay behind on the provider.
    for (const std::string& name : names)
        if (IsBorrowedProperty(name))
            provider->AddPropertyListener(name, mProviderWatcher.get());
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s: '%s' now borrows its install lifecycle from '%s'",
                       "BindInstallProvider", mName.c_str(), provider->mName.c_str());
    // The borrowed values now come from another object, so clients are told to read them again
    // even where both sides happen to agree.
    NotifyBorrowedPropertiesChanged();
}

// Returns true when a living provider was left, which tells UnbindInstallProvider to announce the
// switch. mProvider is emptied before the listeners are removed, so a notification arriving in
// between is dropped by OnProviderPropertyChanged. An expired provider has nothing left to
// deregister from.
bool Auth_SrvCloudApp::DetachInstallProvider()
{
    const std::shared_ptr<Auth_SrvCloudApp> provider = mProvider.lock();
    mProvider.reset();
    if (!provider)
        return false;
    if (mProviderWatcher) {
        std::vector<std::string> names;
        provider->GetPropertyNames(names);
        for (const std::string& name : names)
            if (IsBorrowedProperty(name))
                provider->RemovePropertyListener(name, mProviderWatcher.get());
    }
    return true;
}

void Auth_SrvCloudApp::UnbindInstallProvider()
{
    if (DetachInstallProvider())
        NotifyBorrowedPropertiesChanged();
}

// Passes a change on as this app's own, with the provider's visibility but without the value. The
// object is compared with the current provider, so a notification from a former one, or for a name
// that is not borrowed, goes no further.
void Auth_SrvCloudApp::OnProviderPropertyChanged(ZovSrv_Object* object, const std::string& name,
                                                 ZovSrv_Visibility visibility)
{
    const std::shared_ptr<Auth_SrvCloudApp> provider = mProvider.lock();
    if (!provider || provider.get() != object || !IsBorrowedProperty(name))
        return;
    NotifyPropertyChanged(name, std::string(), visibility, nullptr);
}

// Returns the app that really carries the install: the app itself when unbound, or B when A is
// bound to B. The reference does not keep that app alive, so use it at once and do not store it.
Auth_SrvCloudApp& Auth_SrvCloudApp::GetInstallProviderRoot()
{
    Auth_SrvCloudApp* root = this;
    // A chain is never bound by the folder; the bound keeps a wrong link
    // from looping.
    for (int depth = 0; depth < 8; ++depth) {
        const std::shared_ptr<Auth_SrvCloudApp> next = root->mProvider.lock();
        if (!next)
            break;
        root = next.get();
    }
    return *root;
}

// ---- versions, update availability and the compatibility cap

std::string Auth_SrvCloudApp::GetOSVersionText() const
{
    // A linked source takes precedence over the system's answer. The pair 14 and 5 becomes "14.5",
    // the form handed to GetPlatformCap.
    const auto& source = CurrentLinks().mOSVersion;
    const std::pair<int32_t, int32_t> version = source ? source() : ZovSystemUtils::GetOSVersion();
    return std::to_string(version.first) + "." + std::to_string(version.second);
}

void Auth_SrvCloudApp::SetCompatibility(const ZovJsonValue& value)
{
    ZovJsonDocument document;
    bool loaded = false;
    // The override file applies to this one app by name, so the name must be set before the
    // compatibility data. A file that cannot be loaded is logged as a warning, and the record's
    // own value is used after all.
    const std::string overridePath = ConfigKey_10883354445305481876.Get();
    if (!overridePath.empty() && mName == "Zov_Vadazid") {
        loaded = ZovVar::FromFile(document, overridePath);
        ZovLog::Printf(eZovLog_Category_Utilities,
                       loaded ? eZovLog_Severity_Info : eZovLog_Severity_Warn,
                       "%s: Loading compatibility from override path '%s': %s.", "SetCompatibility",
                       overridePath.c_str(), loaded ? "success" : "failed");
    }
    if (!loaded)
        document.CopyFrom(value, document.GetAllocator());
    // Accepts the data bare or wrapped as {"compatibility": {...}}. The wrapped part is copied
    // into a second document and swapped in, because a document cannot be overwritten from a part
    // of itself.
    if (document.IsObject()) {
        const auto wrapped = document.FindMember("compatibility");
        if (wrapped != document.MemberEnd() && wrapped->value.IsObject()) {
            ZovJsonDocument inner;
            inner.CopyFrom(wrapped->value, inner.GetAllocator());
            document.Swap(inner);
        }
    }
    bool changed = false;
    // A record without compatibility data has nothing to load: expected.
    if (!mCompatibility->Load(document, &changed))
        ZovLog::Printf(eZovLog_Category_Utilities,
                       document.IsObject() ? eZovLog_Severity_Warn : eZovLog_Severity_Info,
                       "%s: Auth_Compatibility::Load failed.", "SetCompatibility");
    // Load reports whether the data differ from what it held. Without a difference the published
    // document and the cap stay as they are, so a repeated sync costs no notifications.
    if (!changed)
        return;
    mCompatibilityDocument.CopyFrom(document, mCompatibilityDocument.GetAllocator());
    Publish("compatibility");
    RefreshUpdateCap();
}

void Auth_SrvCloudApp::RefreshUpdateCap()
{
    Auth_Compatibility::PlatformCap cap;
    if (mCompatibility->IsLoaded()) {
        cap = mCompatibility->GetPlatformCap(ZovDaemon::GetPlatformName(), GetOSVersionText());
        // A cap not in force is emptied, so that a version limit or a reason is not published
        // beside update_capped = false. With no compatibility data loaded the same empty cap is
        // applied, which lifts an earlier one.
        if (!cap.mCapped)
            cap = {};
    }
    ApplyUpdateCap(cap);
}

// The three parts are compared and published one by one. The update check waits until they are all
// stored, since it reads the flag and the limit together, and it runs even when none of them
// changed.
void Auth_SrvCloudApp::ApplyUpdateCap(const Auth_Compatibility::PlatformCap& cap)
{
    if (Store(mUpdateCapped, cap.mCapped))
        Publish("update_capped");
    if (Store(mUpdateCapMaxVersion, cap.mMaxVersion))
        Publish("update_cap_max_version");
    if (Store(mUpdateCapReason, cap.mReason))
        Publish("update_cap_reason");
    RefreshUpdateAvailable();
}

// Measures the installed version against the catalogue's, or against the cap's limit while capped.
// Installed 12.3 with catalogue 12.4 is an update; with a cap at 12.3 the order is 0 and the
// target is not the catalogue's version, so it is none. An app that is not installed has no
// update: SettleInstallState offers its install instead.
void Auth_SrvCloudApp::RefreshUpdateAvailable()
{
    ++mUpdateRefreshes;
    bool result = false;
    if (!mInstalledVersion.empty() && !mVersion.empty()) {
        const std::string& target = mUpdateCapped ? mUpdateCapMaxVersion : mVersion;
        // A cap without a version leaves nothing to install, and the 1 makes the installed copy
        // count as newer than the target.
        const int order =
            target.empty() ? 1
                           : ZovStringUtils::CompareVersionParts(mInstalledVersion, target, 4, '.');
        if (order < 0) {
            result = true;
        } else if (order == 0 && target == mVersion &&
                   Auth_ThinBuilds::IsThinPlatformMatch(mArchitectures, mPlatform)) {
            // Same version, different build: the thin-build test on the installed architectures
            // and the record's platform can still call for an update. It applies when the target
            // is the catalogue's version, not a lower limit from a cap.
            result = true;
        } else if (mInstallType == eInstallType_Kelto2ZovcInstaller) {
            // Reached when the software itself offers no update: for this install type a pending
            // update of a plugin counts as one. Without the link there is none.
            const auto& anyUpdate = CurrentLinks().mAnyKelto2PluginUpdate;
            result = anyUpdate && anyUpdate();
        }
    }
    SetUpdateAvailable(result);
}

// Finds the version in one of four ways: a manifest, a package.json, the bundle's property list or
// the install records. The name is tested first, then the presence of a bundle, so the records
// serve Kelto2 just when nothing exists at its install path. A version that cannot be read stays
// empty, which means not installed. Returns true when version or architectures changed.
bool Auth_SrvCloudApp::ReadInstalledCopy()
{
    namespace fs = std::filesystem;
    const std::string installPath = Auth_AppPlacement::GetAppInstallPath(mName, mDescription);
    const bool pathExists = !installPath.empty() && ZovFileUtils::Exists(installPath);
    std::string version;
    std::vector<std::string> architectures;

    if (mName == "Zov_Labs" || mName == "ZOVC_Onboarding") {
        ZovJsonDocument manifest;
        const fs::path file =
            fs::path(installPath) / "Contents" / "Resources" / "html" / "manifest.json";
        if (!installPath.empty() && ReadJsonFile(file.string(), manifest)) {
            int64_t build = 0;
            if (!MemberInt(manifest, "build_number", build))
                build = 0;
            // The build number is the fourth part whatever the version's length.
            version = ZovStringUtils::MakeSortableVersion(MemberString(manifest, "version"), build);
        }
    } else if (mName == "zovnet-clients" || mName == "orlen-builder-sdk") {
        ZovJsonDocument package;
        if (!installPath.empty() &&
            ReadJsonFile((fs::path(installPath) / "package.json").string(), package)) {
            // "1.2.3-beta.45" is read as version 1.2.3 with build 45, and "1.2.3-beta" as 1.2.3
            // with build 0, because its last dot lies before the dash. The tail must be digits and
            // at most nine of them, which keeps std::stoll from throwing.
            const std::string text = MemberString(package, "version");
            const size_t dash = text.find('-');
            if (dash == std::string::npos) {
                version = ZovStringUtils::MakeSortableVersion(text);
            } else {
                int64_t build = 0;
                const size_t lastDot = text.rfind('.');
                if (lastDot != std::string::npos && lastDot > dash) {
                    const std::string tail = text.substr(lastDot + 1);
                    if (!tail.empty() &&
                        std::all_of(tail.begin(), tail.end(),
                                    [](unsigned char c) { return std::isdigit(c) != 0; }) &&
                        tail.size() <= 9)
                        build = std::stoll(tail);
                }
                version = ZovStringUtils::MakeSortableVersion(text.substr(0, dash), build);
            }
        }
    } else if (pathExists) {
        const std::string bundleVersion =
            ZovSystemUtils::ReadBundleVersionFromPlist(installPath, true);
        if (!bundleVersion.empty())
            version = ZovStringUtils::MakeSortableVersion(bundleVersion);
        // Architectures are read for bundles alone. For the other kinds the list stays empty.
        architectures = GetExecutableArchitectures(installPath);
    } else if (mName == "Kelto2") {
        version = InstallRecords().ReadSoftwareVersion();
        const std::string download = GetKelto2DownloadPath();
        // A downloaded archive is offered once it exists and no download is running; during one
        // the file at this path may still be incomplete, so the property is emptied.
        SetPathToInstaller(!download.empty() && ZovFileUtils::Exists(download) &&
                                   mInstallState != eInstallState_Downloading
                               ? download
                               : std::string());
        // The receipt's presence tells the two install types apart. The type is set before
        // SetInstalledBuild below, whose update check reads it.
        SetInstallType(ZovFileUtils::Exists(GetReceiptPath()) ? eInstallType_Kelto2ZovcInstaller
                                                              : eInstallType_Kelto2Installer);
    }
    SetLocation(pathExists ? installPath : std::string());
    return SetInstalledBuild(version, architectures);
}

// Returns false when neither part differs. If both differ, the update check waits until the
// architectures are stored too; checking after the version alone would combine the new version
// with the old architectures. A change of version alone takes the short way out and skips the
// architecture message.
bool Auth_SrvCloudApp::SetInstalledBuild(const std::string& version,
                                         const std::vector<std::string>& architectures)
{
    if (version == mInstalledVersion && architectures == mArchitectures)
        return false;
    if (version != mInstalledVersion) {
        mInstalledVersion = version;
        Publish("installed_version");
        if (architectures == mArchitectures) {
            RefreshUpdateAvailable();
            return true;
        }
    }
    mArchitectures = architectures;
    const std::string machine = GetMachineArchitecture();
    // Logged when this machine's architecture is not in the list, which includes an empty list.
    // The message does not decide anything; the update check below applies the thin-build test
    // itself.
    if (std::find(mArchitectures.begin(), mArchitectures.end(), machine) == mArchitectures.end() &&
        ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info)) {
        const std::string joined = ZovStringUtils::Join(mArchitectures, ",");
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                       "%s - app %s is installed for %s only, not this machine's %s; the cloud "
                       "record is '%s': %s",
                       "SetInstalledBuild", mName.c_str(), joined.c_str(), machine.c_str(),
                       mPlatform.c_str(),
                       Auth_ThinBuilds::IsThinPlatformMatch(mArchitectures, mPlatform)
                           ? "offering an update"
                           : "not a thin build for this machine, no update offered");
    }
    RefreshUpdateAvailable();
    return true;
}

void Auth_SrvCloudApp::RemoveStaleStagedInstallers()
{
    if (mName != "Kelto2")
        return;
    const std::string stage = ZovFileUtils::GetStageFolder(false).string();
    // Cleans up only where both the stage path and the company file exist; otherwise nothing is
    // compared or removed.
    if (!ZovFileUtils::Exists(stage) || !ZovFileUtils::Exists(ZovFileUtils::GetCompanyXmlPath()))
        return;
    if (ZovFileUtils::IsDirectory(stage)) {
        const std::string installed = InstallRecords().ReadSoftwareVersion();
        for (const std::string& path : ListStaleKelto2Installers(stage, installed))
            static_cast<void>(ZovFileUtils::RemoveAll(path)); // the next start tries again
    } else {
        // A plain file standing where the folder belongs is removed without looking at versions.
        static_cast<void>(ZovFileUtils::Remove(stage)); // the next start tries again
    }
}

// Picks the installers that are no newer than the installed software. "Kelto2_1_2_3.pkg" has the
// stem "Kelto2_1_2_3" and the version 1.2.3: with 1.2.3 installed it is listed, with 1.2.2 it is
// kept. Paths are only collected here, and the caller deletes them after the walk, so the folder
// does not change under the iterator.
std::vector<std::string>
Auth_SrvCloudApp::ListStaleKelto2Installers(const std::string& folder,
                                            const std::string& installedVersion)
{
    namespace fs = std::filesystem;
    std::vector<std::string> stale;
    std::error_code error;
    // With an error code the iterator does not throw: a folder that cannot be opened gives an
    // empty list, and a failing step ends the walk with what was found so far.
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        const std::string stem = entry.path().stem().string();
        std::string rest;
        if (stem.rfind("Kelto2_", 0) == 0)
            rest = stem.substr(7);
        else if (stem.rfind("Kelto_", 0) == 0)
            rest = stem.substr(6);
        else
            continue;
        // Kept apart from the loop's own error code, so that one entry whose kind cannot be read
        // is skipped without ending the walk.
        std::error_code kindError;
        const bool isInstaller =
            entry.is_directory(kindError) ||
            (entry.is_regular_file(kindError) && entry.path().extension() == ".pkg");
        if (!isInstaller)
            continue;
        std::replace(rest.begin(), rest.end(), '_', '.');
        // A staged installer newer than the installed software is kept.
        if (ZovStringUtils::CompareVersionParts(rest, installedVersion, 4, '.') <= 0)
            stale.push_back(entry.path().string());
    }
    return stale;
}

// ReadInstalledCopy looks at whether this file exists, not at what it holds, to choose between the
// two Kelto2 install types.
std::string Auth_SrvCloudApp::GetReceiptPath() const
{
    return (std::filesystem::path(ZovFileUtils::GetVadazidFolder().string()) / "receipts" / "apps" /
            mName / "receipt.json")
        .string();
}

std::string Auth_SrvCloudApp::GetKelto2DownloadPath() const
{
    // The query is cut off and the last path element kept: "a/b/Kelto2_1.pkg?x=1" gives
    // "Kelto2_1.pkg". Without a question mark find returns npos and the whole text is taken. The
    // result depends on the current update URL, so it moves when the record does.
    const std::string url = mUpdateURL.substr(0, mUpdateURL.find('?'));
    const size_t slash = url.rfind('/');
    const std::string fileName = slash == std::string::npos ? url : url.substr(slash + 1);
    // The name comes from the catalogue: it must stay inside its folder.
    if (!Auth_FileIO::IsSinglePathElement(fileName))
        return {};
    std::filesystem::path folder;
    // app_meta may be an object or a string that holds JSON, and both are searched for the
    // manifest. With one, the download lies in the folder above the plugins folder; without one,
    // in the stage folder.
    bool withManifest = mAppMeta.IsObject() && mAppMeta.HasMember("plugin_manifest_dict");
    if (!withManifest && mAppMeta.IsString()) {
        ZovJsonDocument parsed;
        parsed.Parse(mAppMeta.GetString(), mAppMeta.GetStringLength());
        withManifest = !parsed.HasParseError() && parsed.IsObject() &&
                       parsed.HasMember("plugin_manifest_dict");
    }
    if (withManifest)
        folder =
            std::filesystem::path(ZovFileUtils::GetKeltoPluginsFolder().string()).parent_path();
    else
        folder = ZovFileUtils::GetStageFolder(false).string();
    return (folder / fileName).string();
}

// Takes over a status when the records give a readable one other than none; in the other cases the
// fields stay as they are and are not cleared. Both fields are stored before either is published,
// so a listener on one already sees its matching partner.
void Auth_SrvCloudApp::RestorePendingReboot()
{
    std::string session;
    const std::string text = InstallRecords().RestorePendingReboot(mName, session);
    Zov::ERebootStatus status = Zov::eRebootStatus_None;
    if (text.empty() || !StringToRebootStatus(text, status) || status == Zov::eRebootStatus_None)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_AuthApp, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Info,
                       "Auth_SrvCloudApp::RestorePendingReboot - %s: reboot_status %s still "
                       "pending from this boot",
                       mName.c_str(), text.c_str());
    mRebootStatus = status;
    mRebootSession = session;
    Publish("reboot_status");
    Publish("reboot_session");
}

// Null means the install may go ahead with the version in resolved. Uncapped, the request passes
// through unchanged, even when empty. Capped at 12.3, an empty request becomes 12.3, 12.2 passes
// and 12.4 is refused. After a refusal resolved still holds the request, so the caller must test
// the result first.
const char* Auth_SrvCloudApp::ResolveInstallVersion(const std::string& requested,
                                                    std::string& resolved) const
{
    resolved = requested;
    if (!mUpdateCapped)
        return nullptr;
    if (mUpdateCapMaxVersion.empty()) {
        ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn,
                       "%s: refusing install for '%s' - compatibility cap leaves no installable "
                       "version.",
                       "ResolveInstallVersion", mName.c_str());
        return kInvalidAppKey;
    }
    if (requested.empty()) {
        resolved = mUpdateCapMaxVersion;
        return nullptr;
    }
    // Both sides are padded to four parts before they are compared, so that a short request and a
    // longer limit have the same shape.
    if (ZovStringUtils::CompareVersions(ZovStringUtils::PadVersion(requested, 4),
                                        ZovStringUtils::PadVersion(mUpdateCapMaxVersion, 4)) <= 0)
        return nullptr;
    ZovLog::Printf(eZovLog_Category_AuthDownload, eZovLog_Severity_Warn,
                   "%s: rejecting install of '%s' for '%s' - exceeds cap '%s' (%s).",
                   "ResolveInstallVersion", requested.c_str(), mName.c_str(),
                   mUpdateCapMaxVersion.c_str(), mUpdateCapReason.c_str());
    return kInvalidAppKey;
}

// An error outranks the rest and gives none; then an update or a missing copy offers the install,
// and a current copy gives none. It overwrites whatever state is set, even that of a running
// install, which is why RefreshInstalledState and SetUpdateAvailable test the state before they
// call it.
void Auth_SrvCloudApp::SettleInstallState()
{
    if (mErrorCode)
        SetInstallState(eInstallState_None);
    else if (mUpdateAvailable)
        SetInstallState(eInstallState_Install);
    else
        SetInstallState(mInstalledVersion.empty() ? eInstallState_Install : eInstallState_None);
}

// Works on the provider at the end of the chain, because a bound app's install state lives there;
// the change reaches the bound app through its watcher. States other than none and install are
// left alone, so a running install is not disturbed.
void Auth_SrvCloudApp::RefreshInstalledState()
{
    Auth_SrvCloudApp& root = GetInstallProviderRoot();
    if (root.mInstallState != eInstallState_None && root.mInstallState != eInstallState_Install)
        return;
    if (!root.ReadInstalledCopy())
        return;
    root.SetCanCancelInstall(true);
    // Needed even though the update check may have settled the state already. When the copy was
    // removed by hand and no update was on offer, the flag stays false and triggers nothing, yet
    // the state has to go from none to install.
    root.SettleInstallState();
}

void Auth_SrvCloudApp::ScheduleInstalledStateRefresh()
{
    // The posted call holds a weak pointer, so a waiting refresh does not keep the app alive and
    // does nothing once it is gone. shared_from_this needs an app already owned by a shared
    // pointer, so this cannot be called from the constructor. With the limit of 1, a burst of
    // calls within the 500 ms leads to one refresh.
    std::weak_ptr<ZovSrv_Object> weak = shared_from_this();
    // False: one is already pending, or no dispatcher runs.
    static_cast<void>(ZovDispatch::TryPostLimitedOnMain(
        std::chrono::milliseconds(500), mRefreshCounter,
        [weak] {
            if (const auto object = weak.lock())
                static_cast<Auth_SrvCloudApp&>(*object).RefreshInstalledState();
        },
        1));
}

// ---- per-app analytics and cloud logs

bool Auth_SrvCloudApp::ShouldEnableAnalytics() const
{
    // A configured value decides; without one analytics is on, except in test mode. An aggressive
    // update turns it off regardless of the configuration.
    if (!ConfigKey_13515066760226880491.GetValueOr(!InAnyTestMode()) || mAggressiveUpdateNeeded)
        return false;
    // Missing compatibility data does not forbid the service. When loaded, the data are asked
    // about the catalogue's version, not the installed one.
    return !mCompatibility || !mCompatibility->IsLoaded() ||
           mCompatibility->IsServiceAllowed("segment", mVersion);
}

// Brings the client in line with the analytics record: it works out the wanted credentials, then
// releases, updates or obtains the client, and last sets whether it is enabled. It can be called
// again at will, since equal credentials and an equal switch cause no calls on the client.
void Auth_SrvCloudApp::UpdateCloudAnalytics()
{
    std::string baseURL = MemberString(mAnalytics, "base_url");
    std::string apiKey = MemberString(mAnalytics, "api_key");
    ZovJsonDocument fields;
    if (mAnalytics.IsObject() && mAnalytics.HasMember("fields"))
        fields.CopyFrom(mAnalytics["fields"], fields.GetAllocator());
    // The overrides replace the URL and the key separately. Overriding one of them still needs the
    // other from the record, or the client is released as incomplete.
    const std::string endpointOverride = ConfigKey_8134778823723309580.Get();
    if (!endpointOverride.empty())
        baseURL = endpointOverride;
    const std::string keyOverride = ConfigKey_9411136520106264329.Get();
    if (!keyOverride.empty())
        apiKey = keyOverride;

    const auto sameCredentials = [&](const Cloud_Analytics& client) {
        return client.GetName() == mName && client.GetBaseURL() == baseURL &&
               client.GetApiKey() == apiKey && client.GetFields() == fields;
    };
    const auto logCredentials = [&](const char* format) {
        if (!ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_Info))
            return;
        // The message carries the app, the base URL and the fields. The API key is left out of it
        // and should stay out when the text is changed.
        const std::string text = ZovJson::WriteString(fields, false);
        ZovLog::PrintfWithText(eZovLog_Category_Analytics, eZovLog_Severity_Info, text.c_str(),
                               format, mName.c_str(), baseURL.c_str());
    };

    if (baseURL.empty() || apiKey.empty()) {
        if (mCloudAnalytics) {
            ZovLog::Printf(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                           "Deleting analytics for app %s", mName.c_str());
            Cloud_Analytics::Release(mCloudAnalytics);
        }
    } else if (mCloudAnalytics) {
        if (!sameCredentials(*mCloudAnalytics)) {
            logCredentials("Updating analytics creds for app %s: baseURL: %s, fields: ");
            mCloudAnalytics->SetCredentials(mName, baseURL, apiKey, fields);
        }
    } else {
        // Clients are kept by app name, so another object of the same name may have made this one
        // already. Then created stays false, its callback is left in place and the credentials are
        // sent only if they differ.
        bool created = false;
        mCloudAnalytics = Cloud_Analytics::GetOrCreate(
            mName, &created, CurrentLinks().mTelemetry.value_or(Telemetry_Parts{}));
        if (created) {
            logCredentials("Creating analytics for app %s: baseURL: %s, fields: ");
            // The client stores this callback, so a strong pointer to itself would keep it alive
            // for good. The name is copied in because the client can outlive this app, and the
            // link is looked up at the time of the call, so one set later still takes effect.
            std::weak_ptr<Cloud_Analytics> weakClient = mCloudAnalytics;
            mCloudAnalytics->SetOnlineCallback([name = mName, weakClient] {
                const std::shared_ptr<Cloud_Analytics> client = weakClient.lock();
                const auto& identify = CurrentLinks().mAnonymousIdentify;
                if (client && identify)
                    identify(name, client);
            });
            // Follows the callback, so that a client going online because of these credentials
            // already has it in place.
            mCloudAnalytics->SetCredentials(mName, baseURL, apiKey, fields);
        } else if (!sameCredentials(*mCloudAnalytics)) {
            logCredentials("Updating analytics creds for app %s (shared): baseURL: %s, fields: ");
            mCloudAnalytics->SetCredentials(mName, baseURL, apiKey, fields);
        }
    }

    if (mCloudAnalytics) {
        const bool enable = ShouldEnableAnalytics();
        if (enable != mCloudAnalytics->IsEnabled()) {
            ZovLog::Printf(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                           "%s analytics for app: %s (aggressive update: %s)",
                           enable ? "Enabling" : "Disabling", mName.c_str(),
                           YesNo(mAggressiveUpdateNeeded));
            mCloudAnalytics->SetEnabled(enable);
        }
    }
    // Runs on each pass, also after the client was released, so the hook learns about the loss as
    // well and must cope with an empty client.
    if (const auto& identify = CurrentLinks().mAnonymousIdentify)
        identify(mName, mCloudAnalytics);
}

// Does for the logs what UpdateCloudAnalytics does for analytics, except that the client belongs
// to this app alone and mLogsCredentials remembers what was last sent to it. Tags and limits are
// worked out first, as a change in them also counts as new credentials.
void Auth_SrvCloudApp::UpdateCloudLogs()
{
    LogsCredentials wanted;
    wanted.mBaseURL = MemberString(mLogging, "base_url");
    wanted.mApiKey = MemberString(mLogging, "api_key");
    int64_t maxPerDay = 0;
    if (!MemberInt(mLogging, "max_per_day", maxPerDay))
        maxPerDay = 0;
    // The analytics limit falls back to the general one: a record with max_per_day 1000 alone
    // gives 1000 for both, and a record with neither gives 0 for both.
    int64_t maxAnalyticsPerDay = maxPerDay;
    if (!MemberInt(mLogging, "max_analytics_per_day", maxAnalyticsPerDay))
        maxAnalyticsPerDay = maxPerDay;

    std::string userId;
    if (mAnalytics.IsObject() && mAnalytics.HasMember("fields"))
        userId = MemberString(mAnalytics["fields"], "userId");
    // Builds text such as "env:desktop,app:mydaemon,version:1.2,userId:42". Without a running
    // daemon the app and version are missing, and without a user id the last part is.
    wanted.mTags = "env:desktop";
    if (const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent) {
        std::string daemonName = daemon->GetDaemonName();
        std::transform(daemonName.begin(), daemonName.end(), daemonName.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        wanted.mTags += ",app:" + daemonName + ",version:" + daemon->mVersion;
    }
    if (!userId.empty())
        wanted.mTags += ",userId:" + userId;
    // Applied after the analytics limit took its default, so it changes the general limit alone: a
    // record of 1000 with an override of 50 ends as 50 and 1000. Zero or a negative override
    // counts as none.
    const int64_t limitOverride = ConfigKey_12378226610559409498.Get();
    if (limitOverride > 0)
        maxPerDay = limitOverride;
    wanted.mMaxPerDay = ClampLimit(maxPerDay);
    const uint32_t analyticsLimit = ClampLimit(maxAnalyticsPerDay);

    const auto logCredentials = [&](const char* verb) {
        if (ZovLog::IsLineEnabled(eZovLog_Category_Analytics, eZovLog_Severity_Info))
            ZovLog::Printf(eZovLog_Category_Analytics, eZovLog_Severity_Info,
                           "%s cloud logs for app %s: baseURL: %s, tags: %s, maxPerDay: %u/%u",
                           verb, mName.c_str(), wanted.mBaseURL.c_str(), wanted.mTags.c_str(),
                           wanted.mMaxPerDay, analyticsLimit);
    };
    const auto setCredentials = [&] {
        mCloudLogs->SetCredentials(mName, wanted.mBaseURL, wanted.mApiKey, wanted.mTags,
                                   wanted.mMaxPerDay, analyticsLimit);
        mLogsCredentials = wanted;
    };

    // Without a URL or a key there is nowhere to send to, so an existing client is shut down
    // before it is dropped. A later complete record makes a new one.
    if (wanted.mBaseURL.empty() || wanted.mApiKey.empty()) {
        if (mCloudLogs) {
            ZovLog::Printf(eZovLog_Category_CloudLogs, eZovLog_Severity_Info,
                           "Deleting cloud logs for app %s", mName.c_str());
            mCloudLogs->Shutdown();
            mCloudLogs.reset();
        }
    } else if (mCloudLogs) {
        const LogsCredentials& held = mLogsCredentials;
        if (held.mBaseURL != wanted.mBaseURL || held.mApiKey != wanted.mApiKey ||
            held.mTags != wanted.mTags || held.mMaxPerDay != wanted.mMaxPerDay) {
            logCredentials("Updating");
            setCredentials();
        }
    } else {
        logCredentials("Creating");
        mCloudLogs =
            std::make_shared<Cloud_Logs>(CurrentLinks().mTelemetry.value_or(Telemetry_Parts{}));
        mCloudLogs->Initialize();
        setCredentials();
    }

    if (mCloudLogs) {
        // Has a configuration key of its own and, unlike analytics, does not ask the compatibility
        // data. Unset, the key means on outside test mode.
        const bool enable =
            ConfigKey_7396686732350793888.GetValueOr(!InAnyTestMode()) && !mAggressiveUpdateNeeded;
        if (enable != mCloudLogs->IsEnabled()) {
            ZovLog::Printf(eZovLog_Category_CloudLogs, eZovLog_Severity_Info,
                           "%s cloud logs for app: %s (aggressive update: %s)",
                           enable ? "Enabling" : "Disabling", mName.c_str(),
                           YesNo(mAggressiveUpdateNeeded));
            mCloudLogs->SetEnabled(enable);
        }
    }
}

// ---- the user data in the account's entry

bool Auth_SrvCloudApp::SetRemoteUserData(const ZovJsonValue& value)
{
    // Accepts an object or a string holding one, so {"a":1} and its quoted text have the same
    // effect. The document is shared with the patch because the patch may run after this call has
    // returned and value is gone.
    auto document = std::make_shared<ZovJsonDocument>();
    const bool usable = value.IsString() ? ZovVar::ParseJSON(*document, value.GetString())
                                         : ZovVar::Assign(*document, value);
    // Sent as it stands, the account's whole user data would be replaced:
    // anything but an object is refused and nothing is sent.
    if (!usable || !document->IsObject())
        return false;
    // Ignores the current data and puts the given object in their place, unlike the Track
    // functions below, which start from a copy of the current data.
    mPatcher->AddPatch(
        [document](const ZovJsonValue&, ZovJsonDocument& changed) {
            if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
                ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                                       ZovVar::ToJSONString(*document, true).c_str(),
                                       "SetRemoteUserData(%s):", "user_data");
            changed.CopyFrom(*document, changed.GetAllocator());
        },
        nullptr, "SetRemoteUserData");
    return true;
}

// Counts from the data the patcher hands over, not from mUserData. 3 becomes 4, and a missing or
// non-integer counter starts at 0 and becomes 1. The copy at the start keeps the other members of
// the user data.
void Auth_SrvCloudApp::TrackAppLaunch()
{
    mPatcher->AddPatch(
        [](const ZovJsonValue& current, ZovJsonDocument& changed) {
            changed.CopyFrom(current, changed.GetAllocator());
            const ZovJsonValue& launched = ZovVar::GetMember(changed, "launched");
            // The count is taken by value before the member is replaced, since launched refers
            // into the document being changed.
            const int64_t previous = launched.IsInt() ? launched.GetInt() : 0;
            static_cast<void>(ZovVar::ReplaceMember(changed, "launched", previous + 1,
                                                    changed.GetAllocator(), int64_t{0}));
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "TrackAppLaunch(): prev='%lld', new='%lld'",
                           static_cast<long long>(previous), static_cast<long long>(previous + 1));
        },
        nullptr, "TrackAppLaunch");
}

void Auth_SrvCloudApp::TrackAppOnboardingCompleted(const std::string& type,
                                                   const std::string& timestamp)
{
    // Stores the time under onboarding, then type, then timestamp, creating the levels that are
    // missing. Other types already recorded are kept because the patch starts from a copy.
    mPatcher->AddPatch(
        [type, timestamp](const ZovJsonValue& current, ZovJsonDocument& changed) {
            changed.CopyFrom(current, changed.GetAllocator());
            ZovJsonAllocator& allocator = changed.GetAllocator();
            const auto objectMember = [&allocator](ZovJsonValue& parent,
                                                   const std::string& name) -> ZovJsonValue& {
                auto found = parent.FindMember(name.c_str());
                if (found == parent.MemberEnd()) {
                    parent.AddMember(ZovJsonValue(name.c_str(), allocator),
                                     ZovJsonValue(ZovJson::kObjectType), allocator);
                    // Adding a member can move the others, so the iterator from before is no
                    // longer valid and the member is looked up again.
                    found = parent.FindMember(name.c_str());
                }
                // A level that holds something else, such as a number or text, is turned into an
                // empty object and its old value is lost; otherwise the member below it could not
                // be added.
                if (!found->value.IsObject())
                    found->value.SetObject();
                return found->value;
            };
            ZovJsonValue& entry = objectMember(objectMember(changed, "onboarding"), type);
            const std::string previous =
                ZovVar::ReplaceMember(entry, "timestamp", timestamp, allocator, std::string());
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "TrackAppOnboardingCompleted(%s): prev='%s', new='%s'", type.c_str(),
                           previous.c_str(), timestamp.c_str());
        },
        nullptr, "OnboardingCompleted");
}

// Writes the choice to the account's data and leaves this object's fields alone. A missing
// previous value is logged as true, in line with HandleUserDataOptions, where a choice that is not
// given counts as consent. The completion is handed to the patcher.
void Auth_SrvCloudApp::SetProductAnalyticsEnabled(bool enabled, PatchFn completion)
{
    mPatcher->AddPatch(
        [enabled](const ZovJsonValue& current, ZovJsonDocument& changed) {
            changed.CopyFrom(current, changed.GetAllocator());
            const bool previous = ZovVar::ReplaceMember(changed, "product-analytics", enabled,
                                                        changed.GetAllocator(), true);
            ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                           "SetProductAnalyticsEnabled(): prev='%s', new='%s'",
                           previous ? "true" : "false", enabled ? "true" : "false");
        },
        std::move(completion), "ProductAnalytics");
}

// ---- the desktop application's options

bool Auth_SrvCloudApp::IsDesktopAppInUserFolder() const
{
    // The same application can also stand in another folder; just the one among the user's
    // applications may apply the account's options. An app without a parent does not qualify yet.
    const std::shared_ptr<ZovSrv_Object> parent = GetParent();
    return parent && parent->GetName() == kAuthUserAppsFolderName && mName == "Zov_Vadazid";
}

namespace {

bool IsNonEmptyObject(const ZovJsonValue* value)
{
    return value && value->IsObject() && value->MemberCount() > 0;
}

} // namespace

// Installs the options of the user data as the daemon's override layer, lets log and feature keys
// follow if the layer changed, and then reports the account's analytics choice. The layer is read
// first because it shows what an earlier call installed, and so whether there is anything to do.
void Auth_SrvCloudApp::HandleUserDataOptions()
{
    const std::shared_ptr<ZovDaemon> daemon = ZovDaemon::sCurrent;
    if (!daemon || !daemon->GetFeatureKeyLayers()) {
        Zov::ReportAssert("daemon!=nullptr", "HandleUserDataOptions", Zov::FileNameOf(__FILE__),
                          __LINE__);
        return;
    }
    const ZovJsonDocumentConstPtr layer =
        daemon->GetFeatureKeyLayers()->GetLayer(ZovFeatureKeyLayers::eLayer_Overrides);

    ZovJsonDocument document;
    const bool usable = ZovVar::ParseJSON(document, mUserData) && document.IsObject();
    const auto found = usable ? document.FindMember("options") : document.MemberEnd();
    bool layerChanged = false;
    bool logInstalled = false;
    // Unreadable data and data without options both mean no overrides. A layer left from earlier
    // is cleared with a null value; if it is empty already, nothing is touched and the log keeps
    // running.
    if (!usable || found == document.MemberEnd()) {
        if (IsNonEmptyObject(layer.get())) {
            daemon->SetConfigOverride(ZovJsonValue());
            layerChanged = true;
        }
    } else {
        ZovJsonDocument options;
        options.CopyFrom(found->value, options.GetAllocator());
        // Any client of the port may write the user data: the keys that
        // redirect the service or open it to other machines stay with this
        // machine's configuration file.
        DropLocalOnlyKeys(options, "HandleUserDataOptions");
        // Compared after the local keys were dropped, because the installed layer holds such a
        // reduced copy. Comparing the raw options would find a difference on every call whenever
        // they contain one of those keys.
        if (!layer || !ZovVar::Equals(options, *layer)) {
            daemon->SetConfigOverride(options);
            layerChanged = true;
            const auto zovlog =
                options.IsObject() ? options.FindMember("zovlog") : options.MemberEnd();
            if (options.IsObject() && zovlog != options.MemberEnd()) {
                ZovLogConfigFile config;
                // If the log settings cannot be parsed, the rest of the options stay installed,
                // while logInstalled stays false and the step below removes earlier severity
                // overrides.
                if (config.Parse(zovlog->value)) {
                    ZovLog::SetSeverityOverrides(&config.mLevels);
                    logInstalled = true;
                } else if (ZovLog::IsLineEnabled(eZovLog_Category_TracePatch,
                                                 eZovLog_Severity_Warn)) {
                    ZovLog::Printf(eZovLog_Category_TracePatch, eZovLog_Severity_Warn,
                                   "%s: \"zovlog\" is no log configuration",
                                   "HandleUserDataOptions");
                }
            }
        }
    }

    if (layerChanged) {
        // Overrides just installed, or about to be cleared: either way the
        // log takes the change only when it restarts.
        const bool overridesInForce = ZovLog::HasSeverityOverrides();
        // The state was read just above because this call would hide that overrides were in force.
        // They are cleared when the new options brought no usable log settings.
        if (!logInstalled)
            ZovLog::SetSeverityOverrides(nullptr);
        if (overridesInForce) {
            ZovLog::RestartRunningWithOverrides();
        }
        // Feature key values read before the change may be cached; without this they would go on
        // answering from the old layer.
        ZovFeatureKeys::ClearValueCache();
        // helper_service_log_level goes to the helper tool's log-level
        // operation, which does nothing on this platform: nothing to hand on.
    }

    // Reached on each call that has a daemon, even when the options are unchanged, because the
    // choice can change by itself. Unusable user data are passed as null, not as an empty object.
    const bool accountChoice =
        ZovVar::IsMemberNotFalse(usable ? &document : nullptr, "product-analytics");
    if (const auto& consent = CurrentLinks().mAccountConsent)
        consent(*this, accountChoice);
}

// ---- the Dock

namespace {

// Helpers and tools that live outside the Dock.
bool IsNeverPinned(const std::string& name)
{
    static constexpr std::array<const char*, 6> kNames = {"Zov_Services", "Zov_Mixer_Helper",
                                                          "Zov_Labs",     "Zov_Assistant",
                                                          "Zov_MCP",      "ZOVC_Onboarding"};
    return std::any_of(kNames.begin(), kNames.end(),
                       [&name](const char* never) { return name == never; });
}

} // namespace

// Failures are logged and not returned, so an install does not learn of them here. Both Kelto2
// install types and the helpers listed above are left out, and a feature key can switch the whole
// step off.
void Auth_SrvCloudApp::CreateApplicationShortcut()
{
    constexpr const char* kFunction = "CreateApplicationShortcut";
    if (mInstallType == eInstallType_Kelto2Installer ||
        mInstallType == eInstallType_Kelto2ZovcInstaller || IsNeverPinned(mName) ||
        !ConfigKey_11354960288837487506.Get())
        return;
    const std::string path = Auth_AppPlacement::GetAppInstallPath(mName, mDescription);
    if (path.empty()) {
        ZovLog::Printf(eZovLog_Category_AuthApp, eZovLog_Severity_Error,
                       "%s: %s has no install path", kFunction, mName.c_str());
        return;
    }
    // The old entry is taken out first so that a repeated install does not leave two. If that
    // fails, pinning is skipped, since it could add a second entry; the Dock is refreshed in
    // either case.
    if (!UnpinFromDock(mName, path))
        ZovLog::PrintfWithText(eZovLog_Category_AuthApp, eZovLog_Severity_Error, path.c_str(),
                               "%s: Failed to unpin application from Dock", kFunction);
    else if (!ZovSystemUtils::PinApplicationToDock(path))
        ZovLog::PrintfWithText(eZovLog_Category_AuthApp, eZovLog_Severity_Error, path.c_str(),
                               "%s: Failed to pin application to Dock", kFunction);
    if (!ZovSystemUtils::RefreshDock())
        ZovLog::PrintfWithText(eZovLog_Category_AuthApp, eZovLog_Severity_Error, path.c_str(),
                               "%s: Failed to refresh Dock", kFunction);
}

// Looks for the entry by path and by the first bundle id known for the name. An app without a
// known id is matched by its path alone.
bool Auth_SrvCloudApp::UnpinFromDock(const std::string& name, const std::string& path)
{
    ZovSystemUtils::DockAppList list;
    list.paths.push_back(path);
    const auto addFirstBundleId = [&list](const std::string& appName) {
        const std::vector<std::string> ids = Auth_Utils::GetBundleIDsForAppName(appName);
        if (!ids.empty())
            list.bundleIds.push_back(ids.front());
    };
    addFirstBundleId(name);
    // A Dock entry of the older console app gives way to the new one.
    if (name == "kelto-console")
        addFirstBundleId("console");
    return ZovSystemUtils::UnpinApplicationFromDock(list);
}

// ---- running the installed application

bool Auth_SrvCloudApp::OpenKelto2Installer()
{
    // False means that no usable download is there. True means the file was handed to the system
    // to open, not that the installation ran.
    const std::string archive = GetKelto2DownloadPath();
    std::error_code error;
    if (archive.empty() || !std::filesystem::exists(archive, error))
        return false;
    ZovSystemUtils::OpenFile(archive);
    return true;
}

// Null means success, otherwise the result is an error key. For a bound app the provider's copy is
// started. The order of the steps matters: a running app is brought forward before the update and
// path tests, so those can refuse a fresh start only.
const char* Auth_SrvCloudApp::Launch()
{
    Auth_SrvCloudApp& root = GetInstallProviderRoot();
    if (root.mName == "Kelto2") {
        if (root.OpenKelto2Installer())
            return nullptr;
        // The installer could not be found, so the published path is emptied and clients no longer
        // see one to open.
        root.SetPathToInstaller("");
        return ZovSrv_ErrorKeys::kAuthCommandFailed;
    }
    const std::vector<std::string> bundleIds = Auth_Utils::GetBundleIDsForAppName(root.mName);
    // The test for an empty list is needed because std::all_of is true for no elements, and
    // front() below would then have nothing to return. With several ids they must all be running
    // before the first is activated.
    if (!bundleIds.empty() &&
        std::all_of(bundleIds.begin(), bundleIds.end(), [](const std::string& id) {
            return ZovSystemUtils::IsAppWithBundleIdentifierRunning(id);
        }))
        return ZovSystemUtils::ActivateRunningApp(bundleIds.front())
                   ? nullptr
                   : ZovSrv_ErrorKeys::kAuthAppAlreadyRunning;
    // This helper is not started in an outdated version; one that is running already was handled
    // above.
    if (root.mName == "Zov_Mixer_Helper" && root.mUpdateAvailable)
        return ZovSrv_ErrorKeys::kAuthAppUpdateRequired;
    const std::string path = Auth_AppPlacement::GetAppInstallPath(root.mName, root.mDescription);
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error))
        return ZovSrv_ErrorKeys::kAuthAppMissing;
    return ZovSystemUtils::LaunchProcess(path, {}) ? nullptr : ZovSrv_ErrorKeys::kAuthCommandFailed;
}

// A bound app stops the processes found under its provider's name, the same copy that Launch
// starts. The result of the process call is returned as it is.
const char* Auth_SrvCloudApp::Terminate(bool force)
{
    // Not waiting keeps the main context free while the application quits.
    return Auth_Utils::TerminateProcessesForName(GetInstallProviderRoot().mName, force, false);
}
