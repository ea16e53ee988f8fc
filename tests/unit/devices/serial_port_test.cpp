// Serial ports on pseudo-terminal pairs: the test holds the master side, the
// port opens the slave through a link in a temporary device folder.
#include "devices/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    slave_path_ = ttyname(slave_);
    Link("ttyACM7", slave_path_);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
  }

  void TearDown() override {
    unsetenv("QUORVANE_DEV_ROOT");
    CloseMaster();
    close(slave_);
  }

  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(symlink(target.c_str(), dev_.File(name).c_str()), 0) << name;
  }

  void CloseMaster() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  void MasterWrite(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads what the port sent, waiting up to a generous bound for `count` bytes.
  std::string MasterRead(size_t count) {
    std::string out;
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (out.size() < count && Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }

  testsupport::TempDir dev_;
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

TEST_F(SerialPortTest, OnlySerialPortNamesOpenAndARefusalLeavesTheOpenPortAlone) {
  Link("ttyACM123456", slave_path_);  // a port, but a name of 12 characters
  dev_.Write("ttyACM9", "not a device");
  dev_.Write("x", "");
  Link("sda", slave_path_);

  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  for (const char* name : {"ttyACM123456", "../x", "pts/3", "sda", "ttyACM9", "", "tty1",
                           "/dev/ttyACM7", "ttyACM7/"}) {
    EXPECT_FALSE(port.Open(name, 115200)) << name;
    EXPECT_TRUE(port.IsOpen()) << name;
  }
  EXPECT_NE(port.Available(), 0xFFFFFFFFu);
  EXPECT_EQ(port.WriteString("still here"), 10u);
  EXPECT_EQ(MasterRead(10), "still here");

  // A port name of the rule that cannot be opened closes the open port first.
  EXPECT_FALSE(port.Open("ttyUSB0", 115200));
  EXPECT_FALSE(port.IsOpen());
  CSerialPort again;
  EXPECT_TRUE(again.Open("ttyACM7", 115200));  // the old port was released
  again.Close();

  // The other accepted forms: rfcomm ports, and "COMn" standing for ttyS<n-1>.
  Link("rfcomm3", slave_path_);
  Link("ttyS11", slave_path_);
  EXPECT_TRUE(port.Open("rfcomm3", 115200));
  EXPECT_TRUE(port.OpenCom(12, 115200));
  EXPECT_FALSE(port.OpenCom(13, 115200));  // no ttyS12 here
  EXPECT_FALSE(port.IsOpen());

  // A character device that is not a terminal is refused as well.
  Link("ttyACM5", "/dev/null");
  CSerialPort other;
  EXPECT_FALSE(other.Open("ttyACM5", 115200));
  EXPECT_FALSE(other.IsOpen());
}

TEST_F(SerialPortTest, ClosedPortReportsFailureAndDoesNothing) {
  CSerialPort port;
  uint8_t buf[4] = {};
  EXPECT_EQ(port.Available(), 0xFFFFFFFFu);
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
  EXPECT_EQ(port.Write(buf, sizeof buf), 0u);
  EXPECT_EQ(port.ReadByte(), 0u);
  port.Close();  // closing a closed port does nothing

  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  MasterWrite({1, 2, 3});
  EXPECT_EQ(port.Read(buf, 0), 0u);
  EXPECT_EQ(port.Read(buf, 3), 3u);  // the bytes were left for a real read
}

TEST_F(SerialPortTest, OpenIsExclusiveUntilCloseOrDestruction) {
  CSerialPort first;
  CSerialPort second;
  ASSERT_TRUE(first.Open("ttyACM7", 115200));
  EXPECT_FALSE(second.Open("ttyACM7", 115200));
  first.Close();
  EXPECT_FALSE(first.IsOpen());
  ASSERT_TRUE(second.Open("ttyACM7", 115200));
  // Opening the same object again replaces its own port.
  EXPECT_TRUE(second.Open("ttyACM7", 115200));
  second.Close();

  std::unique_ptr<CStreamPort> owned;
  {
    auto* port = new CSerialPort;
    ASSERT_TRUE(port->Open("ttyACM7", 115200));
    owned.reset(port);
  }
  EXPECT_FALSE(first.Open("ttyACM7", 115200));
  owned.reset();  // destroying an open port closes it
  EXPECT_TRUE(first.Open("ttyACM7", 115200));
}

TEST_F(SerialPortTest, ReadCollectsBytesThatArriveInBurstsInOrder) {
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  std::vector<uint8_t> sent(100);
  for (size_t i = 0; i < sent.size(); i++) sent[i] = static_cast<uint8_t>(i + 1);

  MasterWrite({sent.begin(), sent.begin() + 60});
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    MasterWrite({sent.begin() + 60, sent.end()});
  });
  std::vector<uint8_t> got(100);
  uint32_t n = port.Read(got.data(), 100);
  late.join();
  EXPECT_EQ(n, 100u);
  EXPECT_EQ(got, sent);
}

TEST_F(SerialPortTest, ReadsAndWritesGiveUpWithinTheirTimeOuts) {
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));

  // Five reads of one byte, each waiting its 2 ms + 1 ms.
  auto start = Clock::now();
  EXPECT_EQ(port.ReadByte(), 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(15));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  // Nobody reads the master: once the line's buffer is full a write gives up
  // after its time-out (5 ms + 1 ms per byte) with what it got rid of.
  uint32_t accepted = 0;
  while (accepted < (1u << 20) && port.WriteByte('z') == 1) accepted++;
  ASSERT_LT(accepted, 1u << 20);
  std::vector<uint8_t> more(500, 'y');
  start = Clock::now();
  EXPECT_EQ(port.Write(more.data(), static_cast<uint32_t>(more.size())), 0u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(505));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));
}

TEST_F(SerialPortTest, HangUpMakesAvailableFail) {
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  MasterWrite({'a', 'b'});
  uint8_t buf[2];
  ASSERT_EQ(port.Read(buf, 2), 2u);
  EXPECT_EQ(port.Available(), 0u);

  CloseMaster();
  EXPECT_EQ(port.Available(), 0xFFFFFFFFu);
  auto start = Clock::now();
  EXPECT_EQ(port.Read(buf, 2), 0u);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST_F(SerialPortTest, LineSpeedIsSetRawAndEightBitsWide) {
  // A fresh line opened at a rate the system has no setting for is raw too.
  {
    CSerialPort odd;
    ASSERT_TRUE(odd.Open("ttyACM7", 12345));
    termios t;
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON), 0u);
  }
  const struct {
    uint32_t baud;
    speed_t speed;
  } cases[] = {{1200, B1200}, {134, B134}, {115200, B115200}};
  for (const auto& c : cases) {
    CSerialPort port;
    ASSERT_TRUE(port.Open("ttyACM7", c.baud));
    termios t;
    ASSERT_EQ(tcgetattr(master_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.baud;
  }

  // Raw: bytes pass both ways unchanged (no echo, no line editing, no
  // translation of line ends).
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  MasterWrite({'\r', '\n', 0x03, 0x7F, 0xFF});
  uint8_t in[5] = {};
  EXPECT_EQ(port.Read(in, 5), 5u);
  EXPECT_EQ(std::vector<uint8_t>(in, in + 5), (std::vector<uint8_t>{'\r', '\n', 0x03, 0x7F, 0xFF}));
  EXPECT_EQ(port.WriteString("\n"), 1u);
  EXPECT_EQ(MasterRead(1), "\n");
  EXPECT_EQ(port.WriteByte(0), 1u);
  EXPECT_EQ(MasterRead(1), std::string(1, '\0'));
}

}  // namespace

namespace {

// Fills the line towards the master, which nobody reads, until the port
// takes nothing more.
void FillLine(CSerialPort& port) {
  uint32_t accepted = 0;
  while (accepted < (1u << 20) && port.WriteByte('z') == 1) accepted++;
  ASSERT_LT(accepted, 1u << 20);
}

}  // namespace

// A write waiting on a line that takes nothing gives up at once when its
// writes are cancelled (its own time-out would be a minute away), and later
// writes of that port write nothing, also with room on the line.
TEST_F(SerialPortTest, CancelledWritesGiveUpAtOnce) {
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  FillLine(port);
  std::vector<uint8_t> more(60000, 'y');
  auto start = Clock::now();
  std::thread writer([&] { EXPECT_EQ(port.Write(more.data(), static_cast<uint32_t>(more.size())), 0u); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  port.CancelWrites();
  writer.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(30));

  tcflush(master_, TCIOFLUSH);  // room on the line again
  EXPECT_EQ(port.WriteByte('x'), 0u);
  EXPECT_EQ(port.Read(more.data(), 1), 0u);  // reads are not cancelled
  MasterWrite({'r'});
  EXPECT_EQ(port.ReadByte(), 'r');
}

// A port closed while another thread waits on its read handle is free at
// once: another object opens it while that wait still runs.
TEST_F(SerialPortTest, APortClosedWhileAnotherThreadWaitsOnItIsFreeAtOnce) {
  CSerialPort port;
  ASSERT_TRUE(port.Open("ttyACM7", 115200));
  const plat::WaitHandle handle = port.ReadWaitHandle();
  std::thread waiter([handle] { plat::WaitForReadable(&handle, 1, 3000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  port.Close();
  CSerialPort next;
  EXPECT_TRUE(next.Open("ttyACM7", 115200));
  waiter.join();
}
