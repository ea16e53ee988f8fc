#include "Exec/crc32.h"

#include <array>
#include <atomic>
#include <cstring>

namespace {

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
constexpr std::array<uint32_t, 256> kTable = MakeTable();
std::atomic<bool> g_ready{false};

}  // namespace

void BuildCrcTable() { g_ready.store(true, std::memory_order_relaxed); }

uint32_t Crc32(const void* buffer, int32_t length) {
  if (length < 1 || buffer == nullptr) return 0;
  BuildCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) c = (c >> 8) ^ kTable[(c ^ p[i]) & 0xFF];
  return c ^ 0xFFFFFFFFu;
}

uint32_t Crc32String(const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  return Crc32(text, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
}
