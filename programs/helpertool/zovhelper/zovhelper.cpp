#include "zovhelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace {

// Repeats a call while it fails with EINTR.
template <typename F> auto Retry(F f)
{
    decltype(f()) r;
    do {
        r = f();
    } while (r == -1 && errno == EINTR);
    return r;
}

// Children get this environment and nothing of the tool's own.
char kEnvPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
char kEnvLang[] = "LC_ALL=C";
char* kChildEnvironment[] = {kEnvPath, kEnvLang, nullptr};

constexpr mode_t kPermissionBits = 0777;

// Copies a top-level path into a buffer; false when it does not fit.
bool CopyPath(char (&buf)[kZovHelperPathMax], const char* path, std::size_t& length)
{
    length = std::strlen(path);
    if (length >= kZovHelperPathMax) {
        return false;
    }
    std::memcpy(buf, path, length + 1);
    return true;
}

// Copies a top-level path without its trailing slashes: "link/" would make
// the system follow a final symbolic link that the operation must not.
bool TopPath(char (&buf)[kZovHelperPathMax], const char* path)
{
    std::size_t length = 0;
    if (!CopyPath(buf, path, length)) {
        return false;
    }
    while (length > 1 && buf[length - 1] == '/') {
        buf[--length] = '\0';
    }
    return true;
}

// Opens a folder for a walk, never through a final symbolic link; -1 when the
// path is not a folder (or cannot be opened).
int OpenFolderNoFollow(int dirfd, const char* name)
{
    return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

zovhelper_entry_kind KindOf(int dirfd, const dirent* e)
{
    switch (e->d_type) {
    case DT_DIR:
        return eZovHelperDirectory;
    case DT_REG:
        return eZovHelperRegular;
    case DT_UNKNOWN: {
        struct stat st;
        if (fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISDIR(st.st_mode)) {
                return eZovHelperDirectory;
            }
            if (S_ISREG(st.st_mode)) {
                return eZovHelperRegular;
            }
        }
        return eZovHelperOther;
    }
    default:
        return eZovHelperOther;
    }
}

// Walks the open folder `fd`, which it takes over and closes.
int WalkOwned(char* path, std::size_t length, int fd, zovhelper_walk_order order,
              zovhelper_walk_callback callback, void* context)
{
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        int err = errno;
        close(fd);
        return err;
    }
    const int dfd = dirfd(dir);
    int rc = 0;
    while (rc == 0) {
        errno = 0;
        const dirent* e = readdir(dir);
        if (e == nullptr) {
            break;
        }
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        const std::size_t nameLength = std::strlen(name);
        if (length + 1 + nameLength >= kZovHelperPathMax) {
            rc = -1;
            break;
        }
        path[length] = '/';
        std::memcpy(path + length + 1, name, nameLength + 1);
        const std::size_t childLength = length + 1 + nameLength;
        const zovhelper_entry_kind kind = KindOf(dfd, e);

        if (order == eZovHelperParentsFirst) {
            rc = callback(context, dfd, name, path, kind);
        }
        if (rc == 0 && kind == eZovHelperDirectory) {
            const int child = OpenFolderNoFollow(dfd, name);
            if (child < 0) {
                rc = errno;
            } else if (order == eZovHelperParentsFirst) {
                // Keep the folder open across its walk so the callback sees
                // the same folder when it is told the walk left it.
                const int again = fcntl(child, F_DUPFD_CLOEXEC, 0);
                if (again < 0) {
                    rc = errno;
                    close(child);
                } else {
                    rc = WalkOwned(path, childLength, child, order, callback, context);
                    if (rc == 0) {
                        rc = callback(context, again, nullptr, path, kind);
                    }
                    close(again);
                }
            } else {
                rc = WalkOwned(path, childLength, child, order, callback, context);
            }
        }
        if (rc == 0 && order == eZovHelperChildrenFirst) {
            rc = callback(context, dfd, name, path, kind);
        }
        path[length] = '\0';
    }
    path[length] = '\0';
    closedir(dir);
    return rc;
}

// Mode of a folder after a recursive change: whoever may read may also enter.
mode_t Widen(mode_t mode)
{
    if (mode & S_IRUSR) {
        mode |= S_IRWXU;
    }
    if (mode & S_IRGRP) {
        mode |= S_IRWXG;
    }
    if (mode & S_IROTH) {
        mode |= S_IXOTH;
    }
    return mode;
}

// Applies a mode unless the entry has it already; never through a symbolic
// link (a link gives -1).
int ApplyMode(int dirfd, const char* name, mode_t mode)
{
    struct stat st;
    if (Retry([&] { return fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
        (st.st_mode & 07777) == mode) {
        return 0;
    }
    if (Retry([&] { return fchmodat(dirfd, name, mode, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return -1;
    }
    return 0;
}

int ApplyModeFd(int fd, mode_t mode)
{
    struct stat st;
    if (Retry([&] { return fstat(fd, &st); }) == 0 && (st.st_mode & 07777) == mode) {
        return 0;
    }
    return Retry([&] { return fchmod(fd, mode); }) == 0 ? 0 : -1;
}

struct ModeWalk {
    mode_t mode;
};

int ChmodEntry(void* context, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    const mode_t mode = static_cast<ModeWalk*>(context)->mode;
    if (kind == eZovHelperRegular) {
        return ApplyMode(dirfd, name, mode);
    }
    if (kind == eZovHelperDirectory) {
        return ApplyMode(dirfd, name, Widen(mode));
    }
    return 0;
}

struct OwnerWalk {
    uid_t uid;
    gid_t gid;
};

int ChownEntry(void* context, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    const auto* w = static_cast<OwnerWalk*>(context);
    if (kind == eZovHelperOther) {
        return 0;
    }
    return Retry([&] { return fchownat(dirfd, name, w->uid, w->gid, AT_SYMLINK_NOFOLLOW); }) == 0
               ? 0
               : -1;
}

int TouchEntry(void*, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    if (kind == eZovHelperOther) {
        return 0;
    }
    return utimensat(dirfd, name, nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int RemoveEntry(void*, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    const int flags = kind == eZovHelperDirectory ? AT_REMOVEDIR : 0;
    return unlinkat(dirfd, name, flags) == 0 ? 0 : -1;
}

// Runs `fn(context, fd)` on the walked folder itself after walking it
// children-first. `fd` is the folder opened without following a link.
template <typename Self>
int WalkThenSelf(const char* path, int fd, zovhelper_walk_callback callback, void* context,
                 Self self)
{
    char buf[kZovHelperPathMax];
    std::size_t length = 0;
    if (!CopyPath(buf, path, length)) {
        close(fd);
        return -1;
    }
    const int walkFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (walkFd < 0) {
        int err = errno;
        close(fd);
        return err;
    }
    int rc = WalkOwned(buf, length, walkFd, eZovHelperChildrenFirst, callback, context);
    if (rc == 0) {
        rc = self(fd);
    }
    close(fd);
    return rc;
}

// --- copy ------------------------------------------------------------------

struct CopyProgress {
    zovhelper_progress progress;
    void* context;
    std::uint64_t total;
    std::uint64_t done;
};

// Creates a new file beside the destination under a name nobody else holds,
// never through a link.
int CreateTemporary(int dirfd, char (&name)[32])
{
    for (int attempt = 0; attempt < 64; ++attempt) {
        unsigned char random[6] = {};
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return -1;
        }
        std::snprintf(name, sizeof name, ".zovhelper-%02x%02x%02x%02x%02x%02x", random[0],
                      random[1], random[2], random[3], random[4], random[5]);
        const int fd =
            openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Progress is reported as if the data went 4096 bytes at a time: per step one
// query, which may cancel the copy, and then the new percentage.
constexpr std::size_t kProgressStep = 4096;
// Bytes moved per call between two regular files.
constexpr std::size_t kCopyChunk = std::size_t{8} << 20;
// Bytes per read and write where the kernel cannot copy (between two file
// systems without a copy of their own, tmpfs for one): a buffer that stays
// in the processor's cache, as cp's does.
constexpr std::size_t kReadWriteChunk = std::size_t{256} << 10;

// Reports one step of `bytes`; false when the caller cancels.
bool ReportStep(CopyProgress& cp, std::uint64_t bytes)
{
    if (cp.progress != nullptr && cp.progress(cp.context, -1.0f, 1) != 0) {
        return false;
    }
    cp.done += bytes;
    double percent = 100.0;
    if (cp.total > 0 && cp.done < cp.total) {
        percent = static_cast<double>(cp.done) / static_cast<double>(cp.total) * 100.0;
    }
    if (cp.progress != nullptr) {
        cp.progress(cp.context, static_cast<float>(percent), 0);
    }
    return true;
}

// The steps of the bytes copied so far that have not been reported: whole
// steps only, and the part step at the end of the data once `end` is set.
class StepReporter {
public:
    explicit StepReporter(CopyProgress& cp) : mProgress(cp) {}

    bool Copied(std::uint64_t bytes, bool end)
    {
        mPending += bytes;
        while (mPending >= kProgressStep || (end && mPending > 0)) {
            const std::uint64_t step = std::min<std::uint64_t>(mPending, kProgressStep);
            if (!ReportStep(mProgress, step)) {
                return false;
            }
            mPending -= step;
        }
        return true;
    }

private:
    CopyProgress& mProgress;
    std::uint64_t mPending = 0;
};

// Reads and writes in chunks of `size` bytes from where both files stand.
// Returns 0, errno of a failed read, or -1 for a failed write or a cancel.
int ReadWriteCopy(int in, int out, char* chunk, std::size_t size, StepReporter& steps)
{
    for (;;) {
        const ssize_t n = read(in, chunk, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return steps.Copied(0, true) ? 0 : -1;
        }
        if (!WriteAll(out, chunk, static_cast<std::size_t>(n))) {
            return -1;
        }
        if (!steps.Copied(static_cast<std::uint64_t>(n), false)) {
            return -1;
        }
    }
}

// What KernelCopy answers when its call cannot move the data.
constexpr int kKernelCannot = 1;

// Moves the data by a call of copy_file_range's shape (bytes moved, 0 at the
// end, -1 with errno) from where both files stand: 0, -1 for a cancel, or
// kKernelCannot when the call refuses or fails.
template <typename Call> int KernelCopy(Call call, StepReporter& steps)
{
    for (;;) {
        const ssize_t n = call();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return kKernelCannot;
        }
        if (n == 0) {
            return steps.Copied(0, true) ? 0 : -1;
        }
        if (!steps.Copied(static_cast<std::uint64_t>(n), false)) {
            return -1;
        }
    }
}

// The data of one file. Between regular files it moves in large chunks, in
// the kernel where it can; anything else is read 4096 bytes at a time.
int CopyData(int in, int out, CopyProgress& cp)
{
    StepReporter steps(cp);
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        char chunk[kProgressStep];
        return ReadWriteCopy(in, out, chunk, sizeof chunk, steps);
    }
    // The kernel moves the data itself: by the file system's own copy, else
    // (two file systems without one, tmpfs for one) by sendfile. Where
    // neither can, or one fails, plain reads and writes go on from where the
    // offsets stand, and report a failure as they always have.
    int rc = KernelCopy([&] { return copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0); },
                        steps);
    if (rc == kKernelCannot) {
        rc = KernelCopy([&] { return sendfile(out, in, nullptr, kCopyChunk); }, steps);
    }
    if (rc != kKernelCannot) {
        return rc;
    }
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[kReadWriteChunk]);
    if (!chunk) {
        char small[kProgressStep];
        return ReadWriteCopy(in, out, small, sizeof small, steps);
    }
    return ReadWriteCopy(in, out, chunk.get(), kReadWriteChunk, steps);
}

// Copies one file. The data goes into a new temporary file in the
// destination's folder, which then replaces the destination by a rename: a
// link or another file planted at the destination is replaced, never written
// through. An existing regular destination passes on its owner and
// permission bits.
int CopyFile(int srcDir, const char* srcName, int srcFlags, int dstDir, const char* dstName,
             CopyProgress& cp)
{
    const int in = openat(srcDir, srcName, O_RDONLY | O_CLOEXEC | srcFlags);
    if (in < 0) {
        return errno;
    }
    char tmpName[32];
    const int out = CreateTemporary(dstDir, tmpName);
    if (out < 0) {
        int err = errno;
        close(in);
        return err > 0 ? err : -1;
    }
    struct stat old;
    if (fstatat(dstDir, dstName, &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        // Best effort: a caller without rights over the old owner still
        // gets the copy.
        const int owned = fchown(out, old.st_uid, old.st_gid);
        const int moded = fchmod(out, old.st_mode & kPermissionBits);
        (void)owned;
        (void)moded;
    }

    int rc = CopyData(in, out, cp);
    close(in);
    if (close(out) != 0 && rc == 0) {
        rc = errno;
    }
    if (rc == 0 && renameat(dstDir, tmpName, dstDir, dstName) != 0) {
        rc = errno;
    }
    if (rc != 0) {
        unlinkat(dstDir, tmpName, 0);
    }
    return rc;
}

// Splits a path into its folder (opened, following the caller's path) and
// its final element. Fails with EISDIR when there is no final element.
int OpenParent(const char* path, int& dirfd, const char*& leaf)
{
    const char* slash = std::strrchr(path, '/');
    leaf = slash ? slash + 1 : path;
    if (*leaf == '\0' || std::strcmp(leaf, ".") == 0 || std::strcmp(leaf, "..") == 0) {
        return EISDIR;
    }
    if (slash == nullptr) {
        dirfd = Retry([] { return open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    } else {
        char parent[kZovHelperPathMax];
        const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        if (n >= sizeof parent) {
            return -1;
        }
        std::memcpy(parent, path, n);
        parent[n] = '\0';
        dirfd = Retry([&] { return open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    }
    return dirfd < 0 ? errno : 0;
}

struct TreeCopy {
    CopyProgress progress;
    char dest[kZovHelperPathMax];
    std::size_t destLength;
    std::vector<int> destDirs; // open destination folders, innermost last
};

bool AppendName(TreeCopy& t, const char* name)
{
    const std::size_t n = std::strlen(name);
    if (t.destLength + 1 + n >= kZovHelperPathMax) {
        return false;
    }
    t.dest[t.destLength] = '/';
    std::memcpy(t.dest + t.destLength + 1, name, n + 1);
    t.destLength += 1 + n;
    return true;
}

void CutLastName(TreeCopy& t)
{
    char* slash = std::strrchr(t.dest, '/');
    if (slash != nullptr) {
        *slash = '\0';
        t.destLength = static_cast<std::size_t>(slash - t.dest);
    }
}

int CopyEntry(void* context, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    auto& t = *static_cast<TreeCopy*>(context);
    if (name == nullptr) {
        close(t.destDirs.back());
        t.destDirs.pop_back();
        CutLastName(t);
        return 0;
    }
    const int destDir = t.destDirs.back();
    if (kind == eZovHelperRegular) {
        if (!AppendName(t, name)) {
            return -1;
        }
        int rc = CopyFile(dirfd, name, O_NOFOLLOW, destDir, name, t.progress);
        CutLastName(t);
        return rc;
    }
    if (kind == eZovHelperDirectory) {
        if (!AppendName(t, name)) {
            return -1;
        }
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno;
        }
        if (mkdirat(destDir, name, st.st_mode & 07777) != 0 && errno != EEXIST) {
            return errno;
        }
        const int fd = OpenFolderNoFollow(destDir, name);
        if (fd < 0) {
            return errno;
        }
        t.destDirs.push_back(fd);
        return 0;
    }
    return -1;
}

int SizeEntry(void* context, int dirfd, const char* name, const char*, zovhelper_entry_kind kind)
{
    if (kind == eZovHelperRegular) {
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            *static_cast<std::uint64_t*>(context) += static_cast<std::uint64_t>(st.st_size);
        }
    }
    return 0;
}

int CopyTree(const char* source, int srcFd, const char* dest, CopyProgress progress)
{
    TreeCopy t{progress, {}, 0, {}};
    char src[kZovHelperPathMax];
    std::size_t srcLength = 0;
    if (!CopyPath(src, source, srcLength) || !CopyPath(t.dest, dest, t.destLength)) {
        close(srcFd);
        return -1;
    }
    const int sizeFd = fcntl(srcFd, F_DUPFD_CLOEXEC, 0);
    if (sizeFd >= 0) {
        lseek(sizeFd, 0, SEEK_SET);
        WalkOwned(src, srcLength, sizeFd, eZovHelperChildrenFirst, SizeEntry, &t.progress.total);
        lseek(srcFd, 0, SEEK_SET);
    }
    struct stat st;
    if (fstat(srcFd, &st) != 0) {
        int err = errno;
        close(srcFd);
        return err;
    }
    if (access(dest, F_OK) != 0 && mkdir(dest, st.st_mode & 07777) != 0) {
        int err = errno;
        close(srcFd);
        return err;
    }
    const int destFd = OpenFolderNoFollow(AT_FDCWD, dest);
    if (destFd < 0) {
        int err = errno;
        close(srcFd);
        return err;
    }
    t.destDirs.push_back(destFd);
    int rc = WalkOwned(src, srcLength, srcFd, eZovHelperParentsFirst, CopyEntry, &t);
    for (int fd : t.destDirs) {
        close(fd);
    }
    return rc;
}

// --- child processes ---------------------------------------------------------

bool IsAbsolute(const char* program)
{
    return program != nullptr && program[0] == '/';
}

// Starts a program with the fixed environment and the default signal
// dispositions; its standard output goes to `outFd` when that is 0 or more.
int Spawn(const char* program, char* const argv[], int outFd, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (outFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    }
    const int rc = posix_spawn(&pid, program, &actions, &attr, argv, kChildEnvironment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Waits for one child by its id: its exit status, or -1 when a signal ended it.
int WaitChild(pid_t pid)
{
    int status = 0;
    if (Retry([&] { return waitpid(pid, &status, 0); }) < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const char* program, char* const argv[])
{
    if (!IsAbsolute(program)) {
        return -1;
    }
    pid_t pid = 0;
    if (Spawn(program, argv, -1, pid) != 0) {
        return -1;
    }
    return WaitChild(pid);
}

} // namespace

int zovhelper_walk(char* path, std::size_t length, int dirfd, zovhelper_walk_order order,
                   zovhelper_walk_callback callback, void* context)
{
    int fd = -1;
    if (dirfd < 0) {
        fd = OpenFolderNoFollow(AT_FDCWD, path);
    } else {
        fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            lseek(fd, 0, SEEK_SET);
        }
    }
    if (fd < 0) {
        return errno;
    }
    return WalkOwned(path, length, fd, order, callback, context);
}

int zovhelper_tree_size(char* path, std::size_t length, std::uint64_t* total)
{
    return zovhelper_walk(path, length, -1, eZovHelperChildrenFirst, SizeEntry, total);
}

int zovhelper_chmod(const char* path, std::uint16_t requested, bool recursive)
{
    // Set-user-id, set-group-id and sticky are never granted.
    const mode_t mode = requested & kPermissionBits;
    char top[kZovHelperPathMax];
    if (!TopPath(top, path)) {
        return -1;
    }
    path = top;
    if (recursive) {
        const int fd = OpenFolderNoFollow(AT_FDCWD, path);
        if (fd >= 0) {
            ModeWalk w{mode};
            return WalkThenSelf(path, fd, ChmodEntry, &w,
                                [&](int self) { return ApplyModeFd(self, Widen(mode)); });
        }
    }
    return ApplyMode(AT_FDCWD, path, mode);
}

int zovhelper_chown(const char* path, uid_t uid, gid_t gid, bool recursive)
{
    char top[kZovHelperPathMax];
    if (!TopPath(top, path)) {
        return -1;
    }
    path = top;
    OwnerWalk w{uid, gid};
    if (recursive) {
        const int fd = OpenFolderNoFollow(AT_FDCWD, path);
        if (fd >= 0) {
            return WalkThenSelf(path, fd, ChownEntry, &w, [&](int self) {
                return Retry([&] { return fchown(self, uid, gid); }) == 0 ? 0 : -1;
            });
        }
    }
    return Retry([&] { return fchownat(AT_FDCWD, path, uid, gid, AT_SYMLINK_NOFOLLOW); }) == 0 ? 0
                                                                                               : -1;
}

int zovhelper_setxattr(const char* path, const char* name, const void* value, std::uint32_t size,
                       std::uint32_t position, int options)
{
    // Linux attributes have no resource-fork positions.
    if (position != 0) {
        return EINVAL;
    }
    return setxattr(path, name, value, size, options) == 0 ? 0 : errno;
}

int zovhelper_removexattr(const char* path, const char* name, int options)
{
    if (options != 0) {
        return EINVAL;
    }
    if (removexattr(path, name) == 0 || errno == ENODATA) {
        return 0;
    }
    return errno;
}

int zovhelper_touch(const char* path, bool recursive)
{
    char top[kZovHelperPathMax];
    if (!TopPath(top, path)) {
        return -1;
    }
    path = top;
    if (recursive) {
        const int fd = OpenFolderNoFollow(AT_FDCWD, path);
        if (fd >= 0) {
            return WalkThenSelf(path, fd, TouchEntry, nullptr,
                                [](int self) { return futimens(self, nullptr) == 0 ? 0 : -1; });
        }
    }
    return utimensat(AT_FDCWD, path, nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

int zovhelper_remove(const char* path, bool recursive)
{
    char top[kZovHelperPathMax];
    if (!TopPath(top, path)) {
        return -1;
    }
    path = top;
    if (recursive) {
        const int fd = OpenFolderNoFollow(AT_FDCWD, path);
        if (fd >= 0) {
            const int rc = WalkThenSelf(path, fd, RemoveEntry, nullptr, [](int) { return 0; });
            if (rc != 0) {
                return rc;
            }
            return rmdir(path) == 0 ? 0 : errno;
        }
    }
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        return rmdir(path) == 0 ? 0 : errno;
    }
    return unlink(path) == 0 ? 0 : errno;
}

int zovhelper_mkdir(const char* path, std::uint16_t mode, bool recursive)
{
    char buf[kZovHelperPathMax];
    std::size_t length = 0;
    if (!CopyPath(buf, path, length)) {
        return -1;
    }
    if (recursive) {
        if (length > 1 && buf[length - 1] == '/') {
            buf[--length] = '\0';
        }
        for (std::size_t i = 1; i < length; ++i) {
            if (buf[i] != '/') {
                continue;
            }
            buf[i] = '\0';
            if (access(buf, F_OK) != 0 && mkdir(buf, mode) != 0) {
                return errno;
            }
            buf[i] = '/';
        }
    }
    if (access(path, F_OK) != 0 && mkdir(path, mode) != 0) {
        return errno;
    }
    return 0;
}

int zovhelper_symlink(const char* target, const char* path)
{
    return symlink(target, path) == 0 ? 0 : errno;
}

int zovhelper_move(const char* source, const char* dest)
{
    return rename(source, dest) == 0 ? 0 : errno;
}

int zovhelper_swap(const char* source, const char* dest)
{
    // The temporary name comes from the destination's final element only:
    // "New.app" becomes "New.1.app" in the same folder.
    const char* slash = std::strrchr(dest, '/');
    const char* leaf = slash ? slash + 1 : dest;
    const char* dot = std::strrchr(leaf, '.');
    const std::size_t stemLength = dot ? static_cast<std::size_t>(dot - dest) : std::strlen(dest);
    const char* extension = dot ? dot : "";
    if (stemLength >= kZovHelperPathMax) {
        return -1;
    }

    char temp[kZovHelperPathMax];
    int rc = 0;
    for (int n = 1;; ++n) {
        const int len = std::snprintf(temp, kZovHelperPathMax - 1, "%.*s.%d%s",
                                      static_cast<int>(stemLength), dest, n, extension);
        if (len < 0 || len >= static_cast<int>(kZovHelperPathMax - 1)) {
            return -1;
        }
        struct stat st;
        if (lstat(temp, &st) == 0) {
            continue;
        }
        // Never replace an entry that appeared since the look.
        if (renameat2(AT_FDCWD, dest, AT_FDCWD, temp, RENAME_NOREPLACE) == 0) {
            break;
        }
        if (errno == EEXIST) {
            continue;
        }
        rc = errno;
        syslog(LOG_ERR, "zovhelper_swap: step1 rename('%s' -> '%s') failed rc=%d", dest, temp, rc);
        return rc;
    }
    if (rename(source, dest) != 0) {
        rc = errno;
        syslog(LOG_ERR, "zovhelper_swap: step2 rename('%s' -> '%s') failed rc=%d", source, dest,
               rc);
        if (rename(temp, dest) != 0) {
            syslog(LOG_ERR,
                   "zovhelper_swap: step2-restore rename('%s' -> '%s') failed rc=%d (original "
                   "left at temppath)",
                   temp, dest, errno);
        }
        return rc;
    }
    if (rename(temp, source) != 0) {
        rc = errno;
        syslog(LOG_ERR, "zovhelper_swap: step3 rename('%s' -> '%s') failed rc=%d", temp, source,
               rc);
        return rc;
    }
    return 0;
}

int zovhelper_copy(const char* source, const char* dest, zovhelper_progress progress, void* context,
                   bool recursive)
{
    if (std::strlen(source) >= kZovHelperPathMax || std::strlen(dest) >= kZovHelperPathMax) {
        return -1;
    }
    CopyProgress cp{progress, context, 0, 0};
    if (recursive) {
        const int srcFd = Retry([&] { return open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (srcFd >= 0) {
            char top[kZovHelperPathMax];
            TopPath(top, dest);
            return CopyTree(source, srcFd, top, cp);
        }
    }
    struct stat st;
    if (stat(source, &st) == 0) {
        cp.total = static_cast<std::uint64_t>(st.st_size);
    }
    int dstDir = -1;
    const char* leaf = nullptr;
    const int rc = OpenParent(dest, dstDir, leaf);
    if (rc != 0) {
        return rc;
    }
    const int result = CopyFile(AT_FDCWD, source, 0, dstDir, leaf, cp);
    close(dstDir);
    return result;
}

namespace {

// Makes the folder that will hold a batch entry's destination.
int MakeParent(const char* dest)
{
    const char* slash = std::strrchr(dest, '/');
    if (slash == nullptr || slash == dest) {
        return 0;
    }
    const std::size_t n = static_cast<std::size_t>(slash - dest);
    if (n >= kZovHelperPathMax) {
        return ENAMETOOLONG;
    }
    char parent[kZovHelperPathMax];
    std::memcpy(parent, dest, n);
    parent[n] = '\0';
    return zovhelper_mkdir(parent, 0755, true);
}

template <typename Entry>
int RunBatch(std::size_t count, const char* const* sources, const char* const* dests,
             long* failed_index, Entry entry)
{
    if (failed_index != nullptr) {
        *failed_index = -1;
    }
    if (count == 0) {
        return 0;
    }
    if (sources == nullptr || dests == nullptr) {
        return EINVAL;
    }
    for (std::size_t i = 0; i < count; ++i) {
        int rc = EINVAL;
        if (sources[i] != nullptr && dests[i] != nullptr) {
            rc = MakeParent(dests[i]);
            if (rc == 0) {
                rc = entry(sources[i], dests[i]);
            }
        }
        if (rc != 0) {
            if (failed_index != nullptr) {
                *failed_index = static_cast<long>(i);
            }
            return rc;
        }
    }
    return 0;
}

} // namespace

int zovhelper_copy_batch(int mode, bool recursive, std::size_t count, const char* const* sources,
                         const char* const* dests, long* failed_index, zovhelper_progress progress,
                         void* context)
{
    return RunBatch(count, sources, dests, failed_index, [&](const char* src, const char* dst) {
        int rc = zovhelper_copy(src, dst, progress, context, recursive);
        if (rc == 0 && mode >= 0) {
            rc = zovhelper_chmod(dst, static_cast<std::uint16_t>(mode), recursive);
        }
        return rc;
    });
}

int zovhelper_move_batch(int mode, std::size_t count, const char* const* sources,
                         const char* const* dests, long* failed_index)
{
    return RunBatch(count, sources, dests, failed_index, [&](const char* src, const char* dst) {
        int rc = zovhelper_move(src, dst);
        if (rc == 0 && mode >= 0) {
            rc = ApplyMode(AT_FDCWD, dst, static_cast<mode_t>(mode) & kPermissionBits);
        }
        return rc;
    });
}

int zovhelper_install(const zovhelper_programs* programs, const char* package, const char* volume,
                      zovhelper_progress progress, void* context)
{
    if (programs == nullptr || !IsAbsolute(programs->installer) || package == nullptr ||
        volume == nullptr) {
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return errno;
    }
    char* argv[] = {const_cast<char*>(programs->installer),
                    const_cast<char*>("-package"),
                    const_cast<char*>(package),
                    const_cast<char*>("-target"),
                    const_cast<char*>(volume),
                    const_cast<char*>("-verboseR"),
                    nullptr};
    pid_t pid = 0;
    const int spawned = Spawn(programs->installer, argv, fds[1], pid);
    close(fds[1]);
    if (spawned != 0) {
        // The installer could not be executed: a failed run, as a shell
        // reports a command it cannot run.
        close(fds[0]);
        return 127;
    }

    // The installer prints "installer:%NN.N" lines; a marker split between
    // two reads is found because the last bytes stay for the next scan.
    constexpr std::size_t kKeep = 32;
    char buf[1024];
    std::size_t kept = 0;
    float highest = 0;
    for (;;) {
        const ssize_t n = Retry([&] { return read(fds[0], buf + kept, sizeof buf - 1 - kept); });
        if (n < 0) {
            int err = errno;
            close(fds[0]);
            WaitChild(pid);
            return err;
        }
        if (n == 0) {
            break;
        }
        kept += static_cast<std::size_t>(n);
        buf[kept] = '\0';
        for (const char* p = std::strstr(buf, "installer:%"); p != nullptr;
             p = std::strstr(p, "installer:%")) {
            float percent = 0;
            int used = 0;
            if (std::sscanf(p, "installer:%%%f%n", &percent, &used) == 1 && used > 0) {
                if (percent > highest) {
                    highest = percent;
                    if (progress != nullptr) {
                        progress(context, percent, 0);
                    }
                }
                p += used;
            } else {
                p += std::strlen("installer:%");
            }
        }
        if (kept > kKeep) {
            std::memmove(buf, buf + kept - kKeep, kKeep);
            kept = kKeep;
        }
    }
    close(fds[0]);
    return WaitChild(pid);
}

int zovhelper_launchctl(const zovhelper_programs* programs, const char* action, const char* label,
                        const char* plist)
{
    if (programs == nullptr || action == nullptr) {
        return -1;
    }
    const std::string_view a = action;
    if (a == "kickstart") {
        if (label == nullptr || std::strcmp(label, "com.apple.audio.coreaudiod") != 0) {
            return -1;
        }
        char* argv[] = {const_cast<char*>(programs->killall), const_cast<char*>("coreaudiod"),
                        nullptr};
        return RunProgram(programs->killall, argv);
    }

    char target[256];
    auto systemTarget = [&]() {
        if (label == nullptr) {
            return false;
        }
        const int n = std::snprintf(target, sizeof target, "system/%s", label);
        return n >= 0 && n < static_cast<int>(sizeof target);
    };
    char* tool = const_cast<char*>(programs->service_manager);
    char* act = const_cast<char*>(action);
    if (a == "remove") {
        if (label == nullptr) {
            return -1;
        }
        char* argv[] = {tool, act, const_cast<char*>(label), nullptr};
        return RunProgram(tool, argv);
    }
    if ((a == "load" || a == "unload") && plist != nullptr) {
        char* argv[] = {tool, act, const_cast<char*>(plist), nullptr};
        return RunProgram(tool, argv);
    }
    if (a == "unload") {
        if (!systemTarget()) {
            return -1;
        }
        char* argv[] = {tool, const_cast<char*>("bootout"), target, nullptr};
        return RunProgram(tool, argv);
    }
    if (a == "bootstrap") {
        if (plist == nullptr) {
            return -1;
        }
        char* argv[] = {tool, act, const_cast<char*>("system"), const_cast<char*>(plist), nullptr};
        return RunProgram(tool, argv);
    }
    if (a == "bootout" || a == "enable" || a == "disable") {
        if (!systemTarget()) {
            return -1;
        }
        char* argv[] = {tool, act, target, nullptr};
        return RunProgram(tool, argv);
    }
    return -1;
}

int zovhelper_kmutil_load(const zovhelper_programs* programs, const char* path)
{
    if (programs == nullptr || path == nullptr) {
        return -1;
    }
    char* argv[] = {const_cast<char*>(programs->module_loader), const_cast<char*>(path), nullptr};
    return RunProgram(programs->module_loader, argv);
}
