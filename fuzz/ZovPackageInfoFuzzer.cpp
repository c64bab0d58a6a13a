// libFuzzer target: PackageInfo files of downloaded installer packages.

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    zovfuzz::PackageInfo(data, size);
    return 0;
}
