#pragma once
// Bytes of a fixed pseudo-random pattern: the same size and seed give the
// same bytes, so a test can make a file and later check it byte for byte.

#include <cstddef>
#include <random>
#include <string>

namespace zovtest {

inline std::string RandomBytes(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text)
        c = static_cast<char>(random());
    return text;
}

} // namespace zovtest
