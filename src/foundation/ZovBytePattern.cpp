#include "foundation/ZovBytePattern.h"

#include <re2/re2.h>

const re2::RE2& ZovBytePattern(const char* pattern)
{
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    return *new re2::RE2(pattern, options); // kept: its holder is a static
}
