#pragma once
// Error keys answered by the served tree. Keys are static texts; a null key
// means success.

#include "net/Ntwk_ErrorKeys.h"

namespace ZovSrv_ErrorKeys {

inline constexpr const char* kInvalidObject = "zovsrv.invalid_object";
inline constexpr const char* kInvalidProperty = "zovsrv.invalid_property";
inline constexpr const char* kDefaultValueUnknown = "zovsrv.default_value_unknown";
inline constexpr const char* kInvalidType = "zovsrv.invalid_type";
inline constexpr const char* kInvalidValue = "zovsrv.invalid_value";
inline constexpr const char* kMissingField = "zovsrv.missing_field";
inline constexpr const char* kReadOnly = "zovsrv.read_only";
inline constexpr const char* kUpgradeRequired = "zovsrv.upgrade_required";
inline constexpr const char* kTooManyRequests = "zovsrv.too_many_requests";
inline constexpr const char* kFilesystemError = "zovsrv.filesystem_error";
inline constexpr const char* kDefaultError = "zovsrv.default_error";
// A command threw: a standard exception, or anything else.
inline constexpr const char* kException = "zovsrv.exception";
inline constexpr const char* kDddException = "zovsrv.ddd_exception";
// The client's answers when no reply can come: no socket, a second blocking
// wait of the same client, no reply in time.
inline constexpr const char* kInvalidSocket = "zovsrv.invalid_socket";
inline constexpr const char* kNotImplemented = "zovsrv.not_implemented";
inline constexpr const char* kRequestTimeout = "zovsrv.request_timeout";
// A system service refused the request.
inline constexpr const char* kUnknown = Ntwk_ErrorKeys::kUnknown;

} // namespace ZovSrv_ErrorKeys
