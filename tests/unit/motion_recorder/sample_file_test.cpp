/*
 * Tests CSampleFile: the exact WAV bytes for given samples at 50 Hz, the default sizes and how
 * resizing pads or trims, saves that cannot write, the AIFF path and its sample-rate encoding, and
 * sample conversion from 16 to 8 bits. Hex turns file bytes into text, so expected bytes are
 * written and compared as strings.
 */
#include "motion/sample_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Each byte becomes two lowercase digits, high nibble first, with single spaces between bytes. For
// example, bytes 0x52 0x0c give "52 0c", and empty input gives "".
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The cases cover no samples, three mixed samples and a lone negative zero.
TEST(SampleFileTest, WaveBytes) {
  struct Case {
    std::vector<float> samples;
    std::string expected;
  } cases[] = {
      {{}, "52 49 46 46 24 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 03 00 01 00 32 00 00 00 c8 00 00 00 04 00 "
           "20 00 64 61 74 61 00 00 00 00"},
      {{1.0f, -0.5f, 0.0f},
       "52 49 46 46 30 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 03 00 01 00 32 00 00 00 c8 00 00 00 04 00 "
       "20 00 64 61 74 61 0c 00 00 00 00 00 80 3f 00 00 00 bf 00 00 00 00"},
      {{-0.0f}, "52 49 46 46 28 00 00 00 57 41 56 45 66 6d 74 20 10 00 00 00 03 00 01 00 32 00 00 00 c8 00 00 00 04 00 "
                "20 00 64 61 74 61 04 00 00 00 00 00 00 80"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // A longer file already there is replaced whole.
    dir.Write("out.wav", std::string(200, 'x'));
    // A fresh file per case, with the rate and sample count set before SaveWave reads that many
    // samples from the pointer.
    CSampleFile file;
    file.SetSampleRate(50);
    file.SetSamplesPerChannel(static_cast<uint32_t>(c.samples.size()));
    EXPECT_TRUE(file.SaveWave(c.samples.data(), dir.File("out.wav")));
    EXPECT_EQ(Hex(dir.Read("out.wav")), c.expected);
  }
}

// The defaults are one channel, no samples and rate 100, and a bit depth of 16 is not taken, so 32
// remains. Growing the count pads with zeros and keeps existing samples.
TEST(SampleFileTest, ConstructionAndSizes) {
  CSampleFile file;
  EXPECT_EQ(file.GetChannelCount(), 1u);
  EXPECT_EQ(file.GetSamplesPerChannel(), 0u);
  EXPECT_EQ(file.GetSampleRate(), 100u);
  file.SetBitDepth(16);
  EXPECT_EQ(file.GetBitDepth(), 32u);
  file.Channels()[0] = {1.0f, 2.0f};
  file.SetSamplesPerChannel(4);
  EXPECT_EQ(file.Channels()[0], (std::vector<float>{1.0f, 2.0f, 0.0f, 0.0f}));
  // This leaves one channel, cut down to its first sample.
  file.SetBufferSize(3, 1);
  EXPECT_EQ(file.GetChannelCount(), 1u);
  EXPECT_EQ(file.Channels()[0], (std::vector<float>{1.0f}));
  // With no channels, the samples-per-channel count reads as 0.
  file.Channels().clear();
  EXPECT_EQ(file.GetSamplesPerChannel(), 0u);
}

// Neither a path under a missing directory nor a path that is already a directory can be written.
// SaveWave returns false, prints nothing, and does not create the missing directory.
TEST(SampleFileTest, UnwritablePathFailsWithoutMessageAndLeavesNothing) {
  TempDir dir;
  dir.MakeDir("taken.wav");
  const float samples[] = {1.0f};
  for (const std::string& path : {dir.File("missing/out.wav"), dir.File("taken.wav")}) {
    CSampleFile file;
    file.SetSamplesPerChannel(1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(file.SaveWave(samples, path)) << path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  }
  EXPECT_FALSE(dir.Exists("missing"));
}

// Rate 100 fails with a printed error and no file. At 44100, two samples fail silently, while zero
// samples save with a null sample pointer. The bytes checked after the loop come from that last
// case.
TEST(SampleFileTest, Aiff) {
  TempDir dir;
  const std::string path = dir.File("out.aiff");
  struct Case {
    uint32_t rate;
    uint32_t samples;
    bool saved;
    std::string message;
  } cases[] = {
      {100, 0, false, "ERROR: couldn't save file to " + path + "\n"},  // no encoding of 100 Hz
      {44100, 2, false, ""},  // 32-bit samples are never encoded
      {44100, 0, true, ""},
  };
  for (const Case& c : cases) {
    CSampleFile file;
    file.SetSampleRate(c.rate);
    file.SetSamplesPerChannel(c.samples);
    testing::internal::CaptureStdout();
    EXPECT_EQ(file.Save(nullptr, kSampleFileAiff, path), c.saved) << c.rate;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    EXPECT_EQ(dir.Exists("out.aiff"), c.saved);
  }
  EXPECT_EQ(Hex(dir.Read("out.aiff")),
            "46 4f 52 4d 00 00 00 2e 41 49 46 46 43 4f 4d 4d 00 00 00 12 00 01 00 00 00 00 00 20 "
            "40 0e ac 44 00 00 00 00 00 00 53 53 4e 44 00 00 00 08 00 00 00 00 00 00 00 00");
  // A default file saved with format 1 fails and leaves no file.
  CSampleFile file;
  EXPECT_FALSE(file.Save(nullptr, 1, dir.File("other")));
  EXPECT_FALSE(dir.Exists("other"));
}

// Each listed rate appends ten bytes, and rate 50 appends nothing.
TEST(SampleFileTest, AiffRateEncodings) {
  struct Case {
    uint32_t rate;
    std::string expected;
  } cases[] = {
      {8000, "40 0b fa 00 00 00 00 00 00 00"},   {11025, "40 0c ac 44 00 00 00 00 00 00"},
      {48000, "40 0e bb 80 00 00 00 00 00 00"},  {2822400, "40 14 ac 44 00 00 00 00 00 00"},
      {5644800, "40 15 ac 44 00 00 00 00 00 00"}, {50, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    AppendAiffSampleRate(bytes, c.rate);
    EXPECT_EQ(Hex(std::string(bytes.begin(), bytes.end())), c.expected) << c.rate;
  }
}

// The eight-bit result is the input divided by 256 and truncated toward zero, so -255 gives 0,
// -256 gives -1, and 256 gives 1. The sixteen-bit conversion returns its input unchanged.
TEST(SampleFileTest, SixteenBitConversions) {
  const struct {
    int16_t in;
    int8_t eight;
  } cases[] = {{0, 0}, {255, 0}, {256, 1}, {-255, 0}, {-256, -1}, {-257, -1}, {32767, 127}, {-32768, -128}};
  for (const auto& c : cases) {
    EXPECT_EQ(SampleToEightBit(c.in), c.eight) << c.in;
    EXPECT_EQ(SampleToSixteenBit(c.in), c.in);
  }
}

}  // namespace
