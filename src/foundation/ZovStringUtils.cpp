/*
 * Tests, changes, splits and joins strings, repairs UTF-8, and reads and compares version numbers.
 * The plain splitters share SplitInto. Most version functions cut the text with SplitKeepEmpty and
 * read each part with ReadPart, which reports junk and overflow instead of throwing and leaves it
 * to the caller what they mean. The UTF-8 functions share one walk: SkipAscii runs over plain
 * text, and NextUtf8Step judges what is left, a sequence at a time.
 */
#include "foundation/ZovStringUtils.h"
#include "foundation/ZovErrorKeys.h"

#include "foundation/log/ZovLog.h"

#include <boost/tokenizer.hpp>
#include <simdjson.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <regex>
#include <sstream>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZovStringUtils {

namespace {

// strchr also finds the terminator of the set, so a zero byte has to be ruled out first or it
// would count as a member of every set.
bool InSet(const char* set, char c)
{
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Classifies bytes as white space: by the given set when there is one, else
// by the process's global locale (read once per trim).
class TrimClass {
public:
    explicit TrimClass(const char* set)
        : mSet(set), mCtype(set ? nullptr : &std::use_facet<std::ctype<char>>(mLocale))
    {
    }
    bool operator()(char c) const
    {
        return mSet ? InSet(mSet, c) : mCtype->is(std::ctype_base::space, c);
    }

private:
    const char* mSet;
    std::locale mLocale;
    // Points into mLocale, which is declared earlier and therefore initialised earlier; the facet
    // lives as long as a locale holds it. Null when a set is given.
    const std::ctype<char>* mCtype;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// How a version part reads as a number, with the rules of the standard
// string-to-int conversion: leading white space and a sign allowed, trailing
// characters ignored.
enum class PartRead { eNumber, eNotNumber, eOutOfRange };

struct PartValue {
    PartRead read = PartRead::eNotNumber;
    int64_t value = 0; // exact up to 64 bits, saturated beyond
};

// Reads the leading number and ignores the rest: " +7x" gives 7, while "x7" and "" are eNotNumber.
// "3000000000" is eOutOfRange, yet its value is still the exact 3000000000, which CompareVersions
// relies on.
PartValue ReadPart(const std::string& s)
{
    PartValue r;
    size_t i = 0;
    while (i < s.size() && IsAsciiSpace(s[i]))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    if (i >= s.size() || !IsDigit(s[i]))
        return r;
    // Accumulate as a negative number so INT64_MIN is representable.
    int64_t acc = 0;
    bool saturated = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
        const int digit = s[i] - '0';
        // Tests whether the next step would pass INT64_MIN before taking it, as signed overflow is
        // undefined. With acc at -922337203685477580 a digit 8 still fits and gives INT64_MIN
        // exactly, while a 9 saturates.
        if (!saturated && acc < (INT64_MIN + digit) / 10)
            saturated = true;
        if (!saturated)
            acc = acc * 10 - digit;
    }
    // In the last branch an acc of INT64_MIN stands for 2^63 without a minus sign; its negation
    // does not fit, so it becomes INT64_MAX.
    if (saturated)
        r.value = negative ? INT64_MIN : INT64_MAX;
    else if (negative)
        r.value = acc;
    else
        r.value = acc == INT64_MIN ? INT64_MAX : -acc;
    r.read = (saturated || r.value < INT_MIN || r.value > INT_MAX) ? PartRead::eOutOfRange
                                                                    : PartRead::eNumber;
    return r;
}

// Empty pieces hold their place, so that an index always means the same version part: "1..3" gives
// "1", "" and "3".
std::vector<std::string> SplitKeepEmpty(const std::string& s, char delimiter)
{
    std::vector<std::string> parts;
    Split(s, parts, delimiter, false);
    return parts;
}

// Compares instead of subtracting, since the difference of two saturated values would overflow.
int Sign(int64_t a, int64_t b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Every character of delimiters splits on its own. The last piece is added even when it is empty,
// so add runs at least once. With dropEmpty, "a,,b" gives "a" and "b", but "a," still gives "a"
// and "", and ",a" gives "" and "a".
template <typename Out>
void SplitInto(const std::string& s, Out&& add, std::string_view delimiters, bool dropEmpty)
{
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find_first_of(delimiters, start);
        if (pos == std::string::npos) {
            add(s.substr(start));
            return;
        }
        // The first piece is always kept, even when empty.
        if (!(dropEmpty && pos == start && start != 0))
            add(s.substr(start, pos - start));
        start = pos + 1;
    }
}

template <typename Collection>
std::string JoinAll(const Collection& parts, const std::string& separator)
{
    std::string out;
    // A flag rather than a test for an empty result: an empty first part must still be followed by
    // the separator, so "" and "a" join to ",a".
    bool first = true;
    for (const auto& p : parts) {
        if (!first)
            out += separator;
        out += p;
        first = false;
    }
    return out;
}

// The width is a minimum and includes the sign: at width 4, 7 gives "0007", -7 gives "-007" and
// 12345 stays "12345". The buffer holds any 64-bit number, as long as the width stays below 32.
std::string ZeroFilled(int64_t value, int width)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    return buf;
}

} // namespace

// ---------------------------------------------------------------- tests

bool StartsWith(const std::string& s, const char* prefix, size_t length)
{
    // An empty prefix counts as no prefix, so the answer is false and not true as with
    // std::string::starts_with.
    if (length == 0 || prefix == nullptr || length > s.size())
        return false;
    return s.compare(0, length, prefix, length) == 0;
}

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return StartsWith(s, prefix.data(), prefix.size());
}

bool StartsWithChar(const std::string& s, char c)
{
    return !s.empty() && s.front() == c;
}

bool EndsWith(const std::string& s, const char* suffix, size_t length)
{
    // The length test also keeps s.size() - length below from wrapping round. An empty suffix is
    // answered with false, as in StartsWith.
    if (length == 0 || suffix == nullptr || length > s.size())
        return false;
    return s.compare(s.size() - length, length, suffix, length) == 0;
}

bool EndsWith(const std::string& s, const std::string& suffix)
{
    return EndsWith(s, suffix.data(), suffix.size());
}

bool EndsWithChar(const std::string& s, char c)
{
    return !s.empty() && s.back() == c;
}

bool Contains(const std::string& s, const std::string& needle)
{
    // An empty needle is found in every text, unlike the empty prefix and suffix above.
    return s.find(needle) != std::string::npos;
}

bool IsAsciiSpace(char c)
{
    // The range covers tab, line feed, vertical tab, form feed and carriage return, whatever the
    // locale.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// ---------------------------------------------------------------- changes

void ToUpper(std::string& s)
{
    // The cast is needed because toupper is undefined for negative values, which bytes from 0x80
    // up have where char is signed. The result follows the C locale, byte by byte.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void ToLower(std::string& s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

std::string ToLowerCopy(const std::string& s)
{
    std::string copy = s;
    ToLower(copy);
    return copy;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Bytes outside A-Z pass unchanged in any locale, so UTF-8 sequences stay whole.
char ToLowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ToLowerAsciiCopy(const std::string& s)
{
    std::string copy = s;
    for (char& c : copy)
        c = ToLowerAscii(c);
    return copy;
}

void TrimLeft(std::string& s, const char* set)
{
    const TrimClass trimmed(set);
    size_t i = 0;
    while (i < s.size() && trimmed(s[i]))
        ++i;
    s.erase(0, i);
}

void TrimRight(std::string& s, const char* set)
{
    const TrimClass trimmed(set);
    size_t n = s.size();
    while (n > 0 && trimmed(s[n - 1]))
        --n;
    s.resize(n);
}

void Trim(std::string& s, const char* set)
{
    // With the right end cut first, the erase in TrimLeft has fewer bytes to move.
    TrimRight(s, set);
    TrimLeft(s, set);
}

void ReplaceAll(std::string& s, const std::string& pattern, const std::string& replacement)
{
    // An empty pattern would be found at every position, and the loop would not end.
    if (s.empty() || pattern.empty())
        return;
    size_t pos = 0;
    while ((pos = s.find(pattern, pos)) != std::string::npos) {
        s.replace(pos, pattern.size(), replacement);
        // Resumes behind the inserted text, so a replacement that contains the pattern is not
        // replaced again: "a" to "aa" turns "aba" into "aabaa".
        pos += replacement.size();
    }
}

bool ReplaceFirst(std::string& s, const std::string& pattern, const std::string& replacement)
{
    if (s.empty() || pattern.empty() || pattern.size() > s.size())
        return false;
    const size_t pos = s.find(pattern);
    if (pos == std::string::npos)
        return false;
    s.replace(pos, pattern.size(), replacement);
    return true;
}

std::string NormalizeForSearch(const std::string& s)
{
    // Everything but ASCII letters and digits acts as a blank, bytes of non-ASCII characters
    // included: "  Foo--Bar 2! " becomes "foo bar 2".
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c);
        if (alnum)
            out += ToLowerAscii(c);
        else if (!out.empty() && out.back() != ' ')
            out += ' '; // collapses runs and drops leading blanks
    }
    // Runs are already collapsed, so at most one blank can stand at the end.
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

std::string MaskEmail(const std::string& s)
{
    if (s.empty())
        return s;
    std::string out;
    // Only an ASCII first character is shown, as the first byte of a longer sequence would be
    // broken UTF-8 on its own. "bob@host" becomes "b***@host", "@host" becomes "***@host", and
    // "bob" without an at sign becomes "b***".
    if (s.front() != '@' && static_cast<unsigned char>(s.front()) < 0x80)
        out += s.front();
    out += "***";
    const size_t at = s.find('@');
    if (at != std::string::npos)
        out.append(s, at, std::string::npos);
    return out;
}

namespace {

// The bytes at data[i] that belong together: a whole valid UTF-8 sequence
// (valid set), or the maximal broken part of one, the lead byte and the good
// continuation bytes before the break (valid clear), which counts as one
// error. Never 0 while i < length.
struct Utf8Step {
    size_t length;
    bool valid;
};

Utf8Step NextUtf8Step(const char* data, size_t i, size_t length)
{
    const auto lead = static_cast<unsigned char>(data[i]);
    if (lead < 0x80)
        return {1, true};
    size_t need = 0;
    // Only the first continuation byte has a narrower range, for the leads E0, ED, F0 and F4; the
    // later ones may be any of 80-BF.
    unsigned char firstLow = 0x80, firstHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            firstLow = 0xA0; // no overlong forms
        if (lead == 0xED)
            firstHigh = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            firstLow = 0x90; // no overlong forms
        if (lead == 0xF4)
            firstHigh = 0x8F; // nothing above U+10FFFF
    } else {
        // Not a lead byte: a stray continuation byte (80-BF), C0 or C1, which could only start
        // overlong forms, or F5 and above.
        return {1, false};
    }
    size_t j = 1;
    // Ends at a bad byte or at the end of the data; either way j is the count of good bytes so
    // far. For E2 82 41 it stops at 41 with j = 2, which gives a broken part of 2 bytes, and 41 is
    // judged afresh.
    for (; j <= need && i + j < length; ++j) {
        const auto c = static_cast<unsigned char>(data[i + j]);
        const unsigned char low = j == 1 ? firstLow : 0x80;
        const unsigned char high = j == 1 ? firstHigh : 0xBF;
        if (c < low || c > high)
            break;
    }
    if (j > need)
        return {need + 1, true};
    return {j, false};
}

uint64_t LoadWord(const char* p)
{
    // Copied because p may have any alignment; a cast to uint64_t* would be undefined.
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The index of the first byte of the word with its top bit set (high holds
// only top bits, at least one).
size_t FirstHighByte(uint64_t high)
{
    // The first byte in memory is the lowest of the word on a little-endian machine and the
    // highest on a big-endian one. If the third byte is the first one marked, the lowest set bit
    // is 23 on little-endian, and 23 / 8 gives index 2.
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<size_t>(std::countr_zero(high)) / 8;
    else
        return static_cast<size_t>(std::countl_zero(high)) / 8;
}

// The first byte at or after `from` that is not ASCII. Text is mostly ASCII:
// it is tested 64 bytes at a time where the processor has 16-byte vectors,
// else 32, then 8 bytes at a time.
size_t SkipAscii(const char* data, size_t from, size_t length)
{
    constexpr uint64_t kHigh = 0x8080808080808080ull;
#if defined(__SSE2__)
    // The test of from against length comes first so that the subtraction cannot wrap. When a
    // block holds a non-ASCII byte, from stays at its start and the narrower loops below find the
    // exact place.
    while (from < length && length - from >= 64) {
        const auto* p = reinterpret_cast<const __m128i*>(data + from);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                         _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
        // The mask gathers the top bit of each of the 16 bytes, and the OR above has merged four
        // vectors, so 0 means that all 64 bytes are ASCII.
        if (_mm_movemask_epi8(any) != 0)
            break;
        from += 64;
    }
#endif
    while (from < length && length - from >= 32) {
        const uint64_t any = LoadWord(data + from) | LoadWord(data + from + 8) |
                             LoadWord(data + from + 16) | LoadWord(data + from + 24);
        if (any & kHigh)
            break;
        from += 32;
    }
    while (from < length && length - from >= 8) {
        const uint64_t high = LoadWord(data + from) & kHigh;
        if (high)
            return from + FirstHighByte(high);
        from += 8;
    }
    while (from < length && static_cast<unsigned char>(data[from]) < 0x80)
        ++from;
    return from;
}

// The length of the valid two- or three-byte sequence at data[i] in its
// common forms (leads C2-DF, E1-EC and EE-EF, whose continuation bytes may be
// any of 80-BF), else 0; the other forms are left to NextUtf8Step.
size_t CommonUtf8Sequence(const char* data, size_t i, size_t length)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data + i);
    // The callers keep i below length, so at least the lead byte can be read; the others are
    // touched only after left has been checked.
    const size_t left = length - i;
    const unsigned char lead = p[0];
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && (p[1] & 0xC0) == 0x80 ? 2 : 0;
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED)
        return left >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80 ? 3 : 0;
    return 0;
}

// The next byte at or after `from` that is not ASCII: a short gap between
// two characters of a text that is not ASCII is walked byte by byte, a long
// one by SkipAscii.
size_t NextNonAscii(const char* data, size_t from, size_t length)
{
    const size_t stop = std::min(length, from + 16);
    while (from < stop && static_cast<unsigned char>(data[from]) < 0x80)
        ++from;
    // Below stop, a non-ASCII byte was found; at length, the text is finished. Otherwise 16 ASCII
    // bytes in a row went by, and wider steps are worth their start.
    if (from < stop || from == length)
        return from;
    return SkipAscii(data, from, length);
}

// Whether the bytes are known to be valid UTF-8 by simdjson's vector check
// (the same rules as the walk below: no overlong forms, surrogates or code
// points above U+10FFFF). Most text is valid, and then one pass of 32 or 64
// bytes a step answers for all of it; false means only that the walk must
// look. Short texts go straight to the walk.
bool ValidByVectors(const char* data, size_t length)
{
    constexpr size_t kShortest = 32;
    return length >= kShortest && simdjson::validate_utf8(data, length);
}

} // namespace

size_t SanitizeUtf8(char* data, size_t length, char fill)
{
    if (data == nullptr || ValidByVectors(data, length))
        return 0;
    size_t replaced = 0;
    for (size_t i = SkipAscii(data, 0, length); i < length; i = NextNonAscii(data, i, length)) {
        // A shortcut for the frequent forms. A 0 does not mean broken, as four-byte characters get
        // it too; NextUtf8Step has the last word.
        if (const size_t common = CommonUtf8Sequence(data, i, length)) {
            i += common;
            continue;
        }
        const Utf8Step step = NextUtf8Step(data, i, length);
        if (!step.valid) {
            // The walk resumes at the byte that broke the sequence.
            std::memset(data + i, fill, step.length);
            replaced += step.length;
        }
        i += step.length;
    }
    return replaced;
}

bool IsValidUtf8(std::string_view text)
{
    // A true answer is final, a false one is not, since short texts also get false. The walk then
    // decides and stops at the first broken sequence; an empty text never enters it and is valid.
    if (ValidByVectors(text.data(), text.size()))
        return true;
    for (size_t i = SkipAscii(text.data(), 0, text.size()); i < text.size();
         i = NextNonAscii(text.data(), i, text.size())) {
        if (const size_t common = CommonUtf8Sequence(text.data(), i, text.size())) {
            i += common;
            continue;
        }
        const Utf8Step step = NextUtf8Step(text.data(), i, text.size());
        if (!step.valid)
            return false;
        i += step.length;
    }
    return true;
}

std::string RepairUtf8(std::string_view text)
{
    static constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD
    std::string out;
    // A replacement takes three bytes and may stand for a single one, so the text can grow; the
    // spare 8 bytes cover four such cases before the string has to allocate again.
    out.reserve(text.size() + 8);
    size_t i = 0;
    while (i < text.size()) {
        const size_t ascii = SkipAscii(text.data(), i, text.size());
        out.append(text.data() + i, ascii - i);
        i = ascii;
        if (i == text.size())
            break;
        const Utf8Step step = NextUtf8Step(text.data(), i, text.size());
        // One U+FFFD stands for a whole broken part, however many bytes it has: 41 E2 82 42
        // becomes "A", one U+FFFD and "B", where SanitizeUtf8 would write two fill characters.
        if (step.valid)
            out.append(text.data() + i, step.length);
        else
            out.append(kReplacement, 3);
        i += step.length;
    }
    return out;
}

bool RepairUtf8InPlace(std::string& text)
{
    // Valid text is left untouched and costs no allocation. After a true result, pointers and
    // views into the old text must no longer be used.
    if (IsValidUtf8(text))
        return false;
    text = RepairUtf8(text);
    return true;
}

// ---------------------------------------------------------------- splitting

void Split(const std::string& s, std::vector<std::string>& out, char delimiter, bool dropEmpty)
{
    // Only room, not a limit. The pieces are appended behind what out already holds.
    if (delimiter == '/')
        out.reserve(out.size() + 12);
    // The delimiter is passed as a view of exactly one character, so it needs no terminator and
    // may itself be a zero byte.
    SplitInto(
        s, [&](std::string&& p) { out.push_back(std::move(p)); }, {&delimiter, 1}, dropEmpty);
}

void Split(const std::string& s, std::set<std::string>& out, char delimiter, bool dropEmpty)
{
    // The set drops duplicates and sorts, so the order of the pieces in s is lost.
    SplitInto(
        s, [&](std::string&& p) { out.insert(std::move(p)); }, {&delimiter, 1}, dropEmpty);
}

void SplitEscaped(const std::string& s, std::vector<std::string>& out, const char* separators,
                  const char* quotes, bool dropEmpty)
{
    const char* seps = separators ? separators : "";
    // Without quotes a backslash is an ordinary character and SplitInto does the work; with
    // neither quotes nor separators the text is one piece, added even when empty.
    if (quotes == nullptr || *quotes == '\0') {
        if (*seps == '\0') {
            out.push_back(s);
            return;
        }
        SplitInto(s, [&](std::string&& p) { out.push_back(std::move(p)); }, seps, dropEmpty);
        return;
    }
    using Separator = boost::escaped_list_separator<char>;
    // Here separators inside quotes do not split, and a backslash escapes a separator, a quote or
    // itself, or makes a line feed from "\n". Boost throws escaped_list_error on any other escape,
    // which the caller must expect.
    boost::tokenizer<Separator> tokens(s, Separator(std::string("\\"), seps, quotes));
    for (const std::string& token : tokens) {
        // Drops an empty first or last token too, which SplitInto would keep.
        if (dropEmpty && token.empty())
            continue;
        out.push_back(token);
    }
}

void SplitLines(const std::string& text, std::vector<std::string>& out)
{
    // Carriage return and line feed each split on their own, so "a\r\nb" gives "a", "" and "b".
    SplitInto(text, [&](std::string&& p) { out.push_back(std::move(p)); }, "\r\n", false);
}

std::string Join(const std::vector<std::string>& parts, const std::string& separator)
{
    return JoinAll(parts, separator);
}

std::string Join(const std::set<std::string>& parts, const std::string& separator)
{
    return JoinAll(parts, separator);
}

std::string GetStringBetween(const std::string& text, const std::string& startMarker,
                             const std::string& endMarker)
{
    // Takes the first start marker and the last end marker, so the widest span wins: "a[b]c]d"
    // between "[" and "]" gives "b]c". An empty marker stands for that end of the text, and a
    // marker that is not found returns the whole text.
    const size_t start = startMarker.empty() ? 0 : text.find(startMarker);
    const size_t end = endMarker.empty() ? text.size() : text.rfind(endMarker);
    if (start == std::string::npos || end == std::string::npos)
        return text;
    const size_t from = start + startMarker.size();
    // The last end marker lies before the end of the start marker, so everything behind the start
    // marker is returned: "]x[y" gives "y".
    if (end < from)
        return text.substr(from);
    return text.substr(from, end - from);
}

std::pair<std::string, std::string> SplitNameVersion(const std::string& text)
{
    const size_t dot = text.find('.');
    if (dot == std::string::npos)
        return {text, {}};
    size_t i = dot;
    while (i > 0 && IsDigit(text[i - 1]))
        --i;
    if (i == 0 || text[i - 1] != '_')
        return {text, {}};
    std::string version = text.substr(i);
    const auto dots = std::count(version.begin(), version.end(), '.');
    if (dots != 3 && dots != 4)
        return {text, {}};
    return {text.substr(0, i - 1), std::move(version)};
}

// ---------------------------------------------------------------- numbers

int64_t ToInt64(const char* s)
{
    if (s == nullptr)
        return 0;
    // strtoll never throws: text without a leading number gives 0, trailing characters are
    // ignored, and a number out of range is clamped to the nearest 64-bit limit.
    return static_cast<int64_t>(std::strtoll(s, nullptr, 10));
}

int64_t ToInt64(const std::string& s)
{
    return ToInt64(s.c_str());
}

uint32_t HexToUInt(const std::string& s)
{
    std::istringstream in(s);
    // A stream starts with the global locale, whose digit grouping could change how the number is
    // read.
    in.imbue(std::locale::classic());
    uint32_t value = 0;
    in >> std::hex >> value;
    // "ff" and "0xff" both give 255. No digits, or more than 32 bits as in "100000000", set the
    // fail bit and give 0, which a caller cannot tell from a real zero.
    return in.fail() ? 0 : value;
}

std::string ToHexString(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

std::string ToHexStringUpper(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%X", value);
    return buf;
}

std::vector<std::string> ToStringVector(const std::vector<uint32_t>& values,
                                        const std::function<std::string(uint32_t)>& convert)
{
    std::vector<std::string> out;
    // Calling an empty std::function would throw, so the result is an empty list instead.
    if (!convert)
        return out;
    out.reserve(values.size());
    for (uint32_t v : values)
        out.push_back(convert(v));
    return out;
}

std::string VFormat(const char* format, va_list args)
{
    if (!format)
        return {};
    va_list copy;
    // A va_list can be walked only once: the copy serves to measure the length, and args itself is
    // kept for the real formatting below.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length <= 0)
        return {};
    // The extra byte is for the terminator that vsnprintf writes; the resize below takes it off
    // again.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

std::string Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

const char* BoolToYesNo(bool value)
{
    return value ? "yes" : "no";
}

// ---------------------------------------------------------------- versions

std::string ParseVersion(const std::string& text, int64_t* build, std::string* tag)
{
    if (text.empty())
        return {};
    std::vector<std::string> parts = SplitKeepEmpty(text, '.');
    if (parts.size() < 3 || parts.size() > 5)
        return {};

    std::optional<std::string> foundTag;
    if (parts.size() == 4) {
        std::string& last = parts.back();
        const size_t dash = last.find('-');
        if (dash != std::string::npos) {
            foundTag = last.substr(dash + 1);
            last.resize(dash);
        }
    } else if (parts.size() == 5) {
        foundTag = std::move(parts.back());
        parts.pop_back();
    }
    if (foundTag && tag)
        *tag = *foundTag;

    // With only three parts *build is left as it was, so the caller has to set a default first.
    // *build and *tag may also have been written when an oversized part below makes the result
    // empty.
    if (build && parts.size() > 3) {
        *build = ToInt64(parts[3]);
        parts.resize(3);
    }

    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PartValue part = ReadPart(parts[i]);
        // A part too large for a version number makes the whole text malformed
        // rather than printing a wrapped or clamped value.
        if (part.read == PartRead::eOutOfRange)
            return {};
        if (i > 0)
            out += '.';
        // Printing the number read, not the text, normalises the part: "007" becomes "7", and a
        // part that is no number becomes "0".
        out += std::to_string(part.read == PartRead::eNumber ? part.value : 0);
    }
    if (foundTag && !tag) {
        out += '.';
        out += *foundTag;
    }
    return out;
}

std::string MakeSortableVersion(const std::string& text, std::optional<int64_t> build,
                                const std::optional<std::string>& tag)
{
    std::vector<std::string> parts = SplitKeepEmpty(text, '.');
    while (parts.size() < 3)
        parts.emplace_back("0");
    // The build given by the caller counts only when the text has no fourth part of its own, and
    // the tag only when it has no fifth.
    if (parts.size() == 3)
        parts.push_back(std::to_string(build.value_or(0)));
    if (tag && parts.size() <= 4)
        parts.push_back(*tag);

    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += '.';
        // Fixed widths make plain string order agree with number order: "1.2.3" with build 45
        // gives "0001.0002.0003.000045". This holds for up to 4 digits in the first three parts
        // and 6 in the fourth; larger numbers are printed whole and break the alignment. Parts
        // from the fifth on are text.
        if (i < 4) {
            const PartValue part = ReadPart(parts[i]);
            out += ZeroFilled(part.read == PartRead::eNotNumber ? 0 : part.value, i < 3 ? 4 : 6);
        } else {
            out += parts[i];
        }
    }
    return out;
}

std::string JoinVersion(const std::vector<std::string>& parts, std::optional<int64_t> build,
                        const std::optional<std::string>& tag)
{
    std::vector<std::string> all = parts;
    if (build)
        all.push_back(std::to_string(*build));
    if (tag)
        all.push_back(*tag);
    return Join(all, ".");
}

std::string PadVersion(const std::string& text, size_t count)
{
    std::string out = text;
    size_t partCount = static_cast<size_t>(std::count(out.begin(), out.end(), '.')) + 1;
    for (; partCount < count; ++partCount)
        out += ".0";
    return out;
}

bool IsValidVersion(const std::string& text)
{
    if (text.empty())
        return false;
    for (const std::string& part : SplitKeepEmpty(text, '.')) {
        // Stricter than ReadPart: no sign, blank or trailing character is allowed. The number of
        // parts is not checked, so "7" is valid.
        if (part.empty() || !std::all_of(part.begin(), part.end(), IsDigit))
            return false;
        size_t first = 0;
        // Leading zeros must not count as digits below; the last digit is kept so that "000" still
        // reads as one zero.
        while (first + 1 < part.size() && part[first] == '0')
            ++first;
        const size_t digits = part.size() - first;
        if (digits > 10)
            return false;
        // At equal length, text order is number order, so no conversion that could overflow is
        // needed. "0002147483648" loses three zeros and is refused, being one above INT_MAX.
        if (digits == 10 && part.compare(first, digits, "2147483647") > 0)
            return false;
    }
    return true;
}

int CompareVersions(const std::string& a, const std::string& b)
{
    const std::vector<std::string> pa = SplitKeepEmpty(a, '.');
    const std::vector<std::string> pb = SplitKeepEmpty(b, '.');
    // A part that is not a number counts as 0. A part too large for an int is
    // compared by its exact (64-bit, then saturated) value instead of failing.
    auto value = [](const std::vector<std::string>& parts, size_t i) -> int64_t {
        if (i >= parts.size())
            return 0;
        const PartValue part = ReadPart(parts[i]);
        return part.read == PartRead::eNotNumber ? 0 : part.value;
    };
    // The shorter version is read as if filled with zeros, so "1.2" equals "1.2.0", while "1.10"
    // is greater than "1.9" because parts compare as numbers.
    const size_t n = std::max(pa.size(), pb.size());
    for (size_t i = 0; i < n; ++i) {
        if (const int c = Sign(value(pa, i), value(pb, i)))
            return c;
    }
    return 0;
}

int CompareVersionParts(const std::string& a, const std::string& b, size_t count, char separator)
{
    const std::vector<std::string> pa = SplitKeepEmpty(a, separator);
    const std::vector<std::string> pb = SplitKeepEmpty(b, separator);
    // Parts from count on are ignored: "1.2.3" and "1.2.9" are equal for a count of 2. Missing
    // parts and parts that are no number count as 0.
    for (size_t i = 0; i < count; ++i) {
        const int64_t va = i < pa.size() ? ToInt64(pa[i]) : 0;
        const int64_t vb = i < pb.size() ? ToInt64(pb[i]) : 0;
        if (const int c = Sign(va, vb))
            return c;
    }
    return 0;
}

namespace {

// Reads a version for VersionIsEqualOrGreater: the first 'v' is dropped, every
// part must read as an int; fewer than three numbers are filled with zeros.
// Returns false when a part does not read as a number or is out of range.
bool ReadVersionNumbers(const std::string& text, std::vector<int64_t>& numbers)
{
    std::string t = text;
    const size_t v = t.find('v');
    if (v != std::string::npos)
        t.erase(v, 1);
    numbers.clear();
    for (const std::string& part : SplitKeepEmpty(t, '.')) {
        const PartValue read = ReadPart(part);
        if (read.read != PartRead::eNumber) {
            numbers.clear();
            return false;
        }
        numbers.push_back(read.value);
    }
    // Longer versions are not cut here; the caller refuses anything but exactly three numbers.
    while (numbers.size() < 3)
        numbers.push_back(0);
    return true;
}

} // namespace

bool VersionIsEqualOrGreater(const std::string& reference, const std::string& version,
                             std::string* errorKey)
{
    static const char* const kMalformed = ZovErrorKeys::kVersionMalformed;
    const bool logErrors = ZovLog::IsLineEnabled(eZovLog_Category_Utilities, eZovLog_Severity_Error);
    // The result false has two meanings, and errorKey tells them apart: it is set here when a text
    // is empty or malformed, and cleared below once the versions are really compared.
    auto fail = [&]() {
        if (errorKey)
            *errorKey = kMalformed;
        return false;
    };
    if (reference.empty() || version.empty()) {
        if (logErrors)
            ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Error,
                           "VersionIsEqualOrGreater(): Version check failed because ref version "
                           "(%s) or version to check (%s) is empty.",
                           reference.c_str(), version.c_str());
        return fail();
    }

    // A text that does not read is malformed. It must never fall back to
    // 0.0.0, which as a reference would let every version pass.
    std::vector<int64_t> ref, ver;
    // Both texts are read before either is judged, so that the first log line can name the pair.
    const bool refRead = ReadVersionNumbers(reference, ref);
    const bool verRead = ReadVersionNumbers(version, ver);
    if ((!refRead || !verRead) && logErrors)
        ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Error,
                       "ZovStringUtils: Version check failed because reference version %s is not "
                       "compatible with checked version %s",
                       reference.c_str(), version.c_str());
    if (!refRead || ref.size() != 3) {
        if (logErrors)
            ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Error,
                           "ZovStringUtils: Version check failed because given reference version "
                           "%s is malformed.",
                           reference.c_str());
        return fail();
    }
    if (!verRead || ver.size() != 3) {
        if (logErrors)
            ZovLog::Printf(eZovLog_Category_Utilities, eZovLog_Severity_Error,
                           "ZovStringUtils: Version check failed because given version to check "
                           "%s is malformed.",
                           version.c_str());
        return fail();
    }

    if (errorKey)
        errorKey->clear();
    // The first part that differs decides: 1.3.0 passes against 1.2.9 although its last number is
    // smaller. Equal versions pass.
    for (size_t i = 0; i < 3; ++i) {
        if (ver[i] != ref[i])
            return ver[i] > ref[i];
    }
    return true;
}

std::string FindVersionInText(const std::string& text)
{
    static const std::regex pattern("(^|[^0-9])(\\d+\\.\\d+\\.\\d+)($|[^0-9])",
                                    std::regex::ECMAScript);
    std::smatch match;
    if (std::regex_search(text, match, pattern))
        return match[2].str();
    return {};
}

} // namespace ZovStringUtils

std::string FourCCToString(uint32_t code, bool spacesForZero, bool reverse)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first by default: 0x61766331 gives "avc1", and with reverse
        // "1cva". The result has 4 characters in any case, so without spacesForZero it may contain
        // zero bytes and must not be handled as a C string.
        const int shift = reverse ? 8 * i : 24 - 8 * i;
        char c = static_cast<char>((code >> shift) & 0xFF);
        if (spacesForZero && c == '\0')
            c = ' ';
        out[static_cast<size_t>(i)] = c;
    }
    return out;
}

std::string MakeReleaseName(const std::string& name, const std::string& version)
{
    return name + "@" + version + ".mac";
}
