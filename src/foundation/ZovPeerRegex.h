#pragma once
// A regular expression written by someone outside the process (a client's
// filter): compiled and matched by RE2, whose parser and matcher keep their
// own stacks on the heap and run in time linear in the text, within a
// memory budget. A pattern of any depth or length is refused, never a reason
// to end the process or to stall it. The syntax is RE2's (the ECMAScript
// subset without backreferences and lookaround).

#include <cstdint>
#include <memory>
#include <string_view>

namespace re2 {
class RE2;
} // namespace re2

class ZovPeerRegex {
public:
    // Most memory one compiled pattern may take.
    static constexpr int64_t kMemoryBudget = 1 << 20;

    explicit ZovPeerRegex(std::string_view pattern);
    ~ZovPeerRegex();
    ZovPeerRegex(const ZovPeerRegex&) = delete;
    ZovPeerRegex& operator=(const ZovPeerRegex&) = delete;

    // False when the pattern is no regular expression, or too large.
    [[nodiscard]] bool IsValid() const;
    // Whether the whole text matches.
    [[nodiscard]] bool FullMatch(std::string_view text) const;

private:
    std::unique_ptr<re2::RE2> mRegex;
};
