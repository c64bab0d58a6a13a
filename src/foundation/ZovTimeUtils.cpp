/*
 * Converts between clock readings and ISO 8601 text, and maps steady-clock points onto the system
 * clock. The mapping rests on one pair of readings taken at load time, so later adjustments of the
 * wall clock do not shift its results. The UTC functions that need the present time read the clock
 * and hand over to the formatter for a given time.
 */
#include "foundation/ZovTimeUtils.h"

#include <date/date.h>

#include <cstdio>
#include <sstream>

namespace {

using namespace std::chrono;

struct BaseReadings {
    // Members are initialised in the order of declaration, so this order decides which clock is
    // read first.
    ZovSystemTimePoint system;
    ZovSteadyTimePoint steady;
    BaseReadings()
        : system(time_point_cast<microseconds>(system_clock::now())),
          steady(time_point_cast<nanoseconds>(steady_clock::now()))
    {
    }
};

// Read once at load time, system clock first, before other static objects.
__attribute__((init_priority(101))) const BaseReadings sBase;

ZovSystemTimePoint Now()
{
    return time_point_cast<microseconds>(system_clock::now());
}

std::string FormatUtc(sys_seconds t)
{
    return date::format("%FT%TZ", t);
}

} // namespace

ZovSystemTimePoint SteadyToSystemTime(ZovSteadyTimePoint steady)
{
    // Negative for points before the base reading, which then map to earlier system times. The
    // division drops the sub-microsecond part: 1500 ns add 1 microsecond.
    const int64_t deltaNs = (steady - sBase.steady).count();
    return sBase.system + microseconds(deltaNs / 1000);
}

std::string FormatUtcTimeIso8601(ZovSystemTimePoint t)
{
    // Rounds towards the past, so half a second before 1970 gives 23:59:59 of the previous day.
    return FormatUtc(floor<seconds>(t));
}

std::string FormatUtcTimeIso8601(std::time_t secondsSince1970)
{
    return FormatUtc(sys_seconds(seconds(secondsSince1970)));
}

std::string GetUtcTimeIso8601()
{
    return FormatUtcTimeIso8601(Now());
}

std::string GetUtcTimeIso8601In(int64_t seconds)
{
    // The parameter hides the duration type of the same name, hence the full qualification.
    return FormatUtcTimeIso8601(Now() + std::chrono::seconds(seconds));
}

std::string FormatUtcTimeIso8601Ms(ZovSystemTimePoint t)
{
    const sys_seconds whole = floor<seconds>(t);
    const int64_t micros = t.time_since_epoch().count();
    // Cuts off rather than rounds: 1,234,567 microseconds give 1234 and then 234.
    int64_t millis = (micros / 1000) % 1000;
    if (millis < 0)
        millis += 1000; // times before 1970: milliseconds of the floored second
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
    return date::format("%FT%T", whole) + ms + "Z";
}

std::string GetUtcTimeIso8601Ms()
{
    return FormatUtcTimeIso8601Ms(Now());
}

std::string FormatLocalTimeIso8601(std::time_t secondsSince1970)
{
    std::tm local{};
    // A time that cannot be converted yields an empty string.
    if (localtime_r(&secondsSince1970, &local) == nullptr)
        return {};
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%FT%T%z", &local);
    return std::string(buf, n);
}

ZovSystemTimePoint ParseIso8601(const std::string& text)
{
    // The calendar library checks the date (month, day in month, leap years)
    // and the time of day; a reading that fails leaves the stream failed.
    for (const char* format : {"%FT%TZ", "%FT%T%z"}) {
        // Each format needs a fresh stream, since a failed attempt has consumed text and set the
        // error state.
        std::istringstream in(text);
        date::sys_time<microseconds> tp;
        in >> date::parse(format, tp);
        if (!in.fail())
            return tp;
    }
    // Unreadable text yields the epoch, the same value as a valid 1970-01-01T00:00:00Z.
    return ZovSystemTimePoint{};
}
