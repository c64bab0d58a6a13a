#pragma once
// Sets or clears a file's immutable attribute (FS_IMMUTABLE_FL): with it set
// not even root can remove, rename or write the file, so a test can make a
// step fail where a plain permission would not stop a root test. False when
// the file system or the caller's rights do not allow it.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

namespace zovtest {

inline bool SetImmutable(const std::filesystem::path& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace zovtest
