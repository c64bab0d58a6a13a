/*
 * Defines the configuration keys of the helper-tool client as namespace-level objects, each built
 * from a key name, a description, a source and a default value. All of them use the configurable
 * source. An empty default is meaningful for the prefix and the group: it selects the system
 * itself and root-only access.
 */
#include "service/install/HelperToolSettings.h"

namespace HelperToolSettings {

// clang-format off
ZovFeatureKey_String Socket("helper_tool_socket", "The privileged helper tool's socket.", eFeatureKeySource_Configurable, "/run/com.zovra.bsd.helper.sock");
ZovFeatureKey_Int PeerUid("helper_tool_peer_uid", "The user id the privileged helper tool must run as.", eFeatureKeySource_Configurable, 0);
// In milliseconds: 5 * 60 * 1000 = 300000.
ZovFeatureKey_Int RequestTimeoutMs("helper_tool_request_timeout_ms", "Milliseconds a helper-tool request may go without reply or progress.", eFeatureKeySource_Configurable, 300000);
// 30 * 60 * 1000 = 1800000, six times the ordinary request limit.
ZovFeatureKey_Int InstallTimeoutMs("helper_tool_install_timeout_ms", "Milliseconds a helper-tool package install may go without reply or progress.", eFeatureKeySource_Configurable, 1800000);
ZovFeatureKey_String RootPrefix("helper_tool_root_prefix", "Folder the helper tool and its units are installed below (empty: the system).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String ServiceManager("helper_tool_service_manager", "The service manager run after the helper tool's units are installed.", eFeatureKeySource_Configurable, "/usr/bin/systemctl");
ZovFeatureKey_String SocketGroup("helper_tool_socket_group", "The group allowed to reach the helper tool's socket (empty: root only).", eFeatureKeySource_Configurable, "");
ZovFeatureKey_String Installer("helper_tool_installer", "The package installer run by a service that runs as root.", eFeatureKeySource_Configurable, "/usr/sbin/installer");
// clang-format on

} // namespace HelperToolSettings
