// The hidraw backend on a named pipe standing in for a device node: reports
// come and go as bytes, a read gives up after its time-out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devices/port_enumeration.h"
#include "platform/hid_device.h"
#include "tests/support/temp_dir.h"

namespace {

class HidrawDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkfifo(dev_.File("hidraw0").c_str(), 0600), 0);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    // The test's own end of the pipe; it keeps the pipe open both ways.
    peer_ = open(dev_.File("hidraw0").c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(peer_, 0);
  }
  void TearDown() override {
    unsetenv("QUORVANE_DEV_ROOT");
    close(peer_);
  }

  testsupport::TempDir dev_;
  int peer_ = -1;
};

TEST_F(HidrawDeviceTest, ReadsWithTimeOutAndLeadingReportId) {
  plat::UsbHidInterface hid;
  hid.node = "hidraw0";
  std::unique_ptr<plat::HidDevice> device = plat::GetHidBackend().Open(hid);
  ASSERT_TRUE(device);

  uint8_t buffer[16] = {};
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OverlappedRead(device.get(), buffer, sizeof buffer), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));

  // An unnumbered report comes without its id; it reads with id 0 in front.
  ASSERT_EQ(write(peer_, "abc", 3), 3);
  EXPECT_EQ(OverlappedRead(device.get(), buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string("\0abc", 4));

  // A report longer than the buffer is cut to it.
  ASSERT_EQ(write(peer_, "abcdef", 6), 6);
  EXPECT_EQ(OverlappedRead(device.get(), buffer, 3), 3);

  const uint8_t report[] = {0x00, 'o', 'k'};
  EXPECT_EQ(OverlappedWrite(device.get(), report, sizeof report), 0);
  char sent[8] = {};
  EXPECT_EQ(read(peer_, sent, sizeof sent), 3);
  EXPECT_EQ(sent[1], 'o');

  // Not a HID node: the feature report is refused.
  EXPECT_FALSE(device->SendFeatureReport(report, sizeof report));
}

// A write that waits for a node that takes nothing ends as soon as another
// thread cancels the device's writes, and so does every later one.
TEST_F(HidrawDeviceTest, CancelledWritesGiveUpAtOnce) {
  plat::UsbHidInterface hid;
  hid.node = "hidraw0";
  std::unique_ptr<plat::HidDevice> device = plat::GetHidBackend().Open(hid);
  ASSERT_TRUE(device);
  const std::string fill(4096, 'f');
  while (write(peer_, fill.data(), fill.size()) > 0) {
  }
  const uint8_t report[64] = {};
  auto stuck = std::async(std::launch::async, [&] { return device->Write(report, sizeof report, 60000); });
  EXPECT_NE(stuck.wait_for(std::chrono::milliseconds(200)), std::future_status::ready);
  device->CancelWrites();
  // Far below the minute it was given.
  ASSERT_EQ(stuck.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(stuck.get(), plat::kHidWriteTimedOut);
  EXPECT_EQ(device->Write(report, sizeof report, 60000), plat::kHidWriteTimedOut);
}

TEST_F(HidrawDeviceTest, OnlyHidrawNodesOpen) {
  // Every name below but the missing hidraw9 names a file that would open:
  // the device folder is "nodes", and the pipe sits just above it.
  dev_.MakeDir("nodes");
  for (const char* file : {"nodes/tty0", "nodes/hidraw", "nodes/hidraw0x"}) dev_.Write(file, "");
  setenv("QUORVANE_DEV_ROOT", dev_.File("nodes").c_str(), 1);
  for (const char* node : {"hidraw9", "../hidraw0", "hidraw", "tty0", "hidraw0x"}) {
    plat::UsbHidInterface hid;
    hid.node = node;
    EXPECT_FALSE(plat::GetHidBackend().Open(hid)) << node;
  }
}

}  // namespace
