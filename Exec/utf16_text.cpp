/*
 * Converts between UTF-16 text with a byte-order mark and UTF-8, and guesses whether unmarked
 * bytes are UTF-16. UnitAt and PutUnit read and write one 16-bit unit in either byte order, and
 * PutUtf8 encodes one code point. Utf8OfUtf16 decodes the units behind the mark, joining surrogate
 * pairs and rejecting any lone half. Utf16Of encodes UTF-8 back with a leading mark, splitting
 * characters above 0xFFFF into pairs.
 */
#include "Exec/utf16_text.h"

#include "Exec/json_text.h"

namespace {

uint32_t UnitAt(const uint8_t* p, bool big) {
  return big ? (static_cast<uint32_t>(p[0]) << 8) | p[1] : (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

void PutUnit(std::string* out, uint32_t unit, bool big) {
  const char high = static_cast<char>(unit >> 8);
  const char low = static_cast<char>(unit & 0xFF);
  out->push_back(big ? high : low);
  out->push_back(big ? low : high);
}

// One to four bytes by range: U+00E9 gives 0xC0|(0xE9>>6) = C3, then 0x80|0x29 = A9.
void PutUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

TextEncoding Utf16MarkOf(const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (b == nullptr || size < 2) return TextEncoding::bytes;
  if (b[0] == 0xFF && b[1] == 0xFE) return TextEncoding::utf16le;
  if (b[0] == 0xFE && b[1] == 0xFF) return TextEncoding::utf16be;
  return TextEncoding::bytes;
}

bool LooksLikeUnmarkedUtf16(const void* bytes, size_t size) {
  const auto* b = static_cast<const uint8_t*>(bytes);
  if (b == nullptr || size < 2 || Utf16MarkOf(bytes, size) != TextEncoding::bytes) return false;
  // Little-endian is tried first. One unit with a non-zero high byte rules that order out, and a
  // CR or LF unit ends the check early with the order accepted. "A\0B\0" passes as little-endian,
  // and an odd last byte is never examined.
  for (const bool big : {false, true}) {
    bool nul_between = true;
    for (size_t i = 0; i + 1 < size; i += 2) {
      const uint32_t unit = UnitAt(b + i, big);
      if ((unit & 0xFF00) != 0) {
        nul_between = false;
        break;
      }
      if (unit == '\r' || unit == '\n') break;
    }
    if (nul_between) return true;
  }
  return false;
}

bool Utf8OfUtf16(const void* bytes, size_t size, TextEncoding encoding, std::string* out) {
  out->clear();
  if (encoding != TextEncoding::utf16le && encoding != TextEncoding::utf16be) return false;
  if (size < 2 || size % 2 != 0) return false;
  const bool big = encoding == TextEncoding::utf16be;
  const auto* b = static_cast<const uint8_t*>(bytes);
  out->reserve(size);
  // Starts at 2 to skip the mark, which is not checked against the encoding.
  for (size_t i = 2; i < size; i += 2) {
    uint32_t c = UnitAt(b + i, big);
    if (c >= 0xDC00 && c <= 0xDFFF) {
      out->clear();
      return false;  // a second half without its first
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The second half is read only when both of its bytes exist; otherwise 0 makes the pair
      // fail. D83D DE00 gives 0x10000+(0x3D<<10)+0x200 = U+1F600.
      const uint32_t low = i + 3 < size ? UnitAt(b + i + 2, big) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        out->clear();
        return false;  // a first half without its second
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    PutUtf8(out, c);
  }
  return true;
}

std::string Utf16Of(const std::string& text, TextEncoding encoding) {
  // Any encoding other than utf16be writes little-endian.
  const bool big = encoding == TextEncoding::utf16be;
  std::string out;
  out.reserve(2 + text.size() * 2);
  PutUnit(&out, 0xFEFF, big);
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t size = text.size();
  for (size_t i = 0; i < size;) {
    // At most 4 bytes are offered, so the length check never reads past the text.
    const uint32_t available = size - i > 4 ? 4u : static_cast<uint32_t>(size - i);
    const uint32_t length = Utf8SequenceLength(p + i, available);
    uint32_t c = p[i];
    if (length > 1) {
      // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4.
      // With a length of 1 or less, the byte itself becomes the unit, which is its Latin-1 value.
      c = p[i] & (0xFF >> (length + 1));
      for (uint32_t k = 1; k < length; ++k) c = (c << 6) | (p[i + k] & 0x3F);
    }
    i += length > 1 ? length : 1;
    if (c >= 0x10000) {
      // U+1F600 becomes 0xF600, giving D800+0x3D = D83D and DC00+0x200 = DE00.
      c -= 0x10000;
      PutUnit(&out, 0xD800 + (c >> 10), big);
      PutUnit(&out, 0xDC00 + (c & 0x3FF), big);
    } else {
      PutUnit(&out, c, big);
    }
  }
  return out;
}
