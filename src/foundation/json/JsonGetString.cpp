/*
 * Copies a JSON string by its stored length, keeping embedded NULs, or returns the fallback.
 */
#include "foundation/json/JsonGetString.h"

std::string JsonGetString(const ZovJsonValue& value, const char* fallback)
{
    if (value.IsString())
        return std::string(value.GetString(), value.GetStringLength());
    return fallback ? std::string(fallback) : std::string();
}
