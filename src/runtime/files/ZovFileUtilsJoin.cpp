// Joining the segment files of a download into one file.

#include "runtime/files/ZovFileUtils.h"

#include "foundation/log/ZovLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Path = ZovFileUtils::Path;

constexpr ZovLog_Category kCategory = eZovLog_Category_AuthDownload;
// One copy_file_range call moves at most this much, so a huge source still
// advances in steps.
constexpr size_t kKernelChunk = size_t(1) << 30;

bool Enabled(ZovLog_Severity severity)
{
    return ZovLog::IsLineEnabled(kCategory, severity);
}

class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return mFd; }
    // Closes now; the error number of a failed close, else 0.
    int Close()
    {
        const int fd = mFd;
        mFd = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int mFd;
};

// A fresh file in the destination's folder, created with mode 0666 before
// the file-creation mask.
int CreateFresh(const Path& destination, Path& fresh)
{
    const Path folder = destination.has_parent_path() ? destination.parent_path() : Path(".");
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::error_code error;
        const Path candidate = ZovFileUtils::MakeUniquePath(folder, error);
        if (error)
            return -1;
        const std::string name =
            "." + destination.filename().string() + "." + candidate.filename().string() + ".join";
        fresh = folder / name;
        const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

bool KernelCannotCopy(int error)
{
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP ||
           error == EBADF || error == EPERM;
}

struct Copy {
    const char* name;
    const std::string& sourcePath;
    const std::string& destPath;
    int in;
    int out;
    uint64_t& written; // the write position in the destination
};

bool ReadFailed(const Copy& c, size_t count, uint64_t at, int error)
{
    if (Enabled(eZovLog_Severity_Error))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, c.sourcePath.c_str(),
                               "%s - FAILED to read %u bytes at pos %llu, error: %s", c.name,
                               static_cast<unsigned>(count), static_cast<unsigned long long>(at),
                               std::strerror(error));
    return false;
}

bool WriteFailed(const Copy& c, size_t count, int error)
{
    if (Enabled(eZovLog_Severity_Error))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, c.destPath.c_str(),
                               "%s - FAILED to write %u bytes to pos %llu, error: %s", c.name,
                               static_cast<unsigned>(count),
                               static_cast<unsigned long long>(c.written), std::strerror(error));
    return false;
}

// Copies bytes [offset, size) of the source through the buffer.
bool CopyThroughBuffer(const Copy& c, uint64_t offset, uint64_t size, char* buffer,
                       size_t bufferSize)
{
    const bool debug = Enabled(eZovLog_Severity_Debug);
    while (offset < size) {
        const size_t count = static_cast<size_t>(std::min<uint64_t>(bufferSize, size - offset));
        if (debug)
            ZovLog::Printf(kCategory, eZovLog_Severity_Debug, "%s - reading %u bytes at pos %llu",
                           c.name, static_cast<unsigned>(count),
                           static_cast<unsigned long long>(offset));
        size_t got = 0;
        while (got < count) {
            const ssize_t n =
                ::pread(c.in, buffer + got, count - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return ReadFailed(c, count, offset, n < 0 ? errno : EIO);
            got += static_cast<size_t>(n);
        }
        if (debug)
            ZovLog::Printf(kCategory, eZovLog_Severity_Debug, "%s - writing %u bytes to pos %llu",
                           c.name, static_cast<unsigned>(count),
                           static_cast<unsigned long long>(c.written));
        size_t put = 0;
        while (put < count) {
            const ssize_t n =
                ::pwrite(c.out, buffer + put, count - put, static_cast<off_t>(c.written + put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return WriteFailed(c, count, n < 0 ? errno : EIO);
            put += static_cast<size_t>(n);
        }
        offset += count;
        c.written += count;
    }
    return true;
}

// The whole source appended to the destination: by the kernel where it can,
// else (or for the rest) through the buffer.
bool CopySource(const Copy& c, uint64_t size, const ZovFileUtils::JoinOptions& options,
                std::unique_ptr<char[]>& buffer)
{
    uint64_t offset = 0;
    if (options.kernelCopy) {
        while (offset < size) {
            loff_t inAt = static_cast<loff_t>(offset);
            loff_t outAt = static_cast<loff_t>(c.written);
            const size_t count =
                static_cast<size_t>(std::min<uint64_t>(kKernelChunk, size - offset));
            const ssize_t n = ::copy_file_range(c.in, &inAt, c.out, &outAt, count, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && KernelCannotCopy(errno))
                break; // the buffer copies the rest
            if (n < 0)
                return WriteFailed(c, count, errno);
            if (n == 0) // the source ended early
                return ReadFailed(c, count, offset, EIO);
            offset += static_cast<uint64_t>(n);
            c.written += static_cast<uint64_t>(n);
        }
        if (offset == size)
            return true;
    }
    const size_t bufferSize = std::max<size_t>(1, options.bufferSize);
    if (!buffer)
        buffer.reset(new char[bufferSize]);
    return CopyThroughBuffer(c, offset, size, buffer.get(), bufferSize);
}

} // namespace

bool ZovFileUtils::JoinFiles(std::deque<std::string>& sources, const Path& destination,
                             const JoinOptions& options)
{
    const char* name = options.logName ? options.logName : "JoinFiles";
    const std::string destPath = destination.string();
    if (Enabled(eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, destPath.c_str(),
                               "%s - numSourcePaths: %d, destPath:", name,
                               static_cast<int>(sources.size()));
    const bool existed = IsSymlink(destination) || Exists(destination);
    Path fresh;
    Fd out(CreateFresh(destination, fresh));
    if (out.Get() < 0) {
        const int error = errno;
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, destPath.c_str(),
                                   "%s - failed to create file at destPath. err = %s, exists: %s",
                                   name, std::to_string(error).c_str(), existed ? "y" : "n");
        return false;
    }
    auto discard = [&] {
        out.Close();
        ::unlink(fresh.c_str());
        return false;
    };

    std::unique_ptr<char[]> buffer; // made only when the kernel cannot copy
    uint64_t written = 0;
    for (const std::string& sourcePath : sources) {
        Fd in(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st {};
        if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
            if (Enabled(eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, sourcePath.c_str(),
                                       "%s - failed to open source file, error: %s", name,
                                       std::strerror(errno));
            return discard();
        }
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        if (Enabled(eZovLog_Severity_Debug))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, sourcePath.c_str(),
                                   "%s - reading sourcePath with eof: %llu", name,
                                   static_cast<unsigned long long>(size));
        const Copy copy{name, sourcePath, destPath, in.Get(), out.Get(), written};
        if (!CopySource(copy, size, options, buffer))
            return discard();
        if (Enabled(eZovLog_Severity_Debug))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, sourcePath.c_str(),
                                   "%s - done with source, closing", name);
        if (const int error = in.Close(); error && Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, sourcePath.c_str(),
                                   "%s - error: %s closing source file", name,
                                   std::strerror(error));
    }

    if (Enabled(eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, destPath.c_str(),
                               "%s - finished writing to dest file, closing", name);
    // A failed close may have lost written bytes: the join counts as failed.
    if (const int error = out.Close()) {
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, destPath.c_str(),
                                   "%s - error: %s closing dest file", name, std::strerror(error));
        ::unlink(fresh.c_str());
        return false;
    }
    if (::rename(fresh.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, destPath.c_str(),
                                   "%s - failed to rename the joined file onto destPath: %s", name,
                                   std::strerror(error));
        ::unlink(fresh.c_str());
        return false;
    }

    bool allDeleted = true;
    while (!sources.empty()) {
        const std::string sourcePath = sources.front();
        if (::unlink(sourcePath.c_str()) != 0) {
            const int error = errno;
            allDeleted = false;
            if (Enabled(eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, sourcePath.c_str(),
                                       "%s - FAILED to delete source file (%d / %s)", name, error,
                                       std::strerror(error));
        }
        sources.pop_front();
    }
    return allDeleted;
}
