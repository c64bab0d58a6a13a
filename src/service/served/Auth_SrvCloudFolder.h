#pragma once
// Auth_SrvCloudFolder: the base of the served catalogue folders (cloud
// plug-ins, applications, the user's devices). It publishes whether a sync
// runs and how far the folder has come: "sync_state" reads "uninitialized"
// until the first sync starts, "syncing" while one runs and "complete" after.
// "sync_error" names the error key of the last pass when it failed (the
// folder then keeps the last good picture), and is empty after a pass that
// read its lists. All four properties are read-only to clients.

#include "tree/ZovSrv_Folder.h"

#include <cstdint>
#include <string>

class Auth_SrvCloudFolder : public ZovSrv_Folder {
public:
    // An empty type name becomes "folder".
    Auth_SrvCloudFolder(std::string name, std::string typeName = std::string());

    [[nodiscard]] bool IsSyncing() const { return mSyncing; }
    const std::string& GetSyncState() const { return mSyncState; }
    // Does nothing when unchanged; else sets the flag and the state and
    // notifies "syncing" and "sync_state".
    void SetSyncing(bool syncing);
    const std::string& GetSyncError() const { return mSyncError; }
    // Does nothing when unchanged; else notifies "sync_error".
    void SetSyncError(const std::string& errorKey);
    // The end of a sync pass: none after a good one, else its key
    // ("auth.remote_data_error" when the pass knows none).
    void SetPassResult(bool failed, const std::string& errorKey);
    // The value of "num_recent_versions", read at every get: how many recent
    // versions of an item the folder offers (the plug-in folders' key;
    // subclasses answer their own count).
    [[nodiscard]] virtual int32_t GetRecentVersionCount() const;

    bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                          ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    bool IsPropertyReadOnly(const std::string& name) override;

private:
    bool mSyncing = false;
    std::string mSyncState;
    std::string mSyncError;
};
