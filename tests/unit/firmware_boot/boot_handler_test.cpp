// "/boot.php" in process over the wire: bootloader entry by the 1200-baud
// touch of a pseudo-terminal, by the HID reboot report to a scripted
// interface and by the Teensy soft reboot, with the replies byte for byte.
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "firmware/boot_entry.h"
#include "platform/hid_device.h"
#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"
#include "tests/unit/devices_enum/sysfs_tree.h"
#include "web/http_reply.h"

namespace {

using enumtest::Collection;
using enumtest::UsbDevice;
using Bytes = std::vector<uint8_t>;

// HID interfaces that take every report; a write may make something happen
// (the board restarting), as it does on the wire.
class RecordingHidBackend final : public plat::HidBackend {
 public:
  // The backend registers itself for as long as it lives, so the fixture member covers each test
  // and unregisters on destruction.
  RecordingHidBackend() { plat::SetHidBackendForTest(this); }
  ~RecordingHidBackend() override { plat::SetHidBackendForTest(nullptr); }

  std::unique_ptr<plat::HidDevice> Open(const plat::UsbHidInterface& hid_interface) override;
  plat::HidAccess Access(const plat::UsbHidInterface&) override { return plat::HidAccess::kAllowed; }

  // It runs inside Write, on the thread that handles the request. A test uses it to add the
  // bootloader port the way a rebooted board would.
  std::function<void()> on_write;  // set before the request
  // The caller gets a copy taken under the lock, because Record runs on the server's thread.
  std::vector<std::pair<std::string, Bytes>> Writes() {
    std::lock_guard<std::mutex> hold(lock_);
    return writes_;
  }
  void Record(const std::string& node, Bytes report) {
    std::lock_guard<std::mutex> hold(lock_);
    writes_.emplace_back(node, std::move(report));
  }

 private:
  std::mutex lock_;
  std::vector<std::pair<std::string, Bytes>> writes_;
};

class RecordingHidDevice final : public plat::HidDevice {
 public:
  RecordingHidDevice(RecordingHidBackend* backend, std::string node) : backend_(backend), node_(std::move(node)) {}
  int32_t Read(uint8_t*, uint32_t, uint32_t) override { return 0; }
  // The report is recorded before the hook runs, so the hook sees it in Writes(). The whole count
  // is always reported as written.
  int32_t Write(const uint8_t* report, uint32_t count, uint32_t) override {
    backend_->Record(node_, Bytes(report, report + count));
    if (backend_->on_write) backend_->on_write();
    return static_cast<int32_t>(count);
  }
  void CancelWrites() override {}
  bool SendFeatureReport(const uint8_t*, uint32_t) override { return true; }

 private:
  RecordingHidBackend* backend_;
  std::string node_;
};

std::unique_ptr<plat::HidDevice> RecordingHidBackend::Open(const plat::UsbHidInterface& hid_interface) {
  return std::make_unique<RecordingHidDevice>(this, hid_interface.node);
}

const Bytes kRebootTail = {0xEE, 'r', 'e', 'b', 'o', 'o', 't'};

// The board and its bootloader share serial "1234" but differ in product and tree name. The new
// port is matched to the board by that serial.
const UsbDevice kBoard{.name = "1-1", .vendor = 0x2341, .product = 0x8036, .release = 0x0100,
                       .serial = "1234", .product_name = "Leonardo", .address = 5};
// The same board in its bootloader, as a device of its own in the tree.
const UsbDevice kBootloader{.name = "1-9", .vendor = 0x2341, .product = 0x0036, .release = 0x0001,
                            .serial = "1234", .product_name = "Leonardo", .address = 6};

// The touch and HID paths, and the new port the board comes back on.
const char kNewPortMembers[] =
    "\"comName\":\"ttyACM1\",\"vendorId\":\"0x2341\",\"productId\":\"0x0036\",\"mi\":\"00\","
    "\"bcdDevice\":\"0x0001\",\"serialNumber\":\"1234\",\"key\":\"1234_ttyACM1\","
    "\"friendlyName\":\"Leonardo (ttyACM1)\",";

// use_1200bps_touch is a JSON string by default. The "touch as a JSON boolean" case passes a bare
// true and expects -1, so only the text "true" asks for a touch.
std::string Def(const std::string& tool, const std::string& touch = "\"true\"") {
  return "\"def\":{\"upload\":{\"tool\":" + tool + ",\"use_1200bps_touch\":" + touch +
         "},\"build\":{\"mcu\":\"atmega32u4\"}}";
}

class BootHandlerTest : public ::testing::Test {
 protected:
  // The pty's slave is linked as ttyACM0 under a temporary device root that the handler finds
  // through the environment variable. The test reads the line settings the handler chose through
  // master_. Any command output left over is drained first.
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(ttyname(slave_), dev_.File("ttyACM0").c_str()), 0);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
    tree_.AddSerialPort(kBoard, 0, "ttyACM0");
    DrainCommandOutput();
  }
  void TearDown() override {
    unsetenv("QUORVANE_DEV_ROOT");
    close(master_);
    close(slave_);
  }

  // An empty length leaves out the Content-Length header altogether.
  std::string Post(const std::string& body, const std::string& length) {
    std::string head = "POST /boot.php HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!length.empty()) head += "Content-Length: " + length + "\r\n";
    return testsupport::RawRequest(server_.port(), head + "\r\n" + body, true);
  }
  std::string Post(const std::string& body) { return Post(body, std::to_string(body.size())); }
  // The JSON header is prepended so that replies compare byte for byte.
  static std::string Reply(const std::string& json) { return kJsonReplyHeader + json; }

  termios MasterTermios() {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }
  speed_t MasterSpeed() {
    const termios t = MasterTermios();
    return cfgetospeed(&t);
  }

  testsupport::TempDir dev_;
  enumtest::SysfsTree tree_;
  RecordingHidBackend hid_;
  testsupport::RunningServer server_;
  int master_ = -1;
  int slave_ = -1;
};

// Every case here must answer result -1, and together they show that none of them set 1200 baud or
// wrote a HID report.
TEST_F(BootHandlerTest, RequestsThatEnterNothingAnswerOnlyTheResult) {
  struct Case {
    const char* what;
    std::string body;
    std::string length;
  } cases[] = {
      {"no body", "", "0"},
      {"no length", "", ""},
      {"length far beyond the body", "{}", "4294967295"},
      {"not JSON", "port=ttyACM0", ""},
      {"no def", "{\"port\":\"ttyACM0\"}", ""},
      {"no upload", "{\"def\":{\"build\":{\"mcu\":\"m\"}},\"port\":\"ttyACM0\"}", ""},
      {"no tool", "{\"def\":{\"upload\":{\"use_1200bps_touch\":\"true\"},\"build\":{\"mcu\":\"m\"}}}", ""},
      {"no mcu", "{\"def\":{\"upload\":{\"tool\":\"avrdude\",\"use_1200bps_touch\":\"true\"}},\"port\":\"ttyACM0\"}",
       ""},
      {"mcu not a text", "{\"def\":{\"upload\":{\"tool\":\"avrdude\"},\"build\":{\"mcu\":7}},\"port\":\"ttyACM0\"}", ""},
      {"tool object without a text default", "{" + Def("{\"default\":3}") + ",\"port\":\"ttyACM0\"}", ""},
      {"unknown tool", "{" + Def("\"esptool\"") + ",\"port\":\"ttyACM0\"}", ""},
      {"tool case differs", "{" + Def("\"AVRDUDE\"") + ",\"port\":\"ttyACM0\"}", ""},
      {"touch as a JSON boolean", "{" + Def("\"avrdude\"", "true") + ",\"port\":\"ttyACM0\"}", ""},
      {"touch not asked", "{" + Def("\"bossac\"", "\"false\"") + ",\"port\":\"ttyACM0\",\"bar\":1}", ""},
  };
  for (const Case& c : cases) {
    const std::string length = c.length.empty() ? std::to_string(c.body.size()) : c.length;
    EXPECT_EQ(Post(c.body, length), Reply("{\"result\":-1}")) << c.what;
  }
  // None of them touched the port or wrote a report.
  EXPECT_NE(MasterSpeed(), static_cast<speed_t>(B1200));
  EXPECT_TRUE(hid_.Writes().empty());
}

// The port opens and is touched, but no new port appears, so the answer is -1. The hidraw
// interface with the same serial gets no report, because that path is used only when the port
// cannot be opened.
TEST_F(BootHandlerTest, TouchWithoutNewPortAnswersFailureAndSendsNoReport) {
  tree_.AddHidraw(kBoard, 2, "hidraw0", Collection(0x01, 0x3A, 8, 8, 0xFF));
  EXPECT_EQ(Post("{" + Def("\"avrdude\"") + ",\"port\":\"ttyACM0\",\"serial_number\":\"1234\"}"),
            Reply("{\"result\":-1}"));
  const termios t = MasterTermios();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
  EXPECT_TRUE(t.c_cflag & HUPCL);  // the close dropped DTR
  EXPECT_TRUE(hid_.Writes().empty());
}

TEST_F(BootHandlerTest, TouchFindsTheNewPortAndEchoesTheRequest) {
  // The board restarts once it sees the port at 1,200 baud.
  std::atomic<bool> touched{false};
  // This stands in for the board: it polls every 5 ms, up to 2000 times (10 s), until the line
  // shows 1200 baud, then adds the bootloader's port ttyACM1.
  std::thread board([&] {
    for (int i = 0; i < 2000 && MasterSpeed() != B1200; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    tree_.AddSerialPort(kBootloader, 0, "ttyACM1");
    touched = true;
  });
  const std::string reply = Post("{" + Def("{\"default\":\"avrdude\"}") +
                                 ",\"port\":\"ttyACM0\",\"bar\":\"b\\\"1\",\"reopen_serial\":\"yes\"}");
  board.join();
  EXPECT_TRUE(touched);
  // The new port's members come first, then the request's bar and reopen_serial echoed with their
  // escaped quote kept, then result 1.
  EXPECT_EQ(reply, Reply(std::string("{") + kNewPortMembers +
                         "\"bar\":\"b\\\"1\",\"reopen_serial\":\"yes\",\"result\":1}"));
}

// Each case adds a board with its own tree name, serial and hidraw node. on_write makes the
// bootloader appear on ttyACM1n with the same serial, so a reply can name that port only if a
// report went out.
TEST_F(BootHandlerTest, PortThatCannotBeOpenedFallsBackToTheHidReport) {
  struct Case {
    const char* port;  // never opened: missing, busy, or not a plain port name
    uint16_t usage;    // the board's only reboot interface
    uint8_t report_id;
  } cases[] = {
      {"ttyACM7", 0x3A, 0xFF},
      {"ttyACM0", 0x04, 0x01},  // held open by a console below
      {"../ttyACM0", 0x3A, 0xFF},
      {"", 0x04, 0x01},
  };
  // Writes build up across cases, so case n expects n + 1 in total.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    const std::string node = "hidraw" + std::to_string(n);
    const std::string port = "ttyACM" + std::to_string(10 + n);
    UsbDevice board = kBoard;
    board.name = "1-" + std::to_string(2 + n);
    board.serial = "S" + std::to_string(n);
    tree_.AddHidraw(board, 2, node, Collection(0x01, c.usage, 8, 8, c.report_id));
    UsbDevice bootloader = kBootloader;
    bootloader.name = "2-" + std::to_string(n);
    bootloader.serial = board.serial;
    hid_.on_write = [&, bootloader, port] { tree_.AddSerialPort(bootloader, 0, port); };
    CSerialPort console;
    ASSERT_TRUE(console.Open("ttyACM0", 9600));

    const std::string reply = Post("{" + Def("\"nrfutil\"") + ",\"port\":\"" + c.port + "\",\"serial_number\":\"" +
                                   board.serial + "\"}");
    EXPECT_NE(reply.find("\"comName\":\"" + port + "\","), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"key\":\"" + board.serial + "_" + port + "\","), std::string::npos) << reply;
    // ",\"result\":1}" is 12 characters, so the reply must end with it.
    EXPECT_EQ(reply.substr(reply.size() - 12), ",\"result\":1}") << reply;
    const auto writes = hid_.Writes();
    ASSERT_EQ(writes.size(), static_cast<size_t>(n + 1));
    EXPECT_EQ(writes.back().first, node);
    Bytes expected = {c.report_id};
    expected.insert(expected.end(), kRebootTail.begin(), kRebootTail.end());
    // Only the first 8 bytes are compared: the report id, then the reboot tail.
    EXPECT_EQ(Bytes(writes.back().second.begin(), writes.back().second.begin() + 8), expected);
    ++n;
  }
  // The console opened ttyACM0 at 9600, and no case set it to anything else.
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B9600));
}

// Only the first request sends a report. An unknown serial, a numeric serial and a missing serial
// send none, which is why the count stays at 1.
TEST_F(BootHandlerTest, HidRebootThatBringsNoPortReportsTheError) {
  tree_.AddHidraw(kBoard, 2, "hidraw0", Collection(0x01, 0x3A, 8, 8, 0xFF));
  const std::string error = "{\"result\":-1,\"errors\":\"Could not put the board in bootloader mode\"}";
  // The report goes, but no port comes; no interface of that serial; no
  // serial number (or not a text) at all.
  EXPECT_EQ(Post("{" + Def("\"bossac18\"") + ",\"serial_number\":\"1234\",\"bar\":\"x\",\"reopen_serial\":\"y\"}"),
            Reply(error));
  EXPECT_EQ(hid_.Writes().size(), 1u);
  EXPECT_EQ(Post("{" + Def("\"bossac\"") + ",\"serial_number\":\"9999\"}"), Reply(error));
  EXPECT_EQ(Post("{" + Def("\"avrdude\"") + ",\"serial_number\":1234}"), Reply(error));
  EXPECT_EQ(Post("{" + Def("\"avrdude\"") + "}"), Reply(error));
  EXPECT_EQ(hid_.Writes().size(), 1u);
}

// A soft reboot of a known serial sets 134 baud on the port and answers without new-port members.
// An unknown serial adds the "No teensy found" line, and a missing serial gives only the last
// line.
TEST_F(BootHandlerTest, TeensySoftRebootReportsToTheCommandOutput) {
  EXPECT_EQ(Post("{" + Def("\"teensyloader\"") + ",\"serial_number\":\"1234\",\"bar\":\"3\",\"reopen_serial\":\"\"}"),
            Reply("{\"bar\":\"3\",\"reopen_serial\":\"\",\"result\":1}"));
  EXPECT_EQ(MasterSpeed(), static_cast<speed_t>(B134));
  EXPECT_EQ(DrainCommandOutput(), "Soft reboot performed\n");

  EXPECT_EQ(Post("{" + Def("\"teensyloader\"") + ",\"serial_number\":\"none\",\"bar\":\"3\",\"reopen_serial\":\"\"}"),
            Reply("{\"result\":-1}"));
  EXPECT_EQ(DrainCommandOutput(), "No teensy found for soft reboot\nCould not reboot teensy\n");
  EXPECT_EQ(Post("{" + Def("\"teensyloader\"") + "}"), Reply("{\"result\":-1}"));
  EXPECT_EQ(DrainCommandOutput(), "Could not reboot teensy\n");
}

// As the cases show, a name must start with a letter or digit and may then hold only letters,
// digits, '.', '-' and '_'. Empty, non-ASCII and null input is refused.
TEST(BootEntryTest, RequestTextRule) {
  for (const char* ok : {"ttyACM0", "a", "9.x-y_z", "COM3"}) EXPECT_TRUE(IsSafeRequestText(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "-p", "_a", "a/b", "a b", "a;b", "a\\b", "a\nb", "\xC3\xA9"})
    EXPECT_FALSE(IsSafeRequestText(bad)) << bad;
  EXPECT_FALSE(IsSafeRequestText(nullptr));
}

}  // namespace
