/*
 * Publishes reachability as boolean properties: one general flag that the connection service
 * pushes in, and one per tracked host, read from that host's probe when asked. The two commands
 * ignore their target argument; ChangeTracker finds the object through the command's parent and
 * calls AddTracker or RemoveTracker on it. Notifications carry a null value, so a listener that
 * wants the new state reads it back. Initialize and Shutdown are a pair: the second undoes the
 * first's listener registration and share of the service.
 */
#include "tree/ZovSrv_NetworkStatus.h"

#include "foundation/json/JsonGetString.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/ZovVar.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_ToolInfo.h"

namespace {

constexpr uint32_t kHashGeneralReachability = Zov::Fnv1a32("general_reachability");

// Both tracker commands: the host of "host_name" handed to the command's
// network object, when it has one.
const char* ChangeTracker(ZovSrv_Command& command, const ZovJsonValue& parameters,
                          void (ZovSrv_NetworkStatus::*change)(const std::string&))
{
    const std::string host = JsonGetString(ZovVar::GetMember(parameters, "host_name"));
    // An empty host is refused here, before it could become a property with an empty name.
    if (host.empty())
        return ZovSrv_ErrorKeys::kInvalidValue;
    // The shared pointer keeps the network object alive through the member call. Adding a host
    // twice or removing an unknown one changes nothing and answers without an error.
    const std::shared_ptr<ZovSrv_Object> parent = command.GetParent();
    if (auto* network = dynamic_cast<ZovSrv_NetworkStatus*>(parent.get()))
        (network->*change)(host);
    return nullptr;
}

} // namespace

std::string ZovSrv_NetworkStatus::GetName() const
{
    return "network";
}

bool ZovSrv_NetworkStatus::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                            ZovJsonAllocator& allocator)
{
    bool answered = false;
    if (Zov::Fnv1a32(name) == kHashGeneralReachability) {
        out.SetBool(mGeneralReachability);
        answered = true;
    }
    // A tracked host answers for its name, even one that a built-in name has.
    const auto it = mTrackers.find(name);
    // Comes after the built-in name so that a tracker overwrites its answer. The base is asked
    // only when neither matched: a tracked host called "type" gives its reachability, not the
    // object's type.
    if (it != mTrackers.end() && it->second) {
        out.SetBool(it->second->IsReachable());
        answered = true;
    }
    return answered || ZovSrv_Object::GetPropertyValue(name, out, allocator);
}

void ZovSrv_NetworkStatus::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Object::GetPropertyNames(names);
    names.emplace_back("general_reachability");
    for (const auto& entry : mTrackers)
        names.push_back(entry.first);
}

bool ZovSrv_NetworkStatus::HasProperty(const std::string& name)
{
    return mTrackers.count(name) != 0 || ZovSrv_Object::HasProperty(name);
}

void ZovSrv_NetworkStatus::NetworkGeneralReachabilityChanged(bool reachable)
{
    // Repeated reports of the same state end here, so listeners hear of flips alone.
    if (reachable == mGeneralReachability)
        return;
    // Stored before the notification, since a listener that reads the property back gets this
    // field.
    mGeneralReachability = reachable;
    NotifyPropertyChanged("general_reachability", std::string(), 0, nullptr);
}

void ZovSrv_NetworkStatus::Initialize()
{
    const std::shared_ptr<ZovConnectionUtils> service = ZovConnectionUtils::CreateInstance();
    mHoldsService = true;
    if (service) {
        // Registered before the state is read, so that a change between the two is not missed. The
        // assignment just sets the starting value and notifies nobody.
        service->AddListener(this);
        mGeneralReachability = service->IsInternetReachable();
    }
    AddCommand(std::make_shared<ZovSrv_AddReachabilityTracker>());
    AddCommand(std::make_shared<ZovSrv_RemoveReachabilityTracker>());
}

void ZovSrv_NetworkStatus::Shutdown()
{
    if (const std::shared_ptr<ZovConnectionUtils> service = ZovConnectionUtils::Instance())
        service->RemoveListener(this);
    for (auto& entry : mTrackers)
        if (entry.second)
            entry.second->Shutdown();
    mTrackers.clear();
    // The flag is cleared with the first return, so a second Shutdown does not give back a share
    // that is no longer held.
    if (mHoldsService) {
        mHoldsService = false;
        if (ZovConnectionUtils::Instance())
            ZovConnectionUtils::DeleteInstance();
    }
}

void ZovSrv_NetworkStatus::AddTracker(const std::string& host)
{
    if (mTrackers.count(host))
        return;
    // The probe's callback holds the object weakly. A strong pointer would form a cycle through
    // mTrackers and keep both alive, and a bare this could be used after the object is gone.
    const std::weak_ptr<ZovSrv_NetworkStatus> weak = WeakFromThis<ZovSrv_NetworkStatus>();
    auto probe = std::make_shared<ZovConnectionUtils::NetworkReachability>(
        host, [weak](const ZovConnectionUtils::IReachability::State& state) {
            if (const std::shared_ptr<ZovSrv_NetworkStatus> self = weak.lock())
                self->NotifyPropertyChanged(state.mName, std::string(), 0, nullptr);
        });
    // In the map before it starts: a first state reported while starting is
    // read back from the probe like any later one.
    mTrackers.emplace(host, probe);
    probe->Initialize();
}

void ZovSrv_NetworkStatus::RemoveTracker(const std::string& host)
{
    const auto it = mTrackers.find(host);
    if (it == mTrackers.end())
        return;
    // The copy keeps the probe alive past the erase. The host leaves the map before its probe is
    // stopped, so it is no longer a property if a last state is reported meanwhile.
    const Probe probe = it->second;
    mTrackers.erase(it);
    if (probe)
        probe->Shutdown();
}

// ---- the tracker commands ----------------------------------------------------

ZovSrv_AddReachabilityTracker::ZovSrv_AddReachabilityTracker()
    : ZovSrv_Command("add_reachability_tracker")
{
}

void ZovSrv_AddReachabilityTracker::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("add_reachability_tracker",
                               "Adds a reachability tracker for the specified host");
    info.AddStringParameter("host_name", true,
                            "Hostname to track reachability for (e.g. www.example.com)");
}

const char* ZovSrv_AddReachabilityTracker::Execute(ZovSrv_Object* /*target*/,
                                                   const ZovJsonValue& parameters,
                                                   ZovJsonDocument& /*result*/)
{
    return ChangeTracker(*this, parameters, &ZovSrv_NetworkStatus::AddTracker);
}

ZovSrv_RemoveReachabilityTracker::ZovSrv_RemoveReachabilityTracker()
    : ZovSrv_Command("remove_reachability_tracker")
{
}

void ZovSrv_RemoveReachabilityTracker::Describe(ZovSrv_ToolInfo& info)
{
    info.SetNameAndDescription("remove_reachability_tracker",
                               "Removes a reachability tracker for the specified host");
    info.AddStringParameter("host_name", true, "Hostname of the reachability tracker to remove");
}

const char* ZovSrv_RemoveReachabilityTracker::Execute(ZovSrv_Object* /*target*/,
                                                      const ZovJsonValue& parameters,
                                                      ZovJsonDocument& /*result*/)
{
    return ChangeTracker(*this, parameters, &ZovSrv_NetworkStatus::RemoveTracker);
}
