#include "service/install/HelperToolVersion.h"

#include <cstdlib>
#include <regex>

namespace {

int32_t Number(const std::ssub_match& group)
{
    if (!group.matched)
        return 0;
    const long long v = std::strtoll(group.str().c_str(), nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

} // namespace

HelperToolVersion HelperToolVersion::Parse(const std::string& text)
{
    static const std::regex pattern(R"(([0-9]+)\.([0-9]+)\.([0-9]+)(?:\.([0-9]+))?)");
    std::smatch m;
    HelperToolVersion v;
    if (std::regex_search(text, m, pattern)) {
        v.mMajor = Number(m[1]);
        v.mMinor = Number(m[2]);
        v.mPatch = Number(m[3]);
        v.mBuild = Number(m[4]);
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
