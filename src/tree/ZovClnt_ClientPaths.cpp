// ZovClnt_Client: the receiving half. Updates the server pushes, the answers
// to subscriptions and objects added or removed under a path go to the path
// listeners of the path and of the paths above it. Main thread only.

#include "tree/ZovClnt_Client.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/ZovProcessMode.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Command.h"
#include "net/Ntwk_Path.h"
#include "net/Ntwk_Socket.h"

#include <algorithm>
#include <unordered_set>

namespace {

// One shared null that lives until the program ends, so callers can bind a reference to it
// wherever an update has no data or no parameters.
const ZovJsonValue& NullValue()
{
    static const ZovJsonValue null;
    return null;
}

bool StartsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// Updates that come too often to be worth a line.
bool IsQuietPath(const std::string& path)
{
    return StartsWith(path, "/MeterPulse") || StartsWith(path, "/ping") ||
           path.find("MeterLevel") != std::string::npos ||
           path.find("MeterPeakLevel") != std::string::npos;
}

// Registrations in the order first met, each once.
class Collected {
public:
    void Add(ZovClnt_PathListenerRegistration* registration)
    {
        // insert reports whether the pointer was new. A listener registered exactly for "/a" and
        // recursively for "/" has one registration; an update of "/a" meets it twice but lists it
        // once.
        if (mSeen.insert(registration).second)
            mList.push_back(registration);
    }
    std::vector<ZovClnt_PathListenerRegistration*> Take() { return std::move(mList); }

private:
    std::unordered_set<ZovClnt_PathListenerRegistration*> mSeen;
    std::vector<ZovClnt_PathListenerRegistration*> mList;
};

using Multimap = std::unordered_multimap<std::string, ZovClnt_PathListenerRegistration*>;

void AddStored(const Multimap& map, const std::string& path, Collected& out)
{
    const auto [begin, end] = map.equal_range(path);
    for (auto it = begin; it != end; ++it)
        out.Add(it->second);
}

// The recursive registrations of the path and of its ancestors, "/" last;
// levels < 0 walks without limit.
void AddRecursive(const Multimap& map, std::string current, int levels, Collected& out)
{
    Ntwk::RemoveTrailingSlash(current);
    // Example: "/a/b" with levels -1 looks up "/a/b", "/a" and "/"; then current becomes empty and
    // the loop ends. With levels 1 only "/a/b" is looked up, with 0 nothing is.
    while (!current.empty() && levels != 0) {
        AddStored(map, current, out);
        if (levels > 0)
            --levels;
        const std::size_t slash = current.rfind('/');
        if (slash != std::string::npos && slash != 0)
            current.resize(slash);
        else
            current = current.size() >= 2 ? "/" : "";
    }
}

} // namespace

// ---- Subscriptions ----

void ZovClnt_Client::SubscribeToPath(const std::string& path, bool recursive)
{
    SendSubscription(path, recursive, true);
}

void ZovClnt_Client::UnsubscribeToPath(const std::string& path, bool recursive)
{
    SendSubscription(path, recursive, false);
}

// Sends one command and files a completion for its answer under the same URL. Without a socket the
// request is logged and dropped; nothing here queues it for later.
void ZovClnt_Client::SendSubscription(const std::string& path, bool recursive, bool subscribe)
{
    ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                   subscribe ? "SubscribeToPath: %s r: %d" : "UnsubscribeToPath: %s r: %d",
                   path.c_str(), recursive ? 1 : 0);
    const SocketPtr socket = GetSocket();
    if (!socket)
        return;
    Ntwk_URL url(path, false);
    if (recursive)
        url.SetParam("recursive", "1");
    // Both branches register the completion before sending, so an answer finds its entry however
    // soon it comes. The lambda keeps its own copy of the path, since the caller's string may be
    // gone by then.
    if (subscribe) {
        // The completion lives in this client's own table.
        RegisterCompletion(
            url,
            [this, path](const std::string& error, const ZovJsonValue& data) {
                OnSubscribeReply(path, error, data);
            },
            socket);
        socket->sendMessage(std::make_shared<Ntwk_SubscribeCommand>(url));
    } else {
        RegisterCompletion(url, Completion(), socket);
        socket->sendMessage(std::make_shared<Ntwk_UnsubscribeCommand>(url));
    }
}

// Treats a good answer as an update of the path, so the listeners of the path and the recursive
// ones above hear it, not only the one whose registration led to the subscription. After an error
// no listener is called.
void ZovClnt_Client::OnSubscribeReply(const std::string& path, const std::string& error,
                                      const ZovJsonValue& data)
{
    if (!error.empty()) {
        ZovLog::PrintfWithText(eZovLog_Category_General, eZovLog_Severity_Error, path.c_str(), "%s",
                               "Unable to subscribe to path: ");
        return;
    }
    UpdatePathInt(path, data, NullValue());
}

// ---- Updates ----

void ZovClnt_Client::HandleUpdateCommand(const CommandPtr& command, const SocketPtr& socket)
{
    std::string path = command->GetPath();
    Ntwk::RemoveTrailingSlash(path);
    // Commands from a socket other than the client's current one are dropped, so late messages of
    // a replaced connection cannot change state.
    if (path == "process_id" || socket != GetSocket())
        return;
    const ZovJsonValue& data = command->GetData() ? command->GetDataRoot() : NullValue();
    switch (command->GetOperation()) {
    case Ntwk_Command::eOperation_Added:
    case Ntwk_Command::eOperation_Removed:
        HandleEntry(path, command->GetOperation(), data, NullValue());
        return;
    default:
        break;
    }
    if (command->IsMulti()) {
        HandleMultiUpdate(command, socket);
        return;
    }
    UpdatePathInt(path, data,
                  command->GetParameters()
                      ? static_cast<const ZovJsonValue&>(*command->GetParameters())
                      : NullValue());
}

// Sends an added or removed object to the object callbacks and any other operation to the value
// callbacks. The value of a removal is not passed on.
void ZovClnt_Client::HandleEntry(const std::string& path, int32_t operation,
                                 const ZovJsonValue& value, const ZovJsonValue& parameters)
{
    if (operation == Ntwk_Command::eOperation_Added ||
        operation == Ntwk_Command::eOperation_Removed) {
        Ntwk_PathComponents components;
        Ntwk::SplitHashedPath(path, components);
        const bool added = operation == Ntwk_Command::eOperation_Added;
        ObjectAddedRemoved(path, components, added, added ? value : NullValue());
        return;
    }
    UpdatePathInt(path, value, parameters);
}

// Works group by group: GetRelatedMultiEntries fills in a base path, names under it, one operation
// and the values. The recursive listeners of the base and above are collected once per group, so
// each entry has to walk only the levels between itself and the base.
void ZovClnt_Client::HandleMultiUpdate(const CommandPtr& command, const SocketPtr& /*socket*/)
{
    const std::size_t count = command->GetNumMultiEntries();
    for (std::size_t index = 0; index < count;) {
        std::string base;
        std::vector<std::string> names;
        int32_t operation = Ntwk_Command::eOperation_None;
        std::vector<const ZovJsonValue*> values;
        command->GetRelatedMultiEntries(index, base, names, operation, values);
        // Without this exit an empty group would leave index unchanged and the loop would never
        // end.
        if (names.empty())
            break; // an entry that cannot be read ends the update
        MultiContext context;
        {
            Collected collected;
            AddRecursive(mRecursivePathListeners, base, -1, collected);
            context.mRecursive = collected.Take();
        }
        // CollectPathListeners reaches the local context through this member. The earlier pointer
        // is put back afterwards, so a multi-update handled from inside a listener call leaves the
        // outer context in place.
        MultiContext* const saved = mMultiContext;
        mMultiContext = &context;
        const bool objectEntry = operation == Ntwk_Command::eOperation_Added ||
                                 operation == Ntwk_Command::eOperation_Removed;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string path = base + names[i];
            Ntwk::RemoveTrailingSlash(path);
            // Example: base "/a/" and name "b/c" give 2 levels, so the walk covers "/a/b/c" and
            // "/a/b" while mRecursive covers "/a" and "/". An added or removed object is announced
            // at its parent "/a/b", one step higher, hence 1 level.
            const int levels = Ntwk::CountPathComponents(names[i]) - (objectEntry ? 1 : 0);
            context.mLevels = std::max(0, levels);
            const ZovJsonValue* value = i < values.size() ? values[i] : nullptr;
            HandleEntry(path, operation, value ? *value : NullValue(), NullValue());
        }
        mMultiContext = saved;
        index += names.size();
    }
}

void ZovClnt_Client::UpdatePathInt(const std::string& path, const ZovJsonValue& value,
                                   const ZovJsonValue& parameters)
{
    // The enabled check comes first, so the value is turned into JSON text only when a line is
    // wanted. Text of up to 48 bytes shares the line with the path; longer text gets an entry of
    // its own.
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info) &&
        !IsQuietPath(path) &&
        (mLogPathFilter.empty() || path.find(mLogPathFilter) != std::string::npos)) {
        const std::string shown = Ntwk::FormatPathForDisplay(path);
        const std::string text = ZovVar::ToJSONString(value);
        if (text.size() < 49) {
            ZovLog::PrintfWithText(
                eZovLog_Category_ClientSockets, eZovLog_Severity_Info, shown.c_str(),
                "UpdatePathInt(%s): %s for path:", GetClientName().c_str(), text.c_str());
        } else {
            ZovLog::PrintfWithText(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                                   shown.c_str(),
                                   "UpdatePathInt(%s): for path:", GetClientName().c_str());
            ZovLog::PrintfWithText(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                                   ZovVar::ToJSONString(value, true).c_str(), "UpdatePathInt(%s)",
                                   GetClientName().c_str());
        }
    }

    const int components = Ntwk::CountPathComponents(path);
    // The prefix also lets "/initialized_percent" and "/initialized_status" through; the switch
    // then tells them apart by the hash of the first component. "/initialized/x" has two
    // components and is handled like "/initialized".
    if (StartsWith(path, "/initialized") && (components == 1 || components == 2)) {
        switch (Zov::Fnv1a32(Ntwk::GetPathComponent(path, 0))) {
        case Zov::Fnv1a32("initialized"): {
            const bool initialized = value.IsTrue();
            // Only a change counts, so a repeated true announces nothing. A change back to false
            // is stored without calling ClientInitialized, and the next true runs OnInitialized
            // and the listeners again.
            if (initialized != mInitialized) {
                mInitialized = initialized;
                if (initialized) {
                    OnInitialized();
                    ForEachListener([this](Ntwk_ClientListener* listener) {
                        listener->ClientInitialized(this);
                    });
                }
            }
            break;
        }
        case Zov::Fnv1a32("initialized_percent"): {
            const double percent = value.IsDouble() ? value.GetDouble() : 0;
            if (percent != mInitializedPercent) {
                mInitializedPercent = percent;
                ForEachListener([this, percent](Ntwk_ClientListener* listener) {
                    listener->ClientInitializedPercentChanged(this, percent);
                });
            }
            break;
        }
        case Zov::Fnv1a32("initialized_status"): {
            std::string status;
            if (value.IsString())
                status.assign(value.GetString(), value.GetStringLength());
            if (status != mInitializedStatus) {
                // The member is stored before the walk, while listeners get the local status,
                // which stays the same even if the member changes meanwhile.
                mInitializedStatus = status;
                ForEachListener([this, &status](Ntwk_ClientListener* listener) {
                    listener->ClientInitializedStatusChanged(this, status);
                });
            }
            break;
        }
        default:
            break;
        }
    }

    NotifyPathListeners(path, [&](ZovClnt_PathListener& listener) {
        listener.PathUpdated(path, value, parameters);
    });
}

void ZovClnt_Client::ObjectAddedRemoved(const std::string& path,
                                        const Ntwk_PathComponents& components, bool added,
                                        const ZovJsonValue& value)
{
    if (ZovLogCategories::IsLineEnabled(eZovLog_Category_ClientSockets, eZovLog_Severity_Info) &&
        (mLogPathFilter.empty() || path.find(mLogPathFilter) != std::string::npos)) {
        ZovLog::PrintfWithText(eZovLog_Category_ClientSockets, eZovLog_Severity_Info,
                               Ntwk::FormatPathForDisplay(path).c_str(), "Object%s(%s)",
                               added ? "Added" : "Removed", GetClientName().c_str());
    }
    // The news goes to the listeners of the parent, not of the object: adding "/a/b" reaches those
    // at "/a" and the recursive ones at "/a" and above, with the object's full path.
    std::string parent = path;
    Ntwk::RemoveLastPathComponent(parent);
    Ntwk::RemoveTrailingSlash(parent);
    NotifyPathListeners(parent, [&](ZovClnt_PathListener& listener) {
        if (added)
            listener.ObjectAdded(path, components, value);
        else
            listener.ObjectRemoved(path, components);
    });
}

// Lists exact registrations first, then recursive ones from the path upwards. Inside a
// multi-update, limited stops the walk after mLevels and takes the rest from the list already made
// for the base; otherwise the walk goes up to "/".
std::vector<ZovClnt_PathListenerRegistration*>
ZovClnt_Client::CollectPathListeners(const std::string& path, bool limited)
{
    Collected collected;
    AddStored(mPathListeners, path, collected);
    const int levels = limited && mMultiContext ? mMultiContext->mLevels : -1;
    AddRecursive(mRecursivePathListeners, path, levels, collected);
    if (limited && mMultiContext)
        for (ZovClnt_PathListenerRegistration* registration : mMultiContext->mRecursive)
            collected.Add(registration);
    return collected.Take();
}

template <class F> void ZovClnt_Client::NotifyPathListeners(const std::string& path, F&& f)
{
    // Weak references are gathered before the first call because a listener may add or remove
    // registrations, which would upset a walk over the maps. One added meanwhile is not called
    // this time; one removed but still alive still is.
    std::vector<std::weak_ptr<ZovClnt_PathListener>> listeners;
    for (ZovClnt_PathListenerRegistration* registration : CollectPathListeners(path, true))
        listeners.push_back(registration->mListener);
    // Two passes over one list put priority listeners first and keep the collected order within
    // each group. Locking just before each call skips a listener that an earlier one destroyed.
    for (const bool priority : {true, false}) {
        for (const auto& weak : listeners) {
            const auto listener = weak.lock();
            if (listener && listener->IsPriorityListener() == priority)
                f(*listener);
        }
    }
}

// ---- Registrations ----

ZovClnt_PathListenerRegistration*
ZovClnt_Client::AddPathListener(const std::string& path,
                                const std::shared_ptr<ZovClnt_PathListener>& listener,
                                bool recursive, bool subscribe)
{
    if (!listener)
        return nullptr;
    std::string key = path;
    Ntwk::RemoveTrailingSlash(key);
    ZovClnt_PathListenerRegistration* registration = nullptr;
    // A listener has one registration for all its paths. Expired ones lock to null and cannot
    // match, as listener is not null here.
    for (const RegistrationPtr& existing : mRegistrations)
        if (existing->GetListener() == listener)
            registration = existing.get();
    if (!registration) {
        auto made = std::make_shared<ZovClnt_PathListenerRegistration>(
            WeakFromThis<ZovClnt_Client>(), listener);
        registration = made.get();
        mRegistrations.insert(std::move(made));
    }
    // Adding the same path and kind again changes nothing, which keeps the count equal to the
    // number of registrations on the key. Exact and recursive are separate entries, and a listener
    // may hold both.
    for (const auto& entry : registration->mPaths)
        if (entry.mPath == key && entry.mRecursive == recursive)
            return registration;
    registration->mPaths.push_back({key, recursive});
    (recursive ? mRecursivePathListeners : mPathListeners).emplace(key, registration);
    // Slot 0 counts exact and slot 1 recursive registrations. Only the step from 0 to 1 sends a
    // subscription; a second listener of the same kind on the key sends none.
    const int32_t count = ++mPathListenerCounts[key][recursive ? 1 : 0];
    if (subscribe && count == 1 && GetSocket())
        SubscribeToPath(key, recursive);
    return registration;
}

std::array<int32_t, 2> ZovClnt_Client::GetPathListenerCounts(const std::string& path) const
{
    const auto it = mPathListenerCounts.find(path);
    return it == mPathListenerCounts.end() ? std::array<int32_t, 2>{0, 0} : it->second;
}

// Undoes one entry of AddPathListener in the map, the count and mPaths. The path is looked up as
// given, so it must be the key without trailing slash that AddPathListener stored.
void ZovClnt_Client::RemovePathListener(const std::string& path,
                                        ZovClnt_PathListenerRegistration* registration,
                                        int32_t mode, bool recursive)
{
    ZovLog::Printf(eZovLog_Category_Property, eZovLog_Severity_Info,
                   "RemovePathListener: %s from %p", path.c_str(),
                   static_cast<void*>(registration));
    Multimap& map = recursive ? mRecursivePathListeners : mPathListeners;
    const auto [begin, end] = map.equal_range(path);
    const auto found = std::find_if(
        begin, end, [registration](const auto& entry) { return entry.second == registration; });
    if (found == end)
        return;
    if (const auto counts = mPathListenerCounts.find(path); counts != mPathListenerCounts.end()) {
        int32_t& count = counts->second[recursive ? 1 : 0];
        const int32_t before = count;
        if (count > 0)
            --count;
        // From 2 to 1 nothing is sent; from 1 to 0 the server is told, if mode asks for it and
        // there is a socket. The counts entry stays while the other kind still has listeners.
        if (before <= 1) {
            if (counts->second[0] == 0 && counts->second[1] == 0)
                mPathListenerCounts.erase(counts);
            if (mode == eDetach_Unsubscribe && GetSocket())
                UnsubscribeToPath(path, recursive);
        }
    }
    map.erase(found);
    auto& paths = registration->mPaths;
    const auto entry = std::find_if(paths.begin(), paths.end(), [&](const auto& e) {
        return e.mPath == path && e.mRecursive == recursive;
    });
    if (entry != paths.end())
        paths.erase(entry);
}

void ZovClnt_Client::DetachPathListener(ZovClnt_PathListenerRegistration* registration,
                                        int32_t mode)
{
    if (!registration)
        return;
    if (const auto client = registration->GetClient()) {
        // A copy, because RemovePathListener erases from mPaths while it still uses the path it
        // was given by reference.
        auto paths = registration->mPaths;
        if (Zov::RunningUnderUnitTest())
            std::stable_sort(paths.begin(), paths.end(),
                             [](const auto& a, const auto& b) { return a.mPath < b.mPath; });
        for (const auto& entry : paths)
            client->RemovePathListener(entry.mPath, registration, mode, entry.mRecursive);
    }
    // Also covers a client that is gone and paths the maps no longer hold. The registration itself
    // stays, and AddPathListener can fill it again.
    registration->mPaths.clear();
    registration->mNotes.clear();
}

void ZovClnt_Client::ClearPathListenerState()
{
    mPathListeners.clear();
    mRecursivePathListeners.clear();
    mPathListenerCounts.clear();
    for (const RegistrationPtr& registration : mRegistrations)
        DetachPathListener(registration.get(), eDetach_Unsubscribe);
}
