#pragma once
// Process-wide run mode that low layers consult. The daemon base owns the
// switch; a unit-test host turns it on before it runs its tests, the service
// itself never does.

namespace Zov {

// True while the process is a unit-test host.
[[nodiscard]] bool RunningUnderUnitTest();

void SetRunningUnderUnitTest(bool running);

} // namespace Zov
