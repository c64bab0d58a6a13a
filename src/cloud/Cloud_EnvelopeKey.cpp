/*
 * Finds, checks and if need be creates the file that holds the user's envelope key. Load drives
 * it: it settles the path, makes or checks the folder, then tries to read, and only a missing file
 * leads to creation. Other trouble throws through Refuse or RefuseErrno, so a key file that fails
 * its checks is not overwritten. When processes race to create the key, the link into place lets
 * one win and the others read that key.
 */
#include "cloud/Cloud_EnvelopeKey.h"

#include "cloud/Cloud_Random.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mask 077: a mode of 0750 leaves 050 and is refused, 0700 leaves 0.
constexpr mode_t kPrivateBits = S_IRWXG | S_IRWXO;

[[noreturn]] void Refuse(const std::filesystem::path& path, const std::string& why)
{
    throw Cloud_EnvelopeKeyError("envelope key " + path.string() + ": " + why);
}

// Reads errno as it stands, so call it before anything else can change it.
[[noreturn]] void RefuseErrno(const std::filesystem::path& path, const char* step)
{
    Refuse(path, std::string(step) + " failed: " + std::strerror(errno));
}

// The descriptor closes with the scope.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Accepts an existing folder only when it is a real folder of ours closed to
// everyone else; makes a missing one 0700.
void MakePrivateFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    // lstat describes a link itself and not its target; with stat the symbolic link test below
    // could never match.
    if (::lstat(folder.c_str(), &info) != 0) {
        if (errno != ENOENT)
            RefuseErrno(folder, "lstat");
        // The error can be ignored: a parent that is still missing makes the mkdir below fail and
        // report it. The last folder is left to mkdir so that it is private from the start.
        std::error_code ignored;
        std::filesystem::create_directories(folder.parent_path(), ignored);
        // EEXIST means the folder appeared in between; the second lstat then puts it through the
        // same checks.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            RefuseErrno(folder, "mkdir");
        if (::lstat(folder.c_str(), &info) != 0)
            RefuseErrno(folder, "lstat");
    }
    if (S_ISLNK(info.st_mode))
        Refuse(folder, "the folder is a symbolic link");
    if (!S_ISDIR(info.st_mode))
        Refuse(folder, "not a folder");
    if (info.st_uid != ::geteuid())
        Refuse(folder, "the folder belongs to another user");
    if ((info.st_mode & kPrivateBits) != 0)
        Refuse(folder, "the folder is open to the group or others");
}

// Reads the key through an open descriptor after checking what it is. False
// when the file does not exist.
bool ReadKey(const std::filesystem::path& path, Cloud_EnvelopeKey::Key& key)
{
    // O_NOFOLLOW turns a link into ELOOP. O_NONBLOCK keeps open from hanging on a FIFO, which the
    // regular file test then refuses.
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK)};
    if (file.fd < 0) {
        if (errno == ENOENT)
            return false;
        if (errno == ELOOP)
            Refuse(path, "the key file is a symbolic link");
        RefuseErrno(path, "open");
    }
    struct stat info {};
    // Asks about the descriptor, so the file checked is the one read even if the name is switched
    // meanwhile.
    if (::fstat(file.fd, &info) != 0)
        RefuseErrno(path, "fstat");
    if (!S_ISREG(info.st_mode))
        Refuse(path, "not a regular file");
    if (info.st_uid != ::geteuid())
        Refuse(path, "the key file belongs to another user");
    if ((info.st_mode & kPrivateBits) != 0)
        Refuse(path, "the key file is open to the group or others");
    if (info.st_size != static_cast<off_t>(key.size()))
        Refuse(path, "the key file does not hold 32 bytes");
    std::size_t done = 0;
    while (done < key.size()) {
        // A short read goes on where it stopped: after 20 bytes the next call asks for 12.
        const ssize_t got = ::read(file.fd, key.data() + done, key.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            RefuseErrno(path, "read");
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Writes a fresh key under a temporary name and links it into place, so the
// key file appears whole or not at all and an existing one is never replaced.
// False when another process made one first.
bool CreateKey(const std::filesystem::path& path, Cloud_EnvelopeKey::Key& key)
{
    Cloud_Random::Fill(key.data(), key.size());
    std::array<uint8_t, 8> tag{};
    Cloud_Random::Fill(tag.data(), tag.size());
    std::string suffix;
    // Takes the low 4 bits of each byte, 0xA7 giving '7', so 8 bytes make 8 hex digits.
    for (const uint8_t byte : tag)
        suffix += "0123456789abcdef"[byte & 0x0F];
    const std::filesystem::path temporary = path.string() + ".tmp-" + suffix;
    {
        FileDescriptor file{
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
        if (file.fd < 0)
            RefuseErrno(temporary, "create");
        std::size_t done = 0;
        while (done < key.size()) {
            const ssize_t put = ::write(file.fd, key.data() + done, key.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0) {
                ::unlink(temporary.c_str());
                RefuseErrno(temporary, "write");
            }
            done += static_cast<std::size_t>(put);
        }
        // Comes before the link, so that the final name does not appear before the key's bytes
        // have been synced.
        if (::fsync(file.fd) != 0) {
            ::unlink(temporary.c_str());
            RefuseErrno(temporary, "fsync");
        }
    }
    // link fails with EEXIST where rename would replace the file. Its errno is saved because the
    // unlink may change it.
    const int linked = ::link(temporary.c_str(), path.c_str());
    const int linkError = errno;
    ::unlink(temporary.c_str());
    if (linked != 0) {
        // key now holds the losing bytes; Load's next ReadKey overwrites them.
        if (linkError == EEXIST)
            return false;
        errno = linkError;
        RefuseErrno(path, "link");
    }
    // Syncs the new directory entry. A failure is ignored, as the key is already in place.
    FileDescriptor folder{::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    return true;
}

} // namespace

namespace Cloud_EnvelopeKey {

std::filesystem::path Path()
{
    // The XDG rules: an absolute XDG_CONFIG_HOME, else HOME/.config.
    std::filesystem::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        // An unset or relative HOME is passed over for the home folder in the user database.
        if (!home || home[0] != '/') {
            const passwd* user = ::getpwuid(::geteuid());
            home = user ? user->pw_dir : nullptr;
        }
        if (!home)
            throw Cloud_EnvelopeKeyError("envelope key: no home folder");
        config = std::filesystem::path(home) / ".config";
    }
    return config / "Zovra" / "envelope.key";
}

// Nothing is cached: each call repeats the folder checks and reads the file again.
Key Load()
{
    const std::filesystem::path path = Path();
    MakePrivateFolder(path.parent_path());
    Key key{};
    if (ReadKey(path, key))
        return key;
    if (CreateKey(path, key))
        return key;
    // Another process of the user made it meanwhile: use theirs.
    if (ReadKey(path, key))
        return key;
    // Reached only when the file existed at the link but was gone by the read after it.
    Refuse(path, "the key file vanished while it was made");
}

} // namespace Cloud_EnvelopeKey
