#pragma once
// Auth_DataMoveProgress: the byte count of one move of data folders. Each
// item weighs by its size; the file layer reports per-item percentages, which
// become bytes moved of the item and of the whole move. Only increases count:
// a percentage that falls back (a copy started again by the helper tool)
// leaves both counts where they were. Main context only.

#include <cstddef>
#include <cstdint>
#include <vector>

class Auth_DataMoveProgress {
public:
    // Adds an item of that many bytes; its index.
    size_t AddItem(uint64_t size);
    // The item reached percent (limited to 0..100): its bytes moved so far,
    // the size times the percentage, rounded half away from zero.
    uint64_t Report(size_t item, float percent);
    uint64_t GetItemBytes(size_t item) const { return mItems.at(item).mMoved; }
    uint64_t GetTotalBytes() const { return mTotal; }
    uint64_t GetMovedBytes() const { return mMoved; }
    // Bytes moved in percent of the bytes to move, rounded down, at most
    // 100; 0 while there is nothing to move.
    uint8_t GetPercent() const;

private:
    struct Item {
        uint64_t mSize = 0;
        uint64_t mMoved = 0;
    };
    std::vector<Item> mItems;
    uint64_t mTotal = 0;
    uint64_t mMoved = 0;
};
