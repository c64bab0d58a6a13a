#pragma once
// ZovClnt_PathListener: what hears the updates an object-tree client
// (ZovClnt_Client) receives for a path. ZovClnt_PathListenerRegistration:
// the client's record of one listener and the paths it listens to, each
// exactly or with everything below it (recursively).
//
// The client keeps registrations for its whole life and reaches listeners
// only through weak references, so a listener that is gone is skipped.
// Main thread only.

#include "foundation/json/ZovJsonDocument.h"
#include "net/Ntwk_PathComponents.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ZovClnt_Client;

class ZovClnt_PathListener {
public:
    virtual ~ZovClnt_PathListener() = default;

    // True: heard before every listener that answers false.
    [[nodiscard]] virtual bool IsPriorityListener() { return false; }
    // A value of the path arrived; parameters is null for most updates.
    virtual void PathUpdated(const std::string& /*path*/, const ZovJsonValue& /*value*/,
                             const ZovJsonValue& /*parameters*/)
    {
    }
    virtual void ObjectAdded(const std::string& /*path*/, const Ntwk_PathComponents& /*components*/,
                             const ZovJsonValue& /*value*/)
    {
    }
    virtual void ObjectRemoved(const std::string& /*path*/,
                               const Ntwk_PathComponents& /*components*/)
    {
    }
};

class ZovClnt_PathListenerRegistration {
public:
    struct Entry {
        std::string mPath;
        bool mRecursive = false;
    };

    ZovClnt_PathListenerRegistration(std::weak_ptr<ZovClnt_Client> client,
                                     std::weak_ptr<ZovClnt_PathListener> listener)
        : mClient(std::move(client)), mListener(std::move(listener))
    {
    }

    std::shared_ptr<ZovClnt_Client> GetClient() const { return mClient.lock(); }
    std::shared_ptr<ZovClnt_PathListener> GetListener() const { return mListener.lock(); }
    const std::vector<Entry>& GetPaths() const { return mPaths; }
    // The registrant's own notes per path, emptied together with the paths.
    std::map<std::string, std::string>& GetNotes() { return mNotes; }

private:
    friend class ZovClnt_Client;

    std::weak_ptr<ZovClnt_Client> mClient;
    std::weak_ptr<ZovClnt_PathListener> mListener;
    std::vector<Entry> mPaths;
    std::map<std::string, std::string> mNotes;
};
