#pragma once
// Stand-in of the file layer's per-volume folders: the application's
// temporary folder on a volume, "<base>/Zovra/Temp/<application>", and the
// maker's plug-ins folder on a volume, "<base>/Zovra/Plug-Ins/". The file
// layer replaces it.

#include <string>

class Auth_FileIO {
public:
    static std::string GetTempFolder(const std::string& base, bool create);
    // Made (with its parents) first when asked, then made canonical; the
    // joined text as it is when it cannot be (it does not exist yet).
    static std::string GetPluginsFolder(const std::string& base, bool create);
};
