#include "runtime/files/ZovTreeRemoval.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Folders deeper than this are left to the caller's other means: every
// level holds one descriptor open.
constexpr int kMaxDepth = 512;
// Listings of one folder tried while entries keep appearing in it.
constexpr int kMaxPasses = 4;

int OpenFolder(int parent, const char* name)
{
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int RemoveFolderAt(int parent, const char* name, int depth);

// Empties the open folder `fd`, which it takes over and closes.
int EmptyFolder(int fd, int depth)
{
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    const int dfd = ::dirfd(dir);
    int result = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0 && result == 0)
                result = errno;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        int error = 0;
        if (entry->d_type == DT_DIR) {
            error = RemoveFolderAt(dfd, name, depth + 1);
        } else if (::unlinkat(dfd, name, 0) != 0) {
            error = errno;
            // A folder behind an unknown type (some file systems give none).
            if (error == EISDIR || error == EPERM)
                error = RemoveFolderAt(dfd, name, depth + 1) == 0 ? 0 : error;
        }
        if (error == ENOENT)
            error = 0;
        if (error != 0 && result == 0)
            result = error; // go on: remove what can be removed
    }
    ::closedir(dir);
    return result;
}

// Removes the folder `name` in `parent` with its content; an entry that
// turns out not to be a folder (replaced meanwhile) is unlinked as it is.
int RemoveFolderAt(int parent, const char* name, int depth)
{
    if (depth > kMaxDepth)
        return ENAMETOOLONG;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const int fd = OpenFolder(parent, name);
        if (fd < 0) {
            const int error = errno;
            if (error == ENOENT)
                return 0;
            if (error == ENOTDIR || error == ELOOP)
                return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT ? 0 : errno;
            return error;
        }
        const int emptied = EmptyFolder(fd, depth);
        if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT)
            return 0;
        const int error = errno;
        // Entries written into the folder while it was listed: list again.
        if (emptied != 0 || (error != ENOTEMPTY && error != EEXIST))
            return emptied != 0 ? emptied : error;
    }
    return ENOTEMPTY;
}

} // namespace

int ZovTreeRemoval::Remove(const std::filesystem::path& path)
{
    std::string text = path.string();
    // "link/" would have the system follow a final link: never.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty())
        return ENOENT;
    if (::unlinkat(AT_FDCWD, text.c_str(), 0) == 0)
        return 0;
    const int error = errno;
    if (error == ENOENT)
        return 0;
    if (error != EISDIR && error != EPERM)
        return error;
    return RemoveFolderAt(AT_FDCWD, text.c_str(), 0);
}
