/*
 * Moves a file or folder into a trash folder and records where it came from. MoveToTrash reads the
 * item's device, TrashFor chooses and makes a trash folder to suit it, and the move itself is one
 * rename. The .trashinfo file is written before the move, because creating it is what claims a
 * name. It is removed again when a later step fails or the name proves to be in use. Failures come
 * back as false with error set.
 */
#include "platform/ZovTrash.h"

#include "platform/ZovSystemFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace fs = std::filesystem;

namespace ZovTrash {
namespace {

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

// The path as a trash-info value: every byte outside the unreserved set and
// "/" written as %XX.
std::string EscapePath(const std::string& path)
{
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: as a signed char, a byte above 127 would be negative and c >> 4
    // would index before the start of kHex.
    for (const unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '_' || c == '.' ||
                           c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half comes first: a space, 0x20, becomes %20, and the UTF-8 pair C3 A9
            // becomes %C3%A9.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The mount point above `path`: the last parent on the same device.
fs::path TopDirectory(const fs::path& path, dev_t device)
{
    fs::path top = path;
    // With a device mounted at /mnt/usb, /mnt/usb/a/b climbs to /mnt/usb and stops there, because
    // /mnt is on another device. "/" has no relative part, which ends the climb at the root.
    while (top.has_relative_path()) {
        const fs::path parent = top.parent_path();
        struct stat info {};
        if (::lstat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

bool MakePrivateFolder(const fs::path& folder, std::error_code& error)
{
    // EEXIST counts as success, so the call can be repeated; an existing folder keeps its mode.
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    error = LastError();
    return false;
}

// The trash folder for an item on `device`, with its "files" and "info"
// folders made; the prefix that trash-info paths are relative to, if any.
bool TrashFor(const fs::path& item, dev_t device, fs::path& trash, fs::path& base,
              std::error_code& error)
{
    const fs::path home = HomeTrashFolder();
    std::error_code ignored;
    // The error can be dropped: if the parent is still missing, making the home trash just below
    // fails and reports it.
    fs::create_directories(home.parent_path(), ignored);
    if (!MakePrivateFolder(home, error))
        return false;
    struct stat homeInfo {};
    // rename cannot cross devices, so the home trash is used only for items on its own device.
    // stat follows links, so a Trash that is a symlink counts by the place it leads to.
    if (::stat(home.c_str(), &homeInfo) == 0 && homeInfo.st_dev == device) {
        trash = home;
        base.clear();
    } else {
        // The climb starts at the parent because the item may be a plain file. For user 1000 and
        // /mnt/usb/a/b, trash becomes /mnt/usb/.Trash-1000 and base /mnt/usb.
        const fs::path top = TopDirectory(item.parent_path(), device);
        trash = top / (".Trash-" + std::to_string(::getuid()));
        base = top;
        if (!MakePrivateFolder(trash, error))
            return false;
    }
    return MakePrivateFolder(trash / "files", error) && MakePrivateFolder(trash / "info", error);
}

std::string DeletionDate()
{
    // The result is local time without a zone; a four-digit year makes it 19 characters, which fit
    // in text.
    const std::time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

fs::path HomeTrashFolder()
{
    return ZovSystemFolders::XdgBaseFolder("XDG_DATA_HOME", ".local/share") / "Trash";
}

bool MoveToTrash(const fs::path& path, std::error_code& error)
{
    error.clear();
    try {
        // Normalizing works on the text alone and resolves no symlinks. Together with lstat below,
        // this makes a link itself the item, even when its target is gone.
        const fs::path item = fs::absolute(path, error).lexically_normal();
        if (error)
            return false;
        struct stat info {};
        if (::lstat(item.c_str(), &info) != 0) {
            error = LastError();
            return false;
        }
        fs::path trash;
        fs::path base;
        if (!TrashFor(item, info.st_dev, trash, base, error))
            return false;

        // An empty base means the home trash, which records the full path. Otherwise /mnt/usb/a/b
        // with base /mnt/usb is recorded as a/b, which stays right when the device is mounted
        // elsewhere.
        const std::string original =
            base.empty() ? item.string() : item.lexically_relative(base).string();
        const std::string body = "[Trash Info]\nPath=" + EscapePath(original) +
                                 "\nDeletionDate=" + DeletionDate() + "\n";
        const std::string stem = item.filename().string();
        // The names tried are the stem, then stem.2, stem.3 and so on to stem.9999, so a second
        // note.txt becomes note.txt.2. Only a taken name leads to another round.
        for (int attempt = 1; attempt < 10000; ++attempt) {
            const std::string name = attempt == 1 ? stem : stem + "." + std::to_string(attempt);
            const fs::path infoPath = trash / "info" / (name + ".trashinfo");
            // O_EXCL makes the check and the creation one step, so two processes trashing the same
            // name at once cannot both claim it.
            const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                error = LastError();
                return false;
            }
            const bool written =
                ::write(fd, body.data(), body.size()) == static_cast<ssize_t>(body.size());
            // errno is saved here because close and unlink may overwrite it.
            const std::error_code writeError = written ? std::error_code() : LastError();
            ::close(fd);
            if (!written) {
                ::unlink(infoPath.c_str());
                error = writeError ? writeError : std::make_error_code(std::errc::io_error);
                return false;
            }
            const fs::path target = trash / "files" / name;
            // rename would silently replace a file of that name in the trash, so the target is
            // looked up first.
            struct stat existing {};
            if (::lstat(target.c_str(), &existing) == 0) {
                // An item without its info file holds the name: take the next.
                ::unlink(infoPath.c_str());
                continue;
            }
            if (::rename(item.c_str(), target.c_str()) == 0)
                return true;
            // Read before unlink, which may change errno.
            error = LastError();
            ::unlink(infoPath.c_str());
            return false;
        }
        // Reached when all 9999 names were taken.
        error = std::make_error_code(std::errc::file_exists);
    } catch (...) {
        // Whatever was thrown is reported as this one code, so no exception leaves the function.
        error = std::make_error_code(std::errc::not_enough_memory);
    }
    return false;
}

} // namespace ZovTrash
