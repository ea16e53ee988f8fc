// Texts placed between the quotes of a JSON reply or frame, and the
// fixed-point numbers of replies. Every such text goes through the one
// escaping helper, so a reply stays valid JSON (and valid UTF-8) whatever a
// device or a request put into the text. Ordinary texts come out unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Writes `text` into `destination` (room for `capacity` bytes, the
// terminating zero included) as the inside of a JSON string: `"` and `\` are
// escaped, bytes below 0x20 become \u00XX, and each byte that is not part of
// a valid UTF-8 sequence becomes \u00XX (read as Latin-1). Stops before a
// character or escape that would not fit, so the result is never cut inside
// one. Returns the length written; the result is always zero-terminated when
// `capacity` is at least 1.
size_t EscapeJsonText(char* destination, size_t capacity, std::string_view text);

// A number as printf's "%f" writes it in the "C" locale (six decimals, "."
// as the decimal point) whatever the process's locale; a value that is not
// finite is written 0.000000, so the text is always a JSON number.
std::string JsonFixed6(double value);
