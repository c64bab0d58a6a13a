#pragma once
// Free functions on byte strings (UTF-8 text in standard strings): tests,
// trimming, splitting and joining, case changes, numbers, four-character codes,
// UTF-8 repair and the version-text rules used to compare the versions of
// applications, plug-ins and packages. Stateless; safe on any thread.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ZovStringUtils {

// ---- tests (false for an empty prefix/suffix or one longer than the string)
[[nodiscard]] bool StartsWith(const std::string& s, const std::string& prefix);
[[nodiscard]] bool StartsWith(const std::string& s, const char* prefix, size_t length);
[[nodiscard]] bool StartsWithChar(const std::string& s, char c);
[[nodiscard]] bool EndsWith(const std::string& s, const std::string& suffix);
[[nodiscard]] bool EndsWith(const std::string& s, const char* suffix, size_t length);
[[nodiscard]] bool EndsWithChar(const std::string& s, char c);
// True for an empty needle.
[[nodiscard]] bool Contains(const std::string& s, const std::string& needle);
// Tab, line feed, vertical tab, form feed, carriage return or blank.
[[nodiscard]] bool IsAsciiSpace(char c);
// The value of a hex digit (either case), -1 for any other character.
[[nodiscard]] int HexValue(char c);

// ---- changes in place and copies
void ToUpper(std::string& s);
void ToLower(std::string& s);
std::string ToLowerCopy(const std::string& s);
char ToLowerAscii(char c);
std::string ToLowerAsciiCopy(const std::string& s);

// Removes the leading / trailing / both runs of characters found in `set`;
// without a set, the characters the global locale classes as white space.
void TrimLeft(std::string& s, const char* set = nullptr);
void TrimRight(std::string& s, const char* set = nullptr);
void Trim(std::string& s, const char* set = nullptr);

// Replaces every occurrence from left to right; inserted text is never
// searched again. Nothing happens for an empty string or pattern.
void ReplaceAll(std::string& s, const std::string& pattern, const std::string& replacement);
// Replaces the first occurrence only; returns whether one was replaced.
[[nodiscard]] bool ReplaceFirst(std::string& s, const std::string& pattern, const std::string& replacement);

// Lower-cased ASCII letters and digits; every run of other bytes becomes one
// blank, with no blank at either end; empty when there is no letter or digit.
std::string NormalizeForSearch(const std::string& s);
// First character (when ASCII and not '@'), "***", then the part from '@' on.
std::string MaskEmail(const std::string& s);
// Replaces, in place, every byte that is not part of a valid UTF-8 sequence by
// `fill`; returns the number of bytes replaced. The length never changes.
size_t SanitizeUtf8(char* data, size_t length, char fill);
// Whether the bytes are UTF-8 without overlong forms, surrogates or code
// points above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The text with each broken sequence (a lead byte and the good continuation
// bytes before the break, or a stray byte) replaced by U+FFFD; valid text
// comes back unchanged.
std::string RepairUtf8(std::string_view text);
// Repairs the text as RepairUtf8 does; returns whether anything was replaced.
bool RepairUtf8InPlace(std::string& text);

// ---- splitting and joining
// Appends the pieces between delimiters. The first and last pieces are always
// added, even when empty; `dropEmpty` leaves out empty pieces between two
// consecutive delimiters.
void Split(const std::string& s, std::vector<std::string>& out, char delimiter,
           bool dropEmpty = false);
void Split(const std::string& s, std::set<std::string>& out, char delimiter,
           bool dropEmpty = false);
// Without quote characters (null or empty) like Split with a set of separator
// characters. With quotes, the escaped-list rules (escape '\\', the given
// separators and quotes); throws boost::escaped_list_error for a bad escape.
void SplitEscaped(const std::string& s, std::vector<std::string>& out, const char* separators,
                  const char* quotes, bool dropEmpty = false);
// Splits at every carriage return and every line feed, keeping empty pieces.
void SplitLines(const std::string& text, std::vector<std::string>& out);
std::string Join(const std::vector<std::string>& parts, const std::string& separator);
std::string Join(const std::set<std::string>& parts, const std::string& separator);
// The text between the first start marker and the last end marker; the whole
// text when either is missing.
std::string GetStringBetween(const std::string& text, const std::string& startMarker,
                             const std::string& endMarker);
// "name_1.2.3.45" gives ("name", "1.2.3.45"); otherwise (text, "").
std::pair<std::string, std::string> SplitNameVersion(const std::string& text);

// printf-style text; empty for a null format or an encoding error.
std::string VFormat(const char* format, va_list args);
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- numbers and codes
// Decimal strtoll: leading white space and a sign allowed, 0 when nothing is read.
int64_t ToInt64(const std::string& s);
int64_t ToInt64(const char* s);
// Unsigned 32-bit hexadecimal, optional "0x"; 0 when the text does not start
// with a hexadecimal number.
uint32_t HexToUInt(const std::string& s);
// "0x" and the value in lower-case (two's complement for negative values).
std::string ToHexString(uint32_t value);
std::string ToHexStringUpper(uint32_t value);
std::vector<std::string> ToStringVector(const std::vector<uint32_t>& values,
                                        const std::function<std::string(uint32_t)>& convert);
const char* BoolToYesNo(bool value);

// ---- version texts
// Normalised version text (Algorithm in the .cpp); empty when malformed.
std::string ParseVersion(const std::string& text, int64_t* build = nullptr,
                         std::string* tag = nullptr);
// A key whose string order is the version order, e.g. 0001.0002.0003.000045.beta.
std::string MakeSortableVersion(const std::string& text, std::optional<int64_t> build = {},
                                const std::optional<std::string>& tag = {});
std::string JoinVersion(const std::vector<std::string>& parts, std::optional<int64_t> build = {},
                        const std::optional<std::string>& tag = {});
// Appends ".0" until the text has `count` parts.
std::string PadVersion(const std::string& text, size_t count);
[[nodiscard]] bool IsValidVersion(const std::string& text);
// -1, 0 or 1; missing parts and parts that are not numbers count as 0.
int CompareVersions(const std::string& a, const std::string& b);
// Compares the first `count` parts split at `separator`; -1, 0 or 1.
int CompareVersionParts(const std::string& a, const std::string& b, size_t count, char separator);
// True when `version` is at least `reference` (three numeric parts each).
// Malformed input gives false and the error key "auth.version_malformed".
[[nodiscard]] bool VersionIsEqualOrGreater(const std::string& reference, const std::string& version,
                             std::string* errorKey = nullptr);
// The first "d+.d+.d+" in the text not surrounded by further digits; empty when none.
std::string FindVersionInText(const std::string& text);

} // namespace ZovStringUtils

// A four-character string of the code's bytes, most significant first (least
// significant first with `reverse`); zero bytes as blanks with `spacesForZero`.
std::string FourCCToString(uint32_t code, bool spacesForZero = false, bool reverse = false);

// The release name sent to the crash-report service: name@version.mac
std::string MakeReleaseName(const std::string& name, const std::string& version);
