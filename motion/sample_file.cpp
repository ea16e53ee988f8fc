/*
 * Builds WAV and AIFF files byte by byte into a vector using the little- and big-endian append
 * helpers. It reads back the size fields it wrote to check them, then hands the whole vector to
 * WriteBytesToFile in one call. CSampleFile holds the channel count, sample rate and depth that
 * the headers are built from. SaveWave takes its float values from the caller, while SaveAiff
 * appends only headers. AIFF sample rates come from a table of 80-bit encodings computed at
 * compile time; a rate outside that table leaves its field out, and the read-back check then
 * fails.
 */
#include "motion/sample_file.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/file_replace.h"

namespace {

struct AiffRate {
  uint32_t rate;
  std::array<uint8_t, 10> encoding;
};

// The rate as an 80-bit extended number, most significant byte first: sign 0,
// exponent biased by 16383, then the 64-bit significand with its integer bit.
constexpr AiffRate EncodeAiffRate(uint32_t rate) {
  // top ends as the index of the highest set bit: for 8000 it stops at 12, since 8000 lies between
  // 4096 and 8191. A rate of 0 leaves top at 0 and gives a zero significand.
  int top = 31;
  while (top > 0 && (rate >> top) == 0) --top;
  const uint16_t exponent = static_cast<uint16_t>(16383 + top);
  // Shifting by 63 - top moves that highest bit to bit 63, the explicit integer bit. So 8000
  // becomes exponent 16395 (0x400B), and the significand's top byte is 0xFA.
  const uint64_t significand = static_cast<uint64_t>(rate) << (63 - top);
  AiffRate out{rate, {}};
  out.encoding[0] = static_cast<uint8_t>(exponent >> 8);
  out.encoding[1] = static_cast<uint8_t>(exponent);
  for (int i = 0; i < 8; ++i) out.encoding[2 + i] = static_cast<uint8_t>(significand >> (56 - 8 * i));
  return out;
}

// These are the only rates AppendAiffSampleRate can encode; the constructor's default rate of 100
// is not among them.
constexpr uint32_t kAiffRates[] = {8000,  11025, 16000, 22050,  32000,  37800,  44056,   44100,   47250,  48000,
                                   50000, 50400, 88200, 96000, 176400, 192000, 352800, 2822400, 5644800};

constexpr auto MakeAiffSampleRateTable() {
  std::array<AiffRate, std::size(kAiffRates)> table{};
  for (size_t i = 0; i < table.size(); ++i) table[i] = EncodeAiffRate(kAiffRates[i]);
  return table;
}

constexpr auto kAiffSampleRateTable = MakeAiffSampleRateTable();

// Pins two entries' encodings at compile time, so a change to EncodeAiffRate that alters them
// stops the build.
static_assert(kAiffSampleRateTable[0].encoding == std::array<uint8_t, 10>{0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0});
static_assert(kAiffSampleRateTable[7].encoding == std::array<uint8_t, 10>{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});

void ReportSaveFailure(const std::string& path) {
  std::fputs("ERROR: couldn't save file to ", stdout);
  std::fputs(path.c_str(), stdout);
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

// Reads back a 32-bit field the save functions wrote. There is no bounds check, so `at` must leave
// at least four bytes in the vector.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at, ByteOrder order) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const uint32_t byte = bytes[at + static_cast<size_t>(i)];
    value |= order == ByteOrder::kLittle ? byte << (8 * i) : byte << (24 - 8 * i);
  }
  return value;
}

}  // namespace

void AppendChunkId(std::vector<uint8_t>& bytes, const char id[4]) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(id[i]));
}

void AppendU16(std::vector<uint8_t>& bytes, uint16_t value, ByteOrder order) {
  const uint8_t low = static_cast<uint8_t>(value);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  if (order == ByteOrder::kLittle) {
    bytes.push_back(low);
    bytes.push_back(high);
  } else {
    bytes.push_back(high);
    bytes.push_back(low);
  }
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value, ByteOrder order) {
  for (int i = 0; i < 4; ++i) {
    const int shift = order == ByteOrder::kLittle ? 8 * i : 24 - 8 * i;
    bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
}

void AppendF32(std::vector<uint8_t>& bytes, float value) {
  uint32_t pattern = 0;
  std::memcpy(&pattern, &value, sizeof pattern);
  AppendU32(bytes, pattern, ByteOrder::kLittle);
}

void AppendAiffSampleRate(std::vector<uint8_t>& bytes, uint32_t rate) {
  for (const AiffRate& entry : kAiffSampleRateTable) {
    if (entry.rate == rate) {
      for (uint8_t byte : entry.encoding) bytes.push_back(byte);
      return;
    }
  }
}

// Integer division truncates toward zero: -255 gives 0, -256 gives -1, 32767 gives 127 and -32768
// gives -128.
int8_t SampleToEightBit(int16_t sample) { return static_cast<int8_t>(sample / 256); }

int16_t SampleToSixteenBit(int16_t sample) { return sample; }

bool WriteBytesToFile(const std::vector<uint8_t>& bytes, const std::string& path) {
  // A vector too long for the platform call's 32-bit length is refused without touching the file.
  if (bytes.size() > std::numeric_limits<uint32_t>::max()) return false;
  return plat::ReplaceFileContents(path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()));
}

CSampleFile::CSampleFile() : m_samples(1), m_sample_rate(100), m_bit_depth(32) {}

void CSampleFile::SetBitDepth(uint32_t) { m_bit_depth = 32; }

void CSampleFile::SetSamplesPerChannel(uint32_t count) {
  for (std::vector<float>& channel : m_samples) channel.resize(count, 0.0f);
}

void CSampleFile::SetBufferSize(uint32_t, uint32_t count) {
  m_samples.resize(1);
  SetSamplesPerChannel(count);
}

uint32_t CSampleFile::GetSamplesPerChannel() const {
  return m_samples.empty() ? 0 : static_cast<uint32_t>(m_samples[0].size());
}

bool CSampleFile::SaveWave(const float* samples, std::string path) {
  const uint32_t c = GetChannelCount();
  const uint32_t n = GetSamplesPerChannel();
  const uint32_t b = m_bit_depth;
  // One channel of 100 samples at 32 bits gives 4 x 100 = 400 data bytes. The RIFF size field is
  // that plus the 36 header bytes after it, 436, and the whole file is 444 bytes.
  const uint32_t data_size = (b * c / 8) * n;

  std::vector<uint8_t> bytes;
  bytes.reserve(44 + static_cast<size_t>(c) * n * 4);
  AppendChunkId(bytes, "RIFF");
  AppendU32(bytes, data_size + 36, ByteOrder::kLittle);
  AppendChunkId(bytes, "WAVE");
  AppendChunkId(bytes, "fmt ");
  AppendU32(bytes, 16, ByteOrder::kLittle);
  AppendU16(bytes, 3, ByteOrder::kLittle);  // IEEE float
  AppendU16(bytes, static_cast<uint16_t>(c), ByteOrder::kLittle);
  AppendU32(bytes, m_sample_rate, ByteOrder::kLittle);
  // Byte rate and block align: one channel at 100 Hz and 32 bits gives 400 bytes per second and 4
  // bytes per frame.
  AppendU32(bytes, c * m_sample_rate * b / 8, ByteOrder::kLittle);
  AppendU16(bytes, static_cast<uint16_t>(c * (b / 8)), ByteOrder::kLittle);
  AppendU16(bytes, static_cast<uint16_t>(b), ByteOrder::kLittle);
  AppendChunkId(bytes, "data");
  AppendU32(bytes, data_size, ByteOrder::kLittle);
  const size_t values = static_cast<size_t>(n) * c;
  // Reads n x c floats from samples, which must hold that many; the object's own channel data is
  // never read here.
  for (size_t i = 0; i < values; ++i) AppendF32(bytes, samples[i]);

  // The RIFF size read back must equal the bytes after it (444 - 8 = 436), and the data size must
  // agree with the second formula. Otherwise the failure is printed and nothing is written.
  if (ReadU32(bytes, 4, ByteOrder::kLittle) == bytes.size() - 8 && data_size == (b / 8) * n * c) {
    return WriteBytesToFile(bytes, path);
  }
  ReportSaveFailure(path);
  return false;
}

bool CSampleFile::SaveAiff(std::string path) {
  const uint32_t c = GetChannelCount();
  const uint32_t n = GetSamplesPerChannel();
  const uint32_t b = m_bit_depth;
  const uint32_t data_size = n * c * (b / 8);

  std::vector<uint8_t> bytes;
  AppendChunkId(bytes, "FORM");
  // 46 is the header length after this field when there is no sample data: 4 (AIFF) + 8 + 18
  // (COMM) + 8 + 8 (SSND header and its two words).
  AppendU32(bytes, data_size + 46, ByteOrder::kBig);
  AppendChunkId(bytes, "AIFF");
  AppendChunkId(bytes, "COMM");
  AppendU32(bytes, 18, ByteOrder::kBig);
  AppendU16(bytes, static_cast<uint16_t>(c), ByteOrder::kBig);
  AppendU32(bytes, n, ByteOrder::kBig);
  AppendU16(bytes, static_cast<uint16_t>(b), ByteOrder::kBig);
  AppendAiffSampleRate(bytes, m_sample_rate);
  // The SSND size field sits just past the four-byte chunk id about to be appended.
  const size_t ssnd_size_at = bytes.size() + 4;
  AppendChunkId(bytes, "SSND");
  AppendU32(bytes, data_size + 8, ByteOrder::kBig);
  AppendU32(bytes, 0, ByteOrder::kBig);  // offset
  AppendU32(bytes, 0, ByteOrder::kBig);  // block size
  // Samples are encoded only at 8, 16 or 24 bits, and the depth is always 32:
  // a file with samples is never written.
  if (n != 0 && c != 0) return false;

  // At the default rate of 100 the rate field is absent, so the FORM size claims 46 while only 36
  // bytes follow it, and the save is reported as failed.
  if (ReadU32(bytes, 4, ByteOrder::kBig) == bytes.size() - 8 &&
      ReadU32(bytes, ssnd_size_at, ByteOrder::kBig) == data_size + 8) {
    return WriteBytesToFile(bytes, path);
  }
  ReportSaveFailure(path);
  return false;
}

bool CSampleFile::Save(const float* samples, int format, std::string path) {
  // An unknown format returns false without printing the failure message.
  if (format == kSampleFileWave) return SaveWave(samples, std::move(path));
  if (format == kSampleFileAiff) return SaveAiff(std::move(path));
  return false;
}
