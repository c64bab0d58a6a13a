#pragma once
// The user's envelope key: 32 random bytes in "$XDG_CONFIG_HOME/Zovra/
// envelope.key" (HOME/.config when the variable is unset), made on first use.
// The folder is made 0700 and the file 0600, created exclusively and never
// through a link. A key file or folder that is a link, belongs to another
// user, is open to the group or others, or is not exactly 32 bytes is refused:
// the key is never read from (or written to) a place someone else controls.

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

class Cloud_EnvelopeKeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Cloud_EnvelopeKey {

using Key = std::array<uint8_t, 32>;

std::filesystem::path Path();

// Reads the key, making it first when there is none. Throws
// Cloud_EnvelopeKeyError with the reason when the key cannot be had safely.
Key Load();

} // namespace Cloud_EnvelopeKey
