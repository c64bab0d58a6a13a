#pragma once
// After an application install: when the application just installed is the
// one whose bundle holds this very process, the process quits (through the
// host's quit handler, 3 s later) so that the new version runs its own copy
// of the service. Main context.

#include <cstdint>
#include <string>

namespace Auth_SelfHostedUpdate {
// The delay of the quit a self-hosted update asks for.
inline constexpr int64_t kQuitDelayMs = 3000;
// True when the installed path contains the bundle path: both non-empty and,
// lexically normalised, without trailing separators and case-folded, equal,
// or the installed one a parent folder of the bundle.
[[nodiscard]] bool PathContains(const std::string& installedPath, const std::string& bundlePath);
// True when the quit was scheduled; false when the install did not replace
// this process's bundle or the host does not quit from here.
[[nodiscard]] bool QuitIfSelfHosted(const std::string& name, const std::string& installedPath);
} // namespace Auth_SelfHostedUpdate
