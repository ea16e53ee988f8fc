/*
 * Checks UTF-8 sequences and writes text into fixed buffers as JSON content. Utf8SequencePrefix
 * judges each sequence, and Utf8SequenceLength and IsUtf8Text build on it. JsonEscape and MendUtf8
 * pass their per-character forms through WriteWhole, which never splits a character and always
 * ends the buffer with a NUL. JsonBuilder appends into a caller's buffer and keeps reserve_ bytes
 * free behind the NUL; Append and Format either fit whole or change nothing, while AppendString
 * cuts its text to fit. JsonFixed6 formats numbers with six decimals.
 */
#include "Exec/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Returns how many leading bytes agree with a valid sequence and sets *length to the size the lead
// byte asks for. The result is 0 for a bad lead (a continuation byte, 0xC0, 0xC1, or 0xF5 and
// above) or for a bad later byte. A cut sequence is not an error: 0xE2 0x82 with available 2 gives
// 2, with *length 3.
uint32_t Utf8SequencePrefix(const uint8_t* text, uint32_t available, uint32_t* length) {
  *length = 0;
  if (available == 0) return 0;
  uint8_t lead = text[0];
  if (lead < 0x80) {
    *length = 1;
    return 1;
  }
  // The range the byte after the lead must fall in rules out overlong forms,
  // surrogates and code points above U+10FFFF.
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    *length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    *length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    *length = 4;
  } else {
    return 0;
  }
  // Only the second byte has the narrowed range; later bytes go back to 0x80..0xBF. ED A0 80, a
  // surrogate, fails because 0xA0 is above 0x9F.
  uint32_t valid = 1;
  while (valid < *length && valid < available) {
    uint8_t c = text[valid];
    if (c < low || c > high) return 0;
    low = 0x80;
    high = 0xBF;
    valid++;
  }
  return valid;
}

// Only a complete sequence counts; a cut sequence gives 0, just like an invalid one.
uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t available) {
  uint32_t length;
  uint32_t valid = Utf8SequencePrefix(text, available, &length);
  return valid != 0 && valid == length ? length : 0;
}

bool IsUtf8Text(const uint8_t* text, size_t length) {
  for (size_t i = 0; i < length;) {
    // No sequence is longer than four bytes, so at most four are offered. The empty text counts as
    // UTF-8.
    const uint32_t available = length - i > 4 ? 4u : static_cast<uint32_t>(length - i);
    const uint32_t size = Utf8SequenceLength(text + i, available);
    if (size == 0) return false;
    i += size;
  }
  return true;
}

namespace {

// Writes the text character by character, each in the form `form` gives it
// (up to 8 bytes, and the source bytes it stands for), stopping before the
// first form that would not fit; always NUL-terminated.
template <class Form>
uint32_t WriteWhole(char* destination, uint32_t capacity, const char* text, uint32_t length, uint32_t* consumed,
                    Form form) {
  if (consumed != nullptr) *consumed = 0;
  if (destination == nullptr || capacity == 0) return 0;
  const uint8_t* in = reinterpret_cast<const uint8_t*>(text);
  const uint32_t room = capacity - 1;
  uint32_t out = 0;
  uint32_t i = 0;
  while (text != nullptr && i < length) {
    char piece[8];
    // taken defaults to one byte. A form sets it only when it consumes a whole multi-byte
    // sequence.
    uint32_t taken = 1;
    uint32_t size = form(in + i, length - i, piece, &taken);
    // Stopping before a piece that does not fit leaves *consumed at the start of that character,
    // so the caller can resume from there. room is capacity - 1, which keeps space for the NUL.
    if (out + size > room) break;
    memcpy(destination + out, piece, size);
    out += size;
    i += taken;
  }
  destination[out] = '\0';
  if (consumed != nullptr) *consumed = i;
  return out;
}

uint32_t Escaped(uint8_t b, char* piece) {
  return static_cast<uint32_t>(snprintf(piece, 8, "\\u%04x", b));
}

}  // namespace

uint32_t JsonEscape(char* destination, uint32_t capacity, const char* text, uint32_t length, uint32_t* consumed) {
  return WriteWhole(destination, capacity, text, length, consumed,
                    [](const uint8_t* in, uint32_t available, char* piece, uint32_t* taken) -> uint32_t {
                      uint8_t b = in[0];
                      if (b == '"' || b == '\\') {
                        piece[0] = '\\';
                        piece[1] = static_cast<char>(b);
                        return 2;
                      }
                      if (b < 0x20) return Escaped(b, piece);
                      uint32_t size = b < 0x80 ? 1 : Utf8SequenceLength(in, available);
                      if (size == 0) return Escaped(b, piece);  // read as Latin-1
                      memcpy(piece, in, size);
                      *taken = size;
                      return size;
                    });
}

// Valid sequences pass unchanged. A byte that starts no valid sequence is taken as Latin-1 and
// written as its two UTF-8 bytes, so a lone 0xE9 becomes 0xC3 0xA9.
uint32_t MendUtf8(char* destination, uint32_t capacity, const char* text, uint32_t length) {
  return WriteWhole(destination, capacity, text, length, nullptr,
                    [](const uint8_t* in, uint32_t available, char* piece, uint32_t* taken) -> uint32_t {
                      uint32_t size = in[0] < 0x80 ? 1 : Utf8SequenceLength(in, available);
                      if (size == 0) {  // read as Latin-1
                        piece[0] = static_cast<char>(0xC0 | (in[0] >> 6));
                        piece[1] = static_cast<char>(0x80 | (in[0] & 0x3F));
                        return 2;
                      }
                      memcpy(piece, in, size);
                      *taken = size;
                      return size;
                    });
}

// Continues after any text already in the buffer. A buffer with no NUL before its last byte is cut
// there. A NULL buffer or zero capacity sets capacity_ to 0, which makes Room 0, so every
// non-empty append fails and Rollback does nothing.
JsonBuilder::JsonBuilder(char* buffer, uint32_t capacity, uint32_t reserve)
    : buffer_(buffer), capacity_(capacity), length_(0), reserve_(reserve) {
  if (buffer_ == nullptr || capacity_ == 0) {
    capacity_ = 0;
    return;
  }
  while (length_ + 1 < capacity_ && buffer_[length_] != '\0') length_++;
  buffer_[length_] = '\0';
}

// Gives the bytes still free for text once the NUL and reserve_ are set aside. The sum is done in
// 64 bits so a large reserve cannot wrap. Capacity 100, length 10 and reserve 5 leave 84.
uint32_t JsonBuilder::Room() const {
  if (capacity_ == 0) return 0;
  uint64_t used = static_cast<uint64_t>(length_) + 1 + reserve_;
  return used >= capacity_ ? 0 : static_cast<uint32_t>(capacity_ - used);
}

bool JsonBuilder::Append(const char* piece) {
  if (piece == nullptr) return true;
  size_t size = strlen(piece);
  // A piece longer than Room leaves the buffer as it was.
  if (size > Room()) return false;
  memcpy(buffer_ + length_, piece, size + 1);
  length_ += static_cast<uint32_t>(size);
  return true;
}

bool JsonBuilder::Format(const char* format, ...) {
  char piece[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(piece, sizeof piece, format, args);
  va_end(args);
  // Output of 256 characters or more is refused rather than cut, so a piece is never appended in
  // part.
  if (n < 0 || n >= static_cast<int>(sizeof piece)) return false;
  return Append(piece);
}

// Needs room for the two quotes. JsonEscape gets room - 1 bytes, so the escaped text plus both
// quotes stays within Room. Text that does not fit is cut at a whole character and still closed
// with a quote, and true is returned.
bool JsonBuilder::AppendString(const char* text) {
  uint32_t room = Room();
  if (room < 2) return false;
  buffer_[length_] = '"';
  uint32_t size = JsonEscape(buffer_ + length_ + 1, room - 1, text, text != nullptr ? static_cast<uint32_t>(strlen(text)) : 0,
                             nullptr);
  length_ += 1 + size;
  buffer_[length_++] = '"';
  buffer_[length_] = '\0';
  return true;
}

void JsonBuilder::Rollback(uint32_t mark) {
  // Rollback only shortens the text: a mark at or past the current length is ignored.
  if (capacity_ == 0 || mark >= length_) return;
  length_ = mark;
  buffer_[length_] = '\0';
}

std::string JsonFixed6(double value) {
  // JSON has no NaN or infinity, so these are written as 0.000000.
  if (!std::isfinite(value)) value = 0.0;
  // Any finite double fits: at most 309 integer digits, a sign, the point
  // and six decimals.
  char text[330];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("0.000000");
}
