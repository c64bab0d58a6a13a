/*
 * Writes a byte count as text in decimal units, taking the first table row whose bound exceeds it.
 */
#include "runtime/ZovByteSize.h"

#include <array>
#include <cstdio>

namespace {

struct ByteSizeRow {
    double mBound;
    const char* mUnit;
    int mDecimals;
};

const std::array<ByteSizeRow, 5>& Rows()
{
    static const std::array<ByteSizeRow, 5> rows = {{
        {1e3, "Bytes", 0},
        {1e6, "KB", 0},
        {1e9, "MB", 1},
        {1e12, "GB", 2},
        {1e15, "TB", 2},
    }};
    return rows;
}

} // namespace

std::string FormatByteSize(uint64_t bytes)
{
    const double value = static_cast<double>(bytes);
    // Counts past the table stay in its largest unit.
    const ByteSizeRow* row = &Rows().back();
    for (const ByteSizeRow& r : Rows())
        if (r.mBound > value) {
            row = &r;
            break;
        }
    char text[64];
    // The divisor is the row's bound over 1000: 1500000 falls in the MB row, is divided by 1e6 and
    // gives "1.5 MB"; 999999 rounds up to "1000 KB".
    std::snprintf(text, sizeof(text), "%.*f %s", row->mDecimals, value / (row->mBound / 1000.0),
                  row->mUnit);
    return text;
}
