/*
 * Builds the text of log lines: the time stamp, the category column, hex dumps, and the buffer
 * that joins pieces into one message. Stamps are plain arithmetic on a pair of clock readings
 * taken during static initialization, so formatting one needs no time zone call. The line buffer
 * counts its closing NUL in the used size, and a new piece starts by overwriting that NUL.
 */
#include "foundation/log/ZovLogFormat.h"

#include "foundation/log/ZovLogRecord.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct TimeBaseInit {
    TimeBaseInit()
    {
        const auto now = std::chrono::system_clock::now();
        ZovLogTimeBase::sStartSteadyTime = ZovLogSteadyNanos();
        const int64_t utcMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        std::tm local{};
        localtime_r(&secs, &local);
        // Adding the zone offset here, for example 3600 s as 3600000000 µs, lets a stamp take the
        // time of day with a plain modulo. The offset stays the one in force at load.
        ZovLogTimeBase::sStartLocalTime = utcMicros + int64_t(local.tm_gmtoff) * 1000000;
    }
};

} // namespace

int64_t ZovLogTimeBase::sStartLocalTime = 0;
int64_t ZovLogTimeBase::sStartSteadyTime = 0;
static TimeBaseInit sTimeBaseInit;

namespace ZovLogFormat {

namespace {

// Writes `digits` decimal digits of value (zero-padded); returns the end.
char* PutDigits(char* out, unsigned long long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + digits;
}

// Writes value in decimal without padding; returns the end.
char* PutNumber(char* out, unsigned long long value)
{
    // 20 digits hold the largest 64-bit value, 18446744073709551615; the do loop gives 0 its one
    // digit.
    char reversed[20];
    int n = 0;
    do {
        reversed[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0)
        *out++ = reversed[--n];
    return out;
}

// Copies the text into buf as snprintf would: cut to size - 1 characters and
// terminated when size is not 0; returns the length of the whole text.
int PutText(char* buf, size_t size, const char* text, size_t length)
{
    if (size > 0) {
        const size_t kept = std::min(length, size - 1);
        std::memcpy(buf, text, kept);
        buf[kept] = 0;
    }
    return int(length);
}

} // namespace

int FormatStamp(char* buf, size_t size, int64_t steadyNanos, int64_t& lastTime)
{
    constexpr int64_t kDayMicros = 86400000000LL;
    // Example: 3723000004 µs into the day becomes 01.02.03.000004. A time before 1970 leaves a
    // negative remainder, which one added day brings into range.
    int64_t tod = ZovLogTimeBase::LocalMicros(steadyNanos) % kDayMicros;
    if (tod < 0)
        tod += kDayMicros;
    const int hours = int(tod / 3600000000LL);
    const int minutes = int(tod / 60000000LL % 60);
    const int seconds = int(tod / 1000000 % 60);
    const int micros = int(tod % 1000000);

    // "HH.MM.SS.uuuuuu", then "(+<gap>)".
    char text[48];
    char* out = PutDigits(text, unsigned(hours), 2);
    *out++ = '.';
    out = PutDigits(out, unsigned(minutes), 2);
    *out++ = '.';
    out = PutDigits(out, unsigned(seconds), 2);
    *out++ = '.';
    out = PutDigits(out, unsigned(micros), 6);
    // The not-set test must come first: subtracting the smallest int64_t would overflow. A
    // negative difference passes the second test and is shown as 0. The gap shown is at most
    // 999998 µs, six digits, so the text needs no more than 24 of its 48 characters.
    if (lastTime != kZovLog_NotATime && steadyNanos - lastTime < kShowGapBelow) {
        const int64_t gap = steadyNanos - lastTime;
        const unsigned long long gapMicros = gap > 0 ? (unsigned long long)(gap / 1000) : 0;
        *out++ = '(';
        *out++ = '+';
        out = PutNumber(out, gapMicros);
        *out++ = ')';
    }
    // Set even after an out-of-order record, so the next gap counts from that earlier time.
    lastTime = steadyNanos;
    return PutText(buf, size, text, size_t(out - text));
}

int FormatCatSev(char* buf, size_t size, const char* categoryName, int32_t severity)
{
    static const char* const kNames[] = {"none", "error", "warn", "info", "more_info", "debug"};
    const char* sev = severity >= 0 && severity <= 5 ? kNames[severity] : kNames[0];
    const char* name = categoryName && *categoryName ? categoryName : "<unknown>";
    const size_t nameLength = std::strlen(name);
    const size_t sevLength = std::strlen(sev);
    // Only a text that does not fit with its NUL goes through snprintf, which cuts it and returns
    // the full length. "General@info" has 12 characters and needs a size of 13.
    if (nameLength + 1 + sevLength >= size)
        return std::snprintf(buf, size, "%s@%s", name, sev);
    std::memcpy(buf, name, nameLength);
    buf[nameLength] = '@';
    std::memcpy(buf + nameLength + 1, sev, sevLength + 1);
    return int(nameLength + 1 + sevLength);
}

// Returns what was written, not the full length as the two formatters above do. Five bytes take 17
// characters: three per byte and one more for each of the two groups.
int FormatHexBytes(char* buf, size_t size, const uint8_t* data, uint32_t length)
{
    static const char kDigits[] = "0123456789abcdef";
    size_t pos = 0;
    auto put = [&](char c) {
        if (pos + 1 < size)
            buf[pos++] = c;
    };
    for (uint32_t i = 0; i < length; ++i) {
        if (i % 4 == 0)
            put(' ');
        put(kDigits[data[i] >> 4]);
        put(kDigits[data[i] & 15]);
        put(' ');
    }
    if (size)
        buf[pos] = 0;
    return int(pos);
}

const char* FileName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

} // namespace ZovLogFormat

size_t ZovLogLineBuffer::Prepare(size_t extra)
{
    if (mBuffer.size() < mUsed + extra)
        mBuffer.resize(std::max(mBuffer.size() * 2, mUsed + extra));
    // An index, not a pointer, since the resize may move the bytes. After "ab" mUsed is 3 and the
    // next piece starts at 2.
    return mUsed && mBuffer[mUsed - 1] == 0 ? mUsed - 1 : mUsed;
}

void ZovLogLineBuffer::AppendFormatV(const char* format, va_list args)
{
    const size_t pos = Prepare(kMaxPiece);
    const int written = std::vsnprintf(mBuffer.data() + pos, kMaxPiece, format, args);
    if (written <= 0)
        return;
    // vsnprintf reports the uncut length: of 3000 characters 2047 are kept, and mUsed becomes pos
    // + 2048.
    mUsed = pos + std::min<size_t>(size_t(written), kMaxPiece - 1) + 1;
}

void ZovLogLineBuffer::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

// Writes each column left-aligned with a blank after it, then the words with blanks between them
// and a newline after the last. A column text wider than its width is not cut. All parts share one
// allowance of kMaxPiece - 1 characters, and what exceeds it is dropped, the newline included.
void ZovLogLineBuffer::AppendLine(std::initializer_list<Column> columns,
                                  std::initializer_list<const char*> words)
{
    const size_t pos = Prepare(kMaxPiece);
    char* const start = mBuffer.data() + pos;
    char* out = start;
    size_t room = kMaxPiece - 1; // what the piece may still take
    auto put = [&](const char* text, size_t length) {
        const size_t kept = std::min(length, room);
        std::memcpy(out, text, kept);
        out += kept;
        room -= kept;
    };
    auto pad = [&](size_t count) {
        const size_t kept = std::min(count, room);
        std::memset(out, ' ', kept);
        out += kept;
        room -= kept;
    };
    for (const Column& column : columns) {
        const size_t length = std::strlen(column.mText);
        put(column.mText, length);
        if (length < column.mWidth)
            pad(column.mWidth - length);
        pad(1);
    }
    size_t left = words.size();
    for (const char* word : words) {
        put(word, std::strlen(word));
        put(--left > 0 ? " " : "\n", 1);
    }
    *out = 0;
    mUsed = pos + size_t(out - start) + 1;
}

// The data must not point into this buffer, because Prepare may move it.
void ZovLogLineBuffer::Append(const char* data, size_t length)
{
    const size_t pos = Prepare(length + 1);
    std::memcpy(mBuffer.data() + pos, data, length);
    mBuffer[pos + length] = 0;
    mUsed = pos + length + 1;
}
