#pragma once
// Paths as lists of hashed components, and whole paths with their hash: the
// keys by which the object tree, its listeners and the subscription registry
// look paths up. A component carries its 32-bit FNV-1a hash, a whole path its
// 64-bit one (bytes taken as signed chars, as everywhere in the system).

#include "foundation/ZovFnv1a.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Ntwk {

struct HashedComponent {
    HashedComponent() = default;
    explicit HashedComponent(std::string name) : mName(std::move(name)), mHash(Zov::Fnv1a32(mName))
    {
    }

    friend bool operator==(const HashedComponent& a, const HashedComponent& b)
    {
        return a.mHash == b.mHash && a.mName == b.mName;
    }

    std::string mName;
    uint32_t mHash = Zov::kFnv1a32OffsetBasis;
};

struct HashedPath {
    HashedPath() = default;
    explicit HashedPath(std::string path) : mPath(std::move(path)), mHash(Zov::Fnv1a64(mPath)) {}

    friend bool operator==(const HashedPath& a, const HashedPath& b)
    {
        return a.mHash == b.mHash && a.mPath == b.mPath;
    }
    friend bool operator<(const HashedPath& a, const HashedPath& b)
    {
        return a.mHash != b.mHash ? a.mHash < b.mHash : a.mPath < b.mPath;
    }

    std::string mPath;
    uint64_t mHash = Zov::kFnv1a64OffsetBasis;
};

} // namespace Ntwk

using Ntwk_PathComponents = std::vector<Ntwk::HashedComponent>;

namespace Ntwk {

// Appends the non-empty pieces of the path with their hashes; returns how
// many pieces the path has. Room for 12 components is made first.
std::size_t SplitHashedPath(const std::string& path, Ntwk_PathComponents& components);
void AppendHashedComponent(Ntwk_PathComponents& components, const std::string& name);
// Removes the last n components (all of them when there are fewer).
void PopHashedComponents(Ntwk_PathComponents& components, std::size_t n);
// "/" before each component's name ("" for no components).
std::string JoinHashedComponents(const Ntwk_PathComponents& components);

} // namespace Ntwk

template <> struct std::hash<Ntwk::HashedPath> {
    std::size_t operator()(const Ntwk::HashedPath& path) const noexcept
    {
        return static_cast<std::size_t>(path.mHash);
    }
};
