#pragma once
// What the built-in objects of a tree need of the object-tree server that
// serves it: the server's name, its connection time-out and its update
// batches. The server hands it to the root (ZovSrv_Root::SetServerLink) when
// it starts; without one the objects behave as without a server.
//
// Main thread only, like the tree.

#include <cstdint>
#include <string>

class ZovSrv_ServerLink {
public:
    virtual ~ZovSrv_ServerLink() = default;

    virtual std::string GetServerName() = 0;
    // The activity time-out of the server's connections in milliseconds, 0
    // for none.
    virtual int64_t GetConnectionTimeout() = 0;
    // Stores the time-out when it differs from the current one and applies it
    // to every connected socket.
    virtual void SetConnectionTimeout(int64_t milliseconds) = 0;
    // Between these two calls the changes the server hears of are collected
    // and sent per connection, in one message each, at the end. Batches nest.
    virtual void BeginUpdateBatch(const char* tag) = 0;
    virtual void EndUpdateBatch() = 0;
};

// A scoped update batch on a link, or nothing without one.
class ZovSrv_LinkBatch {
public:
    ZovSrv_LinkBatch(ZovSrv_ServerLink* link, const char* tag) : mLink(link)
    {
        if (mLink)
            mLink->BeginUpdateBatch(tag);
    }
    ~ZovSrv_LinkBatch()
    {
        if (mLink)
            mLink->EndUpdateBatch();
    }
    ZovSrv_LinkBatch(const ZovSrv_LinkBatch&) = delete;
    ZovSrv_LinkBatch& operator=(const ZovSrv_LinkBatch&) = delete;

private:
    ZovSrv_ServerLink* mLink;
};
