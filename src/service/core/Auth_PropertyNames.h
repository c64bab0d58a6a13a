#pragma once
// The names a served class adds to its base's properties, in order, with
// their hashes, for its property slots:
//
//     constexpr const char* kPropertyNames[] = {"path", "plugin_version"};
//     constexpr Auth_PropertyNames kOwnNames(kPropertyNames);
//     ... kOwnNames.Has(Zov::Fnv1a32(name)) ... kOwnNames.AppendTo(names);

#include "foundation/ZovFnv1a.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

template <size_t N> class Auth_PropertyNames {
public:
    constexpr explicit Auth_PropertyNames(const char* const (&names)[N])
    {
        for (size_t i = 0; i < N; ++i) {
            mNames[i] = names[i];
            mHashes[i] = Zov::Fnv1a32(names[i]);
        }
    }
    [[nodiscard]] bool Has(uint32_t hash) const
    {
        return std::find(mHashes.begin(), mHashes.end(), hash) != mHashes.end();
    }
    void AppendTo(std::vector<std::string>& names) const
    {
        names.insert(names.end(), mNames.begin(), mNames.end());
    }

private:
    std::array<const char*, N> mNames{};
    std::array<uint32_t, N> mHashes{};
};
