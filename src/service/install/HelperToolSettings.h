#pragma once
// The helper-tool client's settings. The socket, the expected peer, the
// install prefix and the programs run as root are local-only: only the
// configuration file and the overrides set them.

#include "runtime/featurekeys/ZovFeatureKey.h"

namespace HelperToolSettings {

// The tool's socket ("helper_tool_socket", /run/com.zovra.bsd.helper.sock).
extern ZovFeatureKey_String Socket;
// The uid the tool's end of the socket must run as ("helper_tool_peer_uid", 0).
extern ZovFeatureKey_Int PeerUid;
// Without reply or progress for this long a sent request ends with
// (-1, "xpc_error"): "helper_tool_request_timeout_ms" (five minutes) and
// "helper_tool_install_timeout_ms" (thirty minutes) for installs.
extern ZovFeatureKey_Int RequestTimeoutMs;
extern ZovFeatureKey_Int InstallTimeoutMs;
// Where the tool and its units are installed ("helper_tool_root_prefix",
// empty: the system itself).
extern ZovFeatureKey_String RootPrefix;
// The service manager run after the units are installed
// ("helper_tool_service_manager", /usr/bin/systemctl).
extern ZovFeatureKey_String ServiceManager;
// The group allowed to reach the socket ("helper_tool_socket_group", empty:
// root only).
extern ZovFeatureKey_String SocketGroup;
// The installer a root service runs itself ("helper_tool_installer",
// /usr/sbin/installer).
extern ZovFeatureKey_String Installer;

} // namespace HelperToolSettings
