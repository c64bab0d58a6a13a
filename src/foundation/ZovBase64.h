#pragma once
// Standard base64 (alphabet A-Z a-z 0-9 + /, '=' padding).

#include "foundation/ZovMemoryBlock.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

std::string Base64Encode(const void* data, std::size_t length);

// Decodes up to the end of the text, the first '=' or the first character
// outside the alphabet (a line break, say); what follows is ignored. A single
// leftover character gives nothing.
std::shared_ptr<ZovMemoryBlock<unsigned char>> Base64Decode(std::string_view text);
