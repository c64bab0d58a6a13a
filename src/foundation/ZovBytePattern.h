#pragma once
// A fixed pattern of the program's own for text read from a file anyone may
// write (an installer's record, a package's description): matched by RE2 in
// time linear in the text, over its bytes (Latin-1, as the text is read),
// with no log line for a text it cannot match. Compiled on the first use and
// kept for the life of the process: hold it in a function-local static.

namespace re2 {
class RE2;
} // namespace re2

const re2::RE2& ZovBytePattern(const char* pattern);
