// What the recorder's WAV files hold: the 44-byte header of a mono 32-bit
// float file at 50 Hz, and the samples read back from a file.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wavtest {

// The header of a 50 Hz mono float file with no samples.
inline const std::string kEmptyHeader(
    "RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x03\x00\x01\x00\x32\x00\x00\x00\xc8\x00\x00\x00\x04\x00\x20\x00"
    "data\x00\x00\x00\x00",
    44);

inline void PutU32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// The header of a 50 Hz mono float file of `count` samples.
inline std::string Header(uint32_t count) {
  std::string header = kEmptyHeader;
  PutU32(header, 4, 36 + 4 * count);
  PutU32(header, 40, 4 * count);
  return header;
}

inline std::vector<float> Samples(const std::string& file) {
  std::vector<float> out;
  for (size_t at = 44; at + 4 <= file.size(); at += 4) {
    float value;
    std::memcpy(&value, file.data() + at, 4);
    out.push_back(value);
  }
  return out;
}

}  // namespace wavtest
