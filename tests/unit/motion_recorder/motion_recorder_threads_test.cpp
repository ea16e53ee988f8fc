/*
 * Tests CMotionRecorder under concurrency. A feeder thread moves a fake clock on and feeds the
 * same six values in a loop, while other threads call Start and StopAndSaveIfRecording. SetUp
 * points QUORVANE_DRIVE_D at a temporary directory, so saved files land under its SoundCaptures
 * folder. The checks are that two racing stops report exactly one save, and that every channel
 * file ends the same size.
 */
#include "motion/motion_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_clock.h"
#include "tests/support/temp_dir.h"

namespace {

using testsupport::TempDir;

// One value per recorder channel, fed unchanged on every feeder step.
const float kValues[kRecorderChannels] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};

class RecorderThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUORVANE_DRIVE_D", drive_.path().c_str(), 1);
    clock_.millis = 1000000;
  }

  // The motion step: the clock moves on 1 ms before each feed.
  void StartFeeder() {
    // The feeder captures this, so StopFeeder must join it before the fixture's members are
    // destroyed.
    feeder_ = std::thread([this] {
      while (!stop_feeder_.load()) {
        clock_.millis += 1;
        recorder_.Feed(kValues);
        std::this_thread::yield();
      }
    });
  }
  void StopFeeder() {
    stop_feeder_ = true;
    feeder_.join();
  }
  // All six files hold the same number of samples; returns their size.
  size_t CheckFilesAgree() const {
    // AccY is the reference size that each channel's file must match.
    const size_t size = drive_.Read("SoundCaptures/AccY.wav").size();
    for (const char* name : kRecorderChannelNames) {
      EXPECT_EQ(drive_.Read(std::string("SoundCaptures/") + name + ".wav").size(), size) << name;
    }
    return size;
  }

  TempDir drive_;
  fakes::FakeClock clock_;
  CMotionRecorder recorder_;
  std::thread feeder_;
  std::atomic<bool> stop_feeder_{false};
};

TEST_F(RecorderThreadsTest, ConcurrentStopsSaveOnceAndNeverOverwriteWithAnEmptyFile) {
  StartFeeder();
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(recorder_.Start(), 1u);
    // Wait until the feeder has stored a few samples (5 at 50 Hz is 100 ms).
    const uint64_t started = clock_.millis.load();
    while (clock_.millis.load() < started + 100) std::this_thread::yield();

    // Both stoppers spin on this gate, so their StopAndSaveIfRecording calls overlap as closely as
    // possible.
    std::atomic<bool> go{false};
    std::atomic<uint32_t> saved{0};
    std::vector<std::thread> stoppers;
    for (int i = 0; i < 2; ++i) {
      stoppers.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        saved += recorder_.StopAndSaveIfRecording();
      });
    }
    go = true;
    for (std::thread& t : stoppers) t.join();
    // Each call returns 1 when it saved and 0 otherwise, so a sum of 1 means exactly one of the
    // two stops saved.
    EXPECT_EQ(saved.load(), 1u) << round;
    // The minimum is 44 header bytes plus four 4-byte samples, which is 60. A second save of an
    // emptied recording would shrink the files to 44.
    EXPECT_GE(CheckFilesAgree(), 44u + 4 * 4) << round;
  }
  StopFeeder();
}

// Four threads each run 25 start/stop cycles against the running feeder, and Start must still
// return 1 while another thread is recording.
TEST_F(RecorderThreadsTest, StartsAndStopsFromManyThreadsWhileFeeding) {
  StartFeeder();
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([this] {
      for (int k = 0; k < 25; ++k) {
        EXPECT_EQ(recorder_.Start(), 1u);
        std::this_thread::yield();
        recorder_.StopAndSaveIfRecording();
      }
    });
  }
  for (std::thread& t : callers) t.join();
  StopFeeder();
  // Once the feeder has stopped, a final cycle must still save.
  ASSERT_EQ(recorder_.Start(), 1u);
  EXPECT_EQ(recorder_.StopAndSaveIfRecording(), 1u);
  CheckFilesAgree();
}

}  // namespace
