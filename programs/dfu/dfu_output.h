#pragma once
// What the tool prints. Apart from the help text and two plain-text notes,
// every line is a small JSON object a calling program can parse:
//   message  {"msg":"..."} and a line break, on standard error
//   result   {"firmware_action":"...", "msg":"Succeeded"|"Failed"}, on standard output
//   progress a line break and {"progress": N}, on standard error

#include <string>
#include <string_view>

namespace oskor {

class DfuOutput {
public:
    virtual ~DfuOutput() = default;
    virtual void Out(std::string_view text) = 0;
    virtual void Err(std::string_view text) = 0;
};

// Writes to the process's standard output and error, flushing each write so
// that a reading program sees progress as it happens.
class StdOutput final : public DfuOutput {
public:
    void Out(std::string_view text) override;
    void Err(std::string_view text) override;
};

// Discards everything.
class NullOutput final : public DfuOutput {
public:
    void Out(std::string_view) override {}
    void Err(std::string_view) override {}
};

// The text as the inside of a JSON string: quotes, backslashes and control
// characters escaped (as \u00XX where JSON has no short form). Other bytes
// pass unchanged, so UTF-8 paths stay readable.
std::string json_escape(std::string_view text);

// printf-style formatting into a std::string.
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));

void print_message(DfuOutput& out, std::string_view text);
void print_result(DfuOutput& out, std::string_view action, bool succeeded);
void print_progress(DfuOutput& out, int percent, bool last = false);

} // namespace oskor
