#pragma once
// Auth_SrvPluginFolder: the folder /auth/plugins that holds the cloud and the
// installed plug-in folders: a plain folder that does not list its child
// count.

#include "tree/ZovSrv_Folder.h"

#include <string>

class Auth_SrvPluginFolder : public ZovSrv_Folder {
public:
    explicit Auth_SrvPluginFolder(std::string name) : ZovSrv_Folder(std::move(name), false) {}
};
