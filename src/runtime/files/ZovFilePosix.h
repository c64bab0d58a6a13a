#pragma once
// ZovFile on a POSIX file descriptor (pread/pwrite).

#include "runtime/files/ZovFile.h"

class ZovFilePosix final : public ZovFile {
public:
    explicit ZovFilePosix(std::string path);
    // Closes a descriptor still open; a failure of that close is ignored.
    ~ZovFilePosix() override;

    [[nodiscard]] bool Open(unsigned flags) override;
    [[nodiscard]] bool Close() override;
    [[nodiscard]] bool IsOpen() const override { return mDescriptor != -1; }
    [[nodiscard]] bool Flush() override;
    [[nodiscard]] bool ReadAt(uint64_t offset, uint64_t size, void* buffer) override;
    [[nodiscard]] bool WriteAt(uint64_t offset, uint64_t size, const void* data) override;
    uint64_t GetEOF() override;

private:
    void SetErrno(int error);
    // With eNoCache: starts the write-back of each finished window of
    // written bytes and drops the window before it from the cache, so that a
    // long sequential write neither fills the cache nor leaves it all to the
    // final Flush.
    void WriteBehind(uint64_t end);

    int32_t mDescriptor = -1;
    bool mNoCache = false;
    uint64_t mWindowStart = 0;  // first byte not yet handed to write-back
    uint64_t mFlushedStart = 0; // first byte still in the cache
};
