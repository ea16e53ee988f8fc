#include "devices/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at the start of `s` (at most `n`
// bytes available), 0 when the bytes there do not form one (overlong forms,
// surrogates and values beyond U+10FFFF are not valid).
size_t Utf8SequenceLength(const unsigned char* s, size_t n) {
  const unsigned char b = s[0];
  size_t len;
  uint32_t min;
  uint32_t value;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, min = 0x80, value = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, min = 0x800, value = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, min = 0x10000, value = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

size_t EscapeJsonText(char* destination, size_t capacity, std::string_view text) {
  if (capacity == 0) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t out = 0;
  for (size_t i = 0; i < n;) {
    char piece[8];
    size_t piece_len;
    size_t used = 1;
    const unsigned char b = s[i];
    if (b == '"' || b == '\\') {
      piece[0] = '\\', piece[1] = static_cast<char>(b), piece_len = 2;
    } else if (b < 0x20) {
      piece_len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04x", b));
    } else if (b < 0x80) {
      piece[0] = static_cast<char>(b), piece_len = 1;
    } else if (size_t len = Utf8SequenceLength(s + i, n - i); len != 0) {
      std::memcpy(piece, s + i, len);
      piece_len = used = len;
    } else {
      piece_len = static_cast<size_t>(std::snprintf(piece, sizeof piece, "\\u%04x", b));
    }
    if (out + piece_len >= capacity) break;
    std::memcpy(destination + out, piece, piece_len);
    out += piece_len;
    i += used;
  }
  destination[out] = '\0';
  return out;
}

std::string JsonFixed6(double value) {
  if (!std::isfinite(value)) value = 0.0;
  // Any finite double fits: at most 309 integer digits, a sign, the point
  // and six decimals.
  char text[330];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("0.000000");
}
