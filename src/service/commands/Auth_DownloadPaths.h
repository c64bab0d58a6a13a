#pragma once
// The checks of the paths a download command is given. "disk_path" picks the
// data volume that the privileged helper later writes to, so it must name an
// existing folder on a served volume; "archive_path" is written with plain
// file operations as the user (who may be root), and a relative one stays
// under Downloads.

#include <string>
#include <vector>

namespace Auth_DownloadPaths {

// True for an empty path (the default volume), and for an absolute path that
// exists and whose canonical form lies on one of the volumes (mount paths).
[[nodiscard]] bool IsServedVolumePath(const std::string& path,
                                      const std::vector<std::string>& volumes);
// True for an empty path; for a relative one that does not climb out of the
// folder it is taken relative to; and for an absolute one whose canonical
// form (as far as it exists) lies in the home folder or on one of the
// volumes other than the root one, outside every system folder, below a
// folder the user can write.
[[nodiscard]] bool IsAcceptableArchivePath(const std::string& path,
                                           const std::vector<std::string>& volumes,
                                           const std::string& home);

} // namespace Auth_DownloadPaths
