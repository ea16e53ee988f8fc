// Runs of repeated bytes in the hexadecimal texts of expected frames.
#pragma once

#include <string>

namespace framehex {

// `hex` written `count` times.
inline std::string Repeat(const std::string& hex, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += hex;
  return out;
}

inline std::string Zeros(int count) { return Repeat("00", count); }

}  // namespace framehex
