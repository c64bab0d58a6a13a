#pragma once
// Auth_SrvDiskFolder: the folder of the installed plug-ins and content,
// /auth/plugins/disk, filled by the disk pass: a plain folder that does not
// list its child count.

#include "tree/ZovSrv_Folder.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Auth_SrvDiskPluginBase;

class Auth_SrvDiskFolder : public ZovSrv_Folder {
public:
    explicit Auth_SrvDiskFolder(std::string name) : ZovSrv_Folder(std::move(name), false) {}

    // The installed items whose data folders a move takes, by id.
    using MoveItems = std::map<std::string, std::weak_ptr<Auth_SrvDiskPluginBase>>;
    // One call of MovePlugins as it was asked.
    struct MoveRequest {
        MoveItems mItems;
        std::string mDestination;
        bool mSystemVolume = false;
        std::shared_ptr<std::atomic<bool>> mCancel;
    };
    // Stand-in of the move of the items' data folders to destination: the
    // request is recorded, nothing is moved yet.
    void MovePlugins(const MoveItems& items, const std::string& destination, bool systemVolume,
                     const std::shared_ptr<std::atomic<bool>>& cancel)
    {
        mMoveRequests.push_back({items, destination, systemVolume, cancel});
    }
    const std::vector<MoveRequest>& GetMoveRequests() const { return mMoveRequests; }

private:
    std::vector<MoveRequest> mMoveRequests;
};
