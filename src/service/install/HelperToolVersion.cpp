#include "service/install/HelperToolVersion.h"

#include <cctype>
#include <cstddef>
#include <string_view>

namespace {

bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The run of digits at `at` as a number (at most INT32_MAX); `at` moves past
// it. False when no digit is there.
bool Number(std::string_view text, std::size_t& at, int32_t& value)
{
    const std::size_t start = at;
    long long v = 0;
    while (at < text.size() && IsDigit(text[at])) {
        if (v <= INT32_MAX)
            v = v * 10 + (text[at] - '0');
        ++at;
    }
    value = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
    return at > start;
}

bool Dot(std::string_view text, std::size_t& at)
{
    if (at < text.size() && text[at] == '.') {
        ++at;
        return true;
    }
    return false;
}

} // namespace

// The first "N.N.N", with an optional ".N", in the text: a plain scan, since
// the text is the tool's answer.
HelperToolVersion HelperToolVersion::Parse(const std::string& text)
{
    const std::string_view t(text);
    HelperToolVersion v;
    std::size_t start = 0;
    while (start < t.size()) {
        while (start < t.size() && !IsDigit(t[start]))
            ++start;
        std::size_t at = start;
        HelperToolVersion found;
        if (Number(t, at, found.mMajor) && Dot(t, at) && Number(t, at, found.mMinor) &&
            Dot(t, at) && Number(t, at, found.mPatch)) {
            if (!(Dot(t, at) && Number(t, at, found.mBuild)))
                found.mBuild = 0;
            return found;
        }
        // A match cannot start inside the run just tried: it would end where
        // the run does.
        while (start < t.size() && IsDigit(t[start]))
            ++start;
    }
    return v;
}

bool HelperToolVersion::IsValid() const
{
    return static_cast<int64_t>(mMajor) + mMinor + mPatch + mBuild > 0;
}

bool HelperToolVersion::SatisfiesMinimum(const HelperToolVersion& minimum) const
{
    if (mMajor != minimum.mMajor)
        return false;
    if (mMinor != minimum.mMinor)
        return mMinor > minimum.mMinor;
    if (mPatch != minimum.mPatch)
        return mPatch > minimum.mPatch;
    return mBuild >= minimum.mBuild;
}
