#pragma once
// The text of log lines: the time stamp with the time since the previous line,
// the category@severity column, hex dump lines, and the line buffer in which
// the writer collects one message before it hands it to the sinks.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

// The wall-clock reference of the log, taken once when the program is loaded:
// local time in microseconds and the steady clock in nanoseconds at that moment.
struct ZovLogTimeBase {
    static int64_t sStartLocalTime;  // µs, local wall clock
    static int64_t sStartSteadyTime; // ns, steady clock

    // Local wall-clock µs of a steady-clock time.
    static int64_t LocalMicros(int64_t steadyNanos)
    {
        // Floor, not truncation toward zero: a time before the start must not round up.
        const int64_t d = steadyNanos - sStartSteadyTime;
        return sStartLocalTime + (d >= 0 ? d / 1000 : -((-d + 999) / 1000));
    }
};

constexpr int64_t kZovLog_NotATime = std::numeric_limits<int64_t>::min();

namespace ZovLogFormat {

// Below this gap to the previous line (ns), the stamp shows the gap.
constexpr int64_t kShowGapBelow = 999999000;

// "HH.MM.SS.uuuuuu" of the local time of day at steadyNanos, followed by
// "(+<µs since lastTime>)" when lastTime is set and less than about a second
// before. A record stamped out of order (before lastTime) shows (+0).
// Updates lastTime. Returns the number of characters written.
int FormatStamp(char* buf, size_t size, int64_t steadyNanos, int64_t& lastTime);

// "<category>@<severity>"; a null or empty name shows "<unknown>".
int FormatCatSev(char* buf, size_t size, const char* categoryName, int32_t severity);

// Hex text of up to 32 bytes: each byte as two lower-case digits and a blank,
// one more blank before bytes 0, 4, 8, ...
int FormatHexBytes(char* buf, size_t size, const uint8_t* data, uint32_t length);

// The file name after its last '/'.
const char* FileName(const char* path);

} // namespace ZovLogFormat

// The collected text of one message: pieces joined into one NUL-terminated
// text. Grows only, so draining ordinary lines allocates nothing.
class ZovLogLineBuffer {
public:
    // Longest formatted piece, its NUL included.
    static constexpr size_t kMaxPiece = 2048;

    ZovLogLineBuffer() : mBuffer(32768) {}

    // Appends one printf-formatted piece, cut to kMaxPiece - 1 characters.
    void AppendFormatV(const char* format, va_list args);
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Appends raw bytes (no limit).
    void Append(const char* data, size_t length);

    const char* Text() const { return mBuffer.data(); }
    // Characters of the text, its NUL not counted.
    size_t Length() const { return mUsed ? mUsed - 1 : 0; }
    [[nodiscard]] bool Empty() const { return Length() == 0; }
    void Clear() { mUsed = 0; }

private:
    // Makes room for extra bytes and returns where the next piece goes: over
    // the NUL of the previous one.
    size_t Prepare(size_t extra);

    std::vector<char> mBuffer;
    size_t mUsed = 0; // bytes collected, the NUL included
};
