#pragma once
// What the fuzz targets run for one input, shared with the test that
// replays their corpora and reproducers in the normal build.

#include <cstddef>
#include <cstdint>

namespace zovfuzz {

// The bytes as a NUL-terminated JSON text in a buffer of exactly their size
// and the NUL (the text form of commands, updates and settings), and over
// their length.
void JsonText(const uint8_t* data, std::size_t size);

// The bytes as a client's "regex" of "print_timers": compiled as a peer's
// pattern and, when it compiles, matched against the timers' names.
void PeerRegex(const uint8_t* data, std::size_t size);

// The bytes as a PackageInfo file of a downloaded installer package, scanned
// for its install location and bundle paths.
void PackageInfo(const uint8_t* data, std::size_t size);

// The bytes as an install script's variables and a text to expand: the first
// line is the text, every later line "name=value" a variable. The text is
// expanded twice, by one expansion and by a fresh one: both must agree and
// stay within the limit.
void ScriptExpansion(const uint8_t* data, std::size_t size);

} // namespace zovfuzz
