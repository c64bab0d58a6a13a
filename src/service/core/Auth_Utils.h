#pragma once
// Helpers the service's parts share around the catalogue: the common fields
// of analytics events, and the plug-in record questions the served plug-in
// objects ask.

#include "foundation/json/ZovJsonDocument.h"
#include "webapi/Auth_Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct VolumeData;

class Auth_Utils {
public:
    // The text of the first member of that name; empty when the value (or
    // the document) is not an object, has no such member or the member is
    // not a string.
    static std::string StringMember(const ZovJsonValue& value, const char* name);
    static std::string StringMember(const ZovJsonDocumentPtr& document, const char* name);

    // Makes properties an object when it is not one, then sets "zov_app_id"
    // (the given id, else "Zov_Vadazid", lower-cased), "app_version" (the given version,
    // else the daemon's, only when a daemon exists), "platform" (only with a
    // daemon) and "os_version", each replacing a member of that name.
    static void
    AddAnalyticsCommonFields(ZovJsonValue& properties, ZovJson::MemoryPoolAllocator& allocator,
                             const std::optional<std::string>& appId = std::nullopt,
                             const std::optional<std::string>& appVersion = std::nullopt);

    // True for the catalogue type "orlencomponent_with_wrappers" only.
    [[nodiscard]] static bool IsOrlenComponentWithWrappers(const std::string& type);
    // True when the list is not empty and holds no element equal to text.
    [[nodiscard]] static bool DoesNotContain(const std::vector<std::string>& list,
                                             const std::string& text);
    // The bundle ids registered for a catalogue application name (exact
    // letter case), in the map's order; empty for any other name.
    static std::vector<std::string> GetBundleIDsForAppName(const std::string& name);
    // True for a bundle id of one of the catalogue's applications (any name
    // of the map).
    [[nodiscard]] static bool IsCatalogueBundleID(const std::string& bundleID);
    // Asks every running process of the name's bundle ids to terminate
    // (forced with force); with wait, waits up to 10 s for each to exit.
    // Null, or "auth.command_failed" when the name has no bundle ids or a
    // termination failed or timed out.
    [[nodiscard]] static const char* TerminateProcessesForName(const std::string& name, bool force,
                                                               bool wait);

    // ---- install preconditions (Auth_UtilsInstallChecks.cpp)
    // Room for a plug-in's bundle on the system volume and its content on
    // the data folder's volume: an empty error, else a key and its message.
    // Sees a volume mounted or unmounted since the last call, and reads the
    // free space at each call.
    static Auth_Error CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                  uint64_t bundleSize, uint64_t contentSize);
    // The same over a given list of volumes.
    static Auth_Error CheckIfInstallationPossible(const std::string& dataFolder, bool hasContent,
                                                  uint64_t bundleSize, uint64_t contentSize,
                                                  const std::vector<VolumeData>& volumes);
};
