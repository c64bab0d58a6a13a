#include "runtime/files/ZovByteSize.h"

#include <array>
#include <cstdio>
#include <limits>

namespace {

struct ByteSizeRow {
    double mBound;    // first count that no longer fits the row
    double mUnitSize; // bytes in one of the row's units
    const char* mUnit;
    int mDecimals;
};

// The last row has no upper bound: petabytes take every count from 10^15 on,
// so no count reads past the table.
const std::array<ByteSizeRow, 6>& Rows()
{
    static const std::array<ByteSizeRow, 6> rows = {{
        {1e3, 1, "Bytes", 0},
        {1e6, 1e3, "KB", 0},
        {1e9, 1e6, "MB", 1},
        {1e12, 1e9, "GB", 2},
        {1e15, 1e12, "TB", 2},
        {std::numeric_limits<double>::infinity(), 1e15, "PB", 2},
    }};
    return rows;
}

} // namespace

std::string FormatByteSize(uint64_t bytes)
{
    const double value = static_cast<double>(bytes);
    const ByteSizeRow* row = &Rows().back();
    for (const ByteSizeRow& r : Rows())
        if (r.mBound > value) {
            row = &r;
            break;
        }
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f %s", row->mDecimals, value / row->mUnitSize,
                  row->mUnit);
    return text;
}
