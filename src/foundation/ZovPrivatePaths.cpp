/*
 * Makes folders and opens output streams with their mode given to the system call that creates
 * them, so that no later chmod is needed. CreateDirectories walks the path from its root and
 * leaves each missing level to CreateDirectory.
 */
#include "foundation/ZovPrivatePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ZovPrivatePaths {

bool CreateDirectory(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    if (::mkdir(folder.c_str(), kFolderMode) == 0)
        return true;
    // Saved at once, because the is_directory call below may change errno.
    const int code = errno;
    std::error_code ignored;
    // Another thread or process may have made the folder first, which counts as success; a plain
    // file of that name does not.
    if (code == EEXIST && std::filesystem::is_directory(folder, ignored))
        return true;
    error = std::error_code(code, std::generic_category());
    return false;
}

bool CreateDirectories(const std::filesystem::path& folder, std::error_code& error)
{
    error.clear();
    if (folder.empty())
        return false;
    std::error_code ignored;
    if (std::filesystem::is_directory(folder, ignored))
        return true;
    std::filesystem::path made;
    // "/a/b/" yields "/", "a", "b" and an empty last part, which is skipped.
    for (const std::filesystem::path& part : folder.lexically_normal()) {
        made /= part;
        if (part.empty() || std::filesystem::is_directory(made, ignored))
            continue;
        if (!CreateDirectory(made, error))
            return false;
    }
    return std::filesystem::is_directory(folder, ignored);
}

std::FILE* OpenStream(const char* path, const char* mode)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    if (std::strchr(mode, 'a'))
        flags |= O_APPEND;
    else
        flags |= O_TRUNC;
    if (std::strchr(mode, 'x'))
        flags |= O_EXCL;
    const int fd = ::open(path, flags, kFileMode);
    if (fd < 0)
        return nullptr;
    std::FILE* stream = ::fdopen(fd, std::strchr(mode, 'a') ? "ab" : "wb");
    if (!stream) {
        // close may overwrite the errno that the caller is to read.
        const int code = errno;
        ::close(fd);
        errno = code;
    }
    return stream;
}

} // namespace ZovPrivatePaths
