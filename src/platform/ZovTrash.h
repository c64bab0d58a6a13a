#pragma once
// The user's Trash, as the file manager's trash operation gives it: on Linux
// the freedesktop.org Trash. An item on the home volume goes to
// XDG_DATA_HOME/Trash ("files" holds the item, "info" a NAME.trashinfo with its
// original path and deletion date); an item on another volume goes to that
// volume's "$topdir/.Trash-$uid". Never throws.

#include <filesystem>
#include <system_error>

namespace ZovTrash {

// XDG_DATA_HOME/Trash.
std::filesystem::path HomeTrashFolder();

// Moves an existing file, link or folder into the Trash. False (with the
// reason in `error`) when it cannot; the item is then left where it was.
[[nodiscard]] bool MoveToTrash(const std::filesystem::path& path, std::error_code& error);

} // namespace ZovTrash
