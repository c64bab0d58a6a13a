#pragma once
// Auth_SrvDiskFolder: the folder of the installed plug-ins and content,
// /auth/plugins/disk, filled by the disk pass: a plain folder that does not
// list its child count.

#include "tree/ZovSrv_Folder.h"

#include <string>

class Auth_SrvDiskFolder : public ZovSrv_Folder {
public:
    explicit Auth_SrvDiskFolder(std::string name) : ZovSrv_Folder(std::move(name), false) {}
};
