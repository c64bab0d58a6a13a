// libFuzzer target: JSON texts in the NUL-terminated form.

#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    zovfuzz::JsonText(data, size);
    return 0;
}
