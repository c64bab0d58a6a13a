// Zov Cloud Helper: the application launcher. Hands every argument to the
// framework, which runs the application until it quits.

#include "ZovCloudHelper_LauncherUtils.h"

int main(int argc, char** argv)
{
    ZovCloudHelper::InitParams params{};
    ZovCloudHelper_LauncherUtils::FillBuildIdentity(params);
    params.commandLineMode = 0;
    if (!ZovCloudHelper_LauncherUtils::PreflightLoadFramework())
        return 1;
    return ZovCloudHelper_LauncherUtils::LoadFramework(argc, argv, &params);
}
