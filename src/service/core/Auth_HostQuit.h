#pragma once
// The host application's quit hook: the application installs the handler
// that quits it at its start; the service asks for a quit through Request.
// Any thread.

#include <cstdint>
#include <functional>

namespace Auth_HostQuit {
void SetHandler(std::function<void()> handler);
// The handler installed, or an empty one.
std::function<void()> GetHandler();
// With a handler: logs the reason and posts the handler to the main context
// to run after delayMs; true. Without one: a warning, false.
[[nodiscard]] bool Request(const char* reason, int64_t delayMs);
} // namespace Auth_HostQuit
