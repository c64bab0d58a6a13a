/*
 * Checks ISO 8601 formatting and parsing against each other and against fixed texts, and the
 * mapping of steady-clock readings onto the system clock. Time points count microseconds since
 * 1970, while the texts carry whole seconds or milliseconds, so several cases show what is cut
 * off. The local-time test swaps the process-wide TZ variable through a scoped helper, so it must
 * not run beside threads that read the environment.
 */
#include "foundation/ZovTimeUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

using namespace std::chrono;

namespace {

ZovSystemTimePoint Micros(int64_t us)
{
    return ZovSystemTimePoint(microseconds(us));
}

constexpr int64_t k2024_05_01T11_45_10 = 1714563910; // seconds since 1970

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        // The old value is copied into a string because the pointer from getenv may become invalid
        // once setenv replaces the variable.
        if (const char* old = std::getenv("TZ"))
            mOld = old;
        setenv("TZ", zone, 1);
        // The C library caches the zone rules, so tzset has to follow each change of TZ, here and
        // in the destructor.
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (mOld.empty())
            unsetenv("TZ");
        else
            setenv("TZ", mOld.c_str(), 1);
        tzset();
    }

private:
    std::string mOld;
};

} // namespace

TEST(ZovTimeUtils, FormatsTheUtcForms)
{
    // Fractions are cut, not rounded: 999999 microseconds stay within second 10, and 123999 give
    // .123. Milliseconds are padded to three digits, so 5000 microseconds give .005.
    EXPECT_EQ(FormatUtcTimeIso8601(std::time_t(k2024_05_01T11_45_10)), "2024-05-01T11:45:10Z");
    EXPECT_EQ(FormatUtcTimeIso8601(Micros(k2024_05_01T11_45_10 * 1000000 + 999999)),
              "2024-05-01T11:45:10Z");
    EXPECT_EQ(FormatUtcTimeIso8601Ms(Micros(k2024_05_01T11_45_10 * 1000000 + 5000)),
              "2024-05-01T11:45:10.005Z");
    EXPECT_EQ(FormatUtcTimeIso8601Ms(Micros(k2024_05_01T11_45_10 * 1000000 + 123999)),
              "2024-05-01T11:45:10.123Z");
    EXPECT_EQ(FormatUtcTimeIso8601(std::time_t(0)), "1970-01-01T00:00:00Z");
}

TEST(ZovTimeUtils, FormatsLocalTimeWithItsOffset)
{
    // A POSIX rule string needs no installed zone database. Its sign is reversed, so CET-1 is one
    // hour ahead of UTC; summer time adds another, which turns 11:45:10 UTC in May into
    // 13:45:10+0200.
    ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(FormatLocalTimeIso8601(k2024_05_01T11_45_10), "2024-05-01T13:45:10+0200");
    EXPECT_EQ(FormatLocalTimeIso8601(1704067200), "2024-01-01T01:00:00+0100");
}

TEST(ZovTimeUtils, CurrentTimeTextsHaveTheirShapeAndMove)
{
    const std::regex utc("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z");
    const std::regex utcMs("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.\\d{3}Z");
    EXPECT_TRUE(std::regex_match(GetUtcTimeIso8601(), utc));
    EXPECT_TRUE(std::regex_match(GetUtcTimeIso8601Ms(), utcMs));
    // Both texts drop their fraction, and the second is taken later, so the gap is 3600 seconds or
    // slightly more. A failed parse would give the epoch and break these bounds.
    const auto now = ParseIso8601(GetUtcTimeIso8601());
    const auto inAnHour = ParseIso8601(GetUtcTimeIso8601In(3600));
    // Generous: the two readings may straddle a few seconds on a loaded machine.
    EXPECT_GE(inAnHour - now, seconds(3600));
    EXPECT_LT(inAnHour - now, seconds(3700));
    EXPECT_LT(ParseIso8601(GetUtcTimeIso8601In(-60)), now);
}

TEST(ZovTimeUtils, SteadyTimeMapsOntoTheSystemClock)
{
    const auto steady = time_point_cast<nanoseconds>(steady_clock::now());
    const auto system = time_point_cast<microseconds>(system_clock::now());
    const auto mapped = SteadyToSystemTime(steady);
    // The clocks may drift apart a little while the program runs.
    EXPECT_LT(abs((mapped - system).count()), duration_cast<microseconds>(minutes(1)).count());
    // An exact five seconds needs the same clock offset in both calls; measuring it anew each time
    // would add jitter.
    EXPECT_EQ(SteadyToSystemTime(steady + seconds(5)) - mapped, seconds(5));
    EXPECT_LE(SteadyToSystemTime(steady + nanoseconds(999)) - mapped, microseconds(1));
}

namespace {
struct TimeUtilsParseCase {
    const char* text;
    // Because 0 marks a failure, a successful read of the epoch itself looks the same.
    int64_t micros; // 0: the read fails
};
} // namespace

class ParseIso8601Test : public ::testing::TestWithParam<TimeUtilsParseCase> {};

TEST_P(ParseIso8601Test, Reads)
{
    EXPECT_EQ(ParseIso8601(GetParam().text).time_since_epoch().count(), GetParam().micros)
        << GetParam().text;
}

constexpr int64_t kBase = k2024_05_01T11_45_10 * 1000000;

// An offset is subtracted to reach UTC: 10:15:10-0130 becomes 11:45:10. A fraction is scaled by
// its digits, so .5 means 500000 microseconds. 2000 is a leap year and 1900 is not, and a text
// without a zone is refused.
INSTANTIATE_TEST_SUITE_P(
    ZovTimeUtils, ParseIso8601Test,
    ::testing::Values(TimeUtilsParseCase{"2024-05-01T11:45:10Z", kBase},
                      TimeUtilsParseCase{"2024-05-01T11:45:10.123Z", kBase + 123000},
                      TimeUtilsParseCase{"2024-05-01T11:45:10.123456Z", kBase + 123456},
                      TimeUtilsParseCase{"2024-05-01T13:45:10+0200", kBase},
                      TimeUtilsParseCase{"2024-05-01T13:45:10+02", kBase},
                      TimeUtilsParseCase{"2024-05-01T10:15:10-0130", kBase},
                      TimeUtilsParseCase{"2024-05-01T13:45:10.5+0200", kBase + 500000},
                      TimeUtilsParseCase{"2024-02-29T12:00:00Z", 1709208000LL * 1000000},
                      TimeUtilsParseCase{"2000-02-29T00:00:00Z", 951782400LL * 1000000},
                      // Failures give the epoch.
                      TimeUtilsParseCase{"2023-02-29T12:00:00Z", 0},
                      TimeUtilsParseCase{"1900-02-29T00:00:00Z", 0},
                      TimeUtilsParseCase{"2024-05-01T11:45:10", 0},
                      TimeUtilsParseCase{"2024-13-01T00:00:00Z", 0},
                      TimeUtilsParseCase{"2024-04-31T00:00:00Z", 0},
                      TimeUtilsParseCase{"2024-05-01T24:00:00Z", 0},
                      TimeUtilsParseCase{"2024-05-01T23:60:00Z", 0},
                      TimeUtilsParseCase{"2024-05-01T23:59:60Z", 0}, TimeUtilsParseCase{"", 0},
                      TimeUtilsParseCase{"not a time", 0},
                      TimeUtilsParseCase{"2024-05-01 11:45:10Z", 0}));

TEST(ZovTimeUtils, WholeSecondsRoundTrip)
{
    // The last value is the final second of 2099, which is beyond a signed 32-bit time.
    for (int64_t s : {int64_t(0), int64_t(951782400), k2024_05_01T11_45_10, int64_t(4102444799)}) {
        const std::string text = FormatUtcTimeIso8601(std::time_t(s));
        EXPECT_EQ(ParseIso8601(text), Micros(s * 1000000)) << text;
    }
    const auto t = Micros(kBase + 42000);
    EXPECT_EQ(ParseIso8601(FormatUtcTimeIso8601Ms(t)), t);
}
