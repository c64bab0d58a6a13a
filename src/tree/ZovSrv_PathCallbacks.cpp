/*
 * Keeps subscriptions in a tree that Add grows along a path's hashed components and Remove prunes
 * again. A node's sets and child map exist only while they hold something, so a null pointer means
 * none, and both pruning and lookup rely on that. RemoveSocket and RemoveAll first gather the
 * affected paths through Traverse and change the tree afterwards. FindSubscribers walks down once
 * and collects sockets on the way, going by hashes alone.
 */
#include "tree/ZovSrv_PathCallbacks.h"

#include "foundation/ZovAssert.h"
#include "foundation/ZovFnv1a.h"
#include "foundation/log/ZovLog.h"
#include "foundation/log/ZovLogTimer.h"

namespace {

// Adds the separator only where it is missing: "/" and "a" give "/a", while "/a" and "b" give
// "/a/b".
void AppendName(std::string& path, const std::string& name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path += name;
}

} // namespace

ZovSrv_PathCallbacks::ZovSrv_PathCallbacks(std::string path) : mPath(std::move(path)) {}

ZovSrv_PathCallbacks::~ZovSrv_PathCallbacks() = default;
ZovSrv_PathCallbacks::ZovSrv_PathCallbacks(ZovSrv_PathCallbacks&&) noexcept = default;
ZovSrv_PathCallbacks& ZovSrv_PathCallbacks::operator=(ZovSrv_PathCallbacks&&) noexcept = default;

// The condition passed to the assertion is only text here; the comparison was made by the caller.
// Add and Remove both go on with the shared node after this returns, and it keeps the name it was
// given first.
void ZovSrv_PathCallbacks::ReportCollision(const char* function, uint32_t hash,
                                           const std::string& name, const std::string& existing)
{
    if (ZovLog::IsLineEnabled(eZovLog_Category_ServerSockets, eZovLog_Severity_Error)) {
        ZovLog::PrintfWithText(eZovLog_Category_ServerSockets, eZovLog_Severity_Error, name.c_str(),
                               "%s HASH COLLISION, hash=%u, inPath=", function, hash);
        ZovLog::PrintfWithText(eZovLog_Category_ServerSockets, eZovLog_Severity_Error,
                               existing.c_str(), "%s HASH COLLISION, existing=", function);
    }
    Zov::ReportAssert("pathCallbacks->mPath == curPath", function, Zov::FileNameOf(__FILE__),
                      __LINE__);
    Zov::BreakIfDebuggerAttached();
}

void ZovSrv_PathCallbacks::Add(const std::string& path, const SocketPtr& socket, bool recursive,
                               const Callback& callback)
{
    ZovLog_Timer timer(ZovLog_Timer::SamplesOnly{}, eZovLog_Category_ServerSockets,
                       eZovLog_Severity_Debug, "PC_Add");
    Ntwk_PathComponents components;
    Ntwk::SplitHashedPath(path, components);

    ZovSrv_PathCallbacks* node = this;
    for (const auto& component : components) {
        if (!node->mChildren)
            node->mChildren = std::make_unique<ChildMap>();
        // A new node starts with an empty name, which is how the next lines tell it from an
        // existing one. An existing node is left as it is by try_emplace.
        ZovSrv_PathCallbacks& child =
            node->mChildren->try_emplace(component.mHash, std::string()).first->second;
        if (child.mPath.empty())
            child.mPath = component.mName;
        else if (child.mPath != component.mName)
            ReportCollision("Add", component.mHash, component.mName, child.mPath);
        node = &child;
    }

    std::unique_ptr<SocketSet>& set = recursive ? node->mRecursive : node->mDirect;
    if (!set)
        set = std::make_unique<SocketSet>();
    // Subscribing the same socket twice leaves one entry, but the callback below still runs for
    // each call.
    set->insert(socket);
    if (callback)
        callback(path, recursive);
}

void ZovSrv_PathCallbacks::Remove(const std::string& path, const SocketPtr& socket, bool recursive,
                                  const Callback& callback)
{
    ZovLog_Timer timer(ZovLog_Timer::SamplesOnly{}, eZovLog_Category_ServerSockets,
                       eZovLog_Severity_Debug, "PC_Remove");
    Ntwk_PathComponents components;
    Ntwk::SplitHashedPath(path, components);

    // nodes[i] is the node at depth i; nodes[0] the root.
    std::vector<ZovSrv_PathCallbacks*> nodes;
    // The pointers stay valid during the walk because a std::map does not move its elements and
    // nothing is inserted here.
    nodes.reserve(components.size() + 1);
    nodes.push_back(this);
    for (const auto& component : components) {
        ZovSrv_PathCallbacks* node = nodes.back();
        // A path that is not in the tree ends the call without a callback and without any change.
        if (!node->mChildren)
            return;
        const auto it = node->mChildren->find(component.mHash);
        if (it == node->mChildren->end())
            return;
        if (it->second.mPath != component.mName)
            ReportCollision("Remove", component.mHash, component.mName, it->second.mPath);
        nodes.push_back(&it->second);
    }

    ZovSrv_PathCallbacks* last = nodes.back();
    std::unique_ptr<SocketSet>& set = recursive ? last->mRecursive : last->mDirect;
    bool lostLast = false;
    // True only when this call took out the last socket: an absent socket erases nothing, and of
    // two sockets the first to leave keeps the set alive. The empty set is dropped at once so that
    // the pruning below sees null.
    if (set && set->erase(socket) && set->empty()) {
        set.reset();
        lostLast = true;
    }

    // Pruning climbs from the deepest node and stops at the first one still in use. With
    // components a, b and c, and c left empty, level 3 erases c from b, level 2 erases b from a if
    // b has no sets and no other children, and level 1 erases a from the root. The root itself is
    // never erased.
    if (!components.empty() && !last->mRecursive) {
        for (size_t level = components.size(); level > 0; --level) {
            const ZovSrv_PathCallbacks* current = nodes[level];
            if (current->mDirect || current->mRecursive ||
                (current->mChildren && !current->mChildren->empty()))
                break;
            ZovSrv_PathCallbacks* parent = nodes[level - 1];
            // Destroys the child node, so from here on last and set may refer to freed memory.
            // That is why the outcome was saved in lostLast.
            parent->mChildren->erase(components[level - 1].mHash);
            if (parent->mChildren->empty())
                parent->mChildren.reset();
            if (parent->mRecursive)
                break;
        }
    }

    // Comes after the pruning, so the callback meets a tree that no longer holds the subscription.
    if (lostLast && callback)
        callback(path, recursive);
}

// One string serves the whole walk: each child's name is appended, its subtree visited, and the
// string cut back to its former length, as in "/", "/a", "/a/b", then "/a" again. A visitor must
// copy the path if it keeps it, and must not add or remove nodes, since the loop is iterating over
// their maps.
template <class F> void ZovSrv_PathCallbacks::Traverse(std::string& path, F&& visit) const
{
    visit(*this, path);
    if (!mChildren)
        return;
    for (const auto& [hash, child] : *mChildren) {
        const size_t length = path.size();
        AppendName(path, child.mPath);
        child.Traverse(path, visit);
        path.resize(length);
    }
}

void ZovSrv_PathCallbacks::RemoveSocket(const SocketPtr& socket, const Callback& callback)
{
    ZovLog_Timer timer(ZovLog_Timer::SamplesOnly{}, eZovLog_Category_ServerSockets,
                       eZovLog_Severity_Debug, "PC_RemoveSocket");
    // Gathered first because Remove erases nodes, which would invalidate the iterators Traverse is
    // using. The set orders by path and then by kind, so for one path the direct subscription
    // (false) ends before the recursive one (true).
    Subscriptions found;
    std::string path = "/";
    Traverse(path, [&](const ZovSrv_PathCallbacks& node, const std::string& nodePath) {
        if (node.mRecursive && node.mRecursive->count(socket))
            found.emplace(nodePath, true);
        if (node.mDirect && node.mDirect->count(socket))
            found.emplace(nodePath, false);
    });
    for (const auto& [subscribedPath, recursive] : found)
        Remove(subscribedPath, socket, recursive, callback);
}

void ZovSrv_PathCallbacks::RemoveAll(const Callback& callback)
{
    ZovLog_Timer timer(ZovLog_Timer::SamplesOnly{}, eZovLog_Category_ServerSockets,
                       eZovLog_Severity_Debug, "PC_RemovAll");
    Subscriptions found;
    std::string path = "/";
    Traverse(path, [&](const ZovSrv_PathCallbacks& node, const std::string& nodePath) {
        if (node.mRecursive)
            found.emplace(nodePath, true);
        if (node.mDirect)
            found.emplace(nodePath, false);
    });
    // The tree is emptied before the first callback, so callbacks find no subscriptions left. They
    // run once per path and kind, not once per socket.
    mDirect.reset();
    mRecursive.reset();
    mChildren.reset();
    if (callback)
        for (const auto& [subscribedPath, recursive] : found)
            callback(subscribedPath, recursive);
}

// Adds to out without clearing it, so several calls can gather into one set, where a socket found
// at several levels appears once.
void ZovSrv_PathCallbacks::FindSubscribers(const Ntwk_PathComponents& components,
                                           const std::string& extraName, const SocketPtr& excluded,
                                           SocketSet& out) const
{
    const size_t count = components.size() + (extraName.empty() ? 0 : 1);
    // Has to equal the hash the path splitter gives the same name, since both are looked up among
    // the same keys.
    const uint32_t extraHash = extraName.empty() ? 0 : Zov::Fnv1a32(extraName);
    const auto add = [&out, &excluded](const std::unique_ptr<SocketSet>& set) {
        if (!set)
            return;
        for (const SocketPtr& socket : *set)
            if (socket != excluded)
                out.insert(socket);
    };

    const ZovSrv_PathCallbacks* node = this;
    for (size_t level = 0;; ++level) {
        add(node->mRecursive);
        // Recursive sets count at every level passed, direct ones only at the changed path and its
        // parent. For components a and b with extraName x, count is 3: direct sets are taken at
        // level 2 (b) and level 3 (x), recursive ones at levels 0 to 3. With count 0 only the root
        // is asked, for both kinds.
        if (level + 1 == count || level == count)
            add(node->mDirect);
        if (level == count || !node->mChildren)
            return;
        const uint32_t hash = level < components.size() ? components[level].mHash : extraHash;
        const auto it = node->mChildren->find(hash);
        if (it == node->mChildren->end())
            return;
        node = &it->second;
    }
}

// Gives null when a component has no node, and this node when the path has no components. The
// pointer is good only until the node is pruned or the registry emptied.
const ZovSrv_PathCallbacks* ZovSrv_PathCallbacks::FindNode(const std::string& path) const
{
    Ntwk_PathComponents components;
    Ntwk::SplitHashedPath(path, components);
    const ZovSrv_PathCallbacks* node = this;
    for (const auto& component : components) {
        if (!node->mChildren)
            return nullptr;
        const auto it = node->mChildren->find(component.mHash);
        if (it == node->mChildren->end())
            return nullptr;
        node = &it->second;
    }
    return node;
}
