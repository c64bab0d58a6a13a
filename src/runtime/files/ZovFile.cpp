/*
 * Picks the POSIX implementation for callers that hold only the interface, and reads a whole open
 * file through the virtual calls alone.
 */
#include "runtime/files/ZovFile.h"

#include "runtime/files/ZovFilePosix.h"

#include <algorithm>
#include <new>

namespace {
constexpr uint64_t kReadChunk = 16384;
}

std::shared_ptr<ZovFile> ZovFile::Create(const std::string& path)
{
    return std::make_shared<ZovFilePosix>(path);
}

std::shared_ptr<ZovFile::Block> ZovFile::ReadAll(ZovFile& file, bool terminate)
{
    if (!file.IsOpen())
        return {};
    const uint64_t length = file.GetEOF();
    const uint64_t total = length + (terminate ? 1 : 0);
    // The first test catches the sum wrapping to 0 at the largest length, the second a total that
    // size_t cannot hold.
    if (total < length || total > SIZE_MAX)
        return {};
    std::shared_ptr<Block> block;
    try {
        block = std::make_shared<Block>();
        if (total > 0)
            block->Resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
        return {};
    }
    for (uint64_t offset = 0; offset < length;) {
        // A length of 40000 is read as 16384, 16384 and 7232 bytes.
        const uint64_t chunk = std::min(kReadChunk, length - offset);
        if (!file.ReadAt(offset, chunk, block->Data() + offset))
            return {};
        offset += chunk;
    }
    if (terminate)
        block->Data()[length] = 0;
    block->SetSize(total);
    return block;
}
