/*
 * Byte-level text helpers: Base64 and percent coding, Latin-1 to UTF-8 conversion, the script
 * number rules, a case-blind compare, an owned string block and path splitting. The encoders and
 * decoders write into caller buffers and check the capacity before or while writing, so none of
 * them writes past the size it is given. ParseNumber chooses between ParseHex and StrToInt by way
 * of IsNumber. ExecString blocks come from AllocMem with the framework's default attribute, and
 * FreeString hands them back through FreeMem. The path helpers share LastSeparator and
 * ExtensionScan, neither of which looks at the first character.
 */
#include "Exec/exec_string.h"

#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/memory.h"

namespace {

// The index is the 6-bit value: 0 to 25 are upper case, 26 to 51 lower case, 52 to 61 digits, 62
// is '+' and 63 is '/'. Base64Value is its inverse.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHex[] = "0123456789abcdef";

// Returns -1 for '=' and for every other byte outside the alphabet, which is how Base64Decode
// rejects input.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsKept(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the NUL that ends its set, so without the c != '\0' test a zero byte would
  // count as kept and be copied unencoded.
  return std::strchr("-_.!~*'()", c) != nullptr && c != '\0';
}

unsigned char Fold(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c; }
unsigned char FoldLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Position of the last separator from position 1 on, or 0 when none.
size_t LastSeparator(const char* text, size_t length) {
  // The loop stops before index 0, so a leading separator as in "\\dir" is never found, and 0 can
  // therefore mean none. For "a\\b.txt" (length 7) the result is 1.
  for (size_t i = length; i > 1; --i) {
    if (IsSeparator(text[i - 1])) return i - 1;
  }
  return 0;
}

// Scans back to position 1 for a "." or a separator; the position where the
// scan stopped (0 when nothing was found).
size_t ExtensionScan(const char* text, size_t length) {
  // Stopping at a separator keeps a dot in a folder name from counting. In "a.b\\c" the scan stops
  // at the '\\' at index 3, so callers see no extension.
  for (size_t i = length; i > 1; --i) {
    char c = text[i - 1];
    if (c == '.' || IsSeparator(c)) return i - 1;
  }
  return 0;
}

}  // namespace

// The whole output size is checked before anything is written, so a failure writes only the empty
// text. needed is ceil(length / 3) * 4, computed in 64 bits: 5 bytes give (5 + 2) / 3 * 4 = 8
// characters, which need a capacity of 9 for the NUL.
int32_t Base64Encode(const void* source, uint32_t length, char* destination, uint32_t capacity) {
  if (destination == nullptr || capacity == 0) return 0;
  uint64_t needed = (static_cast<uint64_t>(length) + 2) / 3 * 4;
  if (needed + 1 > capacity || needed > INT32_MAX) {
    destination[0] = '\0';
    return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(source);
  char* out = destination;
  // Each group of three bytes gives four characters. A short last group gives two characters (one
  // byte) or three (two bytes), and the loop below pads with '='. For 5 bytes this is 4 + 3
  // characters and then one '='.
  for (uint32_t i = 0; i < length; i += 3) {
    uint32_t b0 = in[i];
    uint32_t b1 = i + 1 < length ? in[i + 1] : 0;
    uint32_t b2 = i + 2 < length ? in[i + 2] : 0;
    *out++ = kAlphabet[b0 >> 2];
    *out++ = kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
    if (i + 1 < length) *out++ = kAlphabet[((b1 & 15) << 2) | (b2 >> 6)];
    if (i + 2 < length) *out++ = kAlphabet[b2 & 63];
  }
  while ((out - destination) % 4 != 0) *out++ = '=';
  *out = '\0';
  return static_cast<int32_t>(out - destination);
}

// Works from the length alone and does not check the characters. "QQ==" gives 3 - 2 = 1, and a
// text shorter than four characters gives 0.
uint32_t Base64DecodedLength(const char* text) {
  if (text == nullptr) return 0;
  size_t length = std::strlen(text);
  uint32_t pads = 0;
  while (pads < 2 && pads < length && text[length - 1 - pads] == '=') ++pads;
  uint64_t full = static_cast<uint64_t>(length / 4) * 3;
  return full >= pads ? static_cast<uint32_t>(full - pads) : 0;
}

bool IsBase64Char(uint8_t c) { return c == '=' || Base64Value(c) >= 0; }

// Everything is validated before any byte is written, so the destination is untouched on any
// rejection.
int32_t Base64Decode(const char* source, void* destination, uint32_t capacity) {
  if (source == nullptr || destination == nullptr) return 0;
  size_t length = std::strlen(source);
  if (length == 0 || length % 4 != 0 || length / 4 * 3 > INT32_MAX) return 0;
  // "=" only in a run of at most two at the very end.
  size_t pads = 0;
  while (pads < length && source[length - 1 - pads] == '=') ++pads;
  // The pads are first counted without a limit, so "A===" is rejected here instead of being read
  // as two pads after an '='.
  if (pads > 2) return 0;
  // An '=' anywhere before the final run fails Base64Value. Padding can therefore appear only in
  // positions 2 and 3 of the last group.
  for (size_t i = 0; i < length - pads; ++i) {
    if (Base64Value(static_cast<unsigned char>(source[i])) < 0) return 0;
  }
  uint32_t decoded = static_cast<uint32_t>(length / 4 * 3 - pads);
  if (capacity < decoded) return 0;
  uint8_t* out = static_cast<uint8_t*>(destination);
  // Each group of four gives 24 bits. A padded position adds no bits and drops the byte it would
  // end: "TWE=" puts 19, 22 and 4 into v and gives two bytes.
  for (size_t i = 0, o = 0; i < length; i += 4) {
    const unsigned char* c = reinterpret_cast<const unsigned char*>(source + i);
    uint32_t v = static_cast<uint32_t>(Base64Value(c[0])) << 18 | static_cast<uint32_t>(Base64Value(c[1])) << 12;
    if (c[2] != '=') v |= static_cast<uint32_t>(Base64Value(c[2])) << 6;
    if (c[3] != '=') v |= static_cast<uint32_t>(Base64Value(c[3]));
    out[o++] = static_cast<uint8_t>(v >> 16);
    if (c[2] != '=') out[o++] = static_cast<uint8_t>(v >> 8);
    if (c[3] != '=') out[o++] = static_cast<uint8_t>(v);
  }
  return static_cast<int32_t>(decoded);
}

// A plain byte adds at most three characters, and the loop stops once out reaches capacity - 4, so
// the text ends by capacity - 2. A Latin-1 pair adds six and is written only when it also ends
// there. With capacity 8, "ab c" gives "ab%20" and returns 3, because out is 5 after the blank.
int32_t UrlEncode(char* destination, uint32_t capacity, const void* source, uint32_t length, bool latin1) {
  if (capacity == 0 || destination == nullptr) return 0;
  destination[0] = '\0';
  if (capacity <= 4 || source == nullptr) return 0;
  const uint8_t* in = static_cast<const uint8_t*>(source);
  const uint32_t limit = capacity - 4;
  uint32_t out = 0;
  uint32_t consumed = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = in[i];
    if (latin1 && b >= 0x80) {
      // The two bytes of one character go out together or not at all, within
      // the bound a single byte keeps (text and NUL in capacity - 1).
      if (out + 6 > capacity - 2) break;
      // These are the two UTF-8 bytes of one Latin-1 character: 0xE9 becomes 0xC3 0xA9, written
      // "%c3%a9", and adds 2 to the count.
      uint8_t pair[2] = {static_cast<uint8_t>(0xC0 | (b >> 6)), static_cast<uint8_t>(0x80 | (b & 0x3F))};
      for (uint8_t p : pair) {
        destination[out++] = '%';
        ByteToHex(p, destination + out);
        out += 2;
      }
      consumed += 2;
    } else if (IsKept(b)) {
      destination[out++] = static_cast<char>(b);
      ++consumed;
    } else {
      destination[out++] = '%';
      ByteToHex(b, destination + out);
      out += 2;
      ++consumed;
    }
    if (out >= limit) break;
  }
  destination[out] = '\0';
  return static_cast<int32_t>(consumed);
}

// Each step writes one byte and reads at least one, so o never passes i; this is why one buffer
// can serve as both source and destination. When the capacity fills first, the result is capacity
// and no NUL is written.
uint32_t UrlDecode(void* destination, uint32_t capacity, const char* source, uint32_t length) {
  if (capacity == 0 || destination == nullptr) return 0;
  char* out = static_cast<char*>(destination);
  uint32_t o = 0;
  uint32_t i = 0;
  while (o < capacity) {
    if (i >= length || source == nullptr) {
      out[o] = '\0';
      return o;
    }
    char c = source[i];
    int high = -1, low = -1;
    // A '%' without two hex digits after it, or too close to the end, is copied as itself. '+'
    // becomes a blank only outside an escape, so "a%2Bb+" gives "a+b ".
    if (c == '%' && length - i >= 3) {
      high = HexValue(static_cast<unsigned char>(source[i + 1]));
      low = HexValue(static_cast<unsigned char>(source[i + 2]));
    }
    if (high >= 0 && low >= 0) {
      out[o++] = static_cast<char>(high << 4 | low);
      i += 3;
    } else {
      out[o++] = c == '+' ? ' ' : c;
      i += 1;
    }
  }
  return capacity;
}

// Stops at the first character that does not fit whole. With capacity 3, two bytes of 0xE9 give
// the two bytes of the first character only, and 2 is returned.
uint32_t Latin1ToUtf8(void* destination, uint32_t capacity, const void* source, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(source);
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint32_t o = 0;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t b = in[i];
    if (b < 0x80) {
      if (o + 1 > capacity) break;
      out[o++] = b;
    } else {
      if (o + 2 > capacity) break;
      out[o++] = static_cast<uint8_t>(0xC0 | (b >> 6));
      out[o++] = static_cast<uint8_t>(0x80 | (b & 0x3F));
    }
  }
  return o;
}

bool IsHexDigit(uint8_t c) { return HexValue(c) >= 0; }

void ByteToHex(uint8_t value, char* out) {
  out[0] = kHex[value >> 4];
  out[1] = kHex[value & 15];
}

// Digits accumulate as value * 16 in unsigned arithmetic, so more than eight digits keep only the
// low 32 bits. "1Fz" gives 31.
uint32_t ParseHex(const char* text) {
  uint32_t value = 0;
  if (text == nullptr) return 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    int digit = HexValue(*p);
    if (digit < 0) break;
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

// The magnitude is built unsigned and negated as 0u - value, so ten-digit values wrap to their
// 32-bit pattern: "4294967295" gives -1 and "-5" gives -5. A lone sign, or a text that starts with
// any other character, gives 0.
int32_t StrToInt(const char* text) {
  if (text == nullptr || *text == '\0') return 0;
  const char* p = text;
  bool negative = false;
  if (*p == '-' || *p == '+') negative = *p++ == '-';
  size_t digits = 0;
  while (p[digits] >= '0' && p[digits] <= '9') ++digits;
  if (digits > 10) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < digits; ++i) value = value * 10 + static_cast<uint32_t>(p[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// Whatever follows "0x" is accepted unchecked, and the empty text passes because the loop never
// runs. "1.5" also passes, and ParseNumber then reads only its leading 1.
bool IsNumber(const char* text) {
  if (text == nullptr) return false;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return true;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!((*p >= '0' && *p <= '9') || *p == '.' || *p == '-' || *p == '+')) return false;
  }
  return true;
}

// Examples: "0x1G" gives 1 because ParseHex stops at 'G'; "" gives 0; "on" gives 0 because
// ParseHex stops at once.
int32_t ParseNumber(const char* text) {
  if (text == nullptr) return 0;
  if (IsNumber(text)) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return static_cast<int32_t>(ParseHex(text + 2));
    return StrToInt(text);
  }
  return static_cast<int32_t>(ParseHex(text));
}

void UpperCase(char* text) {
  if (text == nullptr) return;
  for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(Fold(static_cast<unsigned char>(*p)));
}

int CompareNoCase(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a != nullptr ? a : "");
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b != nullptr ? b : "");
  for (;; ++x, ++y) {
    // Letters meet as lower case, as the C runtime's case-blind compare has
    // it: "_" and the other bytes between "Z" and "a" sort before the letters.
    int d = static_cast<int>(FoldLower(*x)) - static_cast<int>(FoldLower(*y));
    // Stops at the first difference or when both texts end. A text that is a prefix of the other
    // compares negative, because its NUL meets a nonzero byte.
    if (d != 0 || *x == 0) return d;
  }
}

// A block already held is not released here; SetString frees it before calling. The test length <
// UINT32_MAX keeps length + 1 within uint32_t.
char* DupString(const char* text, ExecString* string, uint32_t* capacity) {
  string->text = nullptr;
  string->capacity = 0;
  if (text != nullptr) {
    size_t length = std::strlen(text);
    if (length < UINT32_MAX) {
      char* block = static_cast<char*>(AllocMem(GetExecBase().defaultAttribute, static_cast<uint32_t>(length + 1)));
      if (block != nullptr) {
        std::memcpy(block, text, length + 1);
        string->text = block;
        string->capacity = static_cast<uint32_t>(length + 1);
      }
    }
  }
  if (capacity != nullptr) *capacity = string->capacity;
  return string->text;
}

// length < capacity means the text and its NUL fit in the old block. Otherwise the old block is
// freed and a new one of length + 1 is made, so a NULL text leaves the string empty.
char* SetString(ExecString* string, const char* text) {
  if (string->text != nullptr && text != nullptr) {
    size_t length = std::strlen(text);
    if (length < string->capacity) {
      // The text may lie inside the block itself.
      std::memmove(string->text, text, length + 1);
      return string->text;
    }
  }
  FreeString(string);
  return DupString(text, string, nullptr);
}

void FreeString(ExecString* string) {
  // A capacity of 0 means the string has no block of its own, so nothing is freed.
  if (string->text != nullptr && string->capacity > 0) FreeMem(string->text);
  string->text = nullptr;
  string->capacity = 0;
}

// A separator at position 0 is not seen, so "\\a.txt" stays whole, while "dir\\a.txt" gives
// "a.txt". memmove lets destination and source overlap, as they do in the in-place form.
char* FileNamePart(char* destination, const char* source) {
  if (source == nullptr) source = destination;
  size_t length = std::strlen(source);
  if (length == 0) {
    destination[0] = '\0';
    return destination;
  }
  size_t sep = LastSeparator(source, length);
  const char* name = sep > 0 ? source + sep + 1 : source;
  std::memmove(destination, name, std::strlen(name) + 1);
  return destination;
}

// Copies everything before the last separator, leaving the separator out. "a\\b\\c" gives "a\\b",
// and a text with no separator gives the empty text. source must not be NULL here.
char* DirectoryPart(char* destination, const char* source) {
  size_t length = std::strlen(source);
  size_t sep = LastSeparator(source, length);
  std::memmove(destination, source, sep);
  destination[sep] = '\0';
  return destination;
}

// The text is cut at the scan's stop position only when that position holds a dot. "x.tar.gz"
// gives "x.tar", while "a.b\\c" stays whole.
char* StripExtension(char* destination, const char* source) {
  if (source == nullptr) source = destination;
  size_t length = std::strlen(source);
  size_t stop = ExtensionScan(source, length);
  size_t keep = (length > 0 && source[stop] == '.') ? stop : length;
  std::memmove(destination, source, keep);
  destination[keep] = '\0';
  return destination;
}

bool HasExtension(const char* path) {
  size_t length = std::strlen(path);
  return length > 0 && path[ExtensionScan(path, length)] == '.';
}

// After the first step the work is done in place on destination: "d\\f.tar.gz" becomes "f.tar.gz"
// and then "f.tar".
char* BaseName(char* destination, const char* source) {
  FileNamePart(destination, source);
  return StripExtension(destination, nullptr);
}

bool HasTrailingSlash(const char* text) {
  size_t length = std::strlen(text);
  return length > 0 && IsSeparator(text[length - 1]);
}

// An empty text becomes "\\".
char* AddTrailingSlash(char* text) {
  if (!HasTrailingSlash(text)) std::strcat(text, "\\");
  return text;
}

char* LogBaseName(char* buffer) {
  std::strcpy(buffer, "UDP_Log");
  return StripExtension(buffer, nullptr);
}

// Each strncat is bounded by 127 less the current length, so the name and its NUL stay within the
// 128-byte buffer.
char* LogFileName(char* buffer) {
  LogBaseName(buffer);
  std::strncat(buffer, ".", 127 - std::strlen(buffer));
  std::strncat(buffer, "txt", 127 - std::strlen(buffer));
  return buffer;
}

// text[n] is the first byte left out. While it is a continuation byte (10xxxxxx), its sequence
// began inside the kept part, so n moves back to that sequence's lead byte. For "a" followed by
// 0xC3 0xA9 with room 2, text[2] is 0xA9 and the result is 1.
size_t Utf8FitLength(const char* text, size_t length, size_t room) {
  if (length <= room) return length;
  size_t n = room;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

// size - 1 leaves room for the NUL. A NULL text gives an empty field.
void CopyTextField(char* field, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  const size_t n = text != nullptr ? Utf8FitLength(text, length, size - 1) : 0;
  if (n > 0) std::memcpy(field, text, n);
  field[n] = '\0';
}
