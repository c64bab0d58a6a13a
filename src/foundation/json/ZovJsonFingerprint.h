#pragma once
// A 128-bit fingerprint of a sequence of numbers, texts and JSON values.
// Each item goes in as 16-byte blocks, the first starting with a head word
// of its kind and length (so no two sequences give the same blocks); two
// 64-bit lanes fold every block in through a full 128-bit product with their
// own constants. Two different sequences agree by chance about once in 2^128
// (no defence against inputs made to collide). Cheap enough to stand for
// data that would cost more to compare with a stored copy.

#include "foundation/json/ZovJsonValue.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

class ZovJsonFingerprint {
public:
    struct Value {
        uint64_t mLow = 0;
        uint64_t mHigh = 0;
        friend bool operator==(const Value&, const Value&) = default;
    };

    void AddWord(uint64_t word);
    void AddText(std::string_view text);
    // A JSON value: its kind, number form and bits, texts, and members and
    // elements in order (so two objects with the same members in another
    // order differ). False for a binary value, which it does not take.
    [[nodiscard]] bool AddJson(const ZovJson::Value& value);

    [[nodiscard]] Value Result() const;

private:
    static constexpr uint64_t kTextKind = 8; // above the JSON kinds
    static constexpr uint64_t kWordKind = 9;

    static uint64_t Head(uint64_t kind, uint64_t length) { return kind | (length << 4); }
    static uint64_t Fold(uint64_t a, uint64_t b);
    void Step(uint64_t first, uint64_t second);

    uint64_t mLow = 0x243F6A8885A308D3ull;
    uint64_t mHigh = 0x13198A2E03707344ull;
};
