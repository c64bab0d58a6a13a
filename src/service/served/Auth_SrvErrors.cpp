/*
 * Keeps the list of current plug-in errors, each also a child object of this folder, and the state
 * of a timed-out command. SetError is the way into the list, and the JSON getters read it in the
 * order of insertion. The timeout state follows the tracker calls: Started notes the command,
 * RequestTimedOut sets the code, Finished clears both. The object registers itself as a raw
 * listener pointer in up to three places, so the destructor has to undo each registration;
 * SetParent moves the tracker one along with the parent.
 */
#include "service/served/Auth_SrvErrors.h"

#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "net/Ntwk_Path.h"

#include <atomic>
#include <utility>

namespace {

constexpr uint32_t kHashCommandID = Zov::Fnv1a32("timed_out_command_id");
constexpr uint32_t kHashErrorCode = Zov::Fnv1a32("timed_out_error_code");

int32_t NextErrorID()
{
    // The increment comes first, so ids start at 1, and the atomic keeps them distinct across
    // threads.
    static std::atomic<int32_t> sCounter{0};
    return ++sCounter;
}

} // namespace

Auth_SrvErrors::Auth_SrvErrors(std::weak_ptr<Auth_Service> service,
                               const std::shared_ptr<Cloud_Service>& account)
    : ZovSrv_Folder("errors", std::string()), mService(std::move(service))
{
    // Without an account mCloud stays empty, and the destructor's lock then finds nothing to
    // unregister from.
    if (account) {
        account->AddListener(static_cast<Cloud_ServiceListener*>(this));
        mCloud = account;
    }
    if (const auto core = mService.lock())
        core->AddListener(static_cast<Auth_ServiceListener*>(this));
}

Auth_SrvErrors::~Auth_SrvErrors()
{
    if (const auto cloud = mCloud.lock())
        cloud->RemoveListener(static_cast<Cloud_ServiceListener*>(this));
    if (const auto core = mService.lock())
        core->RemoveListener(static_cast<Auth_ServiceListener*>(this));
    // Uses the server remembered when joining rather than GetServer, so the listener leaves the
    // tracker it was really added to.
    if (const auto server = mTrackerServer.lock())
        server->GetAsyncCommandTracker().RemoveListener(
            static_cast<ZovSrv_Server::AsyncCommandTrackerListener*>(this));
}

// Replaces a plug-in's error by removing the old object and adding a new one; returns whether the
// list changed. For plug-in "a", a first code adds an item, a second code swaps it for one with a
// higher id at the end, an empty code removes it and returns true, and another empty code returns
// false. An empty plug-in id skips the search, so such an error is added beside the existing ones.
bool Auth_SrvErrors::SetError(const std::string& pluginId, const Auth_PluginErrorRecord& record)
{
    bool changed = false;
    if (!pluginId.empty()) {
        for (auto it = mErrors.begin(); it != mErrors.end(); ++it) {
            if ((*it)->GetPluginID() != pluginId)
                continue;
            // This copy keeps the item alive after the erase, as RemoveChild still needs its
            // pointer.
            const std::shared_ptr<Auth_SrvError> item = *it;
            mErrors.erase(it);
            RemoveChild(item.get());
            changed = true;
            break;
        }
    }
    if (record.mErrorCode.empty())
        return changed;
    auto item = std::make_shared<Auth_SrvError>(NextErrorID(), pluginId, record);
    AddChild(item.get());
    // The list takes over the reference; AddChild was given just the raw pointer.
    mErrors.push_back(std::move(item));
    return true;
}

void Auth_SrvErrors::GetErrorJSON(const std::string& pluginId, ZovJsonDocument& out) const
{
    // Stays an empty object when the plug-in has no error.
    out.SetObject();
    for (const auto& item : mErrors) {
        if (item->GetPluginID() == pluginId) {
            item->ToJSON(out, out.GetAllocator());
            return;
        }
    }
}

void Auth_SrvErrors::GetAllErrorsJSON(ZovJsonDocument& out) const
{
    out.SetObject();
    ZovJsonValue list(ZovJson::kArrayType);
    for (const auto& item : mErrors) {
        ZovJsonValue entry;
        item->ToJSON(entry, out.GetAllocator());
        list.PushBack(entry, out.GetAllocator());
    }
    out.AddMember("errors", list, out.GetAllocator());
}

void Auth_SrvErrors::SetTimedOutErrorCode(const std::string& code)
{
    // Finished passes an empty code after every command, so without this check each command that
    // did not time out would publish two changes.
    if (code == mTimedOutErrorCode)
        return;
    mTimedOutErrorCode = code;
    if (!code.empty() && ZovLog::IsLineEnabled(eZovLog_Category_Authlib, eZovLog_Severity_Error))
        ZovLog::Printf(eZovLog_Category_Authlib, eZovLog_Severity_Error,
                       "%s: Command '%s', Error '%s'", "SetTimedOutErrorCode", mCommandName.c_str(),
                       code.c_str());
    // The code is already stored here, so a listener that reads back sees the new value. Both
    // names are published because the command id's visible value depends on the code.
    NotifyPropertyChanged("timed_out_error_code", std::string(), 0, nullptr);
    NotifyPropertyChanged("timed_out_command_id", std::string(), 0, nullptr);
}

void Auth_SrvErrors::Started(const std::string& name)
{
    // Nothing is published for the name alone, since timed_out_command_id reads as empty until a
    // code is set.
    mCommandName = Ntwk::GetLastPathComponent(name);
}

void Auth_SrvErrors::Finished()
{
    mCommandName.clear();
    SetTimedOutErrorCode(std::string());
}

void Auth_SrvErrors::RequestTimedOut(const std::string& errorKey)
{
    SetTimedOutErrorCode(errorKey);
}

// Leaving works from mTrackerServer and may be repeated or come before any join. Joining does
// nothing while there is no server.
void Auth_SrvErrors::JoinTracker(bool join)
{
    auto* listener = static_cast<ZovSrv_Server::AsyncCommandTrackerListener*>(this);
    if (!join) {
        if (const auto server = mTrackerServer.lock())
            server->GetAsyncCommandTracker().RemoveListener(listener);
        mTrackerServer.reset();
        return;
    }
    if (const auto server = GetServer()) {
        server->GetAsyncCommandTracker().AddListener(listener);
        mTrackerServer = server;
    }
}

void Auth_SrvErrors::SetParent(ZovSrv_Object* parent)
{
    // The old tracker is left before the parent changes, and GetServer is asked again only once
    // the new parent is set. Dropping the first step would leave the listener registered with the
    // former server.
    JoinTracker(false);
    ZovSrv_Folder::SetParent(parent);
    JoinTracker(true);
}

void Auth_SrvErrors::GetPropertyNames(std::vector<std::string>& names)
{
    ZovSrv_Folder::GetPropertyNames(names);
    names.emplace_back("timed_out_command_id");
    names.emplace_back("timed_out_error_code");
}

bool Auth_SrvErrors::IsPropertyReadOnly(const std::string& name)
{
    const uint32_t hash = Zov::Fnv1a32(name);
    return hash == kHashCommandID || hash == kHashErrorCode ||
           ZovSrv_Folder::IsPropertyReadOnly(name);
}

bool Auth_SrvErrors::GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                      ZovJsonAllocator& allocator)
{
    switch (Zov::Fnv1a32(name)) {
    case kHashCommandID:
        // The name of a running command is held back until it times out, so a non-empty id comes
        // only together with a non-empty error code.
        out.SetString(mTimedOutErrorCode.empty() ? std::string() : mCommandName, allocator);
        return true;
    case kHashErrorCode:
        out.SetString(mTimedOutErrorCode, allocator);
        return true;
    default:
        return ZovSrv_Folder::GetPropertyValue(name, out, allocator);
    }
}
