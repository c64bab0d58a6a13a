#pragma once
// Error keys raised by the foundation. Keys are static texts, spelled as the
// service's clients know them.

namespace ZovErrorKeys {

// An error raised once per source place (Zov::RaiseErrorOnce).
inline constexpr const char* kOneTime = "zov.one_time";
// An exception seen while it was thrown (ZovBackTraceExc).
inline constexpr const char* kExceptionOnThrow = "zov.exception.on_throw";
// A version text that is not made of numbers and dots.
inline constexpr const char* kVersionMalformed = "auth.version_malformed";
// A system service refused the request.
inline constexpr const char* kUnknown = "zov.unknown";
// A change that must persist could not be written; it stays pending.
inline constexpr const char* kFileWriteError = "zov.file_write_error";

} // namespace ZovErrorKeys
