#pragma once
// A helper tool's version: major, minor, patch and build, all 0 when the text
// held no "N.N.N" or "N.N.N.N" run of digits.

#include <cstdint>
#include <string>

struct HelperToolVersion {
    int32_t mMajor = 0;
    int32_t mMinor = 0;
    int32_t mPatch = 0;
    int32_t mBuild = 0;

    // The first "N.N.N(.N)" anywhere in the text.
    static HelperToolVersion Parse(const std::string& text);
    [[nodiscard]] bool IsValid() const;
    // Same major number, and not older than minimum.
    [[nodiscard]] bool SatisfiesMinimum(const HelperToolVersion& minimum) const;
};

inline constexpr const char* kMinimumHelperToolVersion = "4.1.1";
