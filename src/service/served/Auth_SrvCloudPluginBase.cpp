/*
 * Holds the download side of a catalogue item: its install state, progress, time estimate, earlier
 * versions and the properties that show them. Property reads ask the plug-in base first and then
 * switch on the name's hash. The install state steers much of the rest: it decides whether a
 * download may start, whether the progress reads as "0" and when the progress object is reset.
 * CreateProgress builds the progress object and, if enabled, the estimater; their callbacks reach
 * back through weak references and publish the property that changed.
 */
#include "service/served/Auth_SrvCloudPluginBase.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "runtime/ZovProgress.h"
#include "runtime/ZovTimeEstimater.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "service/core/Auth_PropertyNames.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace {

constexpr const char* kPropertyNames[] = {"percent_complete",
                                          "download_available",
                                          "plugin_version",
                                          "plugin_build_number",
                                          "plugin_icon",
                                          "plugin_release_notes",
                                          "platform",
                                          "plugin_state",
                                          "plugin_data_folder_size",
                                          "previous_versions",
                                          "download_failure",
                                          "hardware_names",
                                          "auto_install",
                                          "buyable"};

constexpr uint32_t kPercentComplete = Zov::Fnv1a32("percent_complete");
constexpr uint32_t kDownloadAvailable = Zov::Fnv1a32("download_available");
constexpr uint32_t kIcon = Zov::Fnv1a32("plugin_icon");
constexpr uint32_t kPlatform = Zov::Fnv1a32("platform");
constexpr uint32_t kState = Zov::Fnv1a32("plugin_state");
constexpr uint32_t kPreviousVersions = Zov::Fnv1a32("previous_versions");
constexpr uint32_t kDownloadFailure = Zov::Fnv1a32("download_failure");
constexpr uint32_t kHardwareNames = Zov::Fnv1a32("hardware_names");
constexpr uint32_t kAutoInstall = Zov::Fnv1a32("auto_install");
constexpr uint32_t kBuyable = Zov::Fnv1a32("buyable");
// Answered when asked for by name, but not among the names this class lists.
constexpr uint32_t kEstimateTime = Zov::Fnv1a32("estimate_time");

constexpr uint64_t kProgressSteps = 100;

// Built once from the list above and used for both jobs: appending the names and testing a hash
// for the read-only check.
constexpr Auth_PropertyNames kOwnNames(kPropertyNames);

// More than the version text counts: an entry still called "1.2" but with a new data hash or
// description is a different one.
bool SameVersion(const Auth_Network::PluginVersionInfo& a, const Auth_Network::PluginVersionInfo& b)
{
    return a.mVersion == b.mVersion && a.mId == b.mId && a.mDataVersionHash == b.mDataVersionHash &&
           a.mDescription == b.mDescription;
}

// The callbacks of the progress object and the estimater hold the object
// weakly; one that fires after the object has gone reports it.
template <class F> auto WithObject(std::weak_ptr<ZovSrv_Object> weak, F&& f)
{
    // The returned callback owns the weak reference and the function, and passes on whatever
    // arguments its caller supplies. The reference must come from an object of this class, since
    // the cast below is not checked.
    return [weak = std::move(weak), f = std::forward<F>(f)](auto&&... args) {
        const std::shared_ptr<ZovSrv_Object> sharedThis = weak.lock();
        if (!sharedThis) {
            Zov::ReportAssert("sharedThis!=nullptr", "operator()", Zov::FileNameOf(__FILE__),
                              __LINE__);
            return;
        }
        f(static_cast<Auth_SrvCloudPluginBase&>(*sharedThis), args...);
    };
}

} // namespace

Auth_SrvCloudPluginBase::Auth_SrvCloudPluginBase(std::string pluginID)
    : Auth_SrvPluginBase(std::move(pluginID))
{
}

Auth_SrvCloudPluginBase::~Auth_SrvCloudPluginBase() = default;

bool Auth_SrvCloudPluginBase::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                               ZovJsonAllocator& allocator)
{
    return GetPropertyValueByHash(name, out, allocator,
                                  &Auth_SrvCloudPluginBase::GetCloudBaseProperty);
}

Auth_SrvPluginBase::PropertyAnswer
Auth_SrvCloudPluginBase::GetCloudBaseProperty(uint32_t nameHash, ZovJsonValue& out,
                                              ZovJsonAllocator& allocator)
{
    // Tests whether there is an answer, not whether it is true: a false from the plug-in base also
    // ends the search. A name known to that base therefore wins over a case below.
    if (const PropertyAnswer answer = GetPluginBaseProperty(nameHash, out, allocator))
        return answer;
    switch (nameHash) {
    case kPercentComplete: {
        // Idle, cancelling or uninstalling: no download's bar stands (a
        // stopped transfer may still report into the progress meanwhile).
        if (!mProgress || mState == Zov::eInstallState_None ||
            mState == Zov::eInstallState_Install || mState == Zov::eInstallState_Canceling ||
            mState == Zov::eInstallState_Uninstalling) {
            // Text like the running value, so clients read one type in every state.
            out.SetString("0", allocator);
            return true;
        }
        // "%f" writes six decimals, so a progress of 42.5 reads "42.500000".
        char text[64];
        std::snprintf(text, sizeof(text), "%f", mProgress->GetProgress());
        out.SetString(text, allocator);
        return true;
    }
    case kDownloadAvailable:
        out.SetBool(mDownloadAvailable);
        return true;
    case kIcon:
        out.SetString(mIconURL, allocator);
        return true;
    case kPlatform:
        out.SetString(mPlatform, allocator);
        return true;
    case kState: {
        std::string text;
        // A state without a text leaves the property without a value instead of sending an empty
        // string.
        if (!InstallStateToString(mState, text, true))
            return false;
        out.SetString(text, allocator);
        return true;
    }
    case kPreviousVersions:
        // An empty list counts as no value here, whereas "hardware_names" answers with an empty
        // array.
        if (mPreviousVersions.empty())
            return false;
        out.SetArray();
        for (const VersionInfo& version : mPreviousVersions)
            out.PushBack(ZovJsonValue(version.mVersion, allocator), allocator);
        return true;
    case kDownloadFailure:
        out.SetString(mDownloadFailure, allocator);
        return true;
    case kHardwareNames:
        out.SetArray();
        for (const std::string& hardware : mHardwareNames)
            out.PushBack(ZovJsonValue(hardware, allocator), allocator);
        return true;
    case kAutoInstall:
        out.SetString(AutoInstallPolicyToString(mAutoInstall), allocator);
        return true;
    case kBuyable:
        out.SetBool(mBuyable);
        return true;
    case kEstimateTime:
        // Without an estimater the estimate is 0: before CreateProgress, with its key off, or when
        // the download size was 0.
        out.SetUint64(mTimeEstimater ? mTimeEstimater->GetEstimate() : 0);
        return true;
    default:
        // No answer at all, as opposed to false: neither the plug-in base nor this class knows the
        // name.
        return std::nullopt;
    }
}

void Auth_SrvCloudPluginBase::GetPropertyNames(std::vector<std::string>& names)
{
    Auth_SrvPluginBase::GetPropertyNames(names);
    kOwnNames.AppendTo(names);
}

bool Auth_SrvCloudPluginBase::IsPropertyReadOnly(const std::string& name)
{
    // Goes on to the root object directly, since IsCloudBaseProperty has already asked for the
    // plug-in base's names.
    return IsCloudBaseProperty(Zov::Fnv1a32(name)) || ZovSrv_Object::IsPropertyReadOnly(name);
}

bool Auth_SrvCloudPluginBase::IsCloudBaseProperty(uint32_t nameHash)
{
    return kOwnNames.Has(nameHash) || IsPluginBaseProperty(nameHash);
}

void Auth_SrvCloudPluginBase::SetPluginIcon(std::string_view iconURL)
{
    Store(mIconURL, iconURL, "plugin_icon");
}

void Auth_SrvCloudPluginBase::SetPlatform(const std::string& platform)
{
    Store(mPlatform, platform, "platform");
}

void Auth_SrvCloudPluginBase::SetDownloadAvailable(bool available)
{
    Store(mDownloadAvailable, available, "download_available");
}

// The size is compared first because std::equal, given only the start of the second list, reads as
// many entries from it as the first one has.
void Auth_SrvCloudPluginBase::SetPreviousVersions(const std::vector<VersionInfo>& versions)
{
    // Entry by entry: a list of the same length with another version must
    // replace the old one, or the data hashes of older versions go stale.
    if (versions.size() == mPreviousVersions.size() &&
        std::equal(versions.begin(), versions.end(), mPreviousVersions.begin(), SameVersion))
        return;
    mPreviousVersions = versions;
    Publish("previous_versions");
}

// With force, an unchanged state is published again; otherwise setting the same state does
// nothing.
void Auth_SrvCloudPluginBase::SetPluginState(Zov::EInstallState state, bool force)
{
    if (state == mState && !force)
        return;
    // Stored before the reset, because the percentage is answered by state: a read made while the
    // progress resets already gives "0".
    mState = state;
    // Back to idle (a cancel, an abort, an uninstall): no bar is left
    // standing at what the last download reached.
    if (mProgress && (state == Zov::eInstallState_None || state == Zov::eInstallState_Install))
        mProgress->Reset();
    Publish("plugin_state");
}

// Brings the resting states into line with the catalogue. Available turns None or Complete into
// Install; not available turns None or Install into Complete. Other states, such as Canceling or
// Uninstalling, are left alone, so a sync does not disturb work under way. The stored availability
// flag is not touched; SetDownloadAvailable does that.
void Auth_SrvCloudPluginBase::FollowDownloadAvailable(bool downloadAvailable)
{
    if (downloadAvailable &&
        (mState == Zov::eInstallState_None || mState == Zov::eInstallState_Complete))
        SetPluginState(Zov::eInstallState_Install);
    else if (!downloadAvailable &&
             (mState == Zov::eInstallState_None || mState == Zov::eInstallState_Install))
        SetPluginState(Zov::eInstallState_Complete);
}

void Auth_SrvCloudPluginBase::SetDownloadFailure(const std::string& failure)
{
    // Only a change is logged and published, so the same failure reported twice shows once.
    if (failure == mDownloadFailure)
        return;
    if (ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Info))
        ZovLog::PrintfWithText(eZovLog_Category_Authlib, eZovLog_Severity_Info,
                               GetPluginID().c_str(), "%s - download_failure is now %s",
                               "SetDownloadFailure", failure.c_str());
    mDownloadFailure = failure;
    Publish("download_failure");
}

void Auth_SrvCloudPluginBase::SetHardwareNames(const std::vector<std::string>& names)
{
    Store(mHardwareNames, names, "hardware_names");
}

void Auth_SrvCloudPluginBase::SetBuyable(bool buyable)
{
    Store(mBuyable, buyable, "buyable");
}

// Needs both the flag and a resting state. An available item in state Complete does not qualify
// until FollowDownloadAvailable has moved it to Install.
bool Auth_SrvCloudPluginBase::CanStartDownload() const
{
    return mDownloadAvailable &&
           (mState == Zov::eInstallState_None || mState == Zov::eInstallState_Install);
}

bool Auth_SrvCloudPluginBase::NeedsInstall() const
{
    return mDownloadAvailable &&
           (mState == Zov::eInstallState_None || mState == Zov::eInstallState_Install);
}

void Auth_SrvCloudPluginBase::ProgressChanged(double percent)
{
    // Repeated reports of the same value are dropped, so clients are notified only when the
    // percentage moves.
    if (percent == mLastProgress) // a NaN never compares equal
        return;
    mLastProgress = percent;
    Publish("percent_complete");
}

void Auth_SrvCloudPluginBase::CreateProgress()
{
    // A later download reuses the object, so whoever shares the pointer keeps following the right
    // progress.
    if (mProgress) {
        mProgress->Reset();
        return;
    }
    // This object owns the progress, which owns the callback; a strong reference in it would keep
    // all of them alive. A shared pointer must already own the object here.
    const std::weak_ptr<ZovSrv_Object> weak = WeakFromThis();
    mProgress = std::make_shared<ZovProgress>(
        "Plugin Progress", kProgressSteps,
        WithObject(weak, [](Auth_SrvCloudPluginBase& self, double percent) {
            self.ProgressChanged(percent);
        }));
    // With the key off the progress still works, and "estimate_time" reads 0.
    if (!ConfigKey_10200256037233065164.Get())
        return;
    // A virtual call: a plug-in counts bundle and data folder, a content package its data folder
    // only. The size should be set before this point, as a size of 0 creates no estimater.
    const uint64_t size = GetDownloadSize();
    if (size == 0)
        return;
    // The callback ignores the time it is given and only announces the property; a reader then
    // takes the current estimate from the estimater.
    mTimeEstimater = std::make_shared<ZovTimeEstimater>(
        size, WithObject(weak, [](Auth_SrvCloudPluginBase& self, std::chrono::milliseconds) {
            self.Publish("estimate_time");
        }));
}
