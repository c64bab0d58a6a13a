#include "dfu_output.h"

#include <cstdarg>
#include <cstdio>

namespace oskor {

void StdOutput::Out(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void StdOutput::Err(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

std::string json_escape(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", byte);
                out += buf;
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string format_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (length > 0) {
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return out;
}

void print_message(DfuOutput& out, std::string_view text)
{
    out.Err("{\"msg\":\"" + json_escape(text) + "\"}\n");
}

void print_result(DfuOutput& out, std::string_view action, bool succeeded)
{
    out.Out("{\"firmware_action\":\"" + json_escape(action) + "\", \"msg\":\"" +
            (succeeded ? "Succeeded" : "Failed") + "\"}");
}

void print_progress(DfuOutput& out, int percent, bool last)
{
    out.Err(format_text("\n{\"progress\": %d}", percent) + (last ? "\n" : ""));
}

} // namespace oskor
