/*
 * Carries out positioned reads and writes on a single descriptor, where -1 means closed and
 * decides what each operation does first. Failures go into mLastError, either as fixed text or
 * through SetErrno as a decimal number, and the caller sees only false. With eNoCache a finished
 * write also passes its end offset to WriteBehind, which moves two marks through the file to push
 * written data out and drop it from the cache. Open resets those marks, so an object can be closed
 * and opened again.
 */
#include "runtime/files/ZovFilePosix.h"

#include "foundation/ZovAssert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// These errors make the read and write loops repeat the same call at the same offset; nothing was
// transferred, so `done` stays as it is.
bool Retry(int error)
{
    return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

} // namespace

ZovFilePosix::ZovFilePosix(std::string path) : ZovFile(std::move(path)) {}

ZovFilePosix::~ZovFilePosix()
{
    if (mDescriptor != -1)
        ::close(mDescriptor);
}

void ZovFilePosix::SetErrno(int error)
{
    mLastError = std::to_string(error);
}

bool ZovFilePosix::Open(unsigned flags)
{
    if (IsOpen()) {
        mLastError = "Already open";
        return false;
    }
    int mode = O_RDONLY;
    // eWrite wins over eRead. Creating and truncating are looked at only in this branch, so eRead
    // with eTruncate leaves the content alone.
    if (flags & eWrite) {
        mode = O_WRONLY;
        if (flags & eCreate)
            mode |= O_CREAT;
        if (flags & eTruncate)
            mode |= O_TRUNC;
    }
    // O_CLOEXEC keeps the descriptor out of programs started later through exec.
    const int descriptor = ::open(mPath.c_str(), mode | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        SetErrno(errno);
        return false;
    }
    mDescriptor = descriptor;
    mNoCache = (flags & eNoCache) != 0;
    mWindowStart = 0;
    mFlushedStart = 0;
    // A length of 0 means up to the end of the file, so pages cached by earlier use are dropped as
    // well. This is only advice to the kernel, hence the ignored result.
    if (mNoCache)
        (void)::posix_fadvise(mDescriptor, 0, 0, POSIX_FADV_DONTNEED);
    return true;
}

bool ZovFilePosix::Close()
{
    if (!IsOpen())
        return true;
    const int result = ::close(mDescriptor);
    // Cleared before the result is examined: Linux releases the number even when close reports an
    // error, and a second close could hit a descriptor opened since by another thread.
    mDescriptor = -1;
    if (result != 0) {
        SetErrno(errno);
        return false;
    }
    return true;
}

bool ZovFilePosix::Flush()
{
    if (!IsOpen()) {
        mLastError = "No open";
        return false;
    }
    if (::fsync(mDescriptor) != 0) {
        SetErrno(errno);
        return false;
    }
    return true;
}

bool ZovFilePosix::ReadAt(uint64_t offset, uint64_t size, void* buffer)
{
    if (!IsOpen()) {
        mLastError = "Not open";
        return false;
    }
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    // pread may return fewer bytes than asked before the end of the file
    // (signals, pipes, network file systems): read on until the size is in or
    // a read returns 0 at the end of the file.
    while (done < size) {
        const ssize_t got =
            ::pread(mDescriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (Retry(errno))
                continue;
            SetErrno(errno);
            return false;
        }
        if (got == 0) {
            // Reading 100 bytes at offset 950 of a 1000-byte file gets 50 bytes, then 0, and the
            // last 50 bytes of the buffer become zero.
            std::memset(bytes + done, 0, size - done);
            mLastError = "Short read";
            return false;
        }
        done += static_cast<uint64_t>(got);
    }
    return true;
}

bool ZovFilePosix::WriteAt(uint64_t offset, uint64_t size, const void* data)
{
    if (!IsOpen()) {
        mLastError = "Not open";
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    uint64_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(mDescriptor, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (Retry(errno))
                continue;
            SetErrno(errno);
            return false;
        }
        if (put == 0) {
            // Nothing written and no error: the device takes no more.
            SetErrno(EIO);
            return false;
        }
        done += static_cast<uint64_t>(put);
    }
    if (mNoCache)
        WriteBehind(offset + size);
    return true;
}

// Write-back started here covers file data but no metadata, so it does not replace Flush.
void ZovFilePosix::WriteBehind(uint64_t end)
{
    constexpr uint64_t kWindow = 8ull << 20;
    // With sequential 8 MiB writes, the first call starts write-back of 0 to 8 MiB. The second
    // starts 8 to 16 MiB, then waits for 0 to 8 MiB and drops it from the cache. About two windows
    // therefore stay cached at a time.
    if (end < mWindowStart || end - mWindowStart < kWindow) {
        if (end < mWindowStart) // a write elsewhere: start over from there
            mWindowStart = mFlushedStart = end;
        return;
    }
    // Hand the new window to write-back without waiting for it.
    (void)::sync_file_range(mDescriptor, static_cast<off_t>(mWindowStart),
                            static_cast<off_t>(end - mWindowStart), SYNC_FILE_RANGE_WRITE);
    // The window before it has had a window's time: wait for it and let go.
    if (mWindowStart > mFlushedStart) {
        (void)::sync_file_range(mDescriptor, static_cast<off_t>(mFlushedStart),
                                static_cast<off_t>(mWindowStart - mFlushedStart),
                                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                    SYNC_FILE_RANGE_WAIT_AFTER);
        (void)::posix_fadvise(mDescriptor, static_cast<off_t>(mFlushedStart),
                              static_cast<off_t>(mWindowStart - mFlushedStart),
                              POSIX_FADV_DONTNEED);
        mFlushedStart = mWindowStart;
    }
    mWindowStart = end;
}

uint64_t ZovFilePosix::GetEOF()
{
    if (!IsOpen()) {
        ZOV_ASSERT_FAIL();
        mLastError = "Not open";
        return 0;
    }
    struct stat info {};
    if (::fstat(mDescriptor, &info) != 0) {
        SetErrno(errno);
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}
