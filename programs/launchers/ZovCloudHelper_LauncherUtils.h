#pragma once
// Loading the framework: the shared library in the Frameworks folder beside
// the launcher's own folder (run-path "../Frameworks"), looked up by absolute
// path so no search path or working directory can substitute another one.

#include "app/ZovCloudHelper_InitParams.h"

namespace ZovCloudHelper_LauncherUtils {

// "<folder of this executable>/../Frameworks/libZovAuth.so".
const char* FrameworkPath();

// Loads the framework unless it is loaded; true when it is loaded afterwards.
bool PreflightLoadFramework();

// Calls the entry point with the arguments and the block and unloads the
// framework; the entry point's result, or 1 when the framework is not loaded
// or has no entry point.
int LoadFramework(int argc, char** argv, ZovCloudHelper::InitParams* params);

// Unloads the framework when it is loaded. The library stays mapped when
// more threads run than before it was loaded (unmapping code a thread of the
// framework runs would crash it); that is reported.
void UnloadFramework();

// Fills the fields both launchers share: the product name and build identity.
void FillBuildIdentity(ZovCloudHelper::InitParams& params);

} // namespace ZovCloudHelper_LauncherUtils
