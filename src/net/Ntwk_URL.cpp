#include "net/Ntwk_URL.h"

#include "foundation/ZovStringUtils.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A character that is no hex digit reads as 0: a broken escape still gives
// one byte.
int HexDigit(char c)
{
    return std::max(ZovStringUtils::HexValue(c), 0);
}

constexpr bool IsUnreservedByte(unsigned c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == '_' || c == '~';
}

struct UnreservedTable {
    bool byByte[256];
    constexpr UnreservedTable() : byByte()
    {
        for (unsigned c = 0; c < 256; ++c)
            byByte[c] = IsUnreservedByte(c);
    }
};
constexpr UnreservedTable kUnreserved;

bool IsUnreserved(char c)
{
    return kUnreserved.byByte[static_cast<unsigned char>(c)];
}

// a < b as string_view orders them (bytes as unsigned), inline: keys are
// short, a call to memcmp costs more than the comparison.
bool ShortLess(std::string_view a, std::string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// The bytes a query piece is read by.
enum QueryByteKind : unsigned char { kPlain, kAmpersand, kEquals, kPlus, kPercent };
struct QueryByteTable {
    unsigned char kind[256];
    constexpr QueryByteTable() : kind()
    {
        kind[static_cast<unsigned char>('&')] = kAmpersand;
        kind[static_cast<unsigned char>('=')] = kEquals;
        kind[static_cast<unsigned char>('+')] = kPlus;
        kind[static_cast<unsigned char>('%')] = kPercent;
    }
};
constexpr QueryByteTable kQueryByte;

// The bytes of a 64-byte block of a query that a piece is read by: bit i
// stands for block[i]. Separators are '&' and '='; escapes '+' and '%'.
struct QueryMarks {
    uint64_t ampersands = 0;
    uint64_t marks = 0; // separators and escapes
};

QueryMarks MarksOfBlock(const char* block)
{
    QueryMarks found;
#if defined(__SSE2__)
    const __m128i ampersand = _mm_set1_epi8('&');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i percent = _mm_set1_epi8('%');
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
        const __m128i amp = _mm_cmpeq_epi8(v, ampersand);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(amp, _mm_cmpeq_epi8(v, equals)),
                         _mm_or_si128(_mm_cmpeq_epi8(v, plus), _mm_cmpeq_epi8(v, percent)));
        const int shift = 16 * part;
        found.ampersands |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(amp))) << shift;
        found.marks |= uint64_t(static_cast<unsigned>(_mm_movemask_epi8(any))) << shift;
    }
#else
    for (int i = 0; i < 64; ++i) {
        const unsigned char kind = kQueryByte.kind[static_cast<unsigned char>(block[i])];
        if (kind == kAmpersand)
            found.ampersands |= uint64_t{1} << i;
        if (kind != kPlain)
            found.marks |= uint64_t{1} << i;
    }
#endif
    return found;
}

// Decodes [at, at + length) of text in place ('+' a blank, "%hh" a byte) and
// answers the decoded length; throws when an escape has not two characters
// left before the end.
std::size_t DecodeInPlace(char* text, std::size_t length)
{
    std::size_t out = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '+') {
            text[out++] = ' ';
        } else if (c != '%') {
            text[out++] = c;
        } else if (length - i < 3) {
            throw std::out_of_range("unexpected end of stream");
        } else {
            text[out++] = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        }
    }
    return out;
}

// Appends the decoded text; throws on a truncated escape. Runs without '+'
// or '%' are appended whole.
void DecodeInto(std::string_view text, std::string& out)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size() && text[run] != '+' && text[run] != '%')
            ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size())
            break;
        if (text[run] == '+') {
            out += ' ';
            i = run + 1;
            continue;
        }
        if (text.size() - run < 3)
            throw std::out_of_range("unexpected end of stream");
        out += static_cast<char>(HexDigit(text[run + 1]) * 16 + HexDigit(text[run + 2]));
        i = run + 3;
    }
}

// The end of the run of unreserved bytes of text that starts at from;
// sixteen bytes at a time where the processor can. The `readable` bytes
// from text's start on may be read (at least its size): a short text inside
// a longer store (a key or value of the parameters) is then looked at in
// one step as well.
#if defined(__SSE2__)
// One bit for each of the sixteen bytes that is unreserved.
unsigned UnreservedMask(__m128i v)
{
    // Signed comparisons: bytes from 0x80 up are below every bound. "-./"
    // and the digits are one range.
    const auto within = [v](char low, char high) {
        return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(static_cast<char>(low - 1))),
                             _mm_cmplt_epi8(v, _mm_set1_epi8(static_cast<char>(high + 1))));
    };
    const __m128i marks =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('_')), _mm_cmpeq_epi8(v, _mm_set1_epi8('~')));
    const __m128i letters = _mm_or_si128(within('A', 'Z'), within('a', 'z'));
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(within('-', '9'), letters), marks)));
}
#endif

std::size_t UnreservedRunEnd(std::string_view text, std::size_t from, std::size_t readable)
{
    std::size_t run = from;
#if defined(__SSE2__)
    for (; run < text.size() && run + 16 <= readable; run += 16) {
        const unsigned mask =
            UnreservedMask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + run)));
        if (mask != 0xFFFFu)
            return std::min(text.size(), run + static_cast<std::size_t>(std::countr_one(mask)));
    }
    if (run >= text.size())
        return text.size();
#endif
    while (run < text.size() && IsUnreserved(text[run]))
        ++run;
    return run;
}

// Whether bytes hold unreserved bytes only besides `equals` '=' and
// `ampersands` '&'.
bool UnreservedBesides(std::string_view bytes, std::size_t equals, std::size_t ampersands)
{
    std::size_t seenEquals = 0;
    std::size_t seenAmpersands = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= bytes.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + i));
        const auto equal =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
        const auto ampersand =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('&'))));
        if ((UnreservedMask(v) | equal | ampersand) != 0xFFFFu)
            return false;
        seenEquals += static_cast<std::size_t>(std::popcount(equal));
        seenAmpersands += static_cast<std::size_t>(std::popcount(ampersand));
    }
#endif
    for (; i < bytes.size(); ++i) {
        if (bytes[i] == '=')
            ++seenEquals;
        else if (bytes[i] == '&')
            ++seenAmpersands;
        else if (!IsUnreserved(bytes[i]))
            return false;
    }
    return seenEquals == equals && seenAmpersands == ampersands;
}

// Appends text percent-encoded; `readable` as for UnreservedRunEnd.
void EncodeInto(std::string_view text, std::string& out, std::size_t readable)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t run = UnreservedRunEnd(text, i, readable);
        out.append(text.data() + i, run - i);
        if (run == text.size())
            break;
        const auto byte = static_cast<unsigned char>(text[run]);
        const char escape[3] = {'%', kHex[byte >> 4], kHex[byte & 0x0F]};
        out.append(escape, 3);
        i = run + 1;
    }
}

// True when no byte has its high bit set; eight bytes at a time.
bool IsAscii(std::string_view text)
{
    std::size_t i = 0;
    uint64_t high = 0;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        high |= word;
    }
    for (; i < text.size(); ++i)
        high |= static_cast<unsigned char>(text[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

} // namespace

// ---------------------------------------------------------------- parameters

Ntwk_URLParams::ValueRef::operator std::string_view() const
{
    const auto it = mOwner.find(mKey);
    return it == mOwner.end() ? std::string_view() : it->second;
}

Ntwk_URLParams::Ntwk_URLParams(std::initializer_list<value_type> pairs)
{
    for (const auto& [key, value] : pairs)
        insert_or_assign(key, value);
}

void Ntwk_URLParams::clear()
{
    mBytes.clear();
    mEntries.clear();
    mEncodedValid = false;
}

void Ntwk_URLParams::swap(Ntwk_URLParams& other) noexcept
{
    mBytes.swap(other.mBytes);
    mEntries.swap(other.mEntries);
    mEncoded.swap(other.mEncoded);
    std::swap(mEncodedValid, other.mEncodedValid);
}

std::size_t Ntwk_URLParams::LowerBound(std::string_view key) const
{
    std::size_t low = 0;
    std::size_t high = mEntries.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (KeyAt(mid) < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

Ntwk_URLParams::const_iterator Ntwk_URLParams::find(std::string_view key) const
{
    const std::size_t at = LowerBound(key);
    return at < mEntries.size() && KeyAt(at) == key ? const_iterator(this, at) : end();
}

std::string_view Ntwk_URLParams::at(std::string_view key) const
{
    const auto it = find(key);
    if (it == end())
        throw std::out_of_range("Ntwk_URLParams::at");
    return it->second;
}

void Ntwk_URLParams::Place(const Entry& entry)
{
    mEncodedValid = false;
    const std::string_view key(mBytes.data() + entry.key, entry.keyLength);
    // Queries are written in key order, so the end is nearly always the
    // place: one comparison instead of a search.
    if (mEntries.empty() || ShortLess(KeyAt(mEntries.size() - 1), key)) {
        mEntries.push_back(entry);
        return;
    }
    const std::size_t at = LowerBound(key);
    if (at < mEntries.size() && KeyAt(at) == key) {
        // The replaced bytes stay behind until the store is next rebuilt.
        mEntries[at].value = entry.value;
        mEntries[at].valueLength = entry.valueLength;
        return;
    }
    mEntries.insert(mEntries.begin() + static_cast<std::ptrdiff_t>(at), entry);
}

void Ntwk_URLParams::insert_or_assign(std::string_view key, std::string_view value)
{
    const std::less<const char*> before;
    const auto inStore = [&](std::string_view text) {
        return !text.empty() && !before(text.data(), mBytes.data()) &&
               before(text.data(), mBytes.data() + mBytes.size());
    };
    if (inStore(key) || inStore(value)) {
        // Growing the store would move what the views show: copy them first.
        const std::string ownedKey(key);
        const std::string ownedValue(value);
        insert_or_assign(ownedKey, ownedValue);
        return;
    }
    Entry entry{mBytes.size(), key.size(), mBytes.size() + key.size(), value.size()};
    mBytes.append(key);
    mBytes.append(value);
    Place(entry);
}

void Ntwk_URLParams::ParseFrom(std::string_view query)
{
    // The query is copied into the store whole; keys and values are read
    // where they lie in the copy, and only a key or value with an escape is
    // decoded, in place (it never grows). The separators and the pieces that
    // are dropped stay behind in the store, unseen. A piece without exactly
    // one '=' is dropped; a truncated escape (one without two characters
    // before the end of its key or value) fails the query only in a piece
    // that is kept.
    //
    // The separators and escapes are found 64 bytes at a time as bit masks,
    // and only they are visited, one bit each.
    const std::size_t start = mBytes.size();
    mBytes.append(query);
    char* const bytes = mBytes.data();
    // A parameter takes a dozen bytes or more of a query.
    mEntries.reserve(mEntries.size() + query.size() / 12 + 1);
    mEncodedValid = false;
    // Pieces come in key order nearly always: they are filed at the end and
    // sorted once when one was not.
    bool inOrder = mEntries.empty();

    std::size_t pieceStart = start;
    std::size_t equals = 0; // where the piece's first '=' is, when it has one
    int equalsCount = 0;
    bool escaped = false;
    const auto endPiece = [&](std::size_t pieceEnd) {
        if (equalsCount == 1) {
            std::size_t keyLength = equals - pieceStart;
            std::size_t valueLength = pieceEnd - equals - 1;
            if (escaped) {
                keyLength = DecodeInPlace(bytes + pieceStart, keyLength);
                valueLength = DecodeInPlace(bytes + equals + 1, valueLength);
            }
            const Entry entry{pieceStart, keyLength, equals + 1, valueLength};
            inOrder = inOrder && (mEntries.empty() ||
                                  ShortLess(KeyAt(mEntries.size() - 1),
                                            std::string_view(bytes + pieceStart, keyLength)));
            mEntries.push_back(entry);
        }
        pieceStart = pieceEnd + 1;
        equalsCount = 0;
        escaped = false;
    };
    const std::size_t end = mBytes.size();
    for (std::size_t block = start; block < end; block += 64) {
        QueryMarks found;
        if (end - block >= 64) {
            found = MarksOfBlock(bytes + block);
        } else {
            char tail[64] = {};
            std::memcpy(tail, bytes + block, end - block);
            found = MarksOfBlock(tail);
        }
        for (uint64_t marks = found.marks; marks != 0; marks &= marks - 1) {
            const int bit = std::countr_zero(marks);
            const std::size_t at = block + static_cast<std::size_t>(bit);
            if (found.ampersands >> bit & 1) {
                endPiece(at);
            } else if (bytes[at] == '=') {
                if (equalsCount++ == 0)
                    equals = at;
            } else {
                escaped = true;
            }
        }
    }
    endPiece(end);
    if (inOrder)
        return;
    // Equal keys keep the order they were read in (their place in the
    // store), and the last of them wins, as when each parameter is set in
    // turn.
    std::sort(mEntries.begin(), mEntries.end(), [this](const Entry& a, const Entry& b) {
        const std::string_view keyA(mBytes.data() + a.key, a.keyLength);
        const std::string_view keyB(mBytes.data() + b.key, b.keyLength);
        if (ShortLess(keyA, keyB))
            return true;
        return !ShortLess(keyB, keyA) && a.key < b.key;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
        if (kept > 0 && KeyAt(kept - 1) == KeyAt(i))
            mEntries[kept - 1] = mEntries[i];
        else
            mEntries[kept++] = mEntries[i];
    }
    mEntries.resize(kept);
}

bool Ntwk_URLParams::RepairUtf8()
{
    if (IsAscii(mBytes))
        return false;
    bool broken = false;
    for (std::size_t i = 0; i < mEntries.size() && !broken; ++i) {
        const auto [key, value] = EntryAt(i);
        broken = !ZovStringUtils::IsValidUtf8(key) || !ZovStringUtils::IsValidUtf8(value);
    }
    if (!broken)
        return false;
    Ntwk_URLParams repaired;
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
        const auto [key, value] = EntryAt(i);
        repaired.insert_or_assign(ZovStringUtils::RepairUtf8(key),
                                  ZovStringUtils::RepairUtf8(value));
    }
    swap(repaired);
    return true;
}

void Ntwk_URLParams::AppendEncoded(std::string& out) const
{
    if (mEncodedValid) {
        out += mEncoded;
        return;
    }
    // A store read from a query that needs no escapes holds that query as it
    // stands, in key order: each key, '=', its value, and '&' before the
    // next. It is then its own encoding, once no separator is found inside a
    // key or value and every other byte is unreserved.
    bool asItStands = !mEntries.empty();
    std::size_t at = 0;
    for (const Entry& e : mEntries) {
        const std::size_t equals = e.key + e.keyLength;
        asItStands = e.key == at && (at == 0 || mBytes[at - 1] == '&') && e.value == equals + 1 &&
                     mBytes[equals] == '=';
        if (!asItStands)
            break;
        at = e.value + e.valueLength + 1;
    }
    if (asItStands && at == mBytes.size() + 1 &&
        UnreservedBesides(mBytes, mEntries.size(), mEntries.size() - 1)) {
        out += mBytes;
        return;
    }
    // Keys and values lie in the store: what follows them up to its end may
    // be read by the scan too.
    const char* const end = mBytes.data() + mBytes.size();
    const auto readable = [end](std::string_view text) {
        return static_cast<std::size_t>(end - text.data());
    };
    for (std::size_t i = 0; i < mEntries.size(); ++i) {
        const auto [key, value] = EntryAt(i);
        if (i)
            out += '&';
        EncodeInto(key, out, readable(key));
        out += '=';
        EncodeInto(value, out, readable(value));
    }
}

const std::string& Ntwk_URLParams::Encoded()
{
    if (!mEncodedValid) {
        mEncoded.clear();
        mEncoded.reserve(mBytes.size() + mEntries.size() * 2);
        AppendEncoded(mEncoded);
        mEncodedValid = true;
    }
    return mEncoded;
}

bool operator==(const Ntwk_URLParams& a, const Ntwk_URLParams& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a.EntryAt(i) != b.EntryAt(i))
            return false;
    return true;
}

std::ostream& operator<<(std::ostream& out, const Ntwk_URLParams& params)
{
    out << '{';
    const char* separator = "";
    for (const auto& [key, value] : params) {
        out << separator << '"' << key << "\": \"" << value << '"';
        separator = ", ";
    }
    return out << '}';
}

// ---------------------------------------------------------------- URL

Ntwk_URL::Ntwk_URL(const std::string& text, bool parse) : mPath(text)
{
    if (parse)
        ParseQuery();
}

Ntwk_URL::Ntwk_URL(const char* text, bool parse) : Ntwk_URL(std::string(text ? text : ""), parse) {}

Ntwk_URL::Ntwk_URL(const std::string& path, const Params& params) : mPath(path), mParams(params) {}

Ntwk_URL::Ntwk_URL(const char* path, const Params& params)
    : Ntwk_URL(std::string(path ? path : ""), params)
{
}

bool Ntwk_URL::TryParse(std::string_view text, Ntwk_URL& out)
{
    const std::less<const char*> before;
    const auto within = [&](const std::string& store) {
        return !text.empty() && !before(text.data(), store.data()) &&
               before(text.data(), store.data() + store.size());
    };
    if (within(out.mParams.mBytes) || within(out.mParams.mEncoded))
        return TryParse(std::string(text), out); // the store is rebuilt below
    const std::size_t mark = text.find('?');
    // Read straight into out (a failed parse leaves it empty anyway).
    out.mParams.clear();
    if (mark != std::string_view::npos) {
        try {
            out.mParams.ParseFrom(text.substr(mark + 1));
        } catch (const std::out_of_range&) {
            out = Ntwk_URL();
            return false;
        }
    }
    out.mPath.assign(text.substr(0, mark));
    return true;
}

void Ntwk_URL::ParseQuery()
{
    const std::string::size_type mark = mPath.find('?');
    if (mark == std::string::npos)
        return;
    // Decoded into a store of its own first: a query that fails to decode
    // leaves the URL as it was.
    Params params;
    params.ParseFrom(std::string_view(mPath).substr(mark + 1));
    mPath.erase(mark);
    if (mParams.empty())
        mParams.swap(params);
    else
        for (const auto& [key, value] : params)
            mParams.insert_or_assign(key, value);
}

std::string Ntwk_URL::ToString() const
{
    if (mParams.empty())
        return mPath;
    std::string text;
    AppendTo(text);
    return text;
}

void Ntwk_URL::AppendTo(std::string& out) const
{
    if (mParams.empty()) {
        out += mPath;
        return;
    }
    out.reserve(out.size() + mPath.size() + 1 +
                (mParams.mEncodedValid ? mParams.mEncoded.size()
                                       : mParams.mBytes.size() + mParams.mEntries.size() * 2));
    out += mPath;
    out += '?';
    mParams.AppendEncoded(out);
}

bool Ntwk_URL::GetParam(std::string_view key, std::string& value) const
{
    const auto it = mParams.find(key);
    if (it == mParams.end())
        return false;
    value = it->second;
    return true;
}

std::string Ntwk_URL::Decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    DecodeInto(text, out);
    return out;
}

std::string Ntwk_URL::Encode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    EncodeInto(text, out, text.size());
    return out;
}
