// Float samples turned into an audio file: a WAV file of 32-bit IEEE floats
// (what the recorder saves) or an AIFF file. The whole file is built in memory
// as a byte vector and then written in one pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Byte order of the append operations.
enum class ByteOrder { kLittle, kBig };

void AppendChunkId(std::vector<uint8_t>& bytes, const char id[4]);
void AppendU16(std::vector<uint8_t>& bytes, uint16_t value, ByteOrder order);
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value, ByteOrder order);
// The float's bit pattern as a little-endian 32-bit value.
void AppendF32(std::vector<uint8_t>& bytes, float value);
// The 10-byte 80-bit extended encoding of the rate, most significant byte
// first; nothing when the rate is not one of the table's 19 rates.
void AppendAiffSampleRate(std::vector<uint8_t>& bytes, uint32_t rate);

// 16-bit sample values for the 8- and 16-bit AIFF sample formats: signed
// division by 256 toward zero, and the value itself.
int8_t SampleToEightBit(int16_t sample);
int16_t SampleToSixteenBit(int16_t sample);

// Writes every byte to the file, replacing it whole: the bytes go to a
// temporary file beside it that is renamed over it once complete, so a failed
// write leaves the old file as it was. True when all of it was written.
bool WriteBytesToFile(const std::vector<uint8_t>& bytes, const std::string& path);

// Save formats.
constexpr int kSampleFileWave = 2;
constexpr int kSampleFileAiff = 3;

class CSampleFile {
 public:
  // One empty channel, 100 Hz, 32 bits.
  CSampleFile();

  void SetSampleRate(uint32_t rate) { m_sample_rate = rate; }
  // The depth stays 32 whatever is asked for.
  void SetBitDepth(uint32_t bits);
  // Every channel resized to `count` samples, new ones 0.0.
  void SetSamplesPerChannel(uint32_t count);
  // One channel of `count` samples.
  void SetBufferSize(uint32_t channels, uint32_t count);
  // Length of channel 0; 0 without channels.
  uint32_t GetSamplesPerChannel() const;
  uint32_t GetChannelCount() const { return static_cast<uint32_t>(m_samples.size()); }
  uint32_t GetSampleRate() const { return m_sample_rate; }
  uint32_t GetBitDepth() const { return m_bit_depth; }
  std::vector<std::vector<float>>& Channels() { return m_samples; }

  // The WAV file of channel count x samples per channel values from
  // `samples`, frame by frame; the object's own channels only give the counts.
  bool SaveWave(const float* samples, std::string path);
  // The AIFF file of the object's own channels.
  bool SaveAiff(std::string path);
  // kSampleFileWave or kSampleFileAiff; any other format gives false.
  bool Save(const float* samples, int format, std::string path);

 private:
  std::vector<std::vector<float>> m_samples;
  uint32_t m_sample_rate;
  uint32_t m_bit_depth;
};
