/*
 * Keeps the fields that both copies of a plug-in share and tells the tree when one really changes.
 * A plain setter compares, stores, then goes through Publish. Reads come by name, are hashed once
 * and answered from one switch; unknown names fall through to the object base. Errors take a
 * longer way: they are stored here, then mirrored through the sink into the errors folder, or, for
 * a system plug-in whose error comes through SetError, handed to the sink for the plug-ins that
 * depend on it.
 */
#include "service/served/Auth_SrvPluginBase.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "service/core/Auth_PropertyNames.h"
#include "service/served/Auth_SrvErrors.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace {

constexpr const char* kPropertyNames[] = {"plugin_name",
                                          "plugin_system_plugin",
                                          "plugin_author",
                                          "manifest",
                                          "plugin_error_code",
                                          "plugin_error_description",
                                          "plugin_effect_type",
                                          "plugin_type",
                                          "plugin_sdk_version",
                                          "plugin_dependencies",
                                          "plugin_data_relocatable",
                                          "client_interface_supporte_version",
                                          "can_cancel_install",
                                          "redemption_url",
                                          "is_busy"};

// The hash must be taken of exactly the text the setter publishes, odd spellings included: a
// client that hears of "client_interface_supporte_version" asks for it by that same text.
constexpr uint32_t kName = Zov::Fnv1a32("plugin_name");
constexpr uint32_t kSystemPlugin = Zov::Fnv1a32("plugin_system_plugin");
constexpr uint32_t kAuthor = Zov::Fnv1a32("plugin_author");
constexpr uint32_t kVersion = Zov::Fnv1a32("plugin_version");
constexpr uint32_t kBuildNumber = Zov::Fnv1a32("plugin_build_number");
constexpr uint32_t kReleaseNotes = Zov::Fnv1a32("plugin_release_notes");
constexpr uint32_t kDataFolderSize = Zov::Fnv1a32("plugin_data_folder_size");
constexpr uint32_t kManifest = Zov::Fnv1a32("manifest");
constexpr uint32_t kErrorCode = Zov::Fnv1a32("plugin_error_code");
constexpr uint32_t kErrorDescription = Zov::Fnv1a32("plugin_error_description");
constexpr uint32_t kEffectType = Zov::Fnv1a32("plugin_effect_type");
constexpr uint32_t kType = Zov::Fnv1a32("plugin_type");
constexpr uint32_t kSdkVersion = Zov::Fnv1a32("plugin_sdk_version");
constexpr uint32_t kDependencies = Zov::Fnv1a32("plugin_dependencies");
constexpr uint32_t kDataRelocatable = Zov::Fnv1a32("plugin_data_relocatable");
constexpr uint32_t kClientInterface = Zov::Fnv1a32("client_interface_supporte_version");
constexpr uint32_t kCanCancelInstall = Zov::Fnv1a32("can_cancel_install");
constexpr uint32_t kRedemptionURL = Zov::Fnv1a32("redemption_url");
constexpr uint32_t kBusy = Zov::Fnv1a32("is_busy");

constexpr Auth_PropertyNames kOwnNames(kPropertyNames);

// The cloud object and the installed object of one item keep one collection
// master: a master only one of them has is given to the other; two different
// masters are reported and left alone.
void SyncCloudAndDiskCollectionMaster(const std::shared_ptr<Auth_SrvPluginBase>& left,
                                      const std::shared_ptr<Auth_SrvPluginBase>& right)
{
    if (!left || !right)
        return;
    const std::string leftMaster = left->GetCollectionMaster();
    const std::string rightMaster = right->GetCollectionMaster();
    // The setters get nullptr as the other copy, which ends the exchange: the nested call finds no
    // partner and returns. With left empty and right "m1", left becomes "m1" and publishes it;
    // with both empty, Store sees no difference and nothing happens.
    if (leftMaster.empty())
        left->SetCollectionMaster(rightMaster, nullptr);
    else if (rightMaster.empty())
        right->SetCollectionMaster(leftMaster, nullptr);
    else if (leftMaster != rightMaster &&
             ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        // Both come from outside (the catalogue and the installed manifest):
        // each object keeps its own.
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "%s: plug-in '%s' names collection master '%s' and '%s' in its two "
                       "copies; each keeps its own",
                       "SyncCloudAndDiskCollectionMaster", left->GetName().c_str(),
                       leftMaster.c_str(), rightMaster.c_str());
}

} // namespace

Auth_SrvPluginBase::Auth_SrvPluginBase(std::string pluginID)
    : mPluginID(std::move(pluginID)),
      mError(std::string(), std::string(), Auth_Error::kSeverityMajor)
{
}

Auth_SrvPluginBase::~Auth_SrvPluginBase() = default;

// The count goes up before the notification, so a listener that reads GetChangeCount from inside
// it already sees the new number. The caller must have stored the value by then too.
void Auth_SrvPluginBase::Publish(const char* name)
{
    NoteChange();
    NotifyPropertyChanged(name, std::string(), 0, nullptr);
}

bool Auth_SrvPluginBase::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    return GetPropertyValueByHash(name, out, allocator, &Auth_SrvPluginBase::GetPluginBaseProperty);
}

Auth_SrvPluginBase::PropertyAnswer
Auth_SrvPluginBase::GetPluginBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                          ZovJsonAllocator& allocator)
{
    switch (nameHash) {
    case kName:
        out.SetString(mPluginName, allocator);
        return true;
    case kSystemPlugin:
        out.SetBool(mSystemPlugin);
        return true;
    case kAuthor:
        out.SetString(mAuthor, allocator);
        return true;
    case kVersion:
        out.SetString(mVersion, allocator);
        return true;
    case kBuildNumber:
        out.SetInt(mBuildNumber);
        return true;
    case kReleaseNotes:
        out.SetString(mReleaseNotes, allocator);
        return true;
    case kDataFolderSize:
        out.SetUint64(mDataFolderSize);
        return true;
    case kManifest:
        // Without a manifest, out is left as the caller passed it, yet the answer is still true:
        // the property is known but has no content.
        if (mManifest)
            out.CopyFrom(*mManifest, allocator);
        return true;
    case kErrorCode:
        out.SetString(mError.mCode, allocator);
        return true;
    case kErrorDescription:
        out.SetString(mError.mMessage, allocator);
        return true;
    case kEffectType:
        out.SetString(mEffectType, allocator);
        return true;
    case kType:
        out.SetString(mPluginType, allocator);
        return true;
    case kSdkVersion:
        out.SetString(mSdkVersion, allocator);
        return true;
    case kDependencies:
        // Done first, so that an item without dependencies gives an empty array. The set is
        // ordered, so "b" and "a" are served as ["a", "b"].
        out.SetArray();
        for (const std::string& id : mDependencies)
            out.PushBack(ZovJsonValue(id, allocator), allocator);
        return true;
    case kDataRelocatable:
        out.SetBool(mDataRelocatable);
        return true;
    case kClientInterface:
        out.SetString(mClientInterfaceVersion, allocator);
        return true;
    case kCanCancelInstall:
        out.SetBool(mCanCancelInstall);
        return true;
    case kRedemptionURL:
        out.SetString(mRedemptionURL, allocator);
        return true;
    case kBusy:
        out.SetBool(mBusy);
        return true;
    default:
        // No value means that the name is not one of this class's own and lets the caller look
        // further; false would end the search.
        return std::nullopt;
    }
}

void Auth_SrvPluginBase::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    kOwnNames.AppendTo(names);
}

bool Auth_SrvPluginBase::IsPropertyReadOnly(const std::string& name)
{
    return IsPluginBaseProperty(Zov::Fnv1a32(name)) || ZovSrv_Object::IsPropertyReadOnly(name);
}

bool Auth_SrvPluginBase::IsPluginBaseProperty(uint32_t nameHash)
{
    return kOwnNames.Has(nameHash);
}

void Auth_SrvPluginBase::SetPluginName(std::string_view name)
{
    // A string_view argument selects the text overload of Store, which compares before it copies,
    // so an unchanged name is not copied.
    Store(mPluginName, name, "plugin_name");
}

// SetError reads this flag when it runs to choose where an error goes. Changing the flag later
// does not move an error already reported, so set it before errors arrive.
void Auth_SrvPluginBase::SetSystemPlugin(bool systemPlugin)
{
    Store(mSystemPlugin, systemPlugin, "plugin_system_plugin");
}

void Auth_SrvPluginBase::SetPluginAuthor(const std::string& author)
{
    Store(mAuthor, author, "plugin_author");
}

void Auth_SrvPluginBase::SetPluginVersion(const std::string& version)
{
    Store(mVersion, version, "plugin_version");
}

void Auth_SrvPluginBase::SetPluginBuildNumber(int32_t buildNumber)
{
    Store(mBuildNumber, buildNumber, "plugin_build_number");
}

void Auth_SrvPluginBase::SetPluginReleaseNotes(const std::string& releaseNotes)
{
    Store(mReleaseNotes, releaseNotes, "plugin_release_notes");
}

void Auth_SrvPluginBase::SetDataFolderSize(uint64_t size)
{
    Store(mDataFolderSize, size, "plugin_data_folder_size");
}

// Comparing pointers first settles the same document, or two nulls, cheaply; contents are compared
// only when both exist. Going from null to a document or back publishes. As the document is
// shared, one edited in place and set again is the same pointer and publishes nothing: pass a new
// document for a change.
void Auth_SrvPluginBase::SetManifest(const ZovJsonDocumentPtr& manifest)
{
    if (manifest == mManifest)
        return;
    if (manifest && mManifest && *manifest == *mManifest)
        return;
    mManifest = manifest;
    Publish("manifest");
}

void Auth_SrvPluginBase::SetDependencies(const std::set<std::string>& dependencies)
{
    Store(mDependencies, dependencies, "plugin_dependencies");
}

// Needs an object held by a shared pointer, so it is not for use in a constructor. Clearing does
// not last while the other copy has a master: with "m1" on both, a call with an empty id publishes
// the empty master, then takes "m1" back from the other copy and publishes again.
void Auth_SrvPluginBase::SetCollectionMaster(const std::string& masterID,
                                             const std::shared_ptr<Auth_SrvPluginBase>& other)
{
    Store(mCollectionMaster, masterID, "collection_master");
    SyncCloudAndDiskCollectionMaster(SharedFromThis<Auth_SrvPluginBase>(), other);
}

void Auth_SrvPluginBase::GetDependencies(std::set<std::string>& out) const
{
    if (&out != &mDependencies)
        out = mDependencies;
}

void Auth_SrvPluginBase::SetErrorCode(const std::string& code, const std::string& message)
{
    // Severity is not compared: a repeat of the same code and message keeps the current error with
    // its severity and time.
    if (code == mError.mCode && message == mError.mMessage)
        return;
    mError = Auth_Error(code, message, Auth_Error::kSeverityMajor);
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Warn))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Warn,
                       "New error code was set to plugin - %s: %s", mPluginID.c_str(),
                       code.c_str());
    SyncToErrorSystem();
}

void Auth_SrvPluginBase::SetError(const Auth_Error& error)
{
    // Worked out before mError is overwritten, as the old values are gone afterwards. Time is
    // judged apart: an error that differs only in its time is stored and counted, but neither
    // logged nor published.
    const bool changed = error.mCode != mError.mCode || error.mMessage != mError.mMessage ||
                         error.mSeverity != mError.mSeverity;
    // For a changed error of an ordinary plug-in the count rises here and again with each of the
    // two publishes in SyncToErrorSystem, so 7 becomes 10. Compare counts for equality; they do
    // not tell how many changes there were.
    if (changed || error.mTime != mError.mTime)
        NoteChange();
    mError = error;
    if (!changed)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                       "%s - pluginID: %s, error: %s / %s", "SetError", mPluginID.c_str(),
                       error.mCode.c_str(), error.mMessage.c_str());
    if (!mSystemPlugin) {
        SyncToErrorSystem();
        return;
    }
    // A system plug-in is not shown; the plug-ins that depend on it are.
    const std::shared_ptr<Auth_PluginErrorSink> sink = ErrorSink();
    if (!sink)
        return;
    // An empty code means that the error is gone, so there is no code to hand on, only the id.
    if (!error.mCode.empty())
        sink->PropagateSubPluginError(mPluginID, error.mCode);
    else
        sink->PropagateErrorCodeToParents(mPluginID);
}

void Auth_SrvPluginBase::ClearError()
{
    if (mError.mCode.empty())
        return;
    mError.Clear();
    // Needed after clearing too: the errors folder takes an empty code as the order to drop the
    // plug-in's item.
    SyncToErrorSystem();
}

// Reads mError, so callers store the new error first. Without a sink or an errors folder it
// reports an assert and returns before the two publishes.
void Auth_SrvPluginBase::SyncToErrorSystem()
{
    const std::shared_ptr<Auth_PluginErrorSink> sink = ErrorSink();
    if (!sink) {
        Zov::ReportAssert("service!=nullptr", "SyncToErrorSystem", Zov::FileNameOf(__FILE__),
                          __LINE__);
        return;
    }
    const std::shared_ptr<Auth_SrvErrors> errors = sink->GetErrorsFolder();
    if (!errors) {
        Zov::ReportAssert("errors!=nullptr", "SyncToErrorSystem", Zov::FileNameOf(__FILE__),
                          __LINE__);
        return;
    }
    const Auth_PluginErrorRecord record{mError.mCode, mError.mMessage, mError.mSeverity,
                                        mError.mTime};
    // The folder is updated before the publishes, so a listener woken by "plugin_error_code" finds
    // the folder already in step. Whether an item was removed or added does not matter here: both
    // properties are published either way.
    static_cast<void>(errors->SetError(mPluginID, record));
    Publish("plugin_error_code");
    Publish("plugin_error_description");
}

void Auth_SrvPluginBase::SetEffectType(std::string_view effectType)
{
    Store(mEffectType, effectType, "plugin_effect_type");
}

void Auth_SrvPluginBase::SetPluginType(const std::string& pluginType)
{
    Store(mPluginType, pluginType, "plugin_type");
}

void Auth_SrvPluginBase::SetSdkVersion(std::string_view sdkVersion)
{
    Store(mSdkVersion, sdkVersion, "plugin_sdk_version");
}

void Auth_SrvPluginBase::SetClientInterfaceSupportedVersion(std::string_view version)
{
    Store(mClientInterfaceVersion, version, "client_interface_supporte_version");
}

void Auth_SrvPluginBase::SetRegistryUninstallDisplayName(std::string_view name)
{
    Store(mUninstallDisplayName, name, "registry_uninstall_display_name");
}

void Auth_SrvPluginBase::SetRedemptionURL(std::string_view url)
{
    Store(mRedemptionURL, url, "redemption_url");
}

void Auth_SrvPluginBase::SetDataRelocatable(bool relocatable)
{
    Store(mDataRelocatable, relocatable, "plugin_data_relocatable");
}

// The field starts as true, unlike the other flags, so a first call with true publishes nothing.
void Auth_SrvPluginBase::SetCanCancelInstall(bool canCancel)
{
    Store(mCanCancelInstall, canCancel, "can_cancel_install");
}

// Only a flip is published: on a new object, the calls true, true, false give two notifications.
// Calls are not counted, so the first false ends the busy state however many set it.
void Auth_SrvPluginBase::SetIsBusy(bool busy)
{
    Store(mBusy, busy, "is_busy");
}
