// libFuzzer target: install-script variables and the texts they expand in.

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    zovfuzz::ScriptExpansion(data, size);
    return 0;
}
