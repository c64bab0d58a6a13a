#pragma once
// The small rules an install script's actions share: where a path handed to
// the privileged helper tool may lie, how owner and group names resolve, how
// versions compare, how folder modes widen and octal texts convert, and how
// a program is found on PATH.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Auth_InstallScriptRules {

// True when `path` is absolute, holds no ".." element, and lies at or below
// one of `runRoots` (the run's source and destination roots; empty ones are
// skipped) or below one of the install roots. Lexical: nothing on disk is
// followed.
[[nodiscard]] bool IsConfined(const std::string& path, const std::vector<std::string>& runRoots);

// Not changed: the id chown leaves as it is.
inline constexpr uint32_t kUnchangedId = static_cast<uint32_t>(-1);

// A user or group part of an owner text ("user:group"): empty gives kUnchangedId,
// "root" (users) or "wheel" (groups) 0, a decimal number that number, any
// other name its entry in the user or group database; none when the name
// does not resolve.
std::optional<uint32_t> ResolveUser(const std::string& name);
std::optional<uint32_t> ResolveGroup(const std::string& name);

// Whether version a is at least version b: dotted parts compared as
// numbers, a missing part counting 0, a part without digits 0.
[[nodiscard]] bool IsVersionAtLeast(const std::string& a, const std::string& b);

// Owner-read gives all owner bits, group-read all group bits, other-read
// other-execute: 0644 becomes 0775.
uint16_t WidenDirectoryMode(uint16_t mode);

// Leading white space, an optional sign and the leading octal digits; none
// when there is no digit.
std::optional<int32_t> ParseOctal(const std::string& text);

// The first executable regular file named `name` in the absolute folders of
// `pathVariable` (empty and relative entries skipped); `name` itself when
// none is found.
std::string SearchPath(const std::string& name, const std::string& pathVariable);

// P joined with Q by one "/".
std::string Join(const std::string& p, const std::string& q);

} // namespace Auth_InstallScriptRules
