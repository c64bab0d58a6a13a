/*
 * Checks the pieces a log line is made of: the time stamp with the gap since the previous line,
 * the category column, hex dumps, file names, and the buffer that joins them. Stamps are tested by
 * turning a wanted time of day into a steady time and formatting that, with the previous time
 * handed from call to call. Where lines and columns are put together without printf, the same
 * input goes through printf's formatting and both results must agree, including where they are
 * cut.
 */
#include "foundation/log/ZovLogFormat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The steady time whose local time of day is hh:mm:ss.micros.
int64_t SteadyAt(int hh, int mm, int ss, int micros)
{
    const int64_t day = 86400000000LL;
    // Removing the remainder of a whole day leaves midnight of the day the log's clocks were
    // paired.
    const int64_t base = ZovLogTimeBase::sStartLocalTime - ZovLogTimeBase::sStartLocalTime % day;
    const int64_t local = base + ((int64_t(hh) * 60 + mm) * 60 + ss) * 1000000LL + micros;
    // Local times are in microseconds and steady times in nanoseconds, hence the factor 1000. With
    // a start at 10:00:00, 14:03:07 lies 14587 seconds later; a time before the start gives a
    // negative distance, which works as well.
    return ZovLogTimeBase::sStartSteadyTime + (local - ZovLogTimeBase::sStartLocalTime) * 1000;
}

std::string Stamp(int64_t t, int64_t& last)
{
    // The longest stamp tested has 24 characters: 15 for the time and 9 for a gap such as
    // "(+999998)".
    char buf[32];
    ZovLogFormat::FormatStamp(buf, sizeof(buf), t, last);
    return buf;
}

TEST(LogFormat, StampShowsGapBelowASecond)
{
    // The gap is shown in whole microseconds and only below 999999. A gap of 999998999 ns is cut
    // to 999998 and shown, while 999999000 ns reaches the limit and is left out.
    struct Case {
        const char* what;
        int64_t gapNanos;
        const char* second;
    } cases[] = {
        {"2 ms later", 2000000, "14.03.07.125456(+2000)"},
        {"250 us later", 250000, "14.03.07.123706(+250)"},
        {"1.5 s later: no gap", 1500000000, "14.03.08.623456"},
        {"just under the limit", 999998999, "14.03.08.123454(+999998)"},
        {"at the limit: no gap", 999999000, "14.03.08.123455"},
        {"out of order: shows 0, never a huge number", -3000000, "14.03.07.120456(+0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Marks that there is no earlier line, so the first stamp has no gap.
        int64_t last = kZovLog_NotATime;
        const int64_t t0 = SteadyAt(14, 3, 7, 123456);
        EXPECT_EQ(Stamp(t0, last), "14.03.07.123456");
        EXPECT_EQ(last, t0);
        EXPECT_EQ(Stamp(t0 + c.gapNanos, last), c.second);
        // The previous time follows each stamp, even backwards for a line that is out of order.
        EXPECT_EQ(last, t0 + c.gapNanos);
    }
}

TEST(LogFormat, StampOfMidnightAndEndOfDay)
{
    int64_t last = kZovLog_NotATime;
    EXPECT_EQ(Stamp(SteadyAt(0, 0, 0, 0), last), "00.00.00.000000");
    last = kZovLog_NotATime;
    EXPECT_EQ(Stamp(SteadyAt(23, 59, 59, 999999), last), "23.59.59.999999");
}

TEST(LogFormat, CategoryAndSeverityColumn)
{
    char buf[32];
    ZovLogFormat::FormatCatSev(buf, sizeof(buf), "CloudLogs", 4);
    EXPECT_STREQ(buf, "CloudLogs@more_info");
    ZovLogFormat::FormatCatSev(buf, sizeof(buf), "", 1);
    EXPECT_STREQ(buf, "<unknown>@error");
    ZovLogFormat::FormatCatSev(buf, sizeof(buf), nullptr, 7);
    // A null name is treated like an empty one, and a level beyond the known ones reads as none.
    EXPECT_STREQ(buf, "<unknown>@none");
}

TEST(LogFormat, HexBytesGroupedByFour)
{
    uint8_t bytes[32];
    for (int i = 0; i < 32; ++i)
        bytes[i] = uint8_t(i * 9);
    char buf[160];
    // Each group of four starts with a space and each byte is followed by one: ten bytes in three
    // groups make 10 * 3 + 3 = 33 characters.
    ZovLogFormat::FormatHexBytes(buf, sizeof(buf), bytes, 10);
    EXPECT_STREQ(buf, " 00 09 12 1b  24 2d 36 3f  48 51 ");
    ZovLogFormat::FormatHexBytes(buf, sizeof(buf), bytes, 32);
    EXPECT_EQ(std::string(buf).size(), 32u * 3 + 8);
    ZovLogFormat::FormatHexBytes(buf, sizeof(buf), bytes, 0);
    EXPECT_STREQ(buf, "");
}

TEST(LogFormat, FileNameAfterLastSlash)
{
    EXPECT_STREQ(ZovLogFormat::FileName("/a/b/Foo.cpp"), "Foo.cpp");
    EXPECT_STREQ(ZovLogFormat::FileName("Foo.cpp"), "Foo.cpp");
    // Nothing follows the last slash, so the result is empty and not the folder's name.
    EXPECT_STREQ(ZovLogFormat::FileName("dir/"), "");
}

TEST(LogLineBuffer, PiecesJoinIntoOneText)
{
    ZovLogLineBuffer line;
    line.AppendFormat("%s-%d", "a", 1);
    line.AppendFormat("|%s", "b");
    line.Append("xyz", 3);
    EXPECT_STREQ(line.Text(), "a-1|bxyz");
    EXPECT_EQ(line.Length(), 8u);
    line.Clear();
    EXPECT_TRUE(line.Empty());
    // A formatted piece without characters must leave the buffer empty, not merely short.
    line.AppendFormat("%s", "");
    EXPECT_TRUE(line.Empty());
}

TEST(LogLineBuffer, LongPieceIsCutAndLaterPiecesStillJoin)
{
    ZovLogLineBuffer line;
    const std::string big(3000, 'x');
    line.AppendFormat("%s", big.c_str());
    // One formatted piece holds at most 2047 characters. The limit is on the piece, not the
    // buffer: four more characters bring the total to 2051.
    EXPECT_EQ(line.Length(), 2047u);
    line.AppendFormat("%s", "tail");
    EXPECT_EQ(line.Length(), 2051u);
    EXPECT_EQ(std::string(line.Text()).substr(2047), "tail");
}

TEST(LogLineBuffer, GrowsForLongRawTexts)
{
    ZovLogLineBuffer line;
    const std::string big(100000, 'y');
    line.AppendFormat("head ");
    // Append takes raw text without that limit: 5 + 100000 characters arrive complete.
    line.Append(big.data(), big.size());
    EXPECT_EQ(line.Length(), 100005u);
    EXPECT_EQ(std::string(line.Text()).substr(0, 6), "head y");
}

// The lines put together without printf are those printf makes: columns
// shorter and longer than their widths, empty words, texts cut at the
// longest piece, and pieces joined behind earlier ones.
TEST(LogLineBuffer, LinesAreThoseOfTheirPrintfFormat)
{
    const std::string longText(2100, 'L');
    // Fills a line to exactly 2047 characters: 24, 22 and 16 for the columns with their separating
    // spaces, then 2 for the space before the text and the line end. With "ab" added, the cut
    // takes the "b" and the line end.
    const std::string nearLimit(2047 - 24 - 22 - 16 - 2, 'N');
    struct Case {
        const char* stamp;
        const char* catsev;
        const char* thread;
        const char* function; // null: no function word
        std::string text;
    } cases[] = {
        {"14.03.07.123456(+2)", "General@info", "Main", nullptr, "request 1 done"},
        {"14.03.07.123456", "Transmissions@more_info", "an-overlong-thread-name", "Send", "x"},
        {"", "", "", nullptr, ""},
        {"14.03.07.123456(+999998)__", "Curl@debug", "T", "Func", ""},
        {"14.03.07.123456", "General@warn", "Main", nullptr, longText},
        {"14.03.07.123456", "General@warn", "Main", "Fn", longText},
        {"14.03.07.123456", "General@warn", "Main", nullptr, nearLimit},
        {"14.03.07.123456", "General@warn", "Main", nullptr, nearLimit + "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        ZovLogLineBuffer expected, line;
        // Text in front shows that the limit counts from the start of the new piece, not from the
        // start of the buffer.
        expected.AppendFormat("%s", "earlier|");
        line.AppendFormat("%s", "earlier|");
        // The widths are minimums as in printf: a thread name of 23 characters is kept whole in
        // its column of 15 and pushes the rest to the right.
        const ZovLogLineBuffer::Column columns[] = {{c.stamp, 24}, {c.catsev, 21}, {c.thread, 15}};
        if (c.function) {
            expected.AppendFormat("%-24s %-21s %-15s %s %s\n", c.stamp, c.catsev, c.thread,
                                  c.function, c.text.c_str());
            line.AppendLine({columns[0], columns[1], columns[2]}, {c.function, c.text.c_str()});
        } else {
            expected.AppendFormat("%-24s %-21s %-15s %s\n", c.stamp, c.catsev, c.thread,
                                  c.text.c_str());
            line.AppendLine({columns[0], columns[1], columns[2]}, {c.text.c_str()});
        }
        EXPECT_EQ(line.Length(), expected.Length());
        EXPECT_STREQ(line.Text(), expected.Text());
        // One more character lands in the right place only if the length kept by AppendLine is
        // correct, also after a cut.
        expected.Append("+", 1);
        line.Append("+", 1);
        EXPECT_STREQ(line.Text(), expected.Text());
    }
}

// The stamp and the category column made without printf keep printf's way
// with a short buffer: cut, terminated, and the whole length returned.
TEST(LogFormat, ShortBuffersAreCutAsPrintfCutsThem)
{
    const int64_t t0 = SteadyAt(14, 3, 7, 123456);
    for (size_t size : {0, 1, 5, 16, 19, 20}) {
        SCOPED_TRACE(size);
        char buf[32], want[32];
        // The filler makes untouched bytes visible: with size 0 nothing may be written, and
        // otherwise nothing beyond the terminator. All 32 bytes are therefore compared.
        std::memset(buf, '#', sizeof buf);
        std::memset(want, '#', sizeof want);
        // Set anew for each size, because FormatStamp replaces it with t0; 250000 ns before gives
        // the "(+250)".
        int64_t last = t0 - 250000;
        EXPECT_EQ(ZovLogFormat::FormatStamp(buf, size, t0, last),
                  std::snprintf(want, size, "%s", "14.03.07.123456(+250)"));
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(want, sizeof want));
        std::memset(buf, '#', sizeof buf);
        std::memset(want, '#', sizeof want);
        EXPECT_EQ(ZovLogFormat::FormatCatSev(buf, size, "Transmissions", 4),
                  std::snprintf(want, size, "%s", "Transmissions@more_info"));
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(want, sizeof want));
    }
}

} // namespace

TEST(LogFormat, LocalTimeIsFlooredOnBothSidesOfTheStart)
{
    // Stamps cut to whole microseconds downward, whether the time lies before or after the
    // moment the log's clocks were paired; the test's fixed times of day fall on either side
    // depending on when it runs.
    const int64_t s = ZovLogTimeBase::sStartSteadyTime;
    const int64_t l = ZovLogTimeBase::sStartLocalTime;
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s), l);
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s + 999), l);
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s + 1000), l + 1);
    // One nanosecond before the start already belongs to the previous microsecond. Plain integer
    // division rounds towards zero and would give l here.
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s - 1), l - 1);
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s - 1000), l - 1);
    // -1001 ns is -1.001 microseconds, which rounds down to -2.
    EXPECT_EQ(ZovLogTimeBase::LocalMicros(s - 1001), l - 2);
}
