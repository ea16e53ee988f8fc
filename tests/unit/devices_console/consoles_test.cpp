// The consoles and their list, one pass of the Operation handler at a time:
// serial consoles on pseudo-terminals, HID serial-emulation consoles on the
// fake HID backend.
#include "devices/consoles.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "tests/fakes/fake_hid_backend.h"
#include "tests/unit/devices_console/console_fixture.h"
#include "tests/unit/devices_enum/sysfs_tree.h"

namespace consoletest {
namespace {

using Clock = std::chrono::steady_clock;

// Waits, with a generous bound, until the console has `count` bytes waiting.
void WaitAvailable(CConsoleOperation* console, int count) {
  // Bytes written to the master reach the slave side asynchronously, so this polls every 5 ms for
  // up to 5 seconds; the final assertion records a failure if the count never arrives, instead of
  // letting a pass run on a console with too little waiting.
  auto deadline = Clock::now() + std::chrono::seconds(5);
  while (console->Available() < count && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(console->Available(), count);
}

class SerialConsoleTest : public ConsoleFixture {};

// 1500 waiting bytes go out as 1024 then 1500 − 1024 = 476. The "result" counts raw bytes, not
// encoded text, so the all-0xFF run still reports 1024 while its buffer text is far longer.
TEST_F(SerialConsoleTest, WaitingBytesGoToTheClientInFramesOfAtMost1024) {
  AddPty("ttyACM7");
  CConsoleOperation* console = OpenSerial("ttyACM7", "SN-1");
  ASSERT_NE(console, nullptr);
  std::string mixed;
  // Multiplying by 7, which shares no factor with 256, walks through every byte value, so plain
  // and encoded bytes are mixed.
  for (int i = 0; i < 1500; i++) mixed.push_back(static_cast<char>(i * 7));
  // Every byte percent-encoded: the longest text a frame carries.
  for (const std::string& data : {mixed, std::string(1500, '\xff')}) {
    MasterWrite(0, data);
    WaitAvailable(console, 1500);

    // One pass drains all 1500 waiting bytes, producing both frames at once.
    OperationHandlerPass();
    std::vector<Frame> frames = TakeFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].slot, Slot(0));
    // The frame prefix is compared exactly, including the space before "buffer".
    EXPECT_EQ(frames[0].text.rfind("{\"result\":1024,\"serial_number\":\"SN-1\",\"port\":\"ttyACM7\", \"buffer\":\"", 0),
              0u);
    EXPECT_EQ(frames[1].text.rfind("{\"result\":476,", 0), 0u);
    // The decoded buffers joined give back the input, so the split loses and reorders nothing.
    EXPECT_EQ(BufferOf(frames[0].text) + BufferOf(frames[1].text), data);
  }

  // Nothing waits any more: the next pass sends nothing.
  OperationHandlerPass();
  // An idle pass sends no frame but leaves the console listed.
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(ListedCount(), 1u);
}

// A board that sends more than a pass reads keeps its order over several
// passes, and the consoles behind it are served in every one of them.
TEST_F(SerialConsoleTest, ABusyConsoleReadsItsShareAndTheOthersAreServedInTheSamePass) {
  AddPty("ttyACM7");
  AddPty("ttyACM8");
  CConsoleOperation* busy = OpenSerial("ttyACM7", "BUSY", Slot(0));
  CConsoleOperation* quiet = OpenSerial("ttyACM8", "QUIET", Slot(1));
  ASSERT_TRUE(busy && quiet);
  std::string flood;
  // Comma-separated counting numbers make any lost or reordered byte visible, and at least three
  // times the per-wake share forces several passes.
  for (size_t i = 0; flood.size() < 3 * kConsoleReadPerWake; i++) flood += std::to_string(i) + ",";
  // The master write blocks once the pty line is full, so it runs on its own thread while passes
  // drain the console.
  std::thread board([&] { MasterWrite(0, flood); });  // waits while the line is full
  WaitAvailable(busy, 1);
  std::string received;
  for (int pass = 0; pass < 200 && received.size() < flood.size(); pass++) {
    // One byte for the quiet console each pass, waited for so it is surely readable when the pass
    // runs.
    MasterWrite(1, "q");
    WaitAvailable(quiet, 1);
    OperationHandlerPass();
    size_t busy_bytes = 0;
    std::string quiet_bytes;
    for (const Frame& f : TakeFrames()) {
      if (f.slot == Slot(0)) {
        busy_bytes += BufferOf(f.text).size();
        received += BufferOf(f.text);
      } else {
        quiet_bytes += BufferOf(f.text);
      }
    }
    // The busy console never sends more than its per-wake share in one pass.
    EXPECT_LE(busy_bytes, kConsoleReadPerWake);
    // The quiet console gets exactly its one byte every pass, however much the busy one has
    // waiting.
    EXPECT_EQ(quiet_bytes, "q") << "pass " << pass;
    // A short pause lets the blocked board thread refill the line.
    if (received.size() < flood.size()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  board.join();
  EXPECT_EQ(received, flood);
}

// CaptureFrame refuses while g_clientReady is false. An Available of 0 afterwards shows the bytes
// were read and discarded, not kept, and the single later frame holds only "kept".
TEST_F(SerialConsoleTest, BytesForAClientThatIsNotReadyAreReadAndDropped) {
  AddPty("ttyACM7");
  CConsoleOperation* console = OpenSerial("ttyACM7", "SN-1");
  ASSERT_NE(console, nullptr);
  g_clientReady = false;
  MasterWrite(0, "lost");
  WaitAvailable(console, 4);
  OperationHandlerPass();
  EXPECT_EQ(console->Available(), 0);
  g_clientReady = true;
  MasterWrite(0, "kept");
  WaitAvailable(console, 4);
  OperationHandlerPass();
  std::vector<Frame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(BufferOf(frames[0].text), "kept");
}

// The quote and backslash in the serial number appear escaped in the frame text.
TEST_F(SerialConsoleTest, TextsInTheFrameAreEscaped) {
  AddPty("ttyACM7");
  CConsoleOperation* console = OpenSerial("ttyACM7", "a\"b\\");
  ASSERT_NE(console, nullptr);
  MasterWrite(0, "x");
  WaitAvailable(console, 1);
  OperationHandlerPass();
  std::vector<Frame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text,
            "{\"result\":1,\"serial_number\":\"a\\\"b\\\\\",\"port\":\"ttyACM7\", \"buffer\":\"x\"}");
}

TEST_F(SerialConsoleTest, OpenNeedsAPortTextThatNamesAPort) {
  AddPty("ttyACM7");
  const std::string long_name(40, 'x');
  // These cover a missing port, a non-string port, a name with no link, a name that is too long, a
  // 40-character name, and a serial number given without a port. Each is refused, and OpenListed
  // deletes it unlisted.
  for (const std::string& request : std::vector<std::string>{"{}", "{\"port\":7}", "{\"port\":\"ttyACM9\"}", "{\"port\":\"ttyACM700000000\"}",
                                    "{\"port\":\"" + long_name + "\"}", "{\"sn\":\"ttyACM7\"}"}) {
    EXPECT_EQ(OpenListed(new CSerialConsole, request, "SN", Slot(0)), nullptr) << request;
  }
  EXPECT_EQ(ListedCount(), 0u);
  CConsoleOperation* console = OpenSerial("ttyACM7", "SN");
  ASSERT_NE(console, nullptr);
  EXPECT_STREQ(console->port, "ttyACM7");
  EXPECT_EQ(console->Write(reinterpret_cast<const uint8_t*>("hi"), 2), 2);
  // Close returns 1 for the open console and 0 once it is already closed.
  EXPECT_EQ(console->Close(), 1);
  EXPECT_EQ(console->Close(), 0);
}

TEST_F(SerialConsoleTest, FindConsoleBySerialNumberOrExactPort) {
  AddPty("ttyACM7");
  AddPty("ttyACM8");
  AddPty("ttyACM9");
  CConsoleOperation* first = OpenSerial("ttyACM7", "Board");
  CConsoleOperation* second = OpenSerial("ttyACM8", "BOARD");
  CConsoleOperation* other = OpenSerial("ttyACM9", "Other");
  ASSERT_TRUE(first && second && other);
  // FindConsole returns the list node, and its data holds the console.
  auto found = [](const char* serial, const char* port) -> CConsoleOperation* {
    DataNode* node = FindConsole(serial, port);
    return node == nullptr ? nullptr : static_cast<CConsoleOperation*>(node->data);
  };
  struct Case {
    const char* serial;
    const char* port;
    CConsoleOperation* expected;
  } cases[] = {
      {"board", nullptr, first},         // by serial number, case ignored, the first of two
      {"OTHER", "SEREMU", other},
      {"nobody", nullptr, nullptr},
      {"Board", "ttyACM9", other},       // a port text wins over the serial number
      {"Other", "ttyacm7", nullptr},     // ports compare exactly
      {"Board", "", nullptr},            // an empty port is a port text
      {"Board", "seremu", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(c.serial, c.port), c.expected) << c.serial << " " << (c.port ? c.port : "(none)");
  }
}

// Two consoles fail at once, yet each pass removes only one. A goes on the first pass (3 to 2), B
// on the second (2 to 1), and the third pass leaves C, whose master is still open.
TEST_F(SerialConsoleTest, AFailedConsoleIsRemovedOnePerPass) {
  AddPty("ttyACM7");
  AddPty("ttyACM8");
  AddPty("ttyACM9");
  ASSERT_NE(OpenSerial("ttyACM7", "A"), nullptr);
  ASSERT_NE(OpenSerial("ttyACM8", "B"), nullptr);
  ASSERT_NE(OpenSerial("ttyACM9", "C"), nullptr);
  CloseMaster(0);
  CloseMaster(1);
  OperationHandlerPass();
  EXPECT_EQ(ListedCount(), 2u);
  EXPECT_EQ(FindConsole("A", nullptr), nullptr);
  OperationHandlerPass();
  EXPECT_EQ(ListedCount(), 1u);
  EXPECT_NE(FindConsole("C", nullptr), nullptr);
  OperationHandlerPass();
  EXPECT_EQ(ListedCount(), 1u);
}

// HID serial emulation: the Teensy's interface of usage page 0xFFC9.
class SeremuConsoleTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    // The fake board exposes one hidraw node whose serial number is the one the tests open by.
    tree_.AddHidraw({.name = "1-6", .vendor = 0x16C0, .product = 0x0483, .serial = "4567890"}, 0, "hidraw0",
                    enumtest::Collection(0xFFC9, 0x04, 64, 32));
  }
  CConsoleOperation* OpenSeremu(const char* serial) {
    // The request names the board only by "sn", and the console is listed for the second client
    // slot.
    return OpenListed(new CSeremuConsole, std::string("{\"sn\":\"") + serial + "\"}", serial, Slot(1));
  }
  fakes::FakeHidBackend hid_;
  enumtest::SysfsTree tree_;
};

// Only the serial number selects the board; an empty request or an unknown serial fails. After
// Close, Write reports -1.
TEST_F(SeremuConsoleTest, OpensByTheBoardsSerialNumberOnly) {
  EXPECT_EQ(OpenListed(new CSeremuConsole, "{}", "x", Slot(1)), nullptr);
  EXPECT_EQ(OpenSeremu("1111"), nullptr);
  CConsoleOperation* console = OpenSeremu("4567890");
  ASSERT_NE(console, nullptr);
  EXPECT_STREQ(console->port, "SEREMU");
  EXPECT_EQ(static_cast<CSeremuConsole*>(console)->board.vid, 0x16C0u);
  EXPECT_EQ(console->Available(), 0);
  EXPECT_EQ(console->Close(), 1);
  EXPECT_EQ(console->Close(), 0);
  EXPECT_EQ(console->Write(reinterpret_cast<const uint8_t*>("x"), 1), -1);
}

// 200 bytes go out as reports of 128 and 74 bytes. Each starts with report id 0, leaving 127 + 73
// = 200 data bytes. Write returns 0 on success and -1 once I/O fails.
TEST_F(SeremuConsoleTest, LongWritesGoAsSeveralReportsInOrder) {
  CConsoleOperation* console = OpenSeremu("4567890");
  ASSERT_NE(console, nullptr);
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(console->Write(data.data(), 200), 0);
  const auto& written = hid_.Node("hidraw0").written;
  ASSERT_EQ(written.size(), 2u);
  ASSERT_EQ(written[0].size(), 128u);
  ASSERT_EQ(written[1].size(), 74u);
  EXPECT_EQ(written[0][0], 0);
  EXPECT_EQ(written[1][0], 0);
  std::vector<uint8_t> joined(written[0].begin() + 1, written[0].end());
  joined.insert(joined.end(), written[1].begin() + 1, written[1].end());
  EXPECT_EQ(joined, data);

  hid_.Node("hidraw0").fail_io = true;
  EXPECT_EQ(console->Write(data.data(), 3), -1);
}

// A board pads every input report to 64 bytes with zeros; only what comes
// before the first zero is its data.
std::vector<uint8_t> PaddedReport(const std::string& data) {
  // The data is copied after the id byte, and the rest of the report stays zero.
  std::vector<uint8_t> report(65, 0);  // the report id 0, then 64 bytes
  std::copy(data.begin(), data.end(), report.begin() + 1);
  return report;
}

TEST_F(SeremuConsoleTest, QueuedReportsReachTheClientWholeInOrderWithoutPadding) {
  CConsoleOperation* console = OpenSeremu("4567890");
  ASSERT_NE(console, nullptr);
  fakes::FakeHidNode& node = hid_.Node("hidraw0");
  std::string expected;
  for (int i = 0; i < 200; i++) {
    // Lines of varying length, every tenth report full to its last byte,
    // and now and then an empty one.
    std::string data = i % 10 == 9 ? std::string(64, static_cast<char>('a' + i % 26))
                                   : "line " + std::to_string(i) + std::string(i % 7, '.') + "\r\n";
    // At i = 25, 75, 125 and 175 the report is all padding. These never coincide with the full
    // reports at i % 10 == 9.
    if (i % 50 == 25) data.clear();
    node.input.push_back(PaddedReport(data));
    expected += data;
  }
  // The kernel keeps 64 reports per reader: a few passes must take them all.
  std::string received;
  // Passes stop as soon as the fake's queue is empty, with at most 8 allowed.
  for (int pass = 0; pass < 8 && !node.input.empty(); pass++) OperationHandlerPass();
  EXPECT_TRUE(node.input.empty());
  for (const Frame& f : TakeFrames()) {
    EXPECT_EQ(f.slot, Slot(1));
    EXPECT_EQ(f.text.rfind("{\"result\":", 0), 0u);
    const std::string data = BufferOf(f.text);
    // Reports may be joined or split across frames, but no frame carries more than
    // kConsoleFrameData bytes.
    EXPECT_LE(data.size(), kConsoleFrameData);
    EXPECT_EQ(f.text.rfind("{\"result\":" + std::to_string(data.size()) + ",\"serial_number\":\"4567890\",\"port\":\"SEREMU\", ", 0), 0u)
        << f.text;
    received += data;
  }
  // Together the frames give every report's data in order, with full reports kept to their last
  // byte and padding dropped.
  EXPECT_EQ(received, expected);
  // No read waited while "Console" was held.
  for (uint32_t timeout : node.read_timeouts) EXPECT_EQ(timeout, 0u);
}

// An all-zero report sends no frame and keeps the console listed. "hi\n" arrives as 3 bytes with
// the newline encoded. A failing interface removes the console in a single pass.
TEST_F(SeremuConsoleTest, EmptyReportsSendNothingAndAFailingInterfaceEndsTheConsole) {
  CConsoleOperation* console = OpenSeremu("4567890");
  ASSERT_NE(console, nullptr);
  fakes::FakeHidNode& node = hid_.Node("hidraw0");
  node.input.push_back(PaddedReport(""));
  OperationHandlerPass();
  EXPECT_TRUE(TakeFrames().empty());
  EXPECT_EQ(ListedCount(), 1u);

  node.input.push_back(PaddedReport("hi\n"));
  OperationHandlerPass();
  std::vector<Frame> frames = TakeFrames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].text, "{\"result\":3,\"serial_number\":\"4567890\",\"port\":\"SEREMU\", \"buffer\":\"hi%0a\"}");

  node.fail_io = true;
  OperationHandlerPass();
  EXPECT_EQ(ListedCount(), 0u);
}

}  // namespace
}  // namespace consoletest
