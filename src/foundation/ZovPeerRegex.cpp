/*
 * Compiles the pattern once, in the constructor; one that RE2 refuses still leaves a usable
 * object, whose IsValid is false and whose FullMatch matches no text.
 */
#include "foundation/ZovPeerRegex.h"

#include <re2/re2.h>

ZovPeerRegex::ZovPeerRegex(std::string_view pattern)
{
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(kMemoryBudget);
    mRegex = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
}

ZovPeerRegex::~ZovPeerRegex() = default;

bool ZovPeerRegex::IsValid() const
{
    return mRegex && mRegex->ok();
}

bool ZovPeerRegex::FullMatch(std::string_view text) const
{
    return IsValid() && RE2::FullMatch(re2::StringPiece(text.data(), text.size()), *mRegex);
}
