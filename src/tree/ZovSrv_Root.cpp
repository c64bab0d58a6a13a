/*
 * Serves the start-up state and feature key lookups as read-only properties of the tree's root,
 * and manages the built-in children. The constructor only records which children are wanted;
 * CreateBuiltInChildren makes them, and RemoveBuiltInChildren must run before the root is
 * destroyed. Setters notify listeners only of real changes, while checks of the start-up state are
 * posted to the dispatcher instead of being run in place.
 */
#include "tree/ZovSrv_Root.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLogSecrets.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeys.h"
#include "tree/ZovSrv_BuiltinCommands.h"
#include "tree/ZovSrv_CurrentParameters.h"
#include "tree/ZovSrv_Logs.h"
#include "tree/ZovSrv_NetworkStatus.h"
#include "tree/ZovSrv_PermissionsObject.h"
#include "tree/ZovSrv_StatusObject.h"

#include <cmath>

namespace {

// The same four names are spelled out in GetPropertyNames, and these constants are used in both
// GetPropertyValue and IsPropertyReadOnly. A new property has to be added in all of these places.
constexpr uint32_t kHashInitialized = Zov::Fnv1a32("initialized");
constexpr uint32_t kHashInitializedPercent = Zov::Fnv1a32("initialized_percent");
constexpr uint32_t kHashInitializedStatus = Zov::Fnv1a32("initialized_status");
constexpr uint32_t kHashFeatureKey = Zov::Fnv1a32("feature_key");

} // namespace

ZovSrv_Root::ZovSrv_Root(bool withStatusObject, bool withLogs, bool withNetworkStatus)
    : mWithStatusObject(withStatusObject), mWithLogs(withLogs),
      mWithNetworkStatus(withNetworkStatus)
{
}

ZovSrv_Root::~ZovSrv_Root()
{
    // Holds only if RemoveBuiltInChildren ran after the last CreateBuiltInChildren that made these
    // objects.
    ZOV_ASSERT(!mStatusObject);
    ZOV_ASSERT(!mLogs);
}

std::string ZovSrv_Root::GetType() const
{
    return "root";
}

bool ZovSrv_Root::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                   ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashInitialized:
        out.SetBool(mInitialized);
        return true;
    case kHashInitializedPercent:
        out.SetDouble(mInitializedPercent);
        return true;
    case kHashInitializedStatus:
        out.SetString(mInitializedStatus, allocator);
        return true;
    case kHashFeatureKey:
        // Set first, so that a read outside any request also answers null. The property counts as
        // found either way, and the base class is not asked.
        out.SetNull();
        if (const ZovSrv_CurrentParameters* request =
                ZovSrv_CurrentParameters::GetCurrentParameters()) {
            const std::string key = request->GetQueryValue("key");
            // An unknown key answers null.
            static_cast<void>(ZovFeatureKeys::GetValueByID(key, out, allocator));
            // Shown as the status object and the log's header show it.
            if (out.IsString() && ZovLogSecrets::IsSecretName(key))
                out.SetString(ZovLogSecrets::kMask, allocator);
        }
        return true;
    default:
        return ZovSrv_Object::GetPropertyValue(name, out, allocator);
    }
}

void ZovSrv_Root::GetPropertyNames(std::vector<std::string>& names)
{
    names.emplace_back("initialized");
    names.emplace_back("initialized_percent");
    names.emplace_back("initialized_status");
    names.emplace_back("feature_key");
    ZovSrv_Object::GetPropertyNames(names);
}

bool ZovSrv_Root::IsPropertyReadOnly(const std::string& name)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashInitialized:
    case kHashInitializedPercent:
    case kHashInitializedStatus:
    case kHashFeatureKey:
        return true;
    default:
        return ZovSrv_Object::IsPropertyReadOnly(name);
    }
}

std::shared_ptr<ZovSrv_Server> ZovSrv_Root::GetServer()
{
    // Null before SetServer and once the server is gone; the root does not keep its server alive.
    return mServer.lock();
}

void ZovSrv_Root::CreateBuiltInChildren()
{
    // The status, logs, network-status and permissions objects, in that
    // order, each only when missing (and the first three only when their
    // flags ask for them); each is started before it is attached.
    if (mWithStatusObject && !mStatusObject) {
        mStatusObject = std::make_shared<ZovSrv_StatusObject>();
        mStatusObject->Initialize();
        AddChild(mStatusObject.get());
    }
    if (mWithLogs && !mLogs) {
        mLogs = std::make_shared<ZovSrv_Logs>();
        mLogs->Initialize();
        AddChild(mLogs.get());
    }
    if (mWithNetworkStatus && !mNetworkStatus) {
        mNetworkStatus = std::make_shared<ZovSrv_NetworkStatus>();
        mNetworkStatus->Initialize();
        AddChild(mNetworkStatus.get());
    }
    // Depends on no flag, so every root gets this child. The command is added before the object is
    // attached, so it is there as soon as the child joins the tree.
    if (!mPermissions) {
        mPermissions = std::make_shared<ZovSrv_PermissionsObject>();
        mPermissions->AddCommand(std::make_shared<ZovSrv_RequestPermission>());
        AddChild(mPermissions.get());
    }
    // These two steps also run on a repeated call that had no child left to make.
    CachePropertySet();
    CheckInitializationStatus();
}

// The null checks let this run before any creation or twice in a row. Since the pointers are
// cleared, a later CreateBuiltInChildren makes new objects.
void ZovSrv_Root::RemoveBuiltInChildren()
{
    if (mStatusObject)
        mStatusObject->Shutdown();
    mStatusObject.reset();
    mLogs.reset();
    if (mNetworkStatus)
        mNetworkStatus->Shutdown();
    mNetworkStatus.reset();
    mPermissions.reset();
}

// Does nothing for a plain root; a derived root overrides it to work out its progress.
void ZovSrv_Root::UpdateInitializationStatus() {}

void ZovSrv_Root::SetInitialized(bool initialized)
{
    if (initialized == mInitialized)
        return;
    // Stored before notifying: the notification carries no value, so a listener that reads the
    // property back must already find the new one.
    mInitialized = initialized;
    NotifyPropertyChanged("initialized", std::string(), 0, nullptr);
}

void ZovSrv_Root::SetInitializedPercent(double percent)
{
    // The comparison is exact, with no tolerance. From the initial 100.0, setting 100.0 again is
    // silent and 50.0 notifies, while setting NaN twice notifies twice.
    const bool same =
        !std::isnan(percent) && !std::isnan(mInitializedPercent) && percent == mInitializedPercent;
    if (same)
        return;
    mInitializedPercent = percent;
    NotifyPropertyChanged("initialized_percent", std::string(), 0, nullptr);
}

void ZovSrv_Root::CheckInitializationStatus()
{
    // Without a dispatcher the check is dropped, not run directly or kept for later.
    const std::shared_ptr<ZovDispatch> dispatch = ZovDispatch::Instance();
    if (!dispatch)
        return;
    // A weak pointer keeps a waiting check from prolonging the root's life. The pending counter is
    // shared for the same reason: it can outlive the root while a posted check still needs it.
    const std::weak_ptr<ZovSrv_Root> weak = WeakFromThis<ZovSrv_Root>();
    dispatch->PostLimited(
        0, mPendingCheck,
        [weak] {
            // The locked pointer keeps the root alive until the hook returns.
            if (const std::shared_ptr<ZovSrv_Root> root = weak.lock())
                root->UpdateInitializationStatus();
        },
        1);
}
