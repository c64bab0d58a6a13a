// Joining the segment files of a download into one file.

#include "runtime/files/ZovFileUtils.h"

#include "foundation/log/ZovLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    void Swap(Fd& other) { std::swap(mFd, other.mFd); }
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

// One source and where its bytes go in the destination.
struct Part {
    const std::string* path;
    uint64_t size;
    uint64_t at;
};

// Copies one source whole to its place.
bool CopyPart(const char* name, const std::string& destPath, int out, const Part& part,
              const ZovFileUtils::JoinOptions& options, std::unique_ptr<char[]>& buffer)
{
    const std::string& sourcePath = *part.path;
    Fd in(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (in.Get() < 0 || ::fstat(in.Get(), &st) != 0) {
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, sourcePath.c_str(),
                                   "%s - failed to open source file, error: %s", name,
                                   std::strerror(errno));
        return false;
    }
    static_cast<void>(::posix_fadvise(in.Get(), 0, 0, POSIX_FADV_SEQUENTIAL)); // a hint only
    if (Enabled(eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, sourcePath.c_str(),
                               "%s - reading sourcePath with eof: %llu", name,
                               static_cast<unsigned long long>(st.st_size));
    uint64_t written = part.at;
    const Copy copy{name, sourcePath, destPath, in.Get(), out, written};
    // A source that changed size since its place was chosen would overlap
    // the next one or leave a gap.
    if (static_cast<uint64_t>(st.st_size) != part.size)
        return ReadFailed(copy, 0, part.size, ESTALE);
    if (!CopySource(copy, part.size, options, buffer))
        return false;
    if (Enabled(eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, sourcePath.c_str(),
                               "%s - done with source, closing", name);
    if (const int error = in.Close(); error && Enabled(eZovLog_Severity_Error))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, sourcePath.c_str(),
                               "%s - error: %s closing source file", name, std::strerror(error));
    return true;
}

// Copies the parts to their places, one after another: the kernel's copies
// into one file wait for each other on the file's lock, so more threads
// gain nothing.
bool CopyParts(const char* name, const std::string& destPath, int out,
               const std::vector<Part>& parts, const ZovFileUtils::JoinOptions& options)
{
    std::unique_ptr<char[]> buffer; // made only when the kernel cannot copy
    for (const Part& part : parts)
        if (!CopyPart(name, destPath, out, part, options, buffer))
            return false;
    return true;
}

// The first source taken over as the fresh file, where that saves copying it:
// renamed onto the fresh name and appended to. Undone, on a failure, by
// cutting it back to its own bytes and renaming it back.
class Adopted {
public:
    // Renames `source` onto `fresh` (whose open descriptor is `out`) when it
    // is a regular file of one link on the same file system; `out` is then
    // reopened on it with the fresh file's mode. False when the source was
    // left alone: `out` is unchanged then.
    bool Take(const char* name, const std::string& source, const Path& fresh, Fd& out)
    {
        struct stat was {};
        struct stat made {};
        if (::lstat(source.c_str(), &was) != 0 || !S_ISREG(was.st_mode) || was.st_nlink != 1 ||
            ::fstat(out.Get(), &made) != 0 || was.st_dev != made.st_dev)
            return false;
        if (::rename(source.c_str(), fresh.c_str()) != 0)
            return false; // a copy does instead
        mSource = &source;
        mFresh = &fresh;
        mSize = static_cast<uint64_t>(was.st_size);
        mMode = was.st_mode & 07777;
        out.Close();
        Fd reopened(::open(fresh.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat now {};
        if (reopened.Get() < 0 || ::fstat(reopened.Get(), &now) != 0 || now.st_ino != was.st_ino ||
            now.st_dev != was.st_dev || ::fchmod(reopened.Get(), made.st_mode & 07777) != 0) {
            const int error = errno;
            if (Enabled(eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, fresh.c_str(),
                                       "%s - failed to reopen the first source as the joined "
                                       "file: %s",
                                       name, std::strerror(error));
            Undo(name, reopened);
            return false;
        }
        out.Swap(reopened);
        if (Enabled(eZovLog_Severity_Debug))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, source.c_str(),
                                   "%s - first source renamed to the joined file (%llu bytes)",
                                   name, static_cast<unsigned long long>(mSize));
        return true;
    }
    bool Taken() const { return mSource != nullptr; }
    // The first source could not be given back: the fresh file holds it.
    bool Stranded() const { return mStranded; }
    uint64_t Size() const { return mSize; }
    // Closes `out` and gives the source back its bytes, mode and name.
    void Undo(const char* name, Fd& out)
    {
        if (!mSource)
            return;
        out.Close();
        if (::truncate(mFresh->c_str(), static_cast<off_t>(mSize)) != 0 ||
            ::chmod(mFresh->c_str(), mMode) != 0 ||
            ::rename(mFresh->c_str(), mSource->c_str()) != 0) {
            const int error = errno;
            mStranded = true;
            if (Enabled(eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, mSource->c_str(),
                                       "%s - FAILED to give the first source back from %s: %s",
                                       name, mFresh->c_str(), std::strerror(error));
        }
        mSource = nullptr;
    }

private:
    const std::string* mSource = nullptr;
    const Path* mFresh = nullptr;
    uint64_t mSize = 0;
    mode_t mMode = 0;
    bool mStranded = false;
};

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
    Adopted first;
    auto discard = [&] {
        if (first.Taken())
            first.Undo(name, out);
        else
            out.Close();
        if (!first.Stranded())
            ::unlink(fresh.c_str());
        return false;
    };

    uint64_t written = 0;
    if (options.adoptFirst && !sources.empty() && first.Take(name, sources.front(), fresh, out))
        written = first.Size();
    if (out.Get() < 0) // the first source could not be reopened; it has its name back
        return discard();
    // Every source's size and place first, so a missing one fails the join
    // before anything is copied.
    std::vector<Part> parts;
    for (auto it = sources.begin() + (first.Taken() ? 1 : 0); it != sources.end(); ++it) {
        struct stat st {};
        const bool found = ::stat(it->c_str(), &st) == 0;
        if (!found || !S_ISREG(st.st_mode)) {
            const int error = !found ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            if (Enabled(eZovLog_Severity_Error))
                ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, it->c_str(),
                                       "%s - failed to open source file, error: %s", name,
                                       std::strerror(error));
            return discard();
        }
        parts.push_back({&*it, static_cast<uint64_t>(st.st_size), written});
        written += static_cast<uint64_t>(st.st_size);
    }
    if (!CopyParts(name, destPath, out.Get(), parts, options))
        return discard();

    if (Enabled(eZovLog_Severity_Debug))
        ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Debug, destPath.c_str(),
                               "%s - finished writing to dest file, closing", name);
    // A failed close may have lost written bytes: the join counts as failed.
    if (const int error = out.Close()) {
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, destPath.c_str(),
                                   "%s - error: %s closing dest file", name, std::strerror(error));
        return discard();
    }
    if (::rename(fresh.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        if (Enabled(eZovLog_Severity_Error))
            ZovLog::PrintfWithText(kCategory, eZovLog_Severity_Error, destPath.c_str(),
                                   "%s - failed to rename the joined file onto destPath: %s", name,
                                   std::strerror(error));
        return discard();
    }

    bool allDeleted = true;
    if (first.Taken()) // it is the joined file now
        sources.pop_front();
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

bool ZovFileUtils::Preallocate(const Path& path, uint64_t size, bool reserve,
                               std::error_code& error)
{
    error.clear();
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd.Get() < 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    struct stat status {};
    if (::fstat(fd.Get(), &status) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) > size &&
        ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
        error.assign(errno, std::generic_category());
        return false;
    }
    if (size > 0 && (!reserve || ::fallocate(fd.Get(), 0, 0, static_cast<off_t>(size)) != 0)) {
        const int reason = reserve ? errno : EOPNOTSUPP;
        if (reason != EOPNOTSUPP && reason != ENOSYS) {
            error.assign(reason, std::generic_category());
            return false;
        }
        if (::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
            error.assign(errno, std::generic_category());
            return false;
        }
    }
    if (const int closing = fd.Close(); closing != 0) {
        error.assign(closing, std::generic_category());
        return false;
    }
    return true;
}
