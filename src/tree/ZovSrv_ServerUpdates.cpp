// ZovSrv_Server: subscriptions, change notifications, the update queue with
// its merging and per-connection flush, and the update batch.

#include "tree/ZovSrv_Server.h"
#include "tree/ZovSrv_UpdateBatch.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovError.h"
#include "foundation/ZovErrorContext.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogTimer.h"
#include "foundation/ZovVar.h"
#include "net/Ntwk_Path.h"
#include "net/Ntwk_Socket.h"
#include "runtime/dispatch/ZovDispatch.h"
#include "runtime/featurekeys/ZovFeatureKeyTables.h"
#include "tree/ZovSrv_CacheProperties.h"
#include "tree/ZovSrv_ErrorKeys.h"
#include "tree/ZovSrv_Object.h"
#include "tree/ZovSrv_Parameters.h"

#include <utility>

namespace {

void LogProperty(ZovLog_Severity severity, const char* format, const char* function,
                 const std::string& server, const std::string& what, const void* pointer)
{
    // The level is checked first, so a disabled category costs no formatting.
    if (ZovLog::IsLineEnabled(eZovLog_Category_Property, severity))
        ZovLog::Printf(eZovLog_Category_Property, severity, format, function, server.c_str(),
                       what.c_str(), pointer);
}

// Avoids a double slash: "/" and "a" give "/a", while "/a" and "b" give "/a/b". An empty base
// gives a path with a leading slash.
std::string JoinPath(const std::string& base, const std::string& name)
{
    if (!base.empty() && base.back() == '/')
        return base + name;
    return base + "/" + name;
}

} // namespace

// ---- Subscribe and unsubscribe ----

void ZovSrv_Server::ReceiveSubscribe(const CommandPtr& command, const SocketPtr& connection,
                                     bool subscribe)
{
    // Serves both directions and two forms of request: a path in the URL names one target, while
    // an empty path means the data lists the targets under "paths". For a single property
    // subscription the value comes back in this document; for a list the values follow as queued
    // updates.
    auto replyData = std::make_shared<ZovJsonDocument>();
    ZovSrv_Parameters parameters(command->GetURL());
    ReadParameters(*command, parameters);
    std::string path = command->GetPath();
    // A trailing slash is removed so that the same target is registered and later removed under
    // one spelling; the registry is keyed by this text.
    Ntwk::RemoveTrailingSlash(path);
    const char* verb = subscribe ? "subscribe" : "unsubscribe";
    const char* function = subscribe ? "ReceiveSubscribe" : "ReceiveUnsubscribe";
    const ZovErrorContext context(std::string(verb) + "(" + GetClientName(connection.get()) + "," +
                                  GetName() + "): " + path);
    if (RequestLoggingApplies(path))
        ZovLog::Printf(eZovLog_Category_ServerSockets, eZovLog_Severity_Info, "%s(%s - %p): %s",
                       function, GetName().c_str(), static_cast<void*>(connection.get()),
                       Ntwk::FormatPathForDisplay(path).c_str());

    const char* error = nullptr;
    std::string failedPath;
    if (!path.empty()) {
        // Paths beginning with "mode" are not looked up. The error stays null, so the request is
        // answered as a success with the still empty reply document.
        if (path.compare(0, 4, "mode") != 0) {
            LogProperty(eZovLog_Severity_Info, "%s(%s): %s to %p", function, GetName(), path,
                        connection.get());
            error =
                SubscribeToPath(path, parameters, connection, subscribe, replyData.get(), nullptr);
        }
    } else {
        const ZovJsonValue& data = command->GetDataRoot();
        std::string message;
        // Starts out as an error, so that data which is no object, has no "paths" array or has an
        // empty one is refused.
        error = ZovSrv_ErrorKeys::kInvalidObject;
        if (!command->GetData() || !data.IsObject()) {
            message = "Data is not an object";
        } else if (!data.HasMember("paths")) {
            message = "Data doesn't contain paths";
        } else if (!data["paths"].IsArray()) {
            message = "Paths is not an array";
        } else {
            // One recipient set is shared by the value updates of the whole list. A null
            // connection is left out of it, so the set may be empty.
            auto recipients = std::make_shared<SocketSet>();
            if (connection)
                recipients->insert(connection);
            for (const ZovJsonValue& element : data["paths"].GetArray()) {
                // An element that is not a string becomes an empty entry. It is skipped with a
                // logged warning, and the rest of the list is still worked through.
                std::string entry =
                    element.IsString() ? std::string(element.GetString(), element.GetStringLength())
                                       : std::string();
                if (entry.empty()) {
                    message = "Missing path";
                    continue;
                }
                Ntwk::RemoveTrailingSlash(entry);
                LogProperty(eZovLog_Severity_Info, "%s(%s): %s to %p", function, GetName(), entry,
                            connection.get());
                // The null reply document makes SubscribeToProperty queue the value as an update,
                // since a single reply has no place for the values of several paths.
                error =
                    SubscribeToPath(entry, parameters, connection, subscribe, nullptr, recipients);
                if (error)
                    failedPath = entry;
            }
        }
        if (!message.empty() &&
            ZovLog::IsLineEnabled(eZovLog_Category_Subscribe, eZovLog_Severity_Warn))
            ZovLog::Printf(eZovLog_Category_Subscribe, eZovLog_Severity_Warn,
                           "ReceiveSubscribe: %s - %s", message.c_str(),
                           ZovVar::ToJSONString(data, true).c_str());
    }

    if (error) {
        // A failed subscribe gets an error, with the path appended when it came from a list, as in
        // the error key followed by "a/b". A failed unsubscribe gets a plain update without data,
        // so the client sees no error for a target that cannot be found.
        if (subscribe) {
            if (!failedPath.empty())
                SendErrorTo(std::string(ZovSrv_ErrorKeys::kInvalidObject) + " " + failedPath,
                            command->GetURL(), connection);
            else
                SendErrorTo(ZovSrv_ErrorKeys::kInvalidObject, command->GetURL(), connection);
        } else {
            SendCommand(
                std::make_shared<Ntwk_UpdateCommand>(command->GetURL(), ZovJsonDocumentPtr()),
                connection.get());
        }
        return;
    }
    // The reply to a list carries no data.
    SendCommand(std::make_shared<Ntwk_UpdateCommand>(
                    command->GetURL(), path.empty() ? ZovJsonDocumentPtr() : replyData),
                connection.get());
}

const char* ZovSrv_Server::SubscribeToPath(const std::string& path, ZovSrv_Parameters& parameters,
                                           const SocketPtr& connection, bool subscribe,
                                           ZovJsonDocument* replyData,
                                           const SocketSetPtr& recipients)
{
    if (subscribe && ZovLog::IsLineEnabled(eZovLog_Category_Subscribe, eZovLog_Severity_Info))
        ZovLog::Printf(eZovLog_Category_Subscribe, eZovLog_Severity_Info, "Subscribe(%s): %s",
                       GetName().c_str(), Ntwk::FormatPathForDisplay(path).c_str());
    // Three outcomes: a property is handled by SubscribeToProperty, an object without a property
    // is registered as a whole, and an unresolved path ends in an error.
    const PathTarget target = PathToObject2(path);
    if (target.mObject && !target.mProperty.empty()) {
        std::string propertyPath = path;
        // A name behind the property is cut off, so that "a/b/value", when "value" is resolved as
        // the sub-name, is registered as "a/b". The update path is built later by appending
        // "/value" to this.
        if (!target.mSubName.empty())
            Ntwk::RemoveLastPathComponent(propertyPath);
        return SubscribeToProperty(propertyPath, target.mObject, target.mProperty, parameters,
                                   connection, subscribe, replyData, recipients);
    }
    // The empty property name makes ListenerName choose one of the whole-object listeners. No
    // value is sent for an object here, neither in the reply nor through the queue.
    if (target.mObject)
        return subscribe
                   ? ConnectPath(path, target.mObject, std::string(), parameters, connection)
                   : DisconnectPath(path, target.mObject, std::string(), parameters, connection);
    // Only a failed subscribe is reported to the error log; a failed unsubscribe just returns the
    // key.
    if (subscribe) {
        ZovJsonDocument details(ZovJson::kObjectType);
        details.AddMember("details", ZovJsonValue("Path: " + path, details.GetAllocator()),
                          details.GetAllocator());
        Zov::ReportError(ZovSrv_ErrorKeys::kInvalidObject, &details, "SubscribeToPath",
                         Zov::FileNameOf(__FILE__), __LINE__, false);
    }
    return ZovSrv_ErrorKeys::kInvalidObject;
}

const char* ZovSrv_Server::SubscribeToProperty(
    const std::string& path, const std::shared_ptr<ZovSrv_Object>& object, const std::string& name,
    ZovSrv_Parameters& parameters, const SocketPtr& connection, bool subscribe,
    ZovJsonDocument* replyData, const SocketSetPtr& recipients)
{
    LogProperty(eZovLog_Severity_Info, "%s(%s): %s to %p",
                subscribe ? "SubscribeToProperty" : "UnsubscribeFromProperty", GetName(), path,
                connection.get());
    if (!subscribe)
        return DisconnectPath(path, object, name, parameters, connection);
    // The listener is registered before the value is read. In the opposite order a change falling
    // between the two steps would reach the subscriber neither as the value nor as an update.
    if (const char* error = ConnectPath(path, object, name, parameters, connection))
        return error;
    const ZovSrv_CacheProperties cache(object.get(), std::vector<std::string>{name});
    // With a reply document the value travels in the reply and nothing is queued.
    if (replyData) {
        object->GetPropertyValue(name, *replyData, replyData->GetAllocator());
        return nullptr;
    }
    auto value = std::make_shared<ZovJsonDocument>();
    object->GetPropertyValue(name, *value, value->GetAllocator());
    // Uses the same "/value" path as HandlePropertyChanged, so the first value looks like any
    // later change and AddEntry can merge the two. Without a shared recipient set, the value goes
    // to this connection alone.
    AddUpdateToQueue(path + "/value",
                     std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(path + "/value", false), value),
                     recipients ? recipients : std::make_shared<SocketSet>(SocketSet{connection}));
    return nullptr;
}

const char* ZovSrv_Server::ConnectPath(const std::string& path,
                                       const std::shared_ptr<ZovSrv_Object>& object,
                                       const std::string& property, ZovSrv_Parameters& parameters,
                                       const SocketPtr& connection)
{
    LogProperty(eZovLog_Severity_Info, "%s(%s): %s to %p", "ConnectPath", GetName(), path,
                connection.get());
    if (!object) {
        LogProperty(eZovLog_Severity_Error, "%s(%s) ERROR: %s to %p", "ConnectPath", GetName(),
                    path, connection.get());
        return ZovSrv_ErrorKeys::kInvalidObject;
    }
    // The recursive parameter counts only for whole objects; a property subscription is registered
    // as not recursive even if the request asks for it. DisconnectPath must derive the flag and
    // the name in the same way to find the entry again.
    const bool recursive = property.empty() && parameters.mRecursive;
    const std::string name = ListenerName(property, recursive);
    // The registry's callback only sets a flag, so the call into the object happens after the lock
    // is released.
    bool told = false;
    {
        std::lock_guard lock(mLock);
        mPathCallbacks.Add(path, connection, recursive,
                           [&told](const std::string&, bool) { told = true; });
    }
    if (told) {
        LogProperty(eZovLog_Severity_Info, "%s(%s): %s to %p", "ConnectPath", GetName(), name,
                    object.get());
        AddPropertyCallback(object.get(), name);
    } else {
        LogProperty(eZovLog_Severity_Error, "%s(%s) ERROR: %s to %p", "ConnectPath", GetName(),
                    name, object.get());
    }
    return nullptr;
}

const char* ZovSrv_Server::DisconnectPath(const std::string& path,
                                          const std::shared_ptr<ZovSrv_Object>& object,
                                          const std::string& property,
                                          ZovSrv_Parameters& parameters,
                                          const SocketPtr& connection)
{
    LogProperty(eZovLog_Severity_Info, "%s(%s): %s from %p", "DisconnectPath", GetName(), path,
                connection.get());
    if (!object) {
        LogProperty(eZovLog_Severity_Error, "%s(%s) ERROR: %s from %p", "DisconnectPath", GetName(),
                    path, connection.get());
        return ZovSrv_ErrorKeys::kInvalidObject;
    }
    const bool recursive = property.empty() && parameters.mRecursive;
    const std::string name = ListenerName(property, recursive);
    // The listener is taken off the object only when the registry reports through its callback
    // that it should go. As in ConnectPath, the object is called without the lock.
    bool last = false;
    {
        std::lock_guard lock(mLock);
        mPathCallbacks.Remove(path, connection, recursive,
                              [&last](const std::string&, bool) { last = true; });
    }
    if (last)
        RemovePropertyCallback(object.get(), name);
    return nullptr;
}

std::string ZovSrv_Server::ListenerName(const std::string& property, bool recursive)
{
    // A property listens under its own name. For whole objects the two constants keep recursive
    // and plain listeners apart, so that removing one leaves the other in place.
    if (!property.empty())
        return property;
    return recursive ? ZovSrv_Object::kAllRecursiveProperties : ZovSrv_Object::kAllProperties;
}

void ZovSrv_Server::AddPropertyCallback(ZovSrv_Object* object, const std::string& name)
{
    LogProperty(eZovLog_Severity_Info, "%s(%s): %p %s", "AddPropertyCallback", GetName(), name,
                object);
    if (object)
        object->AddPropertyListener(name, this);
}

void ZovSrv_Server::RemovePropertyCallback(ZovSrv_Object* object, const std::string& name)
{
    LogProperty(eZovLog_Severity_Info, "%s(%s): %p %s", "RemovePropertyCallback", GetName(), name,
                object);
    if (object)
        object->RemovePropertyListener(name, this);
}

void ZovSrv_Server::RemoveCallbacksFor(const std::vector<std::pair<std::string, bool>>& paths)
{
    // The registry stores paths, not objects, so each path is resolved again here. An object that
    // has left the tree meanwhile is skipped. The property found and the recursive flag yield the
    // same listener name that ConnectPath used.
    for (const auto& [path, recursive] : paths) {
        const PathTarget target = PathToObject2(path);
        if (!target.mObject)
            continue;
        RemovePropertyCallback(target.mObject.get(), ListenerName(target.mProperty, recursive));
    }
}

// ---- Change notifications ----

void ZovSrv_Server::HandlePropertyChanged(const SetContext& context, ZovSrv_UpdateBatch* batch,
                                          ZovSrv_Object* object, const std::string& objectPath,
                                          const Ntwk_PathComponents& components,
                                          const std::string& name, ZovSrv_Visibility visibility,
                                          const ZovJsonDocumentPtr& value)
{
    const ZovLog_Timer timer(eZovLog_Category_ServerSockets, eZovLog_Severity_Debug,
                             "HandlePropertyChanged", true);
    // Only changes with visibility 0 are sent to subscribers.
    if (visibility != 0)
        return;
    const std::string path = JoinPath(objectPath, name);
    const std::string updatePath = path + "/value";

    // The change counts as the setter's own only if it hits exactly the path being set. If setting
    // "/a/x" also changes "/a/y", the setter does hear of "/a/y". A setter that has gone leaves
    // the pointer null, and nobody is left out.
    SocketPtr setter;
    if (!context.mPath.empty() && context.mPath == path)
        setter = context.mConnection.lock();
    if (setter) {
        // The setter never hears of its own set, also not from updates
        // queued before this change.
        const auto drop = [&](UpdateEntries& entries) {
            for (UpdateEntry& entry : entries)
                if (entry.mPath == updatePath && entry.mRecipients &&
                    entry.mRecipients->count(setter)) {
                    // Recipient sets are shared between entries, for instance by all paths of one
                    // subscribe request. Erasing in place would also drop the setter from updates
                    // of other paths, so this entry gets its own copy. A set that becomes empty is
                    // harmless, as grouping then finds nobody to send to.
                    auto copy = std::make_shared<SocketSet>(*entry.mRecipients);
                    copy->erase(setter);
                    entry.mRecipients = std::move(copy);
                }
        };
        // Without this an older value still waiting would reach the setter after its set and
        // appear to undo it.
        drop(mUpdateQueue);
        if (batch)
            drop(batch->GetEntries());
    }

    auto recipients = std::make_shared<SocketSet>();
    // The setter is passed along so that it is left out of the new update too.
    mPathCallbacks.FindSubscribers(components, name, setter, *recipients);
    // Leaving here saves reading and copying the value when nobody listens.
    if (recipients->empty())
        return;

    // The notifier may hand over the value. If it is null, the current one is read from the
    // object; with neither a value nor an object there is nothing to send, and the assertion is
    // reported.
    ZovJsonDocumentPtr data = value;
    if (!data) {
        if (!object) {
            Zov::ReportAssert("false", "HandlePropertyChanged", Zov::FileNameOf(__FILE__),
                              __LINE__);
            return;
        }
        data = std::make_shared<ZovJsonDocument>();
        object->GetPropertyValue(name, *data, data->GetAllocator());
    }
    auto update = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(updatePath, false), data);
    // While a batch is open the update waits for the end of that batch; otherwise it goes to the
    // queue and the next flush.
    if (batch)
        AddEntry(batch->GetEntries(), updatePath, update, recipients);
    else
        AddUpdateToQueue(updatePath, update, recipients);
}

void ZovSrv_Server::PropertyChangedNotification(ZovSrv_Object* object, const std::string& path,
                                                const Ntwk_PathComponents& components,
                                                const std::string& name,
                                                ZovSrv_Visibility visibility,
                                                const ZovJsonDocumentPtr& value)
{
    // The lock covers the registry lookup, the batch head and the entries. It is recursive because
    // this may run inside an open batch, which already holds it, and because AddUpdateToQueue
    // takes it again.
    std::lock_guard lock(mLock);
    HandlePropertyChanged(GetSetContext(), mBatchHead, object, path, components, name, visibility,
                          value);
}

void ZovSrv_Server::PropertiesChanged(ZovSrv_Object* object, const std::string& path,
                                      const Ntwk_PathComponents& components,
                                      const ZovSrv_PropertyChanges& changes)
{
    std::lock_guard lock(mLock);
    // The set context is read once, and the lock is held over the whole list, so no notification
    // from another thread gets in between these changes.
    const SetContext context = GetSetContext();
    for (const auto& [name, change] : changes)
        HandlePropertyChanged(context, mBatchHead, object, path, components, name, change.first,
                              change.second);
}

void ZovSrv_Server::ObjectsPropertiesChanged(const std::vector<ObjectChanges>& changes)
{
    // As in PropertiesChanged, but one lock spans the changes of several objects, which keeps
    // their updates together and in the given order.
    std::lock_guard lock(mLock);
    const SetContext context = GetSetContext();
    for (const ObjectChanges& object : changes)
        for (const auto& [name, change] : object.mChanges)
            HandlePropertyChanged(context, mBatchHead, object.mObject, object.mPath,
                                  object.mComponents, name, change.first, change.second);
}

void ZovSrv_Server::MakeChildUpdate(ZovSrv_Object* child, const std::string& childPath,
                                    int32_t code, const SocketSetPtr& recipients,
                                    ZovSrv_UpdateBatch* batch)
{
    // The data stays null for a removal, and also for an added child that does not send its
    // properties while the configuration key is on. With the key off, an added child's properties
    // are always included.
    ZovJsonDocumentPtr data;
    if (code == eChildChange_Added && child &&
        (child->SendsPropertiesWhenAdded() || !ConfigKey_13068962227004904373.Get())) {
        data = std::make_shared<ZovJsonDocument>(ZovJson::kObjectType);
        ZovSrv_Parameters parameters(childPath);
        // Set before the properties are collected, as AddPropertiesToResult takes its options from
        // these parameters.
        parameters.mFlatValue = true;
        child->AddPropertiesToResult(parameters, *data, data->GetAllocator());
    }
    // Any code other than eChildChange_Added is sent as a removal.
    auto update = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL(childPath, false),
                                                       code == eChildChange_Added
                                                           ? Ntwk_Command::eOperation_Added
                                                           : Ntwk_Command::eOperation_Removed,
                                                       data);
    if (batch)
        AddEntry(batch->GetEntries(), childPath, update, recipients);
    else
        AddUpdateToQueue(childPath, update, recipients);
}

void ZovSrv_Server::ChildChanged(ZovSrv_Object* child, const std::string& childPath,
                                 const Ntwk_PathComponents& components, int32_t code)
{
    std::lock_guard lock(mLock);
    auto recipients = std::make_shared<SocketSet>();
    // No property name and no setter are passed: this looks for listeners of the object itself,
    // and the connection that caused the change hears of it too.
    mPathCallbacks.FindSubscribers(components, std::string(), nullptr, *recipients);
    // Checked before MakeChildUpdate, which may have to collect all properties of the child.
    if (recipients->empty())
        return;
    MakeChildUpdate(child, childPath, code, recipients, mBatchHead);
}

void ZovSrv_Server::ChildrenChanged(const std::string& parentPath,
                                    const Ntwk_PathComponents& parentComponents,
                                    const std::vector<ZovSrv_Object*>& children, int32_t code,
                                    const std::function<void(size_t)>& perChild)
{
    std::lock_guard lock(mLock);
    auto recipients = std::make_shared<SocketSet>();
    // The subscribers are looked up once, by the parent, and the same set serves the updates of
    // all children.
    mPathCallbacks.FindSubscribers(parentComponents, std::string(), nullptr, *recipients);
    for (size_t i = 0; i < children.size(); ++i) {
        // The callback runs for every index, even if the child is null or nobody listens, and
        // before that child's update is made. It is called with the server lock held.
        if (perChild)
            perChild(i);
        if (!children[i] || recipients->empty())
            continue;
        // The child's path is put together from the parent's path and its name: "/list" and "3"
        // give "/list/3".
        MakeChildUpdate(children[i], JoinPath(parentPath, children[i]->GetName()), code, recipients,
                        mBatchHead);
    }
}

// ---- The update queue ----

void ZovSrv_Server::AddEntry(UpdateEntries& entries, const std::string& path,
                             const UpdatePtr& update, const SocketSetPtr& recipients)
{
    // Only the last entry is considered for merging, so the order of updates is kept. Values 1 and
    // 2 set on "a" in a row leave one entry with 2; changes to "a", "b" and "a" leave three. Added
    // and removed updates are never merged, since each is an event of its own. The recipients are
    // compared by content, so equal sets in different objects still merge.
    if (!entries.empty()) {
        UpdateEntry& last = entries.back();
        if (last.mUpdate && update &&
            last.mUpdate->GetOperation() == Ntwk_Command::eOperation_None &&
            update->GetOperation() == Ntwk_Command::eOperation_None && last.mPath == path &&
            last.mRecipients && recipients && *last.mRecipients == *recipients) {
            last.mUpdate = update;
            return;
        }
    }
    entries.push_back({path, update, recipients});
}

void ZovSrv_Server::AddUpdateToQueue(const std::string& path, const UpdatePtr& update,
                                     const SocketSetPtr& recipients)
{
    std::lock_guard lock(mLock);
    AddEntry(mUpdateQueue, path, update, recipients);
    // One posted flush sends everything queued until it runs, so further updates only join the
    // queue.
    if (mFlushScheduled)
        return;
    mFlushScheduled = true;
    // The weak pointer lets the server go away before the task runs; the queued updates are then
    // not sent.
    ZovDispatch::PostOnMain([weak = WeakFromThis<ZovSrv_Server>()] {
        if (const auto self = weak.lock()) {
            {
                std::lock_guard lock(self->mLock);
                // The flag is cleared before the queue is taken. An update that arrives in between
                // at worst posts a second flush that finds nothing; clearing it afterwards could
                // leave an update in the queue with no flush to come.
                self->mFlushScheduled = false;
            }
            self->FlushUpdates();
        }
    });
}

size_t ZovSrv_Server::GetNumQueuedUpdates()
{
    std::lock_guard lock(mLock);
    return mUpdateQueue.size();
}

std::map<ZovSrv_Server::SocketPtr, Ntwk_CommandPtr>
ZovSrv_Server::GroupPerConnection(UpdateEntries entries, bool forceMulti)
{
    // Builds one command per connection, in the order of the entries. If U1 goes to A and B and U2
    // only to A, then A gets a multi command with U1 and U2, and B gets U1 itself.
    std::map<SocketPtr, Ntwk_CommandPtr> groups;
    const auto makeMulti = [] {
        auto multi = std::make_shared<Ntwk_UpdateCommand>(Ntwk_URL("multi", false));
        multi->EnsureMultiData();
        return multi;
    };
    for (const UpdateEntry& entry : entries) {
        if (!entry.mUpdate || !entry.mRecipients)
            continue;
        for (const SocketPtr& socket : *entry.mRecipients) {
            // A null socket must not get a group: SendCommand takes a null connection to mean
            // every connection.
            if (!socket)
                continue;
            Ntwk_CommandPtr& slot = groups[socket];
            if (!slot) {
                // With forceMulti even a single update is wrapped, which gives the batch's tag a
                // place to go. Web sockets are exempt and get a lone update as it is.
                if (forceMulti && !(socket->GetType() == Ntwk_Connection::eType_WebSocket ||
                                    socket->GetType() == Ntwk_Connection::eType_WebSocketHixie)) {
                    slot = makeMulti();
                    slot->AddMultiCommand(entry.mUpdate);
                } else {
                    slot = entry.mUpdate;
                }
            } else if (!slot->IsMulti()) {
                // The slot still holds the update shared with other recipients. A new multi
                // command is made around it instead of changing it, so the others do not receive
                // this connection's further updates.
                Ntwk_CommandPtr first = slot;
                slot = makeMulti();
                slot->AddMultiCommand(first);
                slot->AddMultiCommand(entry.mUpdate);
            } else {
                slot->AddMultiCommand(entry.mUpdate);
            }
        }
    }
    return groups;
}

void ZovSrv_Server::FlushUpdates()
{
    UpdateEntries entries;
    {
        std::lock_guard lock(mLock);
        // The swap empties the queue in one step, so the lock is not held while sending, and
        // updates that arrive meanwhile start a new queue.
        entries.swap(mUpdateQueue);
    }
    // A flush can find the queue empty when an earlier one has already taken its updates.
    if (entries.empty())
        return;
    for (const auto& [socket, update] : GroupPerConnection(std::move(entries), false))
        SendCommand(update, socket.get());
}

// ---- Update batch ----

ZovSrv_UpdateBatch::ZovSrv_UpdateBatch(ZovSrv_Server* server, std::string tag)
    : mServer(server), mTag(std::move(tag))
{
    // Without a server the batch does nothing, and the destructor makes the same check so that
    // lock and unlock stay paired.
    if (!mServer)
        return;
    // The lock is held for the whole life of the batch: changes on other threads wait until it
    // ends, and the batch must be destroyed on the thread that made it. The lock is recursive, so
    // batches and notifications may nest on that thread.
    mServer->mLock.lock();
    // The batches form a stack through mPrevious. New changes go to the innermost one, whose
    // entries are sent when it ends and are not passed to the outer batch.
    mPrevious = mServer->mBatchHead;
    mServer->mBatchHead = this;
}

ZovSrv_UpdateBatch::~ZovSrv_UpdateBatch()
{
    if (!mServer)
        return;
    // A tag forces the multi form, because only a multi command carries the tag.
    auto groups = ZovSrv_Server::GroupPerConnection(std::move(mEntries), !mTag.empty());
    for (auto& [socket, update] : groups) {
        // A multi command here was made for this one connection by GroupPerConnection, so adding
        // the tag changes nobody else's message. A web socket with a single update gets it without
        // the tag.
        if (!mTag.empty() && update->IsMulti()) {
            const ZovJsonValue tag(mTag, update->GetData()->GetAllocator());
            update->SetDataMember("tag", tag);
        }
        mServer->SendCommand(update, socket.get());
    }
    // The head is set back while the lock is still held, so that no other thread can find a
    // pointer to this dying batch.
    mServer->mBatchHead = mPrevious;
    mServer->mLock.unlock();
}
