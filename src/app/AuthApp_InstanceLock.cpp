/*
 * Keeps a program to one running instance per user through an exclusive flock on a file in a
 * folder that belongs to that user. Acquire picks the folder, opens and locks the file and writes
 * the process id into it for the message a later start shows. The lock lasts as long as the
 * descriptor in mFd is open, so the object has to live as long as the instance. The kernel drops
 * the lock when the process ends, so a file left by a crash blocks nobody.
 */
#include "app/AuthApp_InstanceLock.h"

#include "platform/ZovSystemFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// A directory of this user's own that no other user may write into.
bool IsOwnPrivateFolder(const std::string& path, mode_t forbidden)
{
    // lstat does not follow links, so a link to a folder fails the directory test. Mode 0755
    // passes with the group and other write bits forbidden, but fails when all group and other
    // bits are.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::geteuid() && (info.st_mode & forbidden) == 0;
}

std::string Errno(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

} // namespace

AuthApp_InstanceLock::~AuthApp_InstanceLock()
{
    // Closing releases the lock; the file itself stays for the next start to reuse.
    if (mFd >= 0)
        ::close(mFd);
}

std::string AuthApp_InstanceLock::Folder(std::string& error)
{
    return Folder("/tmp", error);
}

std::string AuthApp_InstanceLock::Folder(const std::string& shared, std::string& error)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && IsOwnPrivateFolder(runtime, S_IWGRP | S_IWOTH))
        return runtime;
    // Any account may take this name first (a folder of its own, a link, a
    // file): then the user's cache folder holds the lock instead.
    const std::string fallback = shared + "/zovra-" + std::to_string(::geteuid());
    // An existing name is no failure yet: the ownership and mode check decides whether it can be
    // used.
    if (::mkdir(fallback.c_str(), 0700) == 0 || errno == EEXIST)
        if (IsOwnPrivateFolder(fallback, S_IRWXG | S_IRWXO))
            return fallback;
    const std::string own = OwnFolder();
    if (!own.empty())
        return own;
    error = "neither " + fallback + " nor " +
            ZovSystemFolders::XdgBaseFolder("XDG_CACHE_HOME", ".cache").string() +
            "/Zovra/run is a folder of this user's own with mode 0700";
    return {};
}

std::string AuthApp_InstanceLock::OwnFolder()
{
    // Parents made as the base-directory convention makes them: 0700.
    const std::filesystem::path cache = ZovSystemFolders::XdgBaseFolder("XDG_CACHE_HOME", ".cache");
    std::filesystem::path folder;
    for (const std::filesystem::path& part :
         {cache, std::filesystem::path("Zovra"), std::filesystem::path("run")}) {
        // mkdir makes one level at a time, so each parent has to come before its child.
        folder = folder.empty() ? part : folder / part;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return {};
    }
    return IsOwnPrivateFolder(folder.string(), S_IRWXG | S_IRWXO) ? folder.string() : std::string();
}

bool AuthApp_InstanceLock::Acquire(const std::string& name, std::string& error)
{
    const std::string folder = Folder(error);
    if (folder.empty())
        return false;
    mPath = folder + "/" + name + ".lock";
    // O_CLOEXEC keeps a program started later from inheriting the descriptor and holding the lock
    // on. The file is not truncated here, since a refused start would then wipe the holder's id.
    const int fd = ::open(mPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = Errno("cannot open the lock " + mPath, errno);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first because pread and close may overwrite errno.
        const int cause = errno;
        char holder[32] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        ::close(fd);
        if (cause != EWOULDBLOCK) {
            error = Errno("cannot lock " + mPath, cause);
            return false;
        }
        // "4312\n" becomes "pid 4312, " in the message; an empty file, as when the holder has not
        // written yet, leaves that part out.
        std::string pid = got > 0 ? std::string(holder, static_cast<size_t>(got)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' '))
            pid.pop_back();
        error = "another instance is already running for this user (" +
                (pid.empty() ? std::string() : "pid " + pid + ", ") + "lock " + mPath + ")";
        return false;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Truncating first matters when the new id is shorter: "987\n" written over "12345\n" would
    // leave "987\n5\n".
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the id; only the message of a refused start
        // misses it.
    }
    mFd = fd;
    return true;
}
