#pragma once
// Whether the machine has room for a plug-in: its bundle always lands on the
// system volume, its content in a data folder that may lie on another one.
// Any thread; the volumes are listed on each call.

#include "webapi/Auth_Error.h"

#include <cstdint>
#include <string>

namespace Auth_InstallSpace {
// An empty error when the install may go on, else
// "auth.volume_for_data_not_found_error", "auth.not_enough_space_for_bundle"
// or "auth.not_enough_space_for_content" with a message for people.
Auth_Error CheckIfInstallationPossible(const std::string& dataFolderPath, bool content,
                                       uint64_t bundleSize, uint64_t contentSize);
} // namespace Auth_InstallSpace
