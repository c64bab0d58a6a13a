/*
 * Renders an identifier as hex text in caller-owned memory.
 */
#include "service/dante/kit/Dante_Kit.h"

#include <cstdio>

char* Dante_Kit::Id64ToHex(const dante_id64_t* id, char* buffer)
{
    if (!buffer)
        return buffer;
    buffer[0] = '\0';
    if (!id)
        return buffer;
    // Each pair overwrites the previous NUL; the last NUL lands at buffer[16].
    for (int i = 0; i < 8; ++i)
        std::snprintf(buffer + 2 * i, 3, "%02x", id->data[i]);
    return buffer;
}
