#pragma once
// 16-byte identifier of network peers, install items and analytics records,
// with its text forms (compact: 32 lower-case hex digits; dashed: 8-4-4-4-12)
// and short "uid_N" aliases for log lines.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

class ZovUID {
public:
    ZovUID() = default;
    explicit ZovUID(const uint8_t (&bytes)[16]) { std::memcpy(mBytes, bytes, 16); }

    // Reads the dashed form (36 characters) or the compact form (32 hex
    // digits), either case. Anything else, and a null text, gives nil.
    static ZovUID FromString(const char* text);
    static ZovUID FromString(const std::string& text) { return FromString(text.c_str()); }

    // A random (version 4) identifier.
    static ZovUID Generate();

    std::string ToString() const;
    std::string ToDashedString() const;

    // "nil" for the nil id; else the id's alias, made ("uid_" and a process
    // counter) the first time an id is asked for. The first aliasing of an id
    // is logged under category at severity (a negative category logs nothing).
    static std::string ToShortName(const ZovUID& id, int category, int severity);

    [[nodiscard]] bool IsNil() const { return Word(0) == 0 && Word(1) == 0; }
    const uint8_t* Bytes() const { return mBytes; }

    friend bool operator==(const ZovUID& a, const ZovUID& b)
    {
        return a.Word(0) == b.Word(0) && a.Word(1) == b.Word(1);
    }
    friend bool operator<(const ZovUID& a, const ZovUID& b)
    {
        return std::memcmp(a.mBytes, b.mBytes, 16) < 0;
    }

    uint64_t Word(int index) const
    {
        uint64_t word;
        std::memcpy(&word, mBytes + 8 * index, 8);
        return word;
    }

private:
    alignas(8) uint8_t mBytes[16] = {};
};

template <> struct std::hash<ZovUID> {
    std::size_t operator()(const ZovUID& id) const noexcept
    {
        return std::hash<uint64_t>()(id.Word(0) ^ (id.Word(1) * 0x9E3779B97F4A7C15ull));
    }
};

// The port the object-tree server listens on unless told otherwise.
int GetDefaultServerPort();
