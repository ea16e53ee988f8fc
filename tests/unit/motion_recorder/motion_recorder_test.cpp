#include "motion/motion_recorder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "devices/recording_state.h"
#include "tests/fakes/fake_clock.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/motion_recorder/wav_bytes.h"

namespace {

using testsupport::TempDir;

uint32_t g_rate = 50;
uint32_t TestRate() { return g_rate; }

std::vector<std::string> g_log;
void KeepLogLine(const char* text) { g_log.push_back(text); }

// Drive D: is a temporary folder; the clock stands still until a test moves
// it (without the framework started, microseconds are its milliseconds x 1000).
class RecorderTest : public testing::Test {
 protected:
  void SetUp() override {
    g_rate = 50;
    SetRecorderSamplingRateSource(TestRate);
    setenv("QUORVANE_DRIVE_D", drive_.path().c_str(), 1);
    clock_.millis = 1000000;
    g_log.clear();
    GetExecBase().logHook = KeepLogLine;
  }
  void TearDown() override {
    SetRecorderSamplingRateSource(nullptr);
    GetExecBase().logHook = nullptr;
  }
  // The one line logged since the last look, which must name `what` and give
  // `why`.
  void ExpectOneLogLine(const std::string& what, const std::string& why) {
    ASSERT_EQ(g_log.size(), 1u) << what;
    EXPECT_NE(g_log[0].find(what), std::string::npos) << g_log[0];
    EXPECT_NE(g_log[0].find(why), std::string::npos) << g_log[0];
    g_log.clear();
  }

  void At(uint64_t ms_after_start) { clock_.millis = 1000000 + ms_after_start; }
  void FeedAll(float value) {
    const float values[kRecorderChannels] = {value, value, value, value, value, value};
    recorder_.Feed(values);
  }
  std::string File(const char* channel) const {
    return drive_.Read(std::string("SoundCaptures/") + channel + ".wav");
  }
  // The samples of one channel's file, after checking its header.
  std::vector<float> Saved(const char* channel) const {
    const std::string file = File(channel);
    EXPECT_GE(file.size(), 44u);
    if (file.size() < 44) return {};
    const uint32_t count = static_cast<uint32_t>((file.size() - 44) / 4);
    EXPECT_EQ(file.size(), 44 + 4 * count) << channel;
    EXPECT_EQ(file.substr(0, 44), wavtest::Header(count)) << channel;
    return wavtest::Samples(file);
  }

  TempDir drive_;
  fakes::FakeClock clock_;
  CMotionRecorder recorder_;
};

TEST_F(RecorderTest, StopRightAfterStartSavesSixEmptyFiles) {
  ASSERT_EQ(recorder_.Start(), 1u);
  EXPECT_TRUE(recorder_.Recording());
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 1u);
  EXPECT_FALSE(recorder_.Recording());
  for (const char* name : kRecorderChannelNames) EXPECT_EQ(File(name), wavtest::kEmptyHeader) << name;

  // A second stop finds no recording: nothing is saved.
  drive_.Write("SoundCaptures/AccY.wav", "kept");
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 0u);
  EXPECT_EQ(File("AccY"), "kept");
}

// The program's exit saves a recording still running as a stop would, and
// says so; with none running it does nothing.
TEST_F(RecorderTest, ExitSavesARunningRecordingAndSaysSo) {
  recorder_.SaveAtExit();
  EXPECT_TRUE(g_log.empty());
  EXPECT_FALSE(drive_.Exists("SoundCaptures"));

  ASSERT_EQ(recorder_.Start(), 1u);
  At(0);
  FeedAll(0.5f);
  At(2000);
  FeedAll(0.5f);
  recorder_.SaveAtExit();
  EXPECT_FALSE(recorder_.Recording());
  for (const char* name : kRecorderChannelNames) EXPECT_EQ(Saved(name).size(), 100u) << name;
  ExpectOneLogLine("running at exit", "stopped and saved in");

  // A save that fails says so after its own line.
  ASSERT_EQ(recorder_.Start(), 1u);
  std::remove(drive_.File("SoundCaptures/Roll.wav").c_str());
  drive_.MakeDir("SoundCaptures/Roll.wav");
  recorder_.SaveAtExit();
  ASSERT_EQ(g_log.size(), 2u);
  EXPECT_NE(g_log[0].find("Recording not saved"), std::string::npos) << g_log[0];
  EXPECT_NE(g_log[1].find("not all of it could be saved"), std::string::npos) << g_log[1];
}

TEST_F(RecorderTest, StopWhileIdleTouchesNothing) {
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 0u);
  FeedAll(1.0f);
  EXPECT_FALSE(drive_.Exists("SoundCaptures"));
}

TEST_F(RecorderTest, SamplesDueFollowElapsedTime) {
  // A second feed, `later_ms` after the first, finds the channels full.
  const struct {
    uint32_t rate;
    uint64_t ms;
    uint64_t later_ms;
    uint32_t samples;
  } cases[] = {
      {50, 19, 0, 0},           {50, 20, 0, 1},           {50, 40, 0, 2},
      {50, 9990, 0, 499},       {50, 10000, 0, 500},      {50, 1800000, 1000000, 90000},
      {50, 2400000, 10, 90000}, {1, 5000000, 1000, 1800},
  };
  for (const auto& c : cases) {
    g_rate = c.rate;
    CMotionRecorder recorder;
    At(0);
    ASSERT_EQ(recorder.Start(), 1u);
    At(c.ms);
    const float values[kRecorderChannels] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    recorder.Feed(values);
    if (c.later_ms != 0) {
      At(c.ms + c.later_ms);
      recorder.Feed(values);
    }
    ASSERT_EQ(recorder.StopAndSaveIfRecording(), 1u);
    for (const char* name : kRecorderChannelNames) {
      EXPECT_EQ(File(name).size(), 44 + 4 * static_cast<size_t>(c.samples)) << c.ms << " " << name;
    }
  }
}

// From two stored samples on, a feed ramps from the last stored sample to its
// value (float32 accumulation); into empty channels, or after exactly one
// sample, it repeats its own value.
TEST_F(RecorderTest, EachFeedRampsFromTheLastStoredSample) {
  const struct {
    uint64_t first_ms;
    float first;
    uint64_t second_ms;
    float second;
    std::vector<float> expected;
  } cases[] = {
      {100, 1.0f, 200, 0.0f,
       {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.800000011920929f, 0.6000000238418579f, 0.40000003576278687f,
        0.20000003278255463f, 2.9802322387695312e-08f}},
      {21, 2.0f, 100, 3.0f, {2.0f, 3.0f, 3.0f, 3.0f, 3.0f}},
  };
  for (const auto& c : cases) {
    CMotionRecorder recorder;
    At(0);
    ASSERT_EQ(recorder.Start(), 1u);
    At(c.first_ms);
    recorder.Feed(std::vector<float>(kRecorderChannels, c.first).data());
    At(c.second_ms);
    recorder.Feed(std::vector<float>(kRecorderChannels, c.second).data());
    ASSERT_EQ(recorder.StopAndSaveIfRecording(), 1u);
    for (const char* name : kRecorderChannelNames) EXPECT_EQ(Saved(name), c.expected) << c.first << " " << name;
  }
}

TEST_F(RecorderTest, ChannelsGoToTheirFiles) {
  ASSERT_EQ(recorder_.Start(), 1u);
  At(40);
  const float values[kRecorderChannels] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
  recorder_.Feed(values);
  ASSERT_EQ(recorder_.StopAndSaveIfRecording(), 1u);
  for (uint32_t c = 0; c < kRecorderChannels; ++c) {
    EXPECT_EQ(Saved(kRecorderChannelNames[c]), std::vector<float>(2, values[c])) << kRecorderChannelNames[c];
  }
}

TEST_F(RecorderTest, StartWhileRecordingKeepsCountersAndStopwatch) {
  ASSERT_EQ(recorder_.Start(), 1u);
  At(100);
  FeedAll(1.0f);
  At(150);
  EXPECT_EQ(recorder_.Start(), 1u);
  At(200);
  FeedAll(1.0f);
  ASSERT_EQ(recorder_.StopAndSaveIfRecording(), 1u);
  EXPECT_EQ(Saved("AccY").size(), 10u);
}

TEST_F(RecorderTest, FolderThatCannotBeMadeKeepsTheSamples) {
  TempDir good;
  drive_.Write("SoundCaptures", "a file where the folder should be");
  const std::string missing_drive = drive_.File("no_drive");
  for (const std::string& drive : {drive_.path(), missing_drive}) {
    setenv("QUORVANE_DRIVE_D", drive.c_str(), 1);
    CMotionRecorder recorder;
    At(0);
    ASSERT_EQ(recorder.Start(), 1u);
    At(100);
    FeedAll(1.0f);
    recorder.Feed(std::vector<float>(6, 1.0f).data());
    EXPECT_EQ(recorder.StopAndSaveIfRecording(), 0u) << drive;
    EXPECT_FALSE(drive_.Exists("no_drive"));
    ExpectOneLogLine(drive + "/SoundCaptures", drive == missing_drive ? "No such file or directory" : "File exists");

    // The next recording is appended to the kept samples and saved with them.
    setenv("QUORVANE_DRIVE_D", good.path().c_str(), 1);
    ASSERT_EQ(recorder.Start(), 1u);
    At(200);
    recorder.Feed(std::vector<float>(6, 2.0f).data());
    ASSERT_EQ(recorder.StopAndSaveIfRecording(), 1u);
    const std::vector<float> saved = wavtest::Samples(good.Read("SoundCaptures/Pitch.wav"));
    ASSERT_EQ(saved.size(), 10u) << drive;
    EXPECT_EQ(std::vector<float>(saved.begin(), saved.begin() + 5), std::vector<float>(5, 1.0f));
    EXPECT_NEAR(saved[9], 2.0f, 1e-5);
  }
}

TEST_F(RecorderTest, FileThatCannotBeWrittenLosesOnlyItself) {
  drive_.MakeDir("SoundCaptures");
  drive_.MakeDir("SoundCaptures/AccX.wav");
  ASSERT_EQ(recorder_.Start(), 1u);
  At(60);
  FeedAll(1.0f);
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 0u);
  for (const char* name : {"AccY", "AccZ", "Roll", "Pitch", "Yaw"}) EXPECT_EQ(Saved(name).size(), 3u) << name;
  ExpectOneLogLine(drive_.File("SoundCaptures/AccX.wav"), "Is a directory");

  // Every channel was emptied.
  ASSERT_EQ(recorder_.Start(), 1u);
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 0u);
  EXPECT_EQ(File("Yaw"), wavtest::kEmptyHeader);
}

// Samples kept by stops that could not save fill the channels at most once:
// a start that finds them full drops them, says so, and records afresh.
TEST_F(RecorderTest, StartDropsChannelsThatFailedStopsFilled) {
  g_rate = 1;  // 1,800 samples a channel
  const std::string missing_drive = drive_.File("no_drive");
  setenv("QUORVANE_DRIVE_D", missing_drive.c_str(), 1);
  // Two recordings that cannot be saved; the second fills the channels.
  const struct {
    uint64_t start_ms;
    uint64_t feed_ms;
    float value;
  } failed[] = {{0, 1000000, 1.0f}, {1000000, 1900000, 2.0f}};
  for (const auto& f : failed) {
    At(f.start_ms);
    ASSERT_EQ(recorder_.Start(), 1u);
    EXPECT_TRUE(g_log.empty()) << f.start_ms;  // not full yet: the samples are kept
    At(f.feed_ms);
    FeedAll(f.value);
    EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 0u);
    g_log.clear();
  }

  At(2000000);
  ASSERT_EQ(recorder_.Start(), 1u);
  ExpectOneLogLine("1800", "dropped");
  At(2003000);
  FeedAll(3.0f);
  setenv("QUORVANE_DRIVE_D", drive_.path().c_str(), 1);
  ASSERT_EQ(recorder_.StopAndSaveIfRecording(), 1u);
  EXPECT_EQ(wavtest::Samples(File("Roll")), std::vector<float>(3, 3.0f));
}

TEST_F(RecorderTest, AllocationFailureLeavesItIdleAndTheNextStartTriesAgain) {
  g_rate = 600000;  // 30 minutes of it do not fit 32 bits of bytes
  EXPECT_EQ(recorder_.Start(), 0u);
  EXPECT_FALSE(recorder_.Recording());
  g_rate = 50;
  EXPECT_EQ(recorder_.Start(), 1u);
}

TEST_F(RecorderTest, TheRecorderTellsTheControllerRefresh) {
  EXPECT_FALSE(MotionRecorderRecording());
  ASSERT_EQ(MotionRecorder().Start(), 1u);
  EXPECT_TRUE(MotionRecorderRecording());
  MotionRecorder().Stop();
  EXPECT_FALSE(MotionRecorderRecording());
  EXPECT_EQ(MotionRecorder().StopAndSave(), 1u);
  EXPECT_EQ(File("AccZ"), wavtest::kEmptyHeader);
}

}  // namespace
