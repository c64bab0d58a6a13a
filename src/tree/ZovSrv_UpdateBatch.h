#pragma once
// ZovSrv_UpdateBatch: a scope that collects the change updates of the
// server's subscribers while it is open and sends them per connection when
// it ends, one message per connection. With a tag, every connection that is
// not a WebSocket gets its updates as one "multi" update carrying "tag",
// even when there is only one. Batches nest; the innermost collects.
//
// Holds the server lock from construction to destruction. Main thread.

#include "tree/ZovSrv_Server.h"

#include <string>

class ZovSrv_UpdateBatch {
public:
    // A null server makes a batch that does nothing.
    explicit ZovSrv_UpdateBatch(ZovSrv_Server* server, std::string tag = std::string());
    ~ZovSrv_UpdateBatch();
    ZovSrv_UpdateBatch(const ZovSrv_UpdateBatch&) = delete;
    ZovSrv_UpdateBatch& operator=(const ZovSrv_UpdateBatch&) = delete;

    ZovSrv_Server::UpdateEntries& GetEntries() { return mEntries; }

private:
    ZovSrv_Server* mServer;
    ZovSrv_Server::UpdateEntries mEntries;
    ZovSrv_UpdateBatch* mPrevious = nullptr;
    std::string mTag;
};
