#pragma once
// Messages of the privileged helper tool's socket protocol: a typed value
// (int64, uint64, bool, double, string, array, dictionary), its byte encoding
// and the length-prefixed frame that carries one dictionary. The tool and its
// clients both include this header; docs/helpertool-protocol.md describes the
// bytes.
//
// A dictionary reads like the XPC one it stands in for: a key that is absent,
// or present with another kind, reads as a null string, 0 or false.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ZovHelper {

class Value;
using Array = std::vector<Value>;
// Keys in insertion order; a decoded dictionary never holds a key twice.
using Dictionary = std::vector<std::pair<std::string, Value>>;

// One byte before each value names its kind.
enum class Kind : std::uint8_t {
    eInt64 = 1,
    eUInt64 = 2,
    eBool = 3,
    eDouble = 4,
    eString = 5,
    eArray = 6,
    eDictionary = 7,
};

// Limits a decoder enforces on untrusted input.
inline constexpr std::uint32_t kMaxFrameBytes = 16u * 1024u * 1024u;
inline constexpr int kMaxDepth = 16;

class Value {
public:
    Value() : mData(Dictionary{}) {}
    static Value Int64(std::int64_t v) { return Value(Data(std::in_place_index<0>, v)); }
    static Value UInt64(std::uint64_t v) { return Value(Data(std::in_place_index<1>, v)); }
    static Value Bool(bool v) { return Value(Data(std::in_place_index<2>, v)); }
    static Value Double(double v) { return Value(Data(std::in_place_index<3>, v)); }
    static Value String(std::string v) { return Value(Data(std::in_place_index<4>, std::move(v))); }
    static Value MakeArray(Array v = {})
    {
        return Value(Data(std::in_place_index<5>, std::move(v)));
    }
    static Value MakeDictionary(Dictionary v = {})
    {
        return Value(Data(std::in_place_index<6>, std::move(v)));
    }

    Kind GetKind() const { return static_cast<Kind>(mData.index() + 1); }
    [[nodiscard]] bool Is(Kind k) const { return GetKind() == k; }

    std::int64_t AsInt64() const { return Is(Kind::eInt64) ? std::get<0>(mData) : 0; }
    std::uint64_t AsUInt64() const { return Is(Kind::eUInt64) ? std::get<1>(mData) : 0; }
    [[nodiscard]] bool AsBool() const { return Is(Kind::eBool) && std::get<2>(mData); }
    double AsDouble() const { return Is(Kind::eDouble) ? std::get<3>(mData) : 0.0; }
    // Null unless the value is a string.
    const std::string* AsString() const { return std::get_if<4>(&mData); }
    const Array* AsArray() const { return std::get_if<5>(&mData); }
    Array* AsArray() { return std::get_if<5>(&mData); }
    const Dictionary* AsDictionary() const { return std::get_if<6>(&mData); }
    Dictionary* AsDictionary() { return std::get_if<6>(&mData); }

    // Dictionary access; on a value of another kind every key is absent and
    // Set does nothing.
    const Value* Find(std::string_view key) const
    {
        if (const Dictionary* d = AsDictionary()) {
            for (const auto& [k, v] : *d) {
                if (k == key) {
                    return &v;
                }
            }
        }
        return nullptr;
    }
    void Set(std::string_view key, Value v)
    {
        Dictionary* d = AsDictionary();
        if (d == nullptr) {
            return;
        }
        for (auto& [k, old] : *d) {
            if (k == key) {
                old = std::move(v);
                return;
            }
        }
        d->emplace_back(std::string(key), std::move(v));
    }
    std::int64_t GetInt64(std::string_view key) const
    {
        const Value* v = Find(key);
        return v ? v->AsInt64() : 0;
    }
    std::uint64_t GetUInt64(std::string_view key) const
    {
        const Value* v = Find(key);
        return v ? v->AsUInt64() : 0;
    }
    [[nodiscard]] bool GetBool(std::string_view key) const
    {
        const Value* v = Find(key);
        return v && v->AsBool();
    }
    double GetDouble(std::string_view key) const
    {
        const Value* v = Find(key);
        return v ? v->AsDouble() : 0.0;
    }
    // The string's characters, or null when the key is absent or not a string.
    const char* GetString(std::string_view key) const
    {
        const Value* v = Find(key);
        const std::string* s = v ? v->AsString() : nullptr;
        return s ? s->c_str() : nullptr;
    }
    const Array* GetArray(std::string_view key) const
    {
        const Value* v = Find(key);
        return v ? v->AsArray() : nullptr;
    }

    bool operator==(const Value& other) const = default;

private:
    using Data =
        std::variant<std::int64_t, std::uint64_t, bool, double, std::string, Array, Dictionary>;
    explicit Value(Data d) : mData(std::move(d)) {}
    Data mData;
};

namespace detail {

inline void PutU32(std::string& out, std::uint32_t v)
{
    char bytes[4];
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
    }
    out.append(bytes, sizeof bytes);
}

inline void PutU64(std::string& out, std::uint64_t v)
{
    char bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((v >> (56 - 8 * i)) & 0xff);
    }
    out.append(bytes, sizeof bytes);
}

inline void PutText(std::string& out, const std::string& s)
{
    PutU32(out, static_cast<std::uint32_t>(s.size()));
    out += s;
}

inline void PutValue(std::string& out, const Value& v)
{
    out.push_back(static_cast<char>(v.GetKind()));
    switch (v.GetKind()) {
    case Kind::eInt64:
        PutU64(out, static_cast<std::uint64_t>(v.AsInt64()));
        break;
    case Kind::eUInt64:
        PutU64(out, v.AsUInt64());
        break;
    case Kind::eBool:
        out.push_back(v.AsBool() ? 1 : 0);
        break;
    case Kind::eDouble: {
        double d = v.AsDouble();
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        PutU64(out, bits);
        break;
    }
    case Kind::eString:
        PutText(out, *v.AsString());
        break;
    case Kind::eArray:
        PutU32(out, static_cast<std::uint32_t>(v.AsArray()->size()));
        for (const Value& e : *v.AsArray()) {
            PutValue(out, e);
        }
        break;
    case Kind::eDictionary:
        PutU32(out, static_cast<std::uint32_t>(v.AsDictionary()->size()));
        for (const auto& [k, e] : *v.AsDictionary()) {
            PutText(out, k);
            PutValue(out, e);
        }
        break;
    }
}

// Reads from a byte range; every read checks what is left.
class Reader {
public:
    explicit Reader(std::string_view bytes) : mBytes(bytes) {}
    [[nodiscard]] bool AtEnd() const { return mPos == mBytes.size(); }
    std::size_t Left() const { return mBytes.size() - mPos; }

    [[nodiscard]] bool U8(std::uint8_t& v)
    {
        if (Left() < 1) {
            return false;
        }
        v = static_cast<std::uint8_t>(mBytes[mPos++]);
        return true;
    }
    [[nodiscard]] bool U32(std::uint32_t& v)
    {
        if (Left() < 4) {
            return false;
        }
        v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<std::uint8_t>(mBytes[mPos++]);
        }
        return true;
    }
    [[nodiscard]] bool U64(std::uint64_t& v)
    {
        if (Left() < 8) {
            return false;
        }
        v = 0;
        for (int i = 0; i < 8; ++i) {
            v = (v << 8) | static_cast<std::uint8_t>(mBytes[mPos++]);
        }
        return true;
    }
    // A string or key: no NUL inside, since both ends treat it as C text.
    [[nodiscard]] bool Text(std::string& s)
    {
        std::uint32_t n = 0;
        if (!U32(n) || Left() < n) {
            return false;
        }
        std::string_view t = mBytes.substr(mPos, n);
        if (t.find('\0') != std::string_view::npos) {
            return false;
        }
        s.assign(t);
        mPos += n;
        return true;
    }

    [[nodiscard]] bool ReadValue(Value& out, int depth)
    {
        std::uint8_t tag = 0;
        if (!U8(tag)) {
            return false;
        }
        switch (static_cast<Kind>(tag)) {
        case Kind::eInt64: {
            std::uint64_t v = 0;
            if (!U64(v)) {
                return false;
            }
            out = Value::Int64(static_cast<std::int64_t>(v));
            return true;
        }
        case Kind::eUInt64: {
            std::uint64_t v = 0;
            if (!U64(v)) {
                return false;
            }
            out = Value::UInt64(v);
            return true;
        }
        case Kind::eBool: {
            std::uint8_t b = 0;
            if (!U8(b) || b > 1) {
                return false;
            }
            out = Value::Bool(b == 1);
            return true;
        }
        case Kind::eDouble: {
            std::uint64_t bits = 0;
            if (!U64(bits)) {
                return false;
            }
            double d = 0;
            std::memcpy(&d, &bits, sizeof d);
            out = Value::Double(d);
            return true;
        }
        case Kind::eString: {
            std::string s;
            if (!Text(s)) {
                return false;
            }
            out = Value::String(std::move(s));
            return true;
        }
        case Kind::eArray: {
            std::uint32_t n = 0;
            // A count beyond what the bytes left can hold is malformed.
            if (depth >= kMaxDepth || !U32(n) || n > Left() / kMinValueBytes) {
                return false;
            }
            Array a;
            a.reserve(Reservation(n));
            for (std::uint32_t i = 0; i < n; ++i) {
                Value e;
                if (!ReadValue(e, depth + 1)) {
                    return false;
                }
                a.push_back(std::move(e));
            }
            out = Value::MakeArray(std::move(a));
            return true;
        }
        case Kind::eDictionary: {
            std::uint32_t n = 0;
            if (depth >= kMaxDepth || !U32(n) || n > Left() / kMinMemberBytes) {
                return false;
            }
            Dictionary d;
            d.reserve(Reservation(n));
            for (std::uint32_t i = 0; i < n; ++i) {
                std::string key;
                Value e;
                if (!Text(key) || !ReadValue(e, depth + 1)) {
                    return false;
                }
                d.emplace_back(std::move(key), std::move(e));
            }
            if (HasDuplicateKey(d)) {
                return false;
            }
            out = Value::MakeDictionary(std::move(d));
            return true;
        }
        }
        return false;
    }

private:
    // The smallest encoded value is a bool (kind and one byte); the smallest
    // member adds a key's 4-byte length.
    static constexpr std::size_t kMinValueBytes = 2;
    static constexpr std::size_t kMinMemberBytes = 4 + kMinValueBytes;
    // Room taken before any element is read: a count that the bytes could
    // hold still gets at most this much up front, so nested containers that
    // each claim the rest of the frame cost no more than their real elements.
    static constexpr std::uint32_t kMaxUpfrontElements = 4096;

    static std::size_t Reservation(std::uint32_t count)
    {
        return count < kMaxUpfrontElements ? count : kMaxUpfrontElements;
    }

    static constexpr std::size_t kPairwiseKeys = 8;

    // Sorted once per dictionary: n log n, where a look-up per key was n².
    [[nodiscard]] static bool HasDuplicateKey(const Dictionary& d)
    {
        if (d.size() < 2) {
            return false;
        }
        // The dictionaries of replies and progress have a handful of keys:
        // comparing each pair needs no room of its own.
        if (d.size() <= kPairwiseKeys) {
            for (std::size_t i = 1; i < d.size(); ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (d[i].first == d[j].first) {
                        return true;
                    }
                }
            }
            return false;
        }
        std::vector<std::string_view> keys;
        keys.reserve(d.size());
        for (const auto& member : d) {
            keys.emplace_back(member.first);
        }
        std::sort(keys.begin(), keys.end());
        return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
    }

    std::string_view mBytes;
    std::size_t mPos = 0;
};

} // namespace detail

// The bytes of one value, without a frame.
inline std::string EncodeValue(const Value& v)
{
    std::string out;
    detail::PutValue(out, v);
    return out;
}

// Decodes exactly one value filling all of `bytes`; false on anything else.
[[nodiscard]] inline bool DecodeValue(std::string_view bytes, Value& out)
{
    detail::Reader r(bytes);
    Value v;
    if (!r.ReadValue(v, 0) || !r.AtEnd()) {
        return false;
    }
    out = std::move(v);
    return true;
}

// A frame: the body's length as 4 bytes, most significant first, then the
// body, which is one encoded dictionary. AppendFrame puts it behind what
// `out` holds.
inline void AppendFrame(std::string& out, const Value& dictionary)
{
    const std::size_t start = out.size();
    out.append(4, '\0'); // the length, once the body is known
    detail::PutValue(out, dictionary);
    const auto length = static_cast<std::uint32_t>(out.size() - start - 4);
    for (int i = 0; i < 4; ++i) {
        out[start + static_cast<std::size_t>(i)] =
            static_cast<char>((length >> (24 - 8 * i)) & 0xff);
    }
}

inline std::string EncodeFrame(const Value& dictionary)
{
    std::string out;
    AppendFrame(out, dictionary);
    return out;
}

// The frame of one progress message, {"refnum": int64, "percent": double},
// made once per request: each percentage rewrites only the double's eight
// bytes at the end, so a copy's many messages cost no encoding of their own.
// The bytes are those of EncodeFrame of the same dictionary.
class ProgressFrame {
public:
    explicit ProgressFrame(std::int64_t refnum)
    {
        Dictionary members;
        members.emplace_back("refnum", Value::Int64(refnum));
        members.emplace_back("percent", Value::Double(0.0));
        mFrame = EncodeFrame(Value::MakeDictionary(std::move(members)));
    }

    std::string_view With(double percent)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &percent, sizeof bits);
        char* last = mFrame.data() + mFrame.size() - 8;
        for (int i = 0; i < 8; ++i) {
            last[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xff);
        }
        return mFrame;
    }

private:
    std::string mFrame;
};

enum class FrameStatus { eComplete, eNeedMore, eMalformed };

// Looks for one frame at the front of `buffer`. On eComplete, `out` holds the
// dictionary and `consumed` the frame's size. A frame longer than
// kMaxFrameBytes, a body that is not one dictionary, or bad bytes inside it
// are eMalformed: the stream cannot be trusted after that.
inline FrameStatus DecodeFrame(std::string_view buffer, Value& out, std::size_t& consumed)
{
    detail::Reader head(buffer);
    std::uint32_t len = 0;
    if (!head.U32(len)) {
        return FrameStatus::eNeedMore;
    }
    if (len > kMaxFrameBytes) {
        return FrameStatus::eMalformed;
    }
    if (buffer.size() - 4 < len) {
        return FrameStatus::eNeedMore;
    }
    Value v;
    if (!DecodeValue(buffer.substr(4, len), v) || !v.Is(Kind::eDictionary)) {
        return FrameStatus::eMalformed;
    }
    out = std::move(v);
    consumed = 4 + static_cast<std::size_t>(len);
    return FrameStatus::eComplete;
}

} // namespace ZovHelper
