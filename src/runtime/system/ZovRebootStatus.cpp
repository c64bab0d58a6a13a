/*
 * Converts reboot statuses to and from their text through one table, in which the position of a
 * name is its status value.
 */
#include "runtime/system/ZovRebootStatus.h"

#include <array>
#include <string_view>

namespace {

// The order must follow ERebootStatus: index 2 is eRebootStatus_RequiredKext.
constexpr std::array<std::string_view, 4> kNames = {
    "",
    "reboot_required",
    "reboot_required_kext",
    "reboot_required_dext",
};

} // namespace

std::string RebootStatusToString(int32_t status)
{
    // Checked before the cast to size_t, so -1 and 4 both give empty text.
    if (status < 1 || status >= static_cast<int32_t>(kNames.size()))
        return {};
    return std::string(kNames[static_cast<size_t>(status)]);
}

bool StringToRebootStatus(const std::string& text, Zov::ERebootStatus& status)
{
    status = Zov::eRebootStatus_None;
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (text == kNames[i]) {
            status = static_cast<Zov::ERebootStatus>(i);
            return true;
        }
    }
    return false;
}
