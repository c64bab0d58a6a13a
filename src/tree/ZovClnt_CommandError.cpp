/*
 * Keeps the one command error hub in a function-local static pointer and carries errors through
 * it. CreateHub has to run before listeners are constructed, because their constructor is the only
 * place here that attaches them. An error reply passes from BroadcastCommandErrorFromReply, which
 * extracts the key, through BroadcastCommandError, which looks for a hub, to Broadcast, which logs
 * before it calls the listeners.
 */
#include "tree/ZovClnt_CommandError.h"

#include "foundation/log/ZovLog.h"

namespace {

std::shared_ptr<ZovClnt_CommandErrorHub>& Hub()
{
    static std::shared_ptr<ZovClnt_CommandErrorHub> hub;
    return hub;
}

} // namespace

ZovClnt_CommandErrorListener::ZovClnt_CommandErrorListener()
{
    if (const auto& hub = Hub())
        hub->AddListener(this);
}

const std::shared_ptr<ZovClnt_CommandErrorHub>& ZovClnt_CommandErrorHub::GetHub()
{
    return Hub();
}

void ZovClnt_CommandErrorHub::CreateHub()
{
    // A second call keeps the existing hub and with it the listeners already attached.
    if (!Hub())
        Hub() = std::make_shared<ZovClnt_CommandErrorHub>();
}

void ZovClnt_CommandErrorHub::DestroyHub()
{
    Hub().reset();
}

void ZovClnt_CommandErrorHub::Broadcast(const std::string& message, const std::string& error,
                                        const ZovJsonValue& data)
{
    ZovLog::Printf(eZovLog_Category_General, eZovLog_Severity_Error,
                   "ZovClnt_CommandError: error %s, msg: \"%s\"", error.c_str(), message.c_str());
    ForEachListener([&](ZovClnt_CommandErrorListener* listener) {
        listener->CommandError(message, error, data);
    });
}

namespace ZovClnt_CommandError {

void BroadcastCommandError(const std::string& message, const std::string& error,
                           const ZovJsonValue& data)
{
    // Held for the walk: a listener may destroy the hub.
    if (const std::shared_ptr<ZovClnt_CommandErrorHub> hub = Hub())
        hub->Broadcast(message, error, data);
}

void BroadcastCommandErrorFromReply(const std::string& message, const ZovJsonValue& data)
{
    std::string error;
    // FindMember needs an object. A missing or non-string "error" leaves the key empty, and the
    // broadcast still goes out.
    if (data.IsObject()) {
        const auto it = data.FindMember("error");
        if (it != data.MemberEnd() && it->value.IsString())
            error.assign(it->value.GetString(), it->value.GetStringLength());
    }
    BroadcastCommandError(message, error, data);
}

} // namespace ZovClnt_CommandError
