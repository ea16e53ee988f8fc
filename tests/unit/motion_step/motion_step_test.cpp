// The motion step of the control-refresh task against scripted controllers
// and a clock the test moves: the frames it sends to a loopback peer, what the
// recorder gets, and a refresh on another thread.
#include "app/motion_step.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "devices/game_devices.h"
#include "motion/motion_recorder.h"
#include "tests/fakes/fake_clock.h"
#include "tests/fakes/fake_game_input.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/motion/udp_peer.h"
#include "tests/unit/motion_step/hex_runs.h"
#include "tests/unit/motion_recorder/wav_bytes.h"

namespace {

using fakes::FakePad;
using fakes::MakePad;
using framehex::Zeros;
using udptest::Hex;

fakes::FakeGameInput& Fake() {
  static fakes::FakeGameInput fake;
  return fake;
}

// A pad whose first `count` axes are X, Y, Z and the three rotations.
FakePad Pad(uint32_t id, size_t count) {
  static const plat::GameInputAxis kAxes[] = {{0x30, "X"},  {0x31, "Y"},  {0x32, "Z"},
                                              {0x33, "RX"}, {0x34, "RY"}, {0x35, "RZ"}};
  FakePad pad = MakePad("Pad", id);
  pad.axes.assign(kAxes, kAxes + count);
  return pad;
}

plat::GameInputState State(const std::vector<int32_t>& axes) {
  plat::GameInputState s;
  int32_t* fields[] = {&s.x, &s.y, &s.z, &s.rx, &s.ry, &s.rz};
  for (size_t i = 0; i < axes.size() && i < 6; ++i) *fields[i] = axes[i];
  return s;
}

// The application's motion settings point at a loopback peer; the clock
// stands still until a test moves it (without the framework started,
// microseconds are the clock's milliseconds times 1000).
class MotionStepTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Fake();
    ASSERT_TRUE(InitGameDevices(nullptr));
  }
  void SetUp() override {
    setenv("QUORVANE_DRIVE_D", drive_.path().c_str(), 1);
    Fake().UnplugAll();
    RefreshGameDevices();
    clock_.millis = 1000000;
    CApplication& app = GetApplication();
    app.sim_ip = udptest::kLoopback;
    app.sim_udp_control_port = peer_.port();
    app.sim_udp_debug_port = peer_.port();
    app.flags.store(0x11 | kFlagSendMotion);
  }
  void TearDown() override { MotionRecorder().StopAndSaveIfRecording(); }

  void Plug(const FakePad& pad, const std::vector<int32_t>& axes) {
    Fake().Plug(pad);
    RefreshGameDevices();
    Fake().SetState(pad.guid, State(axes));
  }
  // A step of the task `ms` after the previous one.
  void StepAfter(uint64_t ms) {
    clock_.millis += ms;
    MotionStep();
  }
  std::vector<float> Recorded(const char* channel) const {
    return wavtest::Samples(drive_.Read(std::string("SoundCaptures/") + channel + ".wav"));
  }

  testsupport::TempDir drive_;
  fakes::FakeClock clock_;
  udptest::UdpPeer peer_;
};

TEST_F(MotionStepTest, FirstControllerAxesBecomeTheFrame) {
  const struct {
    const char* what;
    size_t axis_count;
    std::vector<int32_t> axes;
    std::string frame;
  } rows[] = {
      // Roll x 20 of a centred axis 3 is -0.0.
      {"centred", 6, {32768, 32768, 32768, 32768, 32768, 32768}, "a5 19 38" + Zeros(16) + "80" + Zeros(7) + "b8"},
      // -1.0 and 32767/32768 times 125, then Pitch 0.25 x 20 before Roll 0.5 x 20, Yaw -1.0 x 20.
      {"extremes", 6, {0, 65535, 32768, 16384, 40960, 0},
       "a5 19 38 c2fa0000 42f9fe0c 00000000 40a00000 41200000 c1a00000 a9"},
      {"two axes", 2, {0, 65535}, "a5 19 38 c2fa0000 42f9fe0c" + Zeros(8) + "80" + Zeros(7) + "c9"},
      {"value byte a5", 6, {833, 32768, 32768, 32768, 32768, 32768},
       "a5 19 38 c2f35500 0c" + Zeros(12) + "80" + Zeros(7) + "20"},
      {"check byte a5", 6, {387, 32768, 32768, 32768, 32768, 32768},
       "a5 19 38 c2f70c24" + Zeros(12) + "80" + Zeros(7) + "5500"},
      {"check byte 55", 6, {309, 32768, 32768, 32768, 32768, 32768},
       "a5 19 38 c2f7a47c" + Zeros(12) + "80" + Zeros(7) + "5555"},
  };
  uint32_t id = 1;
  for (const auto& row : rows) {
    Fake().UnplugAll();
    Plug(Pad(id++, row.axis_count), row.axes);
    StepAfter(21);
    auto got = peer_.Receive();
    ASSERT_TRUE(got.has_value()) << row.what;
    EXPECT_EQ(got->bytes, Hex(row.frame)) << row.what;
  }
}

TEST_F(MotionStepTest, EveryStepSendsOnTheLinksOwnSocket) {
  Plug(Pad(1, 6), {32768, 32768, 32768, 32768, 32768, 32768});
  StepAfter(20);
  auto first = peer_.Receive();
  ASSERT_TRUE(first.has_value());
  StepAfter(0);  // when a step falls is the control-refresh task's business
  auto second = peer_.Receive();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->port, first->port);  // the motion link keeps its socket
}

TEST_F(MotionStepTest, RecorderIsFedWhetherOrNotPacketsAreSent) {
  // Roll and Pitch differ, so a swap in the recorder's order shows.
  const std::vector<float> expected = {-1.0f, 32767.0f / 32768.0f, 0.0f, 0.5f, 0.25f, -1.0f};
  for (uint32_t flags : {0x11u, 0x19u}) {
    SCOPED_TRACE(flags);
    GetApplication().flags.store(flags);
    Fake().UnplugAll();
    Plug(Pad(flags, 6), {0, 65535, 32768, 16384, 40960, 0});
    ASSERT_EQ(MotionRecorder().Start(), 1u);
    StepAfter(21);
    ASSERT_EQ(MotionRecorder().StopAndSaveIfRecording(), 1u);
    for (uint32_t c = 0; c < kRecorderChannels; ++c) {
      EXPECT_EQ(Recorded(kRecorderChannelNames[c]), std::vector<float>{expected[c]}) << kRecorderChannelNames[c];
    }
    if ((flags & kFlagSendMotion) != 0) {
      EXPECT_TRUE(peer_.Receive().has_value());
    } else {
      EXPECT_TRUE(peer_.Quiet());
    }
  }
}

TEST_F(MotionStepTest, EveryControllerIsPolledTheFirstGivesTheValues) {
  Plug(Pad(1, 2), {0, 65535});
  const FakePad second = Pad(2, 6);
  Plug(second, {1000, 2000, 3000, 4000, 5000, 6000});
  StepAfter(21);
  auto got = peer_.Receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->bytes, Hex("a5 19 38 c2fa0000 42f9fe0c" + Zeros(8) + "80" + Zeros(7) + "c9"));
  GameDevice* polled = FindGameDeviceByGuid(&second.guid);
  ASSERT_NE(polled, nullptr);
  EXPECT_EQ(polled->controls[0].value, 1000);
  EXPECT_EQ(polled->controls[5].value, 6000);
}

TEST_F(MotionStepTest, NoControllerSendsAndFeedsNothing) {
  ASSERT_EQ(MotionRecorder().Start(), 1u);
  StepAfter(21);
  StepAfter(21);
  EXPECT_TRUE(peer_.Quiet());
  ASSERT_EQ(MotionRecorder().StopAndSaveIfRecording(), 1u);
  EXPECT_TRUE(Recorded("AccY").empty());
}

TEST_F(MotionStepTest, DebugTypeIsStoredAndItsCommandSent) {
  const struct {
    uint16_t type;
    const char* frame;  // nullptr: nothing sent
  } rows[] = {{0, nullptr}, {1, "64"}, {2, "65"}, {7, "65"}};
  GetApplication().flags.store(0x11);  // FLAGS is not consulted
  for (const auto& row : rows) {
    SetMotionDebugType(row.type);
    EXPECT_EQ(GetApplication().sim_debug_type, row.type);
    if (row.frame == nullptr) {
      EXPECT_TRUE(peer_.Quiet()) << row.type;
      continue;
    }
    auto got = peer_.Receive();
    ASSERT_TRUE(got.has_value()) << row.type;
    EXPECT_EQ(got->bytes, Hex(std::string("a5 19 ") + row.frame + Zeros(24) + row.frame)) << row.type;
  }
}

TEST_F(MotionStepTest, RefreshOnAnotherThreadNeverRemovesADeviceUnderTheStep) {
  GetApplication().flags.store(0x11);
  const FakePad first = Pad(1, 6);
  const FakePad second = Pad(2, 6);
  std::atomic<bool> done{false};
  std::thread refresher([&] {
    for (int cycle = 0; cycle < 200; ++cycle) {
      Fake().Plug(first);
      Fake().Plug(second);
      RefreshGameDevices();
      Fake().Unplug(first.guid);
      RefreshGameDevices();
      Fake().UnplugAll();
      RefreshGameDevices();
    }
    done.store(true);
  });
  while (!done.load()) StepAfter(21);
  refresher.join();
  EXPECT_TRUE(peer_.Quiet());
}

}  // namespace
