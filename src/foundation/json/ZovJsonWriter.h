#pragma once
// JSON text writers over the document model: rapidjson's compact and pretty
// writers with the typed-array events added, a compact writer that walks the
// tree itself (the same bytes, fewer steps a value), and the output streams
// the system writes into. This header pulls in rapidjson's writer; include it from
// .cpp files only.
//
// Binary values are written as arrays of numbers, always compactly (also in
// pretty text, where the array follows a member's colon without a space).
// The abridged forms, meant for logs, write the first 10 elements and then a
// string "--> N total" when there are more; the pretty abridged form lays the
// array out like other pretty values.
//
// A double that is NaN or infinite has no JSON text: it is written as null
// and reported as a failed assertion, so the output stays valid JSON.
//
// The text written is always UTF-8: a string or member name whose bytes are
// not (bytes a peer sent, stored as they came) is written with each broken
// sequence replaced by U+FFFD. Valid text is written byte for byte.

#include "foundation/ZovAssert.h"
#include "foundation/ZovMemoryStream.h"
#include "foundation/ZovStringUtils.h"
#include "foundation/json/ZovJsonCompactText.h"
#include "foundation/json/ZovJsonValue.h"

#include <rapidjson/internal/dtoa.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ZovJson {

// Adds the typed-array events and the NaN guard to a rapidjson writer.
template <typename Base, bool kPretty> class BinaryAwareWriter : public Base {
public:
    using Base::Base;

    // Abridged output shortens binary values (logs).
    void SetAbridged(bool abridged) { mAbridged = abridged; }

    bool Double(double d)
    {
        if (!std::isfinite(d)) {
            ZOV_ASSERT(!"JSON text has no NaN or infinity");
            return Base::Null();
        }
        return Base::Double(d);
    }

    bool String(const char* text, SizeType length, bool copy = false)
    {
        (void)copy;
        return WriteText(std::string_view(text, length));
    }
    // A member name is written as a string is (the level stack tells the
    // writer which one it is).
    bool Key(const char* text, SizeType length, bool copy = false)
    {
        return String(text, length, copy);
    }

    bool Int8Array(const int8_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Uint8Array(const uint8_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Int16Array(const int16_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Uint16Array(const uint16_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Int32Array(const int32_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Uint32Array(const uint32_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Int64Array(const int64_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool Uint64Array(const uint64_t* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool FloatArray(const float* p, SizeType n, bool) { return WriteBinary(p, n); }
    bool DoubleArray(const double* p, SizeType n, bool) { return WriteBinary(p, n); }

protected:
    static constexpr SizeType kAbridgedElements = 10;

    // What rapidjson writes after a backslash for the bytes it escapes
    // ('u': \u00XX), 0 for the bytes it writes as they are.
    static constexpr char EscapeOf(unsigned char c)
    {
        switch (c) {
        case '\b':
            return 'b';
        case '\t':
            return 't';
        case '\n':
            return 'n';
        case '\f':
            return 'f';
        case '\r':
            return 'r';
        case '"':
            return '"';
        case '\\':
            return '\\';
        default:
            return c < 0x20 ? 'u' : 0;
        }
    }

    // Whether any of the 8 bytes of the word is escaped: below 0x20, a quote
    // or a backslash.
    static bool NeedsEscape(uint64_t word)
    {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        const uint64_t quote = word ^ (kOnes * '"');
        const uint64_t backslash = word ^ (kOnes * '\\');
        const uint64_t found = ((word - kOnes * 0x20) & ~word) | ((quote - kOnes) & ~quote) |
                               ((backslash - kOnes) & ~backslash);
        return (found & kHigh) != 0;
    }

    // Writes bytes as they are: in one go where the stream takes runs.
    void PutRun(const char* begin, std::size_t count)
    {
        if (count == 0)
            return;
        auto& os = *this->os_;
        if constexpr (requires { os.Write(begin, count); }) {
            os.Write(begin, count);
        } else if constexpr (requires { os.Push(count); }) {
            std::memcpy(os.Push(count), begin, count);
        } else {
            PutText(begin, begin + count);
        }
    }

    // Whether none of the 8 bytes is escaped or not ASCII.
    static bool IsPlainAsciiWord(uint64_t word)
    {
        return (word & 0x8080808080808080ull) == 0 && !NeedsEscape(word);
    }

#if defined(__SSE2__)
    // 0xFF in each byte of v that is escaped or not ASCII (a signed compare:
    // the bytes from 0x80 on count as below a space).
    [[gnu::always_inline]] static __m128i StopBytes(__m128i v)
    {
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                            _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
    }
#endif

    // The first byte in [p, end) that is escaped or not ASCII, else end;
    // begin (at or before p) is where the text starts: the bytes from there
    // may be read again, so that a rest shorter than 16 bytes is looked at
    // in one overlapping load (or two, in a text shorter than that).
    static const char* SkipPlainAscii(const char* begin, const char* p, const char* end)
    {
#if defined(__SSE2__)
        // Bit i: byte i of the 16 at q is escaped or not ASCII.
        const auto stops = [](const char* q) {
            return static_cast<unsigned>(
                _mm_movemask_epi8(StopBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)))));
        };
        while (end - p >= 16) {
            if (const unsigned mask = stops(p))
                return p + std::countr_zero(mask);
            p += 16;
        }
        if (p != end && end - begin >= 16) {
            // The last 16 bytes, those before p masked off.
            const char* window = end - 16;
            const unsigned mask = stops(window) & (~0u << (p - window));
            return mask ? window + std::countr_zero(mask) : end;
        }
#endif
        // A short text: plain throughout (the usual case) is seen from two
        // overlapping words.
        const std::size_t rest = static_cast<std::size_t>(end - p);
        if (rest >= 8) {
            uint64_t first;
            uint64_t last;
            std::memcpy(&first, p, sizeof first);
            std::memcpy(&last, end - 8, sizeof last);
            if (IsPlainAsciiWord(first) && IsPlainAsciiWord(last))
                return end;
        } else if (rest >= 4) {
            uint32_t first;
            uint32_t last;
            std::memcpy(&first, p, sizeof first);
            std::memcpy(&last, end - 4, sizeof last);
            if (IsPlainAsciiWord(first | uint64_t{last} << 32))
                return end;
        }
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (((word & kHigh) != 0) || NeedsEscape(word))
                break;
            p += 8;
        }
        while (p != end && static_cast<unsigned char>(*p) < 0x80 &&
               EscapeOf(static_cast<unsigned char>(*p)) == 0)
            ++p;
        return p;
    }

    // The first byte in [p, end) that is escaped, else end.
    static const char* SkipUnescaped(const char* p, const char* end)
    {
        while (end - p >= 8) {
            uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (NeedsEscape(word))
                break;
            p += 8;
        }
        while (p != end && EscapeOf(static_cast<unsigned char>(*p)) == 0)
            ++p;
        return p;
    }

    // A string value or member name in quotes, escaped as rapidjson escapes
    // UTF-8 text, with the unescaped runs copied whole. The text is checked
    // as UTF-8 from its first byte that is not ASCII on (the ASCII before it
    // is valid whatever follows), in the same pass that looks for escapes;
    // a broken rest is written repaired.
    bool WriteText(std::string_view text)
    {
        if constexpr (kPretty)
            this->PrettyPrefix(rapidjson::kStringType);
        else
            this->Prefix(rapidjson::kStringType);
        PutQuoted(text);
        return this->EndValue(true);
    }

    // The quoted text alone, without what the level stack puts before it.
    void PutQuoted(std::string_view text)
    {
        static constexpr char kHex[] = "0123456789ABCDEF";
        this->os_->Put('"');
        const char* begin = text.data();
        const char* end = text.data() + text.size();
        const char* run = text.data();
        const char* p = run;
        std::string repaired;
        bool checked = false; // the rest of the text is known to be UTF-8
        for (;;) {
            p = checked ? SkipUnescaped(p, end) : SkipPlainAscii(begin, p, end);
            if (p == end)
                break;
            const auto c = static_cast<unsigned char>(*p);
            if (c >= 0x80) {
                checked = true;
                const std::string_view rest(p, static_cast<std::size_t>(end - p));
                if (!ZovStringUtils::IsValidUtf8(rest)) {
                    PutRun(run, static_cast<std::size_t>(p - run));
                    repaired = ZovStringUtils::RepairUtf8(rest);
                    begin = run = p = repaired.data();
                    end = p + repaired.size();
                }
                continue;
            }
            PutRun(run, static_cast<std::size_t>(p - run));
            ++p;
            const char escape = EscapeOf(c);
            this->os_->Put('\\');
            this->os_->Put(escape);
            if (escape == 'u') {
                this->os_->Put('0');
                this->os_->Put('0');
                this->os_->Put(kHex[c >> 4]);
                this->os_->Put(kHex[c & 0xF]);
            }
            run = p;
        }
        PutRun(run, static_cast<std::size_t>(end - run));
        this->os_->Put('"');
    }

    void PutText(const char* begin, const char* end)
    {
        for (const char* p = begin; p != end; ++p)
            this->os_->Put(*p);
    }

    template <typename T> void PutElement(T element)
    {
        char buffer[32];
        char* end;
        if constexpr (std::is_floating_point_v<T>) {
            const double d = static_cast<double>(element);
            if (!std::isfinite(d)) {
                ZOV_ASSERT(!"JSON text has no NaN or infinity");
                static const char kNull[] = "null";
                PutText(kNull, kNull + 4);
                return;
            }
            end = rapidjson::internal::dtoa(d, buffer, this->maxDecimalPlaces_);
        } else if constexpr (sizeof(T) == 8 && std::is_signed_v<T>) {
            end = rapidjson::internal::i64toa(static_cast<int64_t>(element), buffer);
        } else if constexpr (sizeof(T) == 8) {
            end = rapidjson::internal::u64toa(static_cast<uint64_t>(element), buffer);
        } else if constexpr (std::is_signed_v<T>) {
            end = rapidjson::internal::i32toa(static_cast<int32_t>(element), buffer);
        } else {
            end = rapidjson::internal::u32toa(static_cast<uint32_t>(element), buffer);
        }
        PutText(buffer, end);
    }

    void PutIndent(size_t extraLevels)
    {
        if constexpr (kPretty) {
            const size_t levels = this->level_stack_.GetSize() / sizeof(typename Base::Level);
            const size_t count = (levels + extraLevels) * this->indentCharCount_;
            for (size_t i = 0; i < count; ++i)
                this->os_->Put(this->indentChar_);
        }
    }

    template <typename T> bool WriteBinary(const T* data, SizeType count)
    {
        if constexpr (kPretty) {
            if (mAbridged)
                this->PrettyPrefix(rapidjson::kArrayType);
            else
                this->Prefix(rapidjson::kArrayType);
        } else {
            this->Prefix(rapidjson::kArrayType);
        }
        PutBinary(data, count);
        return this->EndValue(true);
    }

    // The array of a binary value alone, without what the level stack puts
    // before it.
    template <typename T> void PutBinary(const T* data, SizeType count)
    {
        const SizeType shown = mAbridged && count > kAbridgedElements ? kAbridgedElements : count;
        const bool prettyLayout = kPretty && mAbridged;
        this->os_->Put('[');
        for (SizeType i = 0; i < shown; ++i) {
            if (i)
                this->os_->Put(',');
            T element;
            std::memcpy(&element, data + i, sizeof(T)); // the data need not be aligned
            PutElement(element);
        }
        if (shown < count) {
            char total[48];
            const int length = std::snprintf(total, sizeof total, "\"--> %lld total\"",
                                             static_cast<long long>(count));
            this->os_->Put(',');
            if (prettyLayout) {
                this->os_->Put('\n');
                PutIndent(1);
            }
            PutText(total, total + length);
        }
        if (prettyLayout && shown > 0) {
            this->os_->Put('\n');
            PutIndent(0);
        }
        this->os_->Put(']');
    }

    bool mAbridged = false;
};

template <typename OutputStream>
using Writer = BinaryAwareWriter<rapidjson::Writer<OutputStream>, false>;
template <typename OutputStream>
using PrettyWriter = BinaryAwareWriter<rapidjson::PrettyWriter<OutputStream>, true>;

// Copies count bytes (out and in do not overlap). Runs of up to 32 bytes
// are copied in line, as two pieces that may overlap.
[[gnu::always_inline]] inline void CopyRun(char* out, const char* in, std::size_t count)
{
    if (count >= 16) {
        if (count > 32) {
            std::memcpy(out, in, count);
            return;
        }
        std::memcpy(out, in, 16);
        std::memcpy(out + count - 16, in + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(out, in, 8);
        std::memcpy(out + count - 8, in + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(out, in, 4);
        std::memcpy(out + count - 4, in + count - 4, 4);
    } else if (count > 0) {
        out[0] = in[0];
        out[count / 2] = in[count / 2];
        out[count - 1] = in[count - 1];
    }
}

// A stream that lends its memory to a writer: Reserve(count) gives where
// count bytes in a row may be written (null when it has less room), and
// Commit(end) keeps what was written there up to end.
template <typename Stream>
concept LendsMemory = requires(Stream& stream)
{
    stream.Commit(stream.Reserve(std::size_t{}));
};

// Compact text written straight from the tree: the bytes Writer writes for
// a value's events, without the events and the level stack that places
// each comma and colon (the form every message and reply is sent in).
//
// Into a stream that lends its memory (Reserve and Commit, as
// MemoryOutputStream does), a member name with its quotes, comma and colon,
// a plain text and a number each go in one piece; where the stream's room
// is short of one, it goes byte by byte as into any other stream.
template <typename OutputStream>
class CompactTreeWriter : public BinaryAwareWriter<rapidjson::Writer<OutputStream>, false> {
    using Base = BinaryAwareWriter<rapidjson::Writer<OutputStream>, false>;
    static constexpr bool kLends = LendsMemory<OutputStream>;

public:
    explicit CompactTreeWriter(OutputStream& stream) : Base(stream) {}

    // One whole value; the stream is flushed after it, as the writer
    // flushes after a top-level value.
    void Write(const Value& value)
    {
        Put(value);
        this->os_->Flush();
    }

private:
    // The first and the last word of a text at least a word long (they may
    // overlap), copied to out.
    template <typename Word>
    [[gnu::always_inline]] static std::pair<Word, Word> CopyEnds(char* out, const char* text,
                                                                 std::size_t length)
    {
        Word first;
        Word last;
        std::memcpy(&first, text, sizeof first);
        std::memcpy(&last, text + length - sizeof last, sizeof last);
        std::memcpy(out, &first, sizeof first);
        std::memcpy(out + length - sizeof last, &last, sizeof last);
        return {first, last};
    }

    // Copies the text to out (room for length bytes) when it is plain: ASCII
    // with no byte that is escaped. False when it is not; what out then holds
    // is of no use. One pass: 16 bytes at a time are loaded, stored and
    // looked at, the last 16 in one load that may overlap the one before.
    [[gnu::always_inline]] static bool CopyIfPlain(char* out, const char* text, std::size_t length)
    {
#if defined(__SSE2__)
        if (length >= 16) {
            const auto copy = [&](std::size_t at) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), v);
                return Base::StopBytes(v);
            };
            __m128i found = copy(length - 16);
            for (std::size_t at = 0; at + 16 < length; at += 16)
                found = _mm_or_si128(found, copy(at));
            return _mm_movemask_epi8(found) == 0;
        }
#endif
        if (length >= 8) {
            const auto [first, last] = CopyEnds<uint64_t>(out, text, length);
            return Base::IsPlainAsciiWord(first) && Base::IsPlainAsciiWord(last);
        }
        if (length >= 4) {
            const auto [first, last] = CopyEnds<uint32_t>(out, text, length);
            return Base::IsPlainAsciiWord(first | uint64_t{last} << 32);
        }
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80 || Base::EscapeOf(c) != 0)
                return false;
            out[i] = text[i];
        }
        return true;
    }

    // ["," if comma] quoted name ":"
    void PutName(const Value& name, bool comma)
    {
        const char* text = name.GetString();
        const std::size_t length = name.GetStringLength();
        if constexpr (kLends) {
            if (char* out = this->os_->Reserve(length + 4)) {
                out[0] = ',';
                out += comma;
                out[0] = '"';
                if (CopyIfPlain(out + 1, text, length)) {
                    out += length + 1;
                    out[0] = '"';
                    out[1] = ':';
                    this->os_->Commit(out + 2);
                    return;
                }
            }
        }
        if (comma)
            this->os_->Put(',');
        this->PutQuoted(std::string_view(text, length));
        this->os_->Put(':');
    }

    void PutString(const Value& value)
    {
        const char* text = value.GetString();
        const std::size_t length = value.GetStringLength();
        if constexpr (kLends) {
            if (char* out = this->os_->Reserve(length + 2)) {
                out[0] = '"';
                if (CopyIfPlain(out + 1, text, length)) {
                    out[length + 1] = '"';
                    this->os_->Commit(out + length + 2);
                    return;
                }
            }
        }
        this->PutQuoted(std::string_view(text, length));
    }

    // "null", "true" or "false".
    void PutWord(const char* word, std::size_t length)
    {
        if constexpr (kLends) {
            if (char* out = this->os_->Reserve(8)) {
                std::memcpy(out, word, 4);
                out[4] = word[4]; // the NUL after a four-letter word, written over later
                this->os_->Commit(out + length);
                return;
            }
        }
        this->PutText(word, word + length);
    }

    // An integer as the writer writes it (rapidjson's digits).
    template <typename T> void PutInteger(T number)
    {
        if constexpr (kLends) {
            if (char* out = this->os_->Reserve(24)) {
                char* end;
                if constexpr (std::is_same_v<T, int32_t>)
                    end = rapidjson::internal::i32toa(number, out);
                else if constexpr (std::is_same_v<T, uint32_t>)
                    end = rapidjson::internal::u32toa(number, out);
                else if constexpr (std::is_same_v<T, int64_t>)
                    end = rapidjson::internal::i64toa(number, out);
                else
                    end = rapidjson::internal::u64toa(number, out);
                this->os_->Commit(end);
                return;
            }
        }
        if constexpr (std::is_same_v<T, int32_t>)
            this->WriteInt(number);
        else if constexpr (std::is_same_v<T, uint32_t>)
            this->WriteUint(number);
        else if constexpr (std::is_same_v<T, int64_t>)
            this->WriteInt64(number);
        else
            this->WriteUint64(number);
    }

    // An alias of a shared object whose text is recorded (CompactText): that
    // text, in one copy. False when none is recorded.
    bool PutRecordedText(const Value& value)
    {
        if (this->mAbridged)
            return false;
        const std::shared_ptr<const std::string> text = CompactText::Find(value);
        if (!text)
            return false;
        if constexpr (kLends)
            this->os_->Write(text->data(), text->size());
        else
            this->PutText(text->data(), text->data() + text->size());
        return true;
    }

    void Put(const Value& value)
    {
        OutputStream& os = *this->os_;
        switch (value.GetType()) {
        case kNullType:
            PutWord("null", 4);
            return;
        case kFalseType:
            PutWord("false", 5);
            return;
        case kTrueType:
            PutWord("true", 4);
            return;
        case kObjectType: {
            if (value.GetOwnershipMark() == 0 && PutRecordedText(value))
                return;
            os.Put('{');
            for (auto m = value.MemberBegin(), e = value.MemberEnd(); m != e; ++m) {
                PutName(m->name, m != value.MemberBegin());
                Put(m->value);
            }
            os.Put('}');
            return;
        }
        case kArrayType: {
            os.Put('[');
            for (auto v = value.Begin(), e = value.End(); v != e; ++v) {
                if (v != value.Begin())
                    os.Put(',');
                Put(*v);
            }
            os.Put(']');
            return;
        }
        case kStringType:
            PutString(value);
            return;
        case kBinaryType:
            PutBinaryValue(value);
            return;
        default:
            break;
        }
        if (value.IsDouble()) {
            const double d = value.GetDouble();
            if (!std::isfinite(d)) {
                ZOV_ASSERT(!"JSON text has no NaN or infinity");
                PutWord("null", 4);
            } else {
                this->WriteDouble(d);
            }
        } else if (value.IsInt()) {
            PutInteger<int32_t>(value.GetInt());
        } else if (value.IsUint()) {
            PutInteger<uint32_t>(value.GetUint());
        } else if (value.IsInt64()) {
            PutInteger<int64_t>(value.GetInt64());
        } else {
            PutInteger<uint64_t>(value.GetUint64());
        }
    }

    template <typename T> void PutElements(const Value& value)
    {
        this->PutBinary(static_cast<const T*>(value.GetBinaryData()), value.GetBinaryCount());
    }

    void PutBinaryValue(const Value& value)
    {
        // clang-format off
        switch (value.GetBinaryType()) {
        case kBinaryInt8: return PutElements<int8_t>(value);
        case kBinaryUint8: return PutElements<uint8_t>(value);
        case kBinaryInt16: return PutElements<int16_t>(value);
        case kBinaryUint16: return PutElements<uint16_t>(value);
        case kBinaryInt32: return PutElements<int32_t>(value);
        case kBinaryUint32: return PutElements<uint32_t>(value);
        case kBinaryInt64: return PutElements<int64_t>(value);
        case kBinaryUint64: return PutElements<uint64_t>(value);
        case kBinaryFloat: return PutElements<float>(value);
        case kBinaryDouble: return PutElements<double>(value);
        // An unknown kind reads as no elements.
        default: return this->PutBinary(static_cast<const int8_t*>(nullptr), 0);
        }
        // clang-format on
    }
};

// Writes a value as compact or pretty text into a stream with Put and Flush.
template <typename OutputStream>
void WriteValue(const Value& value, OutputStream& stream, bool pretty, bool abridged)
{
    if (pretty) {
        PrettyWriter<OutputStream> writer(stream);
        writer.SetAbridged(abridged);
        value.Accept(writer);
    } else {
        CompactTreeWriter<OutputStream> writer(stream);
        writer.SetAbridged(abridged);
        writer.Write(value);
    }
}

// The text of a value; the buffer starts with room for 16384 bytes.
inline std::string WriteString(const Value& value, bool pretty, bool abridged = false)
{
    rapidjson::StringBuffer buffer(nullptr, 16384);
    WriteValue(value, buffer, pretty, abridged);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Feeds the writers' bytes into a memory stream, written in place in the
// stream's chunks: the bytes are counted into the stream at Flush (the
// writers flush at the end of every top-level value) and when the object
// goes. Until then the stream takes no other writes.
template <typename T, std::size_t kChunkSize> class MemoryOutputStream {
public:
    using Ch = char;
    static_assert(sizeof(T) == 1);
    explicit MemoryOutputStream(ZovMemoryStream<T, kChunkSize>& stream) : mStream(stream) {}
    MemoryOutputStream(const MemoryOutputStream&) = delete;
    MemoryOutputStream& operator=(const MemoryOutputStream&) = delete;
    ~MemoryOutputStream() { Flush(); }

    // The writers call this for every quote, comma and colon: it stays in
    // line, and only a full chunk leaves it.
    [[gnu::always_inline]] void Put(char c)
    {
        if (mNext == mEnd) [[unlikely]]
            NextRoom();
        *mNext++ = c;
    }
    // A run of bytes: in one copy where the chunk has room for it.
    void Write(const char* data, std::size_t count)
    {
        if (count <= static_cast<std::size_t>(mEnd - mNext)) [[likely]] {
            CopyRun(mNext, data, count);
            mNext += count;
            return;
        }
        WriteOn(data, count);
    }
    // Where count bytes in a row may be written, ended with Commit; null
    // when the chunk has less room left (the bytes then go through Put and
    // Write).
    [[gnu::always_inline]] char* Reserve(std::size_t count)
    {
        return count <= static_cast<std::size_t>(mEnd - mNext) ? mNext : nullptr;
    }
    // The bytes written from the last Reserve up to end are kept.
    [[gnu::always_inline]] void Commit(char* end) { mNext = end; }

    [[gnu::noinline]] void Flush()
    {
        mStream.Commit(static_cast<std::size_t>(mNext - mBase));
        mBase = mNext = mEnd = nullptr;
    }

private:
    [[gnu::noinline]] void NextRoom()
    {
        mStream.Commit(static_cast<std::size_t>(mNext - mBase));
        std::size_t available = 0;
        mBase = mNext = reinterpret_cast<char*>(mStream.Room(available));
        mEnd = mNext + available;
    }
    [[gnu::noinline]] void WriteOn(const char* data, std::size_t count)
    {
        while (count > 0) {
            if (mNext == mEnd)
                NextRoom();
            const std::size_t step = std::min(count, static_cast<std::size_t>(mEnd - mNext));
            std::memcpy(mNext, data, step);
            mNext += step;
            data += step;
            count -= step;
        }
    }

    ZovMemoryStream<T, kChunkSize>& mStream;
    char* mBase = nullptr; // where the room starts: [mBase, mNext) is written, uncounted
    char* mNext = nullptr;
    char* mEnd = nullptr;
};

// Writes to a file descriptor through a 1024-byte buffer and remembers the
// first failure (with its errno) instead of ignoring it.
class FileWriteStream {
public:
    using Ch = char;
    explicit FileWriteStream(int fd) : mFd(fd) {}

    void Put(char c)
    {
        if (mUsed == sizeof mBuffer)
            Flush();
        mBuffer[mUsed++] = c;
    }
    void Flush()
    {
        const char* p = mBuffer;
        size_t left = mUsed;
        while (left && !mError) {
            const ssize_t written = ::write(mFd, p, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                mError = errno;
            } else if (written == 0) {
                mError = EIO;
            } else {
                p += written;
                left -= static_cast<size_t>(written);
            }
        }
        mUsed = 0;
    }
    // 0 while every write succeeded, else the errno of the first failure.
    int Error() const { return mError; }

private:
    int mFd;
    int mError = 0;
    size_t mUsed = 0;
    char mBuffer[1024];
};

} // namespace ZovJson
