#pragma once
// The process-wide hub of client command errors: completions of client
// requests that got an error key back broadcast it here, with a message of
// their own, to every registered ZovClnt_CommandErrorListener.
//
// While no hub exists, listeners are not attached and broadcasts neither log
// nor call anybody. Main thread.

#include "foundation/ZovBroadcaster.h"
#include "foundation/json/ZovJsonDocument.h"

#include <memory>
#include <string>

class ZovClnt_CommandErrorListener : public ZovListener<ZovClnt_CommandErrorListener> {
public:
    // Joins the hub when there is one.
    ZovClnt_CommandErrorListener();
    ~ZovClnt_CommandErrorListener() override = default;

    virtual void CommandError(const std::string& /*message*/, const std::string& /*error*/,
                              const ZovJsonValue& /*data*/)
    {
    }
};

class ZovClnt_CommandErrorHub : public ZovBroadcaster<ZovClnt_CommandErrorListener> {
public:
    // The hub, null until CreateHub.
    static const std::shared_ptr<ZovClnt_CommandErrorHub>& GetHub();
    static void CreateHub();
    static void DestroyHub();

    void Broadcast(const std::string& message, const std::string& error, const ZovJsonValue& data);
};

namespace ZovClnt_CommandError {

// Logs the error and tells every listener, when a hub exists.
void BroadcastCommandError(const std::string& message, const std::string& error,
                           const ZovJsonValue& data);
// The string member "error" of the data (empty otherwise) as the error key.
void BroadcastCommandErrorFromReply(const std::string& message, const ZovJsonValue& data);

} // namespace ZovClnt_CommandError
