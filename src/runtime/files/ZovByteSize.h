#pragma once
// Byte counts as short texts for space messages, in decimal units:
// "999 Bytes", "1 KB", "1.2 MB", "1.50 GB", "1.10 TB".

#include <cstdint>
#include <string>

std::string FormatByteSize(uint64_t bytes);
