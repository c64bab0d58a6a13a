#pragma once
// Stand-in of the file layer's per-volume folders: the application's
// temporary folder on a volume, "<base>/Zovra/Temp/<application>". The file
// layer replaces it.

#include <string>

class Auth_FileIO {
public:
    static std::string GetTempFolder(const std::string& base, bool create);
};
