// One room's planted call, built once per room with ZOV_PLANT_<room>: an
// operation the room defines, called by its name rather than through a
// door. The call runs only with 100 or more arguments, so a linked program
// does nothing.

#if defined(ZOV_PLANT_core)
#include "service/core/Auth_ServiceCommands.h"
#elif defined(ZOV_PLANT_served)
#include "service/served/Auth_ThinBuilds.h"
#elif defined(ZOV_PLANT_commands)
#include "service/commands/Auth_CommandUtils.h"
#elif defined(ZOV_PLANT_install)
#include "service/install/HelperToolVersion.h"
#elif defined(ZOV_PLANT_downloads)
#include "service/downloads/Auth_ArchiveManifest.h"
#elif defined(ZOV_PLANT_orchestration)
#include "service/orchestration/Auth_OrchestrationUtils.h"
#elif defined(ZOV_PLANT_sync)
#include "service/sync/Auth_Vst3Match.h"
#elif defined(ZOV_PLANT_analytics)
#include "service/analytics/Auth_AnalyticsCommands.h"
#elif defined(ZOV_PLANT_dante)
#include "service/dante/Dante_TextConversion.h"
#else
#error "RoomCall.cpp is built with ZOV_PLANT_<room>"
#endif

#include <cstdio>
#include <string>

void PlantedCall(int argc)
{
    if (argc < 100)
        return;
#if defined(ZOV_PLANT_core)
    std::printf("%zu\n", Auth_ServiceCommands::GetTable().size());
#elif defined(ZOV_PLANT_served)
    std::printf("%d\n", Auth_ThinBuilds::IsThinPlatformMatch({}, "planted") ? 1 : 0);
#elif defined(ZOV_PLANT_commands)
    std::printf("%s\n", Auth_CommandUtils::NormaliseEmail("planted").c_str());
#elif defined(ZOV_PLANT_install)
    static_cast<void>(HelperToolVersion::Parse("planted"));
#elif defined(ZOV_PLANT_downloads)
    std::printf("%s\n", Auth_ArchiveManifest::FolderName("planted", "1").c_str());
#elif defined(ZOV_PLANT_orchestration)
    std::printf("%s\n", Auth_OrchestrationUtils::GetPathStem("planted").c_str());
#elif defined(ZOV_PLANT_sync)
    std::printf("%d\n", Auth_Vst3Match::Matches("planted", {}) ? 1 : 0);
#elif defined(ZOV_PLANT_analytics)
    Auth_RegisterAnalyticsCommands(nullptr);
#elif defined(ZOV_PLANT_dante)
    std::printf("%s\n", Dante_Utf16ForLog(u"planted").c_str());
#endif
}
