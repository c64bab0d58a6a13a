#pragma once
// Removal of a whole tree the way `rm -rf` does it: each folder is opened
// once without following a link (O_NOFOLLOW), listed through its descriptor,
// and every entry is unlinked relative to that descriptor (unlinkat), one
// call per entry; no entry is looked up by its absolute path. A symbolic
// link is removed itself, never followed, at the top as below it. An entry
// already gone counts as removed, so two removals of overlapping trees do
// not fail each other. Blocking; callable from any thread.

#include <filesystem>

namespace ZovTreeRemoval {

// Removes `path` (a file, a link, or a folder with everything in it). 0 when
// nothing is left there (also when there was nothing), else the errno of
// the first entry that could not be removed (EACCES, EPERM, EBUSY, ...).
[[nodiscard]] int Remove(const std::filesystem::path& path);

} // namespace ZovTreeRemoval
