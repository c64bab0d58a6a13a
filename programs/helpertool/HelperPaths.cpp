/*
 * Resolves the folders of a path one at a time from the root and returns a path that starts at an
 * open descriptor of the last existing folder. Symbolic links are followed by hand, and only out
 * of folders that root alone can change. The descriptors are kept in mFolders until the object is
 * destroyed, so a returned path that goes through one must be used before that.
 */
#include "HelperPaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>

namespace {

// Ends link loops: the 41st link followed in one call fails with ELOOP.
constexpr int kMaxLinks = 40;

std::deque<std::string> Elements(const std::string& path)
{
    std::deque<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string::npos ? path.size() : slash;
        // Empty elements are dropped, so "/usr//lib/" gives "usr" and "lib". The leading slash is
        // lost as well, which is why Anchor looks at a link's text itself.
        if (end > start) {
            out.push_back(path.substr(start, end - start));
        }
        if (slash == std::string::npos) {
            break;
        }
        start = slash + 1;
    }
    return out;
}

// A folder that someone other than root may change the entries of.
bool OthersMayWrite(const struct stat& folder)
{
    // The sticky bit makes no difference: a root-owned folder with mode 1777 still counts as
    // writable by others.
    return folder.st_uid != 0 || (folder.st_mode & S_IWOTH) != 0 ||
           ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != 0);
}

int OpenRoot()
{
    return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

} // namespace

HelperPaths::~HelperPaths()
{
    for (const int fd : mFolders) {
        close(fd);
    }
}

HelperPaths::Result HelperPaths::Anchor(const std::string& path, std::string& out, int& error)
{
    std::deque<std::string> rest = Elements(path);
    if (rest.empty()) {
        out = path;
        return Result::eResolved;
    }
    // The last element is not opened or examined here, only added to the result, so it need not
    // exist.
    const std::string last = rest.back();
    rest.pop_back();
    int folder = OpenRoot();
    if (folder < 0) {
        error = errno;
        return Result::eFailed;
    }
    int links = 0;
    std::string missing; // elements below `folder` that do not exist yet
    while (!rest.empty()) {
        const std::string element = rest.front();
        rest.pop_front();
        if (element == ".") {
            continue;
        }
        if (!missing.empty()) {
            missing += "/" + element;
            continue;
        }
        struct stat here {};
        if (fstat(folder, &here) != 0) {
            error = errno;
            close(folder);
            return Result::eFailed;
        }
        const int next = openat(folder, element.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // From the first absent element on there is nothing to open, so the rest is collected
            // as text.
            if (errno == ENOENT && element != "..") {
                missing = element;
                continue;
            }
            error = errno;
            close(folder);
            return Result::eFailed;
        }
        struct stat st {};
        if (fstat(next, &st) != 0) {
            error = errno;
            close(next);
            close(folder);
            return Result::eFailed;
        }
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            // The empty name reads the link behind the descriptor itself, so the text belongs to
            // the link just examined even if the name has been replaced meanwhile.
            const ssize_t n = readlinkat(next, "", target, sizeof target - 1);
            close(next);
            if (OthersMayWrite(here) || n <= 0 || ++links > kMaxLinks) {
                close(folder);
                if (n <= 0 || links > kMaxLinks) {
                    error = n <= 0 ? errno : ELOOP;
                    return Result::eFailed;
                }
                return Result::eRefused;
            }
            // A link root placed: its text takes its place in the path.
            const std::string text(target, static_cast<std::size_t>(n));
            std::deque<std::string> spliced = Elements(text);
            // The link's elements go before those still to walk: with "b" left, a link to "../x"
            // leaves "..", "x", "b". A relative target continues from the folder holding the link,
            // an absolute one from the root.
            rest.insert(rest.begin(), spliced.begin(), spliced.end());
            if (text[0] == '/') {
                close(folder);
                folder = OpenRoot();
                if (folder < 0) {
                    error = errno;
                    return Result::eFailed;
                }
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            close(next);
            close(folder);
            error = ENOTDIR;
            return Result::eFailed;
        }
        close(folder);
        folder = next;
    }
    // Ownership of the descriptor passes to the object here; the failing paths above close it
    // themselves. For /opt/new/file with "new" absent and descriptor 7 on /opt, the result is
    // /proc/self/fd/7/new/file.
    mFolders.push_back(folder);
    out = "/proc/self/fd/" + std::to_string(folder) + "/" + (missing.empty() ? "" : missing + "/") +
          last;
    return Result::eResolved;
}
