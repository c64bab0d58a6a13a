#pragma once
// The checks that keep paths taken from downloads, scripts and stored
// records where they belong, in one place. Both are lexical: nothing on disk
// is looked at, no link is followed.

#include <filesystem>
#include <string>

namespace ZovPathGuards {

// Not empty, not "." or "..", and without "/" or NUL: a name that stays one
// element when joined to a folder.
[[nodiscard]] bool IsSinglePathElement(const std::string& text);

// True when `path` lies below `root` (the root itself is not inside it),
// compared element by element, so "/ab" is not inside "/a". Both must be
// absolute and lexically normal (no "." or ".." element); any other pair is
// refused. Repeated and trailing separators do not count.
[[nodiscard]] bool IsInside(const std::filesystem::path& root, const std::filesystem::path& path);

} // namespace ZovPathGuards
