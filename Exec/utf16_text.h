// Texts stored as UTF-16 with a byte-order mark (as Windows editors save
// "Unicode" files), turned into UTF-8 for the script reader and back for the
// section writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class TextEncoding : uint8_t {
  bytes = 0,       // read as it is (UTF-8, Latin-1 or ASCII)
  utf16le = 1,     // UTF-16, little-endian, mark FF FE
  utf16be = 2,     // UTF-16, big-endian, mark FE FF
  utf16broken = 3, // UTF-16 that cannot be read: no whole UTF-16 behind its mark, or no mark
};

// The encoding a text's first bytes announce: a UTF-16 mark, else bytes.
TextEncoding Utf16MarkOf(const void* bytes, size_t size);

// True for a text without a mark that looks like UTF-16 saved without one:
// in its first line (up to its first CR or LF unit, or the whole text) every
// other byte is a NUL, in either byte order.
bool LooksLikeUnmarkedUtf16(const void* bytes, size_t size);

// The UTF-8 of a UTF-16 text of the given byte order, mark included in
// `bytes` and left out of `out`. False, with `out` empty, when the text is
// not whole UTF-16: an odd number of bytes, or a surrogate without its
// other half. A whole text comes back from Utf16Of byte for byte.
bool Utf8OfUtf16(const void* bytes, size_t size, TextEncoding encoding, std::string* out);

// The UTF-16 of `text` with its mark in front. Well-formed UTF-8 sequences
// give their characters; every other byte is taken as Latin-1, as the
// program shows such bytes.
std::string Utf16Of(const std::string& text, TextEncoding encoding);
