#pragma once
// Error keys answered by the network transport. Keys are static texts; a null
// key means success.

#include "foundation/ZovErrorKeys.h"

namespace Ntwk_ErrorKeys {

// A command for an object the socket's owner does not serve.
inline constexpr const char* kInvalidObject = "zovsrv.invalid_object";
// A request to the maker's web service, or to its cloud service, timed out.
inline constexpr const char* kWebServiceTimeout = "auth.web_service_timeout";
inline constexpr const char* kCloudServiceTimeout = "auth.cloud_service_timeout";
inline constexpr const char* kUnknown = ZovErrorKeys::kUnknown;

} // namespace Ntwk_ErrorKeys
