#pragma once
// Helpers the service's parts share around the catalogue: the common fields
// of analytics events.

#include "foundation/json/ZovJsonDocument.h"

#include <optional>
#include <string>

class Auth_Utils {
public:
    // Makes properties an object when it is not one, then sets "zov_app_id"
    // (the given id, else "Zov_Vadazid"), "app_version" (the given version,
    // else the daemon's, only when a daemon exists), "platform" (only with a
    // daemon) and "os_version", each replacing a member of that name.
    static void
    AddAnalyticsCommonFields(ZovJsonValue& properties, ZovJson::MemoryPoolAllocator& allocator,
                             const std::optional<std::string>& appId = std::nullopt,
                             const std::optional<std::string>& appVersion = std::nullopt);
};
