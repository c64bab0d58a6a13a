#pragma once
// The error keys of the install engine that no lower layer declares.

namespace Auth_InstallErrorKeys {

// A run ended by Auth_InstallExecutor::Cancel.
inline constexpr const char* kUserCancelled = "error_code.user_cancelled";

} // namespace Auth_InstallErrorKeys
