#pragma once
// Ntwk_URL: the path of a protocol message with its query parameters.
//
// The text form is the path, then "?key=value" pairs joined by '&'. Parsing
// the query splits the path at its first '?'; every piece with exactly one
// '=' becomes a decoded key and value (a later key wins), other pieces are
// dropped. Keys and values are percent-encoded on the way out ('/' and the
// unreserved characters stay as they are); the path is written unchanged.
//
// A '%' without two characters after it cannot be decoded: the throwing
// forms raise std::out_of_range("unexpected end of stream"); TryParse answers
// false instead.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The query parameters of a URL in key order, kept flat: every decoded key
// and value lives in one byte store, with one small entry per parameter.
// Reads like a map whose elements are (key, value) views; the views stay
// valid until the next change. The encoded query text is kept once made and
// dropped by every change.
class Ntwk_URLParams {
public:
    using value_type = std::pair<std::string_view, std::string_view>;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using value_type = Ntwk_URLParams::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = value_type;
        using iterator_category = std::random_access_iterator_tag;
        struct Arrow {
            value_type pair;
            const value_type* operator->() const { return &pair; }
        };

        const_iterator() = default;
        value_type operator*() const { return mOwner->EntryAt(mIndex); }
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++()
        {
            ++mIndex;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++mIndex;
            return old;
        }
        difference_type operator-(const const_iterator& other) const
        {
            return static_cast<difference_type>(mIndex) -
                   static_cast<difference_type>(other.mIndex);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b)
        {
            return a.mIndex == b.mIndex;
        }

    private:
        friend class Ntwk_URLParams;
        const_iterator(const Ntwk_URLParams* owner, std::size_t index)
            : mOwner(owner), mIndex(index)
        {
        }
        const Ntwk_URLParams* mOwner = nullptr;
        std::size_t mIndex = 0;
    };
    using iterator = const_iterator;

    // What operator[] answers: assigning to it sets the value.
    class ValueRef {
    public:
        ValueRef& operator=(std::string_view value)
        {
            mOwner.insert_or_assign(mKey, value);
            return *this;
        }
        operator std::string_view() const;

    private:
        friend class Ntwk_URLParams;
        ValueRef(Ntwk_URLParams& owner, std::string_view key) : mOwner(owner), mKey(key) {}
        Ntwk_URLParams& mOwner;
        std::string mKey;
    };

    Ntwk_URLParams() = default;
    Ntwk_URLParams(std::initializer_list<value_type> pairs);

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, mEntries.size()}; }
    std::size_t size() const { return mEntries.size(); }
    bool empty() const { return mEntries.empty(); }
    void clear();
    void swap(Ntwk_URLParams& other) noexcept;

    const_iterator find(std::string_view key) const;
    std::size_t count(std::string_view key) const { return find(key) == end() ? 0 : 1; }
    // Throws std::out_of_range when the key is absent.
    std::string_view at(std::string_view key) const;
    ValueRef operator[](std::string_view key) { return ValueRef(*this, key); }
    // Sets a parameter, replacing an existing value.
    void insert_or_assign(std::string_view key, std::string_view value);

    // Replaces broken UTF-8 in keys and values by U+FFFD (keys that become
    // equal keep the later value); true when anything was replaced.
    bool RepairUtf8();

    // The encoded query ("k=v&k2=v2", no '?'), made when absent.
    const std::string& Encoded();
    // The same without keeping it.
    void AppendEncoded(std::string& out) const;

    friend bool operator==(const Ntwk_URLParams& a, const Ntwk_URLParams& b);
    friend std::ostream& operator<<(std::ostream& out, const Ntwk_URLParams& params);

private:
    friend class Ntwk_URL;
    struct Entry {
        std::size_t key;
        std::size_t keyLength;
        std::size_t value;
        std::size_t valueLength;
    };

    value_type EntryAt(std::size_t index) const
    {
        const Entry& e = mEntries[index];
        return {std::string_view(mBytes.data() + e.key, e.keyLength),
                std::string_view(mBytes.data() + e.value, e.valueLength)};
    }
    std::string_view KeyAt(std::size_t index) const
    {
        return std::string_view(mBytes.data() + mEntries[index].key, mEntries[index].keyLength);
    }
    // The first entry whose key is not less than key.
    std::size_t LowerBound(std::string_view key) const;
    // Files the entry whose key and value were just appended to the store.
    void Place(const Entry& entry);
    // Decodes a query text into this (empty) store; throws on a truncated escape.
    void ParseFrom(std::string_view query);

    std::string mBytes;
    std::vector<Entry> mEntries;
    std::string mEncoded;
    bool mEncodedValid = false;
};

class Ntwk_URL {
public:
    using Params = Ntwk_URLParams;

    Ntwk_URL() = default;
    // The text becomes the path; with parse set the query is split off.
    Ntwk_URL(const std::string& text, bool parse);
    Ntwk_URL(const char* text, bool parse);
    Ntwk_URL(const std::string& path, const Params& params);
    Ntwk_URL(const char* path, const Params& params);

    // Parses a URL text with its query; false (out left empty) on an escape
    // that cannot be decoded. Never throws.
    [[nodiscard]] static bool TryParse(std::string_view text, Ntwk_URL& out);

    // Splits the query off the path (see above). Throws on a truncated escape.
    void ParseQuery();

    // The path and the encoded query in key order.
    std::string ToString() const;
    // The same text appended to out.
    void AppendTo(std::string& out) const;
    // The encoded query ("k=v&k2=v2", no '?'), kept until the parameters change.
    const std::string& EncodedQuery() { return mParams.Encoded(); }

    [[nodiscard]] bool HasParams() const { return !mParams.empty(); }
    // The value of a parameter; false when absent.
    [[nodiscard]] bool GetParam(std::string_view key, std::string& value) const;
    // Sets a parameter, replacing an existing value.
    void SetParam(std::string_view key, std::string_view value)
    {
        mParams.insert_or_assign(key, value);
    }

    friend bool operator==(const Ntwk_URL& a, const Ntwk_URL& b)
    {
        return a.mPath == b.mPath && a.mParams == b.mParams;
    }

    // '+' becomes a blank, "%hh" the byte of its hex digits (a character
    // that is not a hex digit counts as 0). Throws on a truncated escape.
    static std::string Decode(const std::string& text);
    static std::string Encode(const std::string& text);

    std::string mPath;
    Params mParams;
};
