// JSON texts written by hand into fixed-size buffers: the escaping of a text
// placed between quotes, fixed-point numbers, and a builder that keeps the
// text valid JSON however full the buffer gets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The UTF-8 sequence at the start of `text` (`available` bytes there): how
// many of its bytes are well formed so far, with `*length` set to the length
// the lead byte announces (1 for ASCII, 0 for a byte that begins no
// sequence). Overlong forms, surrogates and code points above U+10FFFF are
// not well formed. The sequence is whole when the result equals `*length`
// and is not 0; a smaller non-zero result means the bytes run out early.
uint32_t Utf8SequencePrefix(const uint8_t* text, uint32_t available, uint32_t* length);
// The length of the whole well-formed sequence at `text`, 0 when there is
// none (a stray byte, or a sequence cut off by the end).
uint32_t Utf8SequenceLength(const uint8_t* text, uint32_t available);

// True when the `length` bytes of `text` are well-formed UTF-8 throughout.
bool IsUtf8Text(const uint8_t* text, size_t length);

// Writes `length` bytes of `text` as the inside of a JSON string: `"` and `\`
// get a backslash, bytes below 0x20 become \u00xx, each byte that is not part
// of a well-formed UTF-8 sequence becomes \u00xx (the byte read as Latin-1),
// every other byte stays as it is. Whole characters only: stops before the
// first one whose form would not fit. Always NUL-terminated (capacity 1 and
// up). Returns the characters written; `consumed` (may be NULL) receives the
// source bytes taken.
uint32_t JsonEscape(char* destination, uint32_t capacity, const char* text, uint32_t length, uint32_t* consumed);

// UTF-8 of a text that is UTF-8 for the most part: well-formed sequences
// stay, each other byte is taken as Latin-1 (two bytes). Whole characters
// while they fit; always NUL-terminated (capacity 1 and up). Returns the
// bytes written.
uint32_t MendUtf8(char* destination, uint32_t capacity, const char* text, uint32_t length);

// A number as printf's "%f" writes it in the "C" locale (six decimals, "."
// as the decimal point) whatever the process's locale; a value that is not
// finite is written 0.000000, so the text is always a JSON number.
std::string JsonFixed6(double value);

// A JSON text built piece by piece in a fixed buffer that already holds a
// NUL-terminated text (its start). A piece goes in whole or not at all, and
// `reserve` bytes besides the NUL always stay free for what must still close
// the text; a refused piece leaves the text as it was. Mark and Rollback take
// back everything appended since the mark, so a list can stop at its last
// whole member.
class JsonBuilder {
 public:
  JsonBuilder(char* buffer, uint32_t capacity, uint32_t reserve);

  bool Append(const char* piece);
  // printf rules, formatted into a piece of 256 bytes first; a piece longer
  // than 255 characters is refused. The format is always the caller's own
  // constant.
  bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // A JSON string: a quote, the escaped text cut at a character so that it
  // fits, a quote. False (nothing appended) only when not even "" fits.
  bool AppendString(const char* text);

  uint32_t Mark() const { return length_; }
  void Rollback(uint32_t mark);
  void SetReserve(uint32_t reserve) { reserve_ = reserve; }
  uint32_t Reserve() const { return reserve_; }
  uint32_t Length() const { return length_; }
  const char* Text() const { return buffer_; }

 private:
  uint32_t Room() const;  // characters a piece may still take

  char* buffer_;
  uint32_t capacity_;
  uint32_t length_;
  uint32_t reserve_;
};
