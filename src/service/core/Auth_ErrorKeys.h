#pragma once
// Error keys answered by the service core. Keys are static texts.

namespace Auth_ErrorKeys {

// The recording application answered a peer request with an error.
inline constexpr const char* kDeviceClientError = "auth.device_client_error";
// A plug-in to be replaced is in use in an open session.
inline constexpr const char* kPluginInUseError = "auth.plugin_in_use_error";
// The recording application is recording.
inline constexpr const char* kSessionRecordingError = "auth.session_recording_error";

// A signed-in web request without a cloud account service.
inline constexpr const char* kNotSignedIn = "auth.not_signed_in";
// A web request answered with a status outside 2xx and no error text.
inline constexpr const char* kHTTPError = "auth.http_error";
// A web reply that is not of the expected shape.
inline constexpr const char* kUnexpectedReply = "auth.unexpected_reply";

} // namespace Auth_ErrorKeys
