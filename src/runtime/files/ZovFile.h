#pragma once
// A file bound to one path, read and written at explicit offsets (no shared
// file position). Operations report success as a bool and keep the reason of
// the last failure as text: "Already open", "Not open", "No open" (Flush),
// "Short read", or the decimal system error number ("2" for a missing file).
// A later success never clears it. One object serves one thread at a time;
// separate objects may use the same path at once.

#include "foundation/ZovMemoryBlock.h"

#include <cstdint>
#include <memory>
#include <string>

class ZovFile {
public:
    enum EOpenFlags : unsigned {
        eRead = 1,     // the mode whenever eWrite is absent
        eWrite = 2,    // write only, permission bits 0666 before the umask
        eCreate = 4,   // with eWrite: create a missing file
        eTruncate = 8, // with eWrite: truncate to length 0
        eNoCache = 16, // ask the system not to keep the file's data cached
    };

    using Block = ZovMemoryBlock<uint8_t>;

    // A closed file for the path; nothing is touched on disk.
    static std::shared_ptr<ZovFile> Create(const std::string& path);

    // The whole content of an open file (with one NUL byte after it when
    // `terminate`), or an empty pointer when the file is closed or a read
    // fails; the file stays open.
    static std::shared_ptr<Block> ReadAll(ZovFile& file, bool terminate);

    virtual ~ZovFile() = default;
    ZovFile(const ZovFile&) = delete;
    ZovFile& operator=(const ZovFile&) = delete;

    [[nodiscard]] virtual bool Open(unsigned flags) = 0;
    // True for a closed file.
    [[nodiscard]] virtual bool Close() = 0;
    [[nodiscard]] virtual bool IsOpen() const = 0;
    // Forces the data to the device.
    [[nodiscard]] virtual bool Flush() = 0;
    // Reads exactly `size` bytes at `offset`. When the file ends first the
    // rest of the buffer is zeroed and the result is false ("Short read").
    [[nodiscard]] virtual bool ReadAt(uint64_t offset, uint64_t size, void* buffer) = 0;
    // Writes all `size` bytes at `offset`.
    [[nodiscard]] virtual bool WriteAt(uint64_t offset, uint64_t size, const void* data) = 0;
    // The file's length; 0 (with an assertion) when closed.
    virtual uint64_t GetEOF() = 0;

    const std::string& GetPath() const { return mPath; }
    const std::string& GetLastError() const { return mLastError; }

protected:
    explicit ZovFile(std::string path) : mPath(std::move(path)) {}

    std::string mPath;
    std::string mLastError;
};
