/*
 * Tests the byte record of the motion settings: its default contents, where each gain sits,
 * loading a shorter or longer buffer, and saving it to the file named in the application,
 * including while another thread changes gains.
 */
#include "app/motion_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "app/application.h"
#include "tests/support/temp_dir.h"

namespace {

// Writes two lowercase hex digits per byte, high half first, in memory order; for example, the
// byte 0xAA becomes "aa".
std::string Hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The record as a fresh program holds it: nine zero bytes, the groups of
// AccX, AccY, AccZ and Yaw, a zero float, the Pitch group, two zero floats,
// the Roll group and two floats of 1.0.
const std::string kGroup = "0000803f0080bb45000020410000803f";
// The offsets follow from this layout. After 9 leading bytes come 16-byte groups at 9, 25, 41 and
// 57. A 4-byte float takes the next group to 77, then 8 bytes lead to 101, and the last group plus
// 8 bytes ends at 125. That is 250 hex digits.
const std::string kDefaultHex = "000000000000000000" + kGroup + kGroup + kGroup + kGroup + "00000000" +
                                kGroup + "0000000000000000" + kGroup + "0000803f0000803f";

TEST(MotionConfig, DefaultBytesAreTheGoldenRecord) {
  MotionConfig config;
  uint8_t bytes[MotionConfig::kSize];
  config.CopyBytes(bytes);
  ASSERT_EQ(kDefaultHex.size(), 2u * MotionConfig::kSize);
  EXPECT_EQ(Hex(bytes, sizeof bytes), kDefaultHex);
}

TEST(MotionConfig, EachGainLivesAtItsOffset) {
  struct Case {
    MotionGain gain;
    uint32_t offset;
  };
  // Each gain is the first four bytes of its group, where the default group begins with 0000803f.
  const Case cases[] = {{MotionGain::AccX, 9},   {MotionGain::AccY, 25},  {MotionGain::AccZ, 41},
                        {MotionGain::Yaw, 57},   {MotionGain::Pitch, 77}, {MotionGain::Roll, 101}};
  for (const Case& c : cases) {
    MotionConfig config;
    config.SetGain(c.gain, 2.5f);  // 0x40200000
    uint8_t bytes[MotionConfig::kSize];
    config.CopyBytes(bytes);
    EXPECT_EQ(Hex(bytes + c.offset, 4), "00002040") << "offset " << c.offset;
    EXPECT_EQ(config.Gain(c.gain), 2.5f);
    // Nothing else moved.
    std::string expected = kDefaultHex;
    // With two hex digits per byte, byte offset 9 starts at digit 18.
    expected.replace(2 * c.offset, 8, "00002040");
    EXPECT_EQ(Hex(bytes, sizeof bytes), expected) << "offset " << c.offset;
  }
}

TEST(MotionConfig, LoadBytesReplacesOnlyItsOwnLength) {
  MotionConfig config;
  uint8_t file[13];
  std::memset(file, 0xAA, 9);
  const float gain = 3.0f;  // 0x40400000
  std::memcpy(file + 9, &gain, 4);
  config.LoadBytes(file, sizeof file);
  uint8_t bytes[MotionConfig::kSize];
  config.CopyBytes(bytes);
  EXPECT_EQ(Hex(bytes, 13), "aaaaaaaaaaaaaaaaaa00004040");
  // The first 26 hex digits are the 13 loaded bytes; everything after them keeps its default.
  EXPECT_EQ(Hex(bytes + 13, MotionConfig::kSize - 13), kDefaultHex.substr(26));
  EXPECT_EQ(config.AccXGain(), 3.0f);

  uint8_t longer[200];
  std::memset(longer, 0x11, sizeof longer);
  config.LoadBytes(longer, sizeof longer);  // only the first 125 count
  config.CopyBytes(bytes);
  EXPECT_EQ(Hex(bytes, sizeof bytes), std::string(250, '1'));
}

TEST(SaveMotionConfig, WritesTheRecordToTheNamedFile) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  CApplication app;
  app.SaveMotionConfig();  // no file named: nothing written
  EXPECT_FALSE(dir.Exists("motion.cfg"));

  std::strcpy(app.sim_motion_cfg_file, "motion.cfg");
  app.SaveMotionConfig();
  const std::string saved = dir.Read("motion.cfg");
  EXPECT_EQ(Hex(reinterpret_cast<const uint8_t*>(saved.data()), saved.size()), kDefaultHex);

  std::strcpy(app.sim_motion_cfg_file, "no-such-folder\\motion.cfg");
  app.SaveMotionConfig();  // cannot be created: silently nothing
  EXPECT_FALSE(dir.Exists("no-such-folder"));
}

TEST(SaveMotionConfig, SavingWhileGainsChangeLeavesWholeRecords) {
  testsupport::TempDir dir;
  testsupport::ScopedCurrentDir cwd(dir.path());
  CApplication app;
  std::strcpy(app.sim_motion_cfg_file, "motion.cfg");

  std::atomic<bool> stop{false};
  std::thread setter([&] {
    const MotionGain gains[] = {MotionGain::AccX, MotionGain::AccY, MotionGain::AccZ,
                                MotionGain::Pitch, MotionGain::Roll, MotionGain::Yaw};
    // Cycles through all six gains, alternating 4.0f and 2.0f, until stop is set.
    for (uint32_t i = 0; !stop.load(); ++i) app.motion_config.SetGain(gains[i % 6], (i & 1) ? 2.0f : 4.0f);
  });
  for (int round = 0; round < 50; ++round) {
    app.SaveMotionConfig();
    const std::string saved = dir.Read("motion.cfg");
    ASSERT_EQ(saved.size(), MotionConfig::kSize);
    // Every byte outside the gains is the default; every gain one of the
    // values that were set, or the default.
    std::string hex = Hex(reinterpret_cast<const uint8_t*>(saved.data()), saved.size());
    for (uint32_t offset : {9u, 25u, 41u, 57u, 77u, 101u}) {
      const std::string gain = hex.substr(2 * offset, 8);
      EXPECT_TRUE(gain == "0000803f" || gain == "00000040" || gain == "00008040") << gain;
      // Each checked gain is overwritten with the default, so the final comparison covers only the
      // bytes outside the gains.
      hex.replace(2 * offset, 8, "0000803f");
    }
    EXPECT_EQ(hex, kDefaultHex);
  }
  stop = true;
  setter.join();
}

}  // namespace
