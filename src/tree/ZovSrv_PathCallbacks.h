#pragma once
// ZovSrv_PathCallbacks: the server's registry of subscriptions. A tree of
// nodes keyed by the 32-bit hashes of path components; each node keeps the
// sockets subscribed to its path directly (the path and its direct children)
// and recursively (the whole subtree). The registry answers which sockets
// must hear of a change at a path, one map lookup per component and no name
// comparison. Two names with the same hash share a node: the collision is
// reported when a subscription meets it.
//
// No lock of its own: the server calls it on the main thread under its lock.
// Callbacks run inside the operation that triggers them.

#include "net/Ntwk_PathComponents.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class Ntwk_Socket;

class ZovSrv_PathCallbacks {
public:
    using SocketPtr = std::shared_ptr<Ntwk_Socket>;
    using SocketSet = std::set<SocketPtr>;
    // (path, recursive): called after an Add, and when a Remove took the last
    // subscriber of that kind from the path.
    using Callback = std::function<void(const std::string& path, bool recursive)>;

    explicit ZovSrv_PathCallbacks(std::string path = "/");
    ~ZovSrv_PathCallbacks();
    ZovSrv_PathCallbacks(ZovSrv_PathCallbacks&&) noexcept;
    ZovSrv_PathCallbacks& operator=(ZovSrv_PathCallbacks&&) noexcept;
    ZovSrv_PathCallbacks(const ZovSrv_PathCallbacks&) = delete;
    ZovSrv_PathCallbacks& operator=(const ZovSrv_PathCallbacks&) = delete;

    void Add(const std::string& path, const SocketPtr& socket, bool recursive,
             const Callback& callback);
    void Remove(const std::string& path, const SocketPtr& socket, bool recursive,
                const Callback& callback);
    // Ends every subscription of one socket, in path order.
    void RemoveSocket(const SocketPtr& socket, const Callback& callback);
    // Ends every subscription; the callback hears of each one.
    void RemoveAll(const Callback& callback);
    // The sockets to tell of a change at components (plus extraName as one
    // more component when not empty), never the excluded one.
    void FindSubscribers(const Ntwk_PathComponents& components, const std::string& extraName,
                         const SocketPtr& excluded, SocketSet& out) const;

    // The node's component name ("/" for the root).
    std::string mPath;

    // Inspection, for the server's diagnostics and tests.
    const SocketSet* GetDirectSubscribers() const { return mDirect.get(); }
    const SocketSet* GetRecursiveSubscribers() const { return mRecursive.get(); }
    size_t GetNumChildNodes() const { return mChildren ? mChildren->size() : 0; }
    const ZovSrv_PathCallbacks* FindNode(const std::string& path) const;

private:
    using ChildMap = std::map<uint32_t, ZovSrv_PathCallbacks>;
    using Subscriptions = std::set<std::pair<std::string, bool>>;

    // Depth first, a node before its children, children by ascending hash.
    template <class F> void Traverse(std::string& path, F&& visit) const;
    static void ReportCollision(const char* function, uint32_t hash, const std::string& name,
                                const std::string& existing);

    std::unique_ptr<SocketSet> mDirect;
    std::unique_ptr<SocketSet> mRecursive;
    std::unique_ptr<ChildMap> mChildren;
};
