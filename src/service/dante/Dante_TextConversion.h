#pragma once
// UTF-8 and UTF-16 conversion of the configuration service's interface
// names. Never throws: a text that is not well formed (a bad byte sequence,
// an unpaired surrogate) answers false and leaves out empty.

#include <string>

[[nodiscard]] bool Dante_Utf8ToUtf16(const std::string& in, std::u16string& out);
[[nodiscard]] bool Dante_Utf16ToUtf8(const std::u16string& in, std::string& out);
// For log lines: the UTF-8 form, or "?" for a text that does not convert.
std::string Dante_Utf16ForLog(const std::u16string& in);
