// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320, initial value
// and final XOR all ones).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace crc32_detail {

constexpr std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  return table;
}

// Built by the compiler: no thread ever sees it half-filled.
inline constexpr std::array<uint32_t, 256> kTable = MakeTable();

constexpr uint32_t Update(uint32_t c, uint8_t byte) { return (c >> 8) ^ kTable[(c ^ byte) & 0xFF]; }

}  // namespace crc32_detail

// The same CRC-32 over a text, usable in constant expressions.
constexpr uint32_t Crc32Constant(std::string_view text) {
  uint32_t c = 0xFFFFFFFFu;
  for (char ch : text) c = crc32_detail::Update(c, static_cast<uint8_t>(ch));
  return c ^ 0xFFFFFFFFu;
}

// 0 for a length below 1.
uint32_t Crc32(const void* buffer, int32_t length);
// Over the text without its NUL.
uint32_t Crc32String(const char* text);
// The table is built at compile time; this only marks it ready, for callers
// that expect to prepare it.
void BuildCrcTable();
