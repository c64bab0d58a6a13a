#pragma once
// Error keys answered by the served tree. Keys are static texts; a null key
// means success.

namespace ZovSrv_ErrorKeys {

inline constexpr const char* kInvalidObject = "zovsrv.invalid_object";
inline constexpr const char* kInvalidProperty = "zovsrv.invalid_property";
inline constexpr const char* kDefaultValueUnknown = "zovsrv.default_value_unknown";

} // namespace ZovSrv_ErrorKeys
