// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial value
// and final XOR all ones).
#pragma once

#include <cstdint>

// 0 for a length below 1.
uint32_t Crc32(const void* buffer, int32_t length);
// Over the text without its NUL.
uint32_t Crc32String(const char* text);
// The table is built at compile time; this only marks it ready, for callers
// that expect to prepare it.
void BuildCrcTable();
