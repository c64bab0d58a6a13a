#pragma once
// "archive_manifest.json": the record of a downloaded package folder, in its
// plug-in kind (written after every join, read by the install from a
// package) and its application kind (read only here).

#include <cstdint>
#include <string>
#include <vector>

class Auth_Plugin;

struct PluginArchiveComponent {
    std::string name;
    int32_t kind = 0;
    std::string file;
    std::string hash;
    uint64_t size = 0;
    bool relocatable = false;
};

struct PluginArchiveManifest {
    std::string category;
    std::string name;
    std::string displayName;
    std::string version;
    std::string type;
    std::vector<PluginArchiveComponent> components;
};

struct AppArchiveBundledPlugin {
    std::string name;
    std::string version;
};

struct AppArchiveManifest {
    std::string category;
    std::string name;
    std::string displayName;
    std::string version;
    std::string type;
    std::string installType;
    std::string file;
    std::vector<AppArchiveBundledPlugin> bundledPlugins;
};

namespace Auth_ArchiveManifest {
inline constexpr const char* kFileName = "archive_manifest.json";
// The folder name of an item's archive: id, "_" and the normalised version.
std::string FolderName(const std::string& id, const std::string& version);
// The plug-in kind of the item into its components folder; false (and a
// warning) when the write failed.
bool WriteComponentsJson(const Auth_Plugin& item);
// "root" ... "archivedinstaller" give 1 to 6, anything else 0.
int32_t ParseComponentType(const std::string& text);
const char* ComponentTypeText(int32_t kind);
[[nodiscard]] bool ParsePluginManifest(const std::string& path, PluginArchiveManifest& out);
[[nodiscard]] bool ParseAppManifest(const std::string& path, AppArchiveManifest& out);
// The "category" text; empty when unreadable, no object or no string.
std::string ReadManifestCategory(const std::string& path);
} // namespace Auth_ArchiveManifest
