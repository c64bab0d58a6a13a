#pragma once
// The helper tool's settings, read from a small text file of "key = value"
// lines ('#' starts a comment):
//
//   allow = /usr/bin/some-client     (repeatable: programs allowed to connect)
//   socket_group = zovra             (group of the socket the tool binds)
//   installer = /usr/sbin/installer
//   service_manager = /usr/bin/systemctl
//   killall = /usr/bin/killall
//   module_loader = /usr/sbin/insmod
//
// Program paths must be absolute; a file that names an unknown key or a
// relative program is refused as a whole.

#include <string>
#include <vector>

inline constexpr const char* kHelperConfigPath = "/etc/com.zovra.bsd.helper.conf";

struct HelperConfig {
    std::vector<std::string> mAllowedClients;
    std::string mSocketGroup;
    std::string mInstaller = "/usr/sbin/installer";
    std::string mServiceManager = "/usr/bin/systemctl";
    std::string mKillall = "/usr/bin/killall";
    std::string mModuleLoader = "/usr/sbin/insmod";

    // Reads `path` into `out`; on failure `error` says which line is wrong.
    // A missing file leaves the defaults (and an empty allow-list).
    [[nodiscard]] static bool Load(const std::string& path, HelperConfig& out, std::string& error);
    [[nodiscard]] static bool Parse(const std::string& text, HelperConfig& out, std::string& error);
};
