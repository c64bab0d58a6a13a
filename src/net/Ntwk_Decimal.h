#pragma once
// The integer test of message texts: a text counts as an integer when the
// number read from it, written back in decimal, gives the same text ("12",
// "-3"; not "007", "+5", "1e5" or a number beyond 64 bits).

#include <charconv>
#include <cstdint>
#include <string_view>

namespace Ntwk {

[[nodiscard]] inline bool ReadsBackAsInteger(std::string_view text, int64_t& number)
{
    if (text.empty())
        return false;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return false;
    char buffer[24];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer)) != text)
        return false;
    number = value;
    return true;
}

} // namespace Ntwk
