#pragma once
// The reboot an installation can leave behind, and its names as they are
// published and stored ("reboot_required", ...; the empty text for none).

#include <cstdint>
#include <string>

namespace Zov {

enum ERebootStatus : int32_t {
    eRebootStatus_None = 0,
    eRebootStatus_Required = 1,
    eRebootStatus_RequiredKext = 2,
    eRebootStatus_RequiredDext = 3,
};

} // namespace Zov

// The name of a status; the empty text for none and for any unknown value.
std::string RebootStatusToString(int32_t status);
// Sets status to none, then reads a name (compared case-sensitively): true for
// the empty text (none) and the three names, false for any other text.
[[nodiscard]] bool StringToRebootStatus(const std::string& text, Zov::ERebootStatus& status);
