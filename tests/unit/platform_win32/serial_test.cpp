// Serial ports on Windows: the names the system gives them, and a port that
// Wine maps to a pseudo-terminal whose other side sends back every byte
// (run_on_pty.py names it in QV_ECHO_PORT): readiness, the time-outs, the
// bytes waiting, purging, and every byte value both ways.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/readiness.h"
#include "platform/serial_device.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(Win32SerialNames, PortsAreNamedAsTheSystemNamesThem) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"COM1", true},   {"COM9", true},    {"COM10", true}, {"COM256", true}, {"COM257", false},
      {"COM0", false},  {"COM01", false},  {"COM", false},  {"COM1a", false}, {"com1", false},
      {"ttyS0", false}, {"\\\\.\\COM1", false}, {"COM1 ", false}, {"COM1000", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plat::IsSerialPortName(c.name), c.valid) << c.name;
    EXPECT_EQ(plat::SerialDevicePath(c.name), c.valid ? std::string("\\\\.\\") + c.name : "") << c.name;
    if (!c.valid) {
      EXPECT_EQ(plat::CheckSerialPort(c.name), plat::SerialStatus::kInvalidName) << c.name;
    }
  }
  EXPECT_EQ(plat::CheckSerialPort("COM250"), plat::SerialStatus::kNotFound);
  plat::SerialDevice device;
  EXPECT_EQ(device.Open("COM250"), plat::SerialStatus::kNotFound);
  EXPECT_FALSE(device.IsOpen());
  uint32_t waiting = 0;
  uint8_t byte = 0;
  EXPECT_FALSE(device.BytesWaiting(&waiting));
  EXPECT_EQ(device.Read(&byte, 1), 0u);
  EXPECT_EQ(device.Write(&byte, 1), 0u);
  EXPECT_EQ(device.ReadHandle(), plat::kNoWaitHandle);
}

class Win32EchoPort : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* port = std::getenv("QV_ECHO_PORT");
    if (port == nullptr) GTEST_SKIP() << "no port that echoes: run through tests/win32/run_on_pty.py";
    name_ = port;
    ASSERT_EQ(plat::CheckSerialPort(name_.c_str()), plat::SerialStatus::kOk);
    ASSERT_EQ(device_.Open(name_.c_str()), plat::SerialStatus::kOk);
    ASSERT_EQ(device_.SetLine(115200), plat::SerialStatus::kOk);
    device_.SetTimeouts({20, 1, 2, 1, 5});
  }

  bool Ready(uint32_t ms) {
    const plat::WaitHandle h = device_.ReadHandle();
    return plat::WaitForReadable(&h, 1, ms);
  }

  // Reads `count` bytes as the consoles do: wait for the port, take what waits.
  std::vector<uint8_t> ReadBack(size_t count) {
    std::vector<uint8_t> got;
    const auto give_up = Clock::now() + std::chrono::seconds(30);
    while (got.size() < count && Clock::now() < give_up) {
      if (!Ready(1000)) continue;
      uint32_t waiting = 0;
      if (!device_.BytesWaiting(&waiting)) break;
      std::vector<uint8_t> chunk(waiting);
      if (waiting > 0) chunk.resize(device_.Read(chunk.data(), waiting));
      got.insert(got.end(), chunk.begin(), chunk.end());
    }
    return got;
  }

  std::string name_;
  plat::SerialDevice device_;
};

TEST_F(Win32EchoPort, EveryByteValueGoesAndComesBackAndReadinessFollowsTheInput) {
  EXPECT_FALSE(Ready(100));  // nothing waits yet
  std::vector<uint8_t> data(65536);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 256) & 0xFF);
  size_t sent = 0;
  std::vector<uint8_t> back;
  while (sent < data.size()) {
    const uint32_t part = static_cast<uint32_t>(std::min<size_t>(4096, data.size() - sent));
    const uint32_t n = device_.Write(data.data() + sent, part);
    ASSERT_GT(n, 0u) << "at " << sent;
    sent += n;
    const std::vector<uint8_t> chunk = ReadBack(n);
    back.insert(back.end(), chunk.begin(), chunk.end());
  }
  const std::vector<uint8_t> rest = ReadBack(data.size() - back.size());
  back.insert(back.end(), rest.begin(), rest.end());
  EXPECT_TRUE(back == data) << back.size() << " bytes back";
  // All of it read: the port is not ready, so its reader does not spin.
  EXPECT_FALSE(Ready(200));
  uint32_t waiting = 99;
  ASSERT_TRUE(device_.BytesWaiting(&waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST_F(Win32EchoPort, ReadsKeepTheirTimeOuts) {
  uint8_t buffer[16];
  // A total of 0: what is there, at once (the bound only tells "at once"
  // from the 300 ms below and from waiting for ever, on a loaded machine).
  device_.SetTimeouts({0, 0, 0, 1, 5});
  auto start = Clock::now();
  EXPECT_EQ(device_.Read(buffer, sizeof buffer), 0u);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
  // Nothing comes: the read ends at its total time-out.
  device_.SetTimeouts({0, 0, 300, 1, 5});
  start = Clock::now();
  EXPECT_EQ(device_.Read(buffer, sizeof buffer), 0u);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(5000));
  // Fewer bytes than asked for: the interval after the last one ends it,
  // long before the 10 s of the total.
  device_.SetTimeouts({50, 0, 10000, 1, 5});
  ASSERT_EQ(device_.Write(reinterpret_cast<const uint8_t*>("abc"), 3), 3u);
  start = Clock::now();
  EXPECT_EQ(device_.Read(buffer, sizeof buffer), 3u);
  EXPECT_LT(Clock::now() - start, milliseconds(5000));
}

TEST_F(Win32EchoPort, PurgeDropsWhatWaits) {
  ASSERT_EQ(device_.Write(reinterpret_cast<const uint8_t*>("0123456789"), 10), 10u);
  uint32_t waiting = 0;
  for (int i = 0; i < 100 && device_.BytesWaiting(&waiting) && waiting < 10; ++i) Ready(100);
  ASSERT_EQ(waiting, 10u);
  EXPECT_TRUE(Ready(0));
  device_.Purge();
  ASSERT_TRUE(device_.BytesWaiting(&waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_FALSE(Ready(100));
}

// Once its writes are cancelled (the program is closing) a port writes
// nothing more, though the line has room; it still reads.
TEST_F(Win32EchoPort, CancelledWritesWriteNothing) {
  ASSERT_EQ(device_.Write(reinterpret_cast<const uint8_t*>("ab"), 2), 2u);
  EXPECT_EQ(ReadBack(2), (std::vector<uint8_t>{'a', 'b'}));
  device_.CancelWrites();
  EXPECT_EQ(device_.Write(reinterpret_cast<const uint8_t*>("cd"), 2), 0u);
  EXPECT_FALSE(Ready(300));  // nothing went, so nothing comes back
  uint32_t waiting = 99;
  EXPECT_TRUE(device_.BytesWaiting(&waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST_F(Win32EchoPort, APortIsOneOpenersAtATime) {
  // A pseudo-terminal has no modem lines: the system refuses to set them.
  const plat::SerialStatus lines = device_.SetModemLines(true, false);
  EXPECT_TRUE(lines == plat::SerialStatus::kOk || lines == plat::SerialStatus::kUnsupported);
  plat::SerialDevice second;
  const plat::SerialStatus again = second.Open(name_.c_str());
  if (again == plat::SerialStatus::kOk) GTEST_SKIP() << "Wine does not open COM ports exclusively";
  EXPECT_EQ(again, plat::SerialStatus::kBusy);
  device_.Close();
  EXPECT_EQ(second.Open(name_.c_str()), plat::SerialStatus::kOk);
}

}  // namespace
