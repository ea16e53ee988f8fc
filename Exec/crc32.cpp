/*
 * Computes the zlib CRC-32 of a buffer or a text from the compile-time table; BuildCrcTable only
 * sets a flag.
 */
#include "Exec/crc32.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<bool> g_ready{false};

}  // namespace

void BuildCrcTable() { g_ready.store(true, std::memory_order_relaxed); }

uint32_t Crc32(const void* buffer, int32_t length) {
  // Empty input returns 0, which is also the CRC of no bytes.
  if (length < 1 || buffer == nullptr) return 0;
  BuildCrcTable();
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  uint32_t c = 0xFFFFFFFFu;
  for (int32_t i = 0; i < length; ++i) c = crc32_detail::Update(c, p[i]);
  return c ^ 0xFFFFFFFFu;
}

uint32_t Crc32String(const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  // A longer text is hashed over its first INT32_MAX bytes only.
  return Crc32(text, length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length));
}
