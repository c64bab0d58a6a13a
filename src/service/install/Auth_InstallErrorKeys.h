#pragma once
// The error keys of the install engine that no lower layer declares.

namespace Auth_InstallErrorKeys {

// A run ended by Auth_InstallExecutor::Cancel.
inline constexpr const char* kUserCancelled = "error_code.user_cancelled";

// An action whose path or argument expands beyond the expansion's limit.
inline constexpr const char* kExpandedPathTooLong = "auth.install_path_too_long";

} // namespace Auth_InstallErrorKeys
