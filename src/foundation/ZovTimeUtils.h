#pragma once
// ISO-8601 time texts and clock conversions.
//
// A system time point counts microseconds since 1970-01-01T00:00:00Z; a steady
// time point counts nanoseconds of the monotonic clock. Three text forms are
// written: UTC ("2024-05-01T11:45:10Z"), UTC with milliseconds
// ("2024-05-01T11:45:10.123Z") and local time with its zone offset
// ("2024-05-01T13:45:10+0200"). Safe on any thread.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>

using ZovSystemTimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;
using ZovSteadyTimePoint = std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds>;

// Converts a steady-clock reading to wall-clock time through the pair of
// readings taken when the program was loaded.
ZovSystemTimePoint SteadyToSystemTime(ZovSteadyTimePoint steady);

// The current time in the UTC form, to whole seconds.
std::string GetUtcTimeIso8601();
// The UTC form of a time; microseconds are dropped.
std::string FormatUtcTimeIso8601(ZovSystemTimePoint t);
std::string FormatUtcTimeIso8601(std::time_t secondsSince1970);
// The UTC form of the current time plus `seconds` (expiry times).
std::string GetUtcTimeIso8601In(int64_t seconds);
// The current time in the UTC form with milliseconds.
std::string GetUtcTimeIso8601Ms();
std::string FormatUtcTimeIso8601Ms(ZovSystemTimePoint t);
// The local form in the machine's current time zone.
std::string FormatLocalTimeIso8601(std::time_t secondsSince1970);

// Reads "...Z" or "...+hhmm"/"...+hh" (fraction down to microseconds allowed);
// a text that reads as neither, or names no real date and time, gives the
// epoch (0).
ZovSystemTimePoint ParseIso8601(const std::string& text);
