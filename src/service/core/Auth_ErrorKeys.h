#pragma once
// Error keys answered by the service core. Keys are static texts.

namespace Auth_ErrorKeys {

// The recording application answered a peer request with an error.
inline constexpr const char* kDeviceClientError = "auth.device_client_error";
// A plug-in to be replaced is in use in an open session.
inline constexpr const char* kPluginInUseError = "auth.plugin_in_use_error";
// The recording application is recording.
inline constexpr const char* kSessionRecordingError = "auth.session_recording_error";
// Another install or uninstall of the same software is running.
inline constexpr const char* kSoftwareBusy = "zovsrv.software_busy";
// An application's bundle stayed after the helper tool's removal too.
inline constexpr const char* kUninstallRemoveFailed = "uninstall.remove_failed";

} // namespace Auth_ErrorKeys
