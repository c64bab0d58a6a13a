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
// The refusals of HTTP requests, carried in the body of their answers.
inline constexpr const char* kBadRequest = "ntwk.bad_request";
inline constexpr const char* kForbidden = "ntwk.forbidden";
inline constexpr const char* kLengthRequired = "ntwk.length_required";
inline constexpr const char* kBodyTooLarge = "ntwk.body_too_large";
inline constexpr const char* kHeaderTooLarge = "ntwk.header_too_large";

} // namespace Ntwk_ErrorKeys
