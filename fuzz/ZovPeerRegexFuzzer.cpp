// libFuzzer target: regular expressions as clients send them.

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    zovfuzz::PeerRegex(data, size);
    return 0;
}
