// JSON text into documents: rapidjson's SAX reader drives the document's
// builder events.
//
// Texts are read as UTF-8 and refused when they are not (code 12). Two things
// rapidjson lets through are refused as well: a number whose magnitude lies
// beyond the double range although its exponent does not say so (2e308
// scales to infinity: code 13, as 1e309 is), and a \u escape of a lone low
// surrogate, which would store a surrogate's bytes (code 9, as a lone high
// surrogate is). A byte order mark at the start is skipped only when all
// three of its bytes are there.
//
// The UTF-8 check runs once over the whole text, word at a time, before the
// parse: a valid text (the usual case) is then parsed without rapidjson's
// per-character check, in place in a copy of its own (rapidjson reads strings
// in place several times faster than into its stack; every string is still
// copied into the document). Only a text that fails the check is parsed with
// rapidjson's, so that the error and its offset are the ones rapidjson reports.

#include "foundation/json/ZovJsonDocument.h"

#include "foundation/ZovStringUtils.h"

#include <rapidjson/filereadstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZovJson {
namespace {

// The stream over the reader's own NUL-terminated copy of a checked text,
// read in place. The copy has kCopyPadding bytes after its NUL, so the runs
// of plain characters in a string can be passed over 16 bytes at a time.
struct PaddedInsituStream : rapidjson::InsituStringStream {
    using rapidjson::InsituStringStream::InsituStringStream;
};

constexpr std::size_t kCopyPadding = 16;

} // namespace
} // namespace ZovJson

namespace rapidjson {

// Kept in registers during a parse, as rapidjson's own in-place stream is.
template <> struct StreamTraits<ZovJson::PaddedInsituStream> {
    enum { copyOptimization = 1 };
};

// rapidjson's reader passes over blanks between any two tokens; message
// texts mostly have none there, so the first character settles it.
template <> inline void SkipWhitespace(ZovJson::PaddedInsituStream& is)
{
    char* p = is.src_;
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')
        ++p;
    is.src_ = p;
}

#if defined(__SSE2__)
// rapidjson's reader asks this of its stream before each character of a
// string: pass over (or, behind an escape, move down) the characters up to
// the next '"', a backslash or a byte below 0x20, which the reader then reads itself.
// A load never starts past the copy's NUL, which stops the scan, and the
// padding behind the NUL holds what the last load reads.
template <>
template <>
inline void GenericReader<UTF8<>, UTF8<>, CrtAllocator>::ScanCopyUnescapedString(
    ZovJson::PaddedInsituStream& is, ZovJson::PaddedInsituStream& os)
{
    static_cast<void>(os); // the same stream: in place
    char* p = is.src_;
    char* q = is.dst_;
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    for (;;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bytes (unsigned) below 0x20: their maximum with 0x1F is 0x1F.
        const __m128i stops =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                         _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
        if (mask != 0) {
            const auto run = static_cast<std::size_t>(std::countr_zero(mask));
            if (p != q)
                std::memmove(q, p, run);
            is.src_ = p + run;
            is.dst_ = q + run;
            return;
        }
        // q is below p here, so the store overwrites only bytes already loaded.
        if (p != q)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v);
        p += 16;
        q += 16;
    }
}
#endif

} // namespace rapidjson

namespace ZovJson {

static_assert(kParseErrorTermination == static_cast<int>(rapidjson::kParseErrorTermination));
static_assert(kParseErrorUnspecificSyntaxError ==
              static_cast<int>(rapidjson::kParseErrorUnspecificSyntaxError));
static_assert(std::is_same_v<SizeType, rapidjson::SizeType>);

const char* GetParseErrorMessage(int code)
{
    // The texts that error reports and logs have always carried.
    static const char* const sMessages[] = {
        "No error.",
        "The document is empty.",
        "The document root must not follow by other values.",
        "Invalid value.",
        "Missing a name for object member.",
        "Missing a colon after a name of object member.",
        "Missing a comma or '}' after an object member.",
        "Missing a comma or ']' after an array element.",
        "Incorrect hex digit after \\u escape in string.",
        "The surrogate pair in string is invalid.",
        "Invalid escape character in string.",
        "Missing a closing quotation mark in string.",
        "Invalid encoding in string.",
        "Number too big to be stored in double.",
        "Miss fraction part in number.",
        "Miss exponent in number.",
        "Terminate parsing due to Handler error.",
        "Unspecific syntax error.",
    };
    static_assert(std::size(sMessages) == kParseErrorUnspecificSyntaxError + 1);
    if (code < kParseErrorNone || code > kParseErrorUnspecificSyntaxError)
        return "Unknown error.";
    return sMessages[code];
}

namespace {

// Passes rapidjson's events on to the document and refuses what the parse
// rules refuse but rapidjson does not; `mRefusal` tells why it stopped.
class CheckedBuilder {
public:
    explicit CheckedBuilder(Document& document) : mDocument(document) {}

    bool Null() { return mDocument.Null(); }
    bool Bool(bool b) { return mDocument.Bool(b); }
    bool Int(int i) { return mDocument.Int(i); }
    bool Uint(unsigned u) { return mDocument.Uint(u); }
    bool Int64(int64_t i) { return mDocument.Int64(i); }
    bool Uint64(uint64_t u) { return mDocument.Uint64(u); }
    bool Double(double d)
    {
        if (!std::isfinite(d))
            return Refuse(kParseErrorNumberTooBig);
        return mDocument.Double(d);
    }
    // Strings are always copied: an in-place parse reads a buffer that goes
    // when the parse ends.
    bool RawNumber(const char* str, SizeType length, bool /*copy*/)
    {
        return mDocument.RawNumber(str, length, true);
    }
    bool String(const char* str, SizeType length, bool /*copy*/)
    {
        if (mUnicodeEscapes && HoldsSurrogate(str, length))
            return Refuse(kParseErrorStringUnicodeSurrogateInvalid);
        return mDocument.String(str, length, true);
    }
    bool Key(const char* str, SizeType length, bool /*copy*/)
    {
        if (mUnicodeEscapes && HoldsSurrogate(str, length))
            return Refuse(kParseErrorStringUnicodeSurrogateInvalid);
        return mDocument.Key(str, length, true);
    }
    bool StartObject() { return mDocument.StartObject(); }
    bool EndObject(SizeType memberCount) { return mDocument.EndObject(memberCount); }
    bool StartArray() { return mDocument.StartArray(); }
    bool EndArray(SizeType elementCount) { return mDocument.EndArray(elementCount); }

    ParseErrorCode mRefusal = kParseErrorNone;
    // False when the text is known to be UTF-8 and to hold no \u escape:
    // then no string can hold a surrogate.
    bool mUnicodeEscapes = true;

private:
    bool Refuse(ParseErrorCode code)
    {
        mRefusal = code;
        return false;
    }
    // The raw bytes were checked as UTF-8 already, so the encoded form of a
    // surrogate (ED A0..BF) can only come from a lone low surrogate escape.
    static bool HoldsSurrogate(const char* str, SizeType length)
    {
        const char* end = str + length;
        for (const char* p = str;
             (p = static_cast<const char*>(std::memchr(p, 0xED, std::size_t(end - p)))) != nullptr;
             ++p) {
            if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0)
                return true;
        }
        return false;
    }

    Document& mDocument;
};

constexpr unsigned kStrictFlags = rapidjson::kParseValidateEncodingFlag;
// For text already checked as UTF-8 as a whole.
constexpr unsigned kCheckedFlags = rapidjson::kParseNoFlags;
constexpr unsigned kCommentFlags =
    rapidjson::kParseValidateEncodingFlag | rapidjson::kParseCommentsFlag;
constexpr unsigned kCheckedCommentFlags = rapidjson::kParseCommentsFlag;

// True when the text may hold a \u escape (a backslash before a 'u').
bool MayHoldUnicodeEscape(const char* text, std::size_t length)
{
    const char* end = text + length;
    for (const char* p = text;
         (p = static_cast<const char*>(std::memchr(p, '\\', std::size_t(end - p)))) != nullptr;
         p += 2) {
        if (p + 1 == end || p[1] == 'u')
            return true;
    }
    return false;
}

// The length of a whole byte order mark at the start, else 0.
std::size_t ByteOrderMarkLength(const char* text, std::size_t length)
{
    return length >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

} // namespace

struct DocumentReader {
    // `skipped`: the bytes before the stream's start, counted in the offset.
    // `checked`: the stream's text is UTF-8 without \u escapes.
    template <unsigned kFlags, typename Stream>
    static void Run(Document& document, Stream& stream, std::size_t skipped = 0,
                    bool checked = false)
    {
        document.BeginBuild();
        rapidjson::ParseResult result;
        CheckedBuilder builder(document);
        builder.mUnicodeEscapes = !checked;
        try {
            rapidjson::Reader reader;
            result = reader.Parse<kFlags>(stream, builder);
        } catch (...) {
            document.EndBuild(false);
            throw;
        }
        ParseErrorCode code = static_cast<ParseErrorCode>(result.Code());
        if (code == kParseErrorTermination && builder.mRefusal != kParseErrorNone)
            code = builder.mRefusal;
        document.mParseError = code;
        document.mErrorOffset = result.IsError() ? result.Offset() + skipped : 0;
        document.EndBuild(!result.IsError());
    }

    // Text already checked as UTF-8, parsed in place in a NUL-terminated copy.
    // rapidjson sees the same characters in the copy as in a stream over the
    // length bytes (a NUL inside ends the text in both), so the outcome and
    // the offsets are the same.
    template <unsigned kFlags>
    static void RunInCopy(Document& document, const char* text, std::size_t length,
                          std::size_t skipped)
    {
        char local[1024];
        std::unique_ptr<char[]> heap;
        char* copy = local;
        if (length + 1 + kCopyPadding > sizeof local) {
            heap.reset(new char[length + 1 + kCopyPadding]);
            copy = heap.get();
        }
        std::memcpy(copy, text, length);
        std::memset(copy + length, 0, 1 + kCopyPadding);
        // What the values of a message take is about the text's length (its
        // strings) and some hundred bytes of members: one chunk, where growing
        // the pool would take two or three. Long texts (whose values may take
        // much less, all blanks and numbers) leave the pool to grow as it
        // needs; so does a heap without such a chunk.
        constexpr std::size_t kMessageBytes = 16 * 1024;
        static_cast<void>(document.GetAllocator().Reserve(std::min(length, kMessageBytes) + 256));
        PaddedInsituStream stream(copy);
        Run<kFlags | rapidjson::kParseInsituFlag>(document, stream, skipped,
                                                  !MayHoldUnicodeEscape(text, length));
    }
};

Document& Document::Parse(const char* text)
{
    // Read over its known length: a stream that runs to the NUL would let the
    // UTF-8 check of a lead byte just before it take bytes past the end.
    return Parse(text, std::strlen(text));
}

Document& Document::Parse(const char* text, size_t length)
{
    const std::size_t skipped = ByteOrderMarkLength(text, length);
    const std::string_view body(text + skipped, length - skipped);
    if (ZovStringUtils::IsValidUtf8(body)) {
        DocumentReader::RunInCopy<kCheckedFlags>(*this, body.data(), body.size(), skipped);
    } else {
        rapidjson::MemoryStream stream(body.data(), body.size());
        DocumentReader::Run<kStrictFlags>(*this, stream, skipped);
    }
    return *this;
}

Document& Document::ParseWithComments(const char* text)
{
    const std::string_view body(text);
    rapidjson::MemoryStream stream(body.data(), body.size());
    if (ZovStringUtils::IsValidUtf8(body))
        DocumentReader::Run<kCheckedCommentFlags>(*this, stream);
    else
        DocumentReader::Run<kCommentFlags>(*this, stream);
    return *this;
}

Document& Document::ParseStream(std::FILE* file)
{
    char buffer[1024];
    rapidjson::FileReadStream stream(file, buffer, sizeof buffer);
    DocumentReader::Run<kCommentFlags>(*this, stream);
    return *this;
}

} // namespace ZovJson
