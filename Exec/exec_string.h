// The framework's dynamic string and its byte-string utilities.
#pragma once

#include <cstddef>
#include <cstdint>

// A text owned by the record that holds it. The block is made for exactly the
// text it was made for plus its NUL; a later shorter text reuses it, so
// capacity can exceed the current length + 1.
struct ExecString {
  char* text;         // the owned block, NULL when there is none
  uint32_t capacity;  // the block's size in bytes, 0 when there is none
};

// Base64, standard alphabet with "=" padding.
// Writes 4 * ceil(length / 3) characters and a NUL into `destination` of
// `capacity` bytes; returns the text's length. When it does not fit, only an
// empty text is written (capacity 1 and more) and the result is 0.
int32_t Base64Encode(const void* source, uint32_t length, char* destination, uint32_t capacity);
// Decodes a NUL-terminated text; the number of bytes, 0 (destination
// untouched) for invalid input or too small a capacity. Writes no NUL.
int32_t Base64Decode(const char* source, void* destination, uint32_t capacity);
// (length / 4) * 3 less the "=" at the end (at most two count).
uint32_t Base64DecodedLength(const char* text);
bool IsBase64Char(uint8_t c);

// Percent encoding: letters, digits and - _ . ! ~ * ' ( ) are kept, every
// other byte becomes "%" and two lower-case hex digits. With `latin1` the
// source is taken as Latin-1 and encoded as UTF-8, never cutting a character
// in two. Stops near the capacity, always NUL-terminated (capacity 1 and up).
// Returns the source bytes consumed (counted in UTF-8 bytes with `latin1`).
int32_t UrlEncode(char* destination, uint32_t capacity, const void* source, uint32_t length, bool latin1);
// "%XX" gives one byte, "+" a blank, anything else is copied. Never writes
// past `capacity`; a NUL follows only when there is room. Source and
// destination may be the same buffer. Returns the bytes written.
uint32_t UrlDecode(void* destination, uint32_t capacity, const char* source, uint32_t length);
// Latin-1 to UTF-8, whole characters while they fit; no NUL. Bytes written.
uint32_t Latin1ToUtf8(void* destination, uint32_t capacity, const void* source, uint32_t length);
bool IsHexDigit(uint8_t c);
// Two lower-case hex digits, high nibble first (no NUL).
void ByteToHex(uint8_t value, char* out);

// The number rules of script values. Values wrap at 32 bits.
// Hex digits from the start, stopping at the first other character.
uint32_t ParseHex(const char* text);
// An optional sign and decimal digits read from the left, stopping at the
// first other character; more than 10 digits, or no text, give 0.
int32_t StrToInt(const char* text);
// "0x..." (either case), an empty text, or digits, ".", "-", "+" only.
bool IsNumber(const char* text);
// IsNumber: "0x..." by ParseHex after the prefix, else StrToInt;
// otherwise the whole text by ParseHex ("1F" is 31, "on" is 0).
int32_t ParseNumber(const char* text);

void UpperCase(char* text);
// ASCII letters without regard to case, no other byte folded; NULL is "".
// Negative, 0 or positive as strcmp, with letters ordered as lower case
// ("A_" before "AB").
int CompareNoCase(const char* a, const char* b);

// The longest part of `text` (`length` bytes) that fits `room` bytes without
// ending inside a UTF-8 sequence.
size_t Utf8FitLength(const char* text, size_t length, size_t room);
// Copies `text` (`length` bytes) into a field of `size` bytes, cut with
// Utf8FitLength so the terminating zero fits; does nothing when `size` is 0.
void CopyTextField(char* field, size_t size, const char* text, size_t length);

// Copies `text` into the string, reusing its block when the text is shorter
// than the capacity, else into a new block of exactly length + 1. NULL (or no
// memory) leaves the string empty. Returns string->text.
char* SetString(ExecString* string, const char* text);
// A new block for `text` becomes the string's (the old one is not freed);
// `capacity` (may be NULL) receives its size. NULL text or no memory: {NULL, 0}.
char* DupString(const char* text, ExecString* string, uint32_t* capacity);
void FreeString(ExecString* string);

// Path texts: "\\" separates folders; the routines also accept "/". A
// separator is searched from the second character on. Each result is never
// longer than its source, so a destination as large as the source suffices;
// a NULL source (where allowed) means "work in place".
char* FileNamePart(char* destination, const char* source);
char* DirectoryPart(char* destination, const char* source);
char* StripExtension(char* destination, const char* source);
char* BaseName(char* destination, const char* source);
bool HasExtension(const char* path);
bool HasTrailingSlash(const char* text);
// Appends "\\" unless the text ends in a separator; needs room for one more.
char* AddTrailingSlash(char* text);

// The application text log's file name into 128-byte buffers: "UDP_Log" and
// "UDP_Log.txt".
char* LogBaseName(char* buffer);
char* LogFileName(char* buffer);
