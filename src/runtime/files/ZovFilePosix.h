#pragma once
// ZovFile on a POSIX file descriptor (pread/pwrite).

#include "runtime/files/ZovFile.h"

class ZovFilePosix final : public ZovFile {
public:
    explicit ZovFilePosix(std::string path);
    // Closes a descriptor still open; a failure of that close is ignored.
    ~ZovFilePosix() override;

    bool Open(unsigned flags) override;
    bool Close() override;
    bool IsOpen() const override { return mDescriptor != -1; }
    bool Flush() override;
    bool ReadAt(uint64_t offset, uint64_t size, void* buffer) override;
    bool WriteAt(uint64_t offset, uint64_t size, const void* data) override;
    uint64_t GetEOF() override;

private:
    void SetErrno(int error);

    int32_t mDescriptor = -1;
};
