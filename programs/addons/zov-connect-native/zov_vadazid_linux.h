#pragma once
// The system side of the desktop-application addon: the first running
// instance of the desktop application, and asking it to quit.

#include "platform/ZovWorkspace.h"

namespace ZovVadazid {

constexpr const char* kBundleIdentifier = "com.zovra.zov-connect";

// Whether the first listed instance exists and has not ended.
bool IsRunning(ZovWorkspace& workspace);
// Asks the first listed instance to quit, then to end at once: 0 when a
// request was accepted (nothing waits for the process to end), 10 when both
// were refused, 11 when no instance runs.
int Terminate(ZovWorkspace& workspace);

} // namespace ZovVadazid
