/*
 * Turns per-item percentages into bytes, raising the item's count and the overall one by the same
 * difference so that mMoved stays the sum over the items.
 */
#include "service/served/Auth_DataMoveProgress.h"

#include <algorithm>
#include <cmath>

size_t Auth_DataMoveProgress::AddItem(uint64_t size)
{
    mItems.push_back({size, 0});
    mTotal += size;
    return mItems.size() - 1;
}

uint64_t Auth_DataMoveProgress::Report(size_t item, float percent)
{
    Item& entry = mItems.at(item);
    const long double share = std::clamp(static_cast<long double>(percent), 0.0L, 100.0L);
    const auto bytes = static_cast<uint64_t>(
        std::llroundl(static_cast<long double>(entry.mSize) * share / 100.0L));
    // A 200-byte item reported at 50, 30 and 75 percent counts 100, 100 and 150 bytes, so mMoved
    // gains 100, 0 and 50.
    if (bytes > entry.mMoved) {
        mMoved += bytes - entry.mMoved;
        entry.mMoved = bytes;
    }
    return entry.mMoved;
}

uint8_t Auth_DataMoveProgress::GetPercent() const
{
    if (mTotal == 0)
        return 0;
    // Divided first where the product would overflow.
    const uint64_t percent = mMoved > UINT64_MAX / 100
                                 ? mMoved / (mTotal / 100 == 0 ? 1 : mTotal / 100)
                                 : mMoved * 100 / mTotal;
    return static_cast<uint8_t>(std::min<uint64_t>(percent, 100));
}
