#pragma once
// Where each of the maker's applications is installed and in what shape: its
// install folder, the file name of its bundle or folder, the folder that
// contains it and its display name, all from a fixed table keyed by the
// catalogue name (compared exactly). No state; any thread.

#include <string>

class Auth_AppPlacement {
public:
    // The folder the application is installed into; empty for a name
    // without one.
    static std::string GetAppInstallFolder(const std::string& name);
    // The file name of the application's bundle or folder below its install
    // folder; product is the name for people (the catalogue description).
    static std::string GetAppBundleName(const std::string& name, const std::string& product,
                                        int32_t installType);
    // The install folder joined with the bundle name; empty without an
    // install folder, and empty (with a warning) when a product that names
    // the bundle is not one path element.
    static std::string GetAppInstallPath(const std::string& name, const std::string& product);
    // The folder that holds the bundle for the two applications whose bundle
    // sits in a folder of its own; else the path itself.
    static std::string GetAppContainerPath(const std::string& name, const std::string& path);
    static std::string GetAppDisplayName(const std::string& name);
};
