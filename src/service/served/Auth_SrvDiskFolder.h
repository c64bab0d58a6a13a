#pragma once
// Auth_SrvDiskFolder: the folder of the installed plug-ins and content,
// /auth/plugins/disk, filled by the disk pass; a folder that does not list
// its child count. It also moves the data folders of installed items to
// another volume (a per-item folder there, reached through a link left at
// the item's data folder path) and back to the system volume, in two stages
// through a staging folder on the destination side, one move at a time.
// Its two read-only properties show a running move:
// "plugin_folder_moving_data" and "plugin_folder_moving_progress".
//
// Main context only; the file steps complete there too. A move holds its
// items and its state in its continuations and the folder only weakly. The
// steps the plain file routines cannot do go to the helper tool's client the
// folder was made with.

#include "tree/ZovSrv_Folder.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvDiskPluginBase;
class HelperToolClientBase;

class Auth_SrvDiskFolder : public ZovSrv_Folder {
public:
    // Without a helper tool client a step the plain routine cannot do fails
    // as for a lost connection ("no_connection").
    explicit Auth_SrvDiskFolder(std::string name,
                                std::shared_ptr<HelperToolClientBase> helper = nullptr)
        : ZovSrv_Folder(std::move(name), false), mHelper(std::move(helper))
    {
    }

    // The installed items whose data folders a move takes, by id (in id
    // order).
    using MoveItems = std::map<std::string, std::weak_ptr<Auth_SrvDiskPluginBase>>;
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    // One item of a move as it was planned.
    struct MoveSpec {
        std::shared_ptr<Auth_SrvDiskPluginBase> mItem;
        std::string mSource;      // the real data folder when planned
        std::string mStaging;     // <fresh unique folder>/<destination's last element>
        std::string mDestination; // where the data ends up
        uint64_t mSize = 0;       // the data folder size when planned
        std::string mCopyError;   // of the first stage; empty for none
        std::string mLinkError;   // the first of the second stage; empty for none
        bool mStarted = false;    // its first stage was started
        bool mInStaging = false;  // its data lies only in staging now
    };

    [[nodiscard]] bool GetPropertyValue(const std::string& name, ZovJsonValue& out,
                                        ZovJsonAllocator& allocator) override;
    void GetPropertyNames(std::vector<std::string>& names) override;
    [[nodiscard]] bool IsPropertyReadOnly(const std::string& name) override;

    // Moves the data folders of the items still alive to destination (a
    // volume or a folder on one), or with toSystemVolume back to each item's
    // own data folder path. Nothing is returned: the move runs on and shows in
    // the properties and the log. A request while a move runs is dropped.
    // The folder must be owned by a shared pointer.
    virtual void MovePlugins(const MoveItems& items, const std::string& destination,
                             bool toSystemVolume, const CancelFlag& cancel);

    [[nodiscard]] bool IsMovingData() const { return mMovingData; }
    uint8_t GetMovingProgress() const { return mMovingProgress; }
    void SetMovingData(bool moving);
    void SetMovingProgress(uint8_t percent);

    // The name of an item's folder on another volume: the id, followed by
    // ".orlencomponent" for the component types (an unknown type reports an
    // assertion and keeps the plain id).
    static std::string GetItemFolderName(const std::string& id, const std::string& type);

private:
    std::shared_ptr<HelperToolClientBase> mHelper;
    bool mMovingData = false;
    uint8_t mMovingProgress = 0;
};
