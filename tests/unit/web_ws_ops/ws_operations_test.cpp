// The requests of the page over "/ws", answered in process: exact replies,
// consoles on pseudo-terminals, HID devices on the fake backend, and replies
// that stay valid JSON whatever the request holds.
#include "web/ws_operations.h"

#include <poll.h>
#include <unistd.h>

#include <cjson/cJSON.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "devices/consoles.h"
#include "devices/device_use.h"
#include "devices/game_devices.h"
#include "devices/hid_access.h"
#include "tests/fakes/fake_game_input.h"
#include "tests/fakes/fake_hid_backend.h"
#include "tests/unit/devices_console/console_fixture.h"
#include "tests/unit/devices_hid/hid_fixture.h"

namespace {

using consoletest::Slot;

// The request is copied into a block of exactly its length, with no
// terminating zero, as the server hands frames over.
std::string Ask(const std::string& request, ConnectionSlot* slot = Slot(0)) {
  // The block is one byte longer than the request so that even an empty request has somewhere to
  // point, but that byte is never written, so the answer has to stop at the length it is given
  // rather than look for a terminating zero.
  std::unique_ptr<char[]> frame(new char[request.size() + 1]);
  std::memcpy(frame.get(), request.data(), request.size());
  char reply[kWsReplySize];
  // An empty request goes over as a null pointer with length zero, and the first table case
  // expects the bare reply "{}" for it.
  const uint32_t length = AnswerWsRequest(slot, request.empty() ? nullptr : frame.get(), request.size(), reply);
  // The length returned must equal the zero-terminated length of what was written into reply, so
  // the answer both counts and terminates its text.
  EXPECT_EQ(length, std::strlen(reply));
  return std::string(reply, length);
}

// Bytes the pty master has received, waiting briefly for them.
std::string ReadMaster(int master, size_t want) {
  std::string out;
  // Reading stops once at least `want` bytes have come, after five seconds with nothing to read,
  // or on a failed read. A short result is returned as it is, so the caller's comparison reports
  // the missing bytes.
  while (out.size() < want) {
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char buffer[512];
    // Everything read is kept, so more than `want` bytes can come back if the pty already holds
    // more.
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  return out;
}

// Every test here builds its requests by hand and compares replies as exact strings, so key order
// and spacing in the replies matter.
class WsOperationsTest : public consoletest::ConsoleFixture {
 protected:
  // No controller plugged in; the list is made once, as at start-up.
  static void SetUpTestSuite() {
    // Function-local statics keep the fake input and the one initialization alive for the whole
    // suite, and InitGameDevices runs only once even if this were entered again.
    static fakes::FakeGameInput games;
    static const bool started = InitGameDevices(nullptr);
    ASSERT_TRUE(started);
  }
};

TEST_F(WsOperationsTest, RepliesWithoutDevices) {
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"", "{}"},
      {"not json", "{\"result\":-1,\"errors\":\"No operation\"}"},
      {"{\"op\":5}", "{\"result\":-1,\"errors\":\"No operation\"}"},
      {"{\"op\":\"getConsoleState\"}", "{\"op\":\"getConsoleState\",\"result\":-1,\"errors\":\"No Serial Number\"}"},
      {"{\"op\":\"getConsoleState\",\"sn\":7}", "{\"op\":\"getConsoleState\",\"result\":-1,\"errors\":\"No Serial Number\"}"},
      {"{\"op\":\"foo\",\"sn\":\"s\",\"bar\":\"b\",\"key\":\"k\"}",
       "{\"op\":\"foo\",\"bar\":\"b\",\"port\":\"SEREMU\",\"serial_number\":\"s\",\"key\":\"k\",\"result\":-1}"},
      {"{\"op\":\"getConsoleState\",\"sn\":\"x\"}", "{\"op\":\"getConsoleState\",\"port\":\"SEREMU\",\"serial_number\":\"x\",\"result\":0}"},
      {"{\"op\":\"consoleAvailable\",\"sn\":\"x\"}", "{\"op\":\"consoleAvailable\",\"port\":\"SEREMU\",\"serial_number\":\"x\",\"result\":-1}"},
      {"{\"op\":\"closeConsole\",\"sn\":\"x\"}",
       "{\"op\":\"closeConsole\",\"port\":\"SEREMU\",\"serial_number\":\"x\",\"result\":-1,\"errors\":\"Could not close Serial Port, not found\"}"},
      {"{\"op\":\"writeConsole\",\"sn\":\"x\",\"payload\":\"a\",\"len\":1}",
       "{\"op\":\"writeConsole\",\"port\":\"SEREMU\",\"serial_number\":\"x\",\"result\":-1,\"errors\":\"Could not write to Serial Port\"}"},
      {"{\"op\":\"getGameDevices\"}", "{\"op\":\"getGameDevices\",\"game_devices\":{\"changed\":0,\"devices\":[]},\"result\":-1}"},
      {"{\"op\":\"getGameDeviceState\"}", "{\"op\":\"getGameDeviceState\",\"result\":-1}"},
      {"{\"op\":\"getGameDeviceState\",\"id\":9}", "{\"op\":\"getGameDeviceState\",\"state\":{},\"result\":-1}"},
      {"{\"op\":\"getGameDeviceState\",\"id\":\"-99999999999\"}", "{\"op\":\"getGameDeviceState\",\"state\":{},\"result\":-1}"},
  };
  // Each request goes to slot 0, Ask's default. The table shows how replies are built: a request
  // that is not JSON, or whose op is not a string (op 5), gets "No operation" with no op echoed.
  // The unknown op "foo" echoes bar and key, reports sn as serial_number with port SEREMU, and
  // still answers result -1.
  for (const Case& c : cases) EXPECT_EQ(Ask(c.request), c.reply) << c.request;
}

TEST_F(WsOperationsTest, FramesAreReadOnlyToTheirLength) {
  // A cut request whose rest still stands in the memory behind it.
  const std::string whole = "{\"op\":\"foo\",\"sn\":\"a\"}";
  // The block holds the request with no zero after it. Passing three bytes fewer ends the text at
  // "sn":" and drops a"}, which is not valid JSON. A parser that read past the given length would
  // find the rest still in memory and answer op foo instead.
  std::unique_ptr<char[]> frame(new char[whole.size()]);
  std::memcpy(frame.get(), whole.data(), whole.size());
  char reply[kWsReplySize];
  AnswerWsRequest(Slot(0), frame.get(), whole.size() - 3, reply);
  EXPECT_STREQ(reply, "{\"result\":-1,\"errors\":\"No operation\"}");
  // A long request is answered normally.
  const std::string key(5000, 'k');
  // The pad field is not among the echoed ones, so the reply is just as short as for a small
  // request.
  const std::string reply2 = Ask("{\"op\":\"foo\",\"sn\":\"a\",\"pad\":\"" + key + "\"}");
  EXPECT_EQ(reply2, "{\"op\":\"foo\",\"port\":\"SEREMU\",\"serial_number\":\"a\",\"result\":-1}");
}

TEST_F(WsOperationsTest, EchoedTextsAreEscapedAndCutToValidJson) {
  const std::string long_text(300, 'b');
  struct Case {
    std::string bar;
    std::string key;
  } cases[] = {
      {"q\"b\\s", "c\x01t\xff"},
      {long_text, long_text},
      {std::string(200, '"'), "\xc3\xa9"},
  };
  // Requests are built with cJSON so the quote, backslash, control byte, 0xff byte and two-byte
  // UTF-8 sequence arrive properly escaped, and only the reply's own escaping is under test.
  for (const Case& c : cases) {
    cJSON* request = cJSON_CreateObject();
    cJSON_AddStringToObject(request, "op", "foo");
    cJSON_AddStringToObject(request, "sn", "s");
    cJSON_AddStringToObject(request, "bar", c.bar.c_str());
    cJSON_AddStringToObject(request, "key", c.key.c_str());
    char* text = cJSON_PrintUnformatted(request);
    const std::string reply = Ask(text);
    cJSON_free(text);
    cJSON_Delete(request);
    // Even with 300-byte echoed texts, the reply has to fit the reply buffer together with its
    // terminating zero.
    EXPECT_LE(reply.size(), kWsReplySize - 1);
    cJSON* parsed = cJSON_Parse(reply.c_str());
    ASSERT_NE(parsed, nullptr) << reply;
    const char* bar = cJSON_GetStringValue(cJSON_GetObjectItem(parsed, "bar"));
    ASSERT_NE(bar, nullptr) << reply;
    // Texts under 100 bytes must come back whole. Longer ones may be cut, but what comes back must
    // be a prefix of what was sent. With 200 quotes, each escaped as two characters, a cut that
    // split an escape would leave invalid JSON and fail the parse above.
    if (c.bar.size() < 100) EXPECT_EQ(std::string(bar), c.bar);
    else EXPECT_EQ(c.bar.compare(0, std::strlen(bar), bar), 0);
    EXPECT_EQ(cJSON_GetObjectItem(parsed, "result")->valueint, -1);
    cJSON_Delete(parsed);
  }
}

TEST_F(WsOperationsTest, ConsoleLifecycleOnAPty) {
  // AddPty returns the index of the new pty in ptys_.
  const size_t pty = AddPty("ttyACM7");
  const int master = ptys_[pty].master;
  const std::string opened = "{\"op\":\"openConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}";
  EXPECT_EQ(Ask("{\"op\":\"openConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\"}"), opened);
  // The op is matched whatever its case and echoed as it was sent. Opening the same port again
  // still leaves one listed console, as checked next.
  EXPECT_EQ(Ask("{\"op\":\"OPENCONSOLE\",\"sn\":\"123\",\"port\":\"ttyACM7\"}"),
            "{\"op\":\"OPENCONSOLE\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}");
  EXPECT_EQ(ListedCount(), 1u);

  struct Write {
    std::string payload;
    int len;
    std::string bytes;
  } writes[] = {
      {"a%20b%ff", 9, std::string("a b\xff", 4)},
      {"xyz", 2, "xy"},
      {"xyz", 40, "xyz"},
      {"xyz", -1, "xyz"},
  };
  std::string p300;
  // Three hundred "%41" decode to 300 bytes, but the reply says 256 and only 256 bytes of 'A'
  // reach the master, so one write is capped at 256 bytes whatever len asks for.
  for (int i = 0; i < 300; i++) p300 += "%41";
  for (const Write& w : writes) {
    const std::string reply = Ask("{\"op\":\"writeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\",\"payload\":\"" +
                                  w.payload + "\",\"len\":" + std::to_string(w.len) + "}");
    EXPECT_EQ(reply, "{\"op\":\"writeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":" +
                         std::to_string(w.bytes.size()) + "}");
    EXPECT_EQ(ReadMaster(master, w.bytes.size()), w.bytes) << w.payload;
  }
  EXPECT_EQ(Ask("{\"op\":\"writeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\",\"payload\":\"" + p300 + "\",\"len\":900}"),
            "{\"op\":\"writeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":256}");
  EXPECT_EQ(ReadMaster(master, 256), std::string(256, 'A'));
  // Without a len field the write is refused outright, even on an open console.
  EXPECT_EQ(Ask("{\"op\":\"writeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\",\"payload\":\"a\"}"),
            "{\"op\":\"writeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":-1,"
            "\"errors\":\"Could not write to Serial Port\"}");

  MasterWrite(pty, "hello");
  std::string available;
  // The console reads the pty in the background, so this asks up to 100 times, 20 ms apart, until
  // all five bytes of "hello" are counted.
  for (int i = 0; i < 100 && available.find("\"result\":5}") == std::string::npos; i++) {
    available = Ask("{\"op\":\"consoleAvailable\",\"sn\":\"123\",\"port\":\"ttyACM7\"}");
    if (available.find("\"result\":5}") == std::string::npos) usleep(20000);
  }
  EXPECT_EQ(available, "{\"op\":\"consoleAvailable\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":5}");
  // Port texts are matched exactly.
  EXPECT_EQ(Ask("{\"op\":\"getConsoleState\",\"sn\":\"123\",\"port\":\"TTYACM7\"}"),
            "{\"op\":\"getConsoleState\",\"port\":\"TTYACM7\",\"serial_number\":\"123\",\"result\":0}");
  // The first close succeeds. The second finds nothing listed and reports the same error as a
  // close of an unknown serial.
  EXPECT_EQ(Ask("{\"op\":\"closeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\"}"),
            "{\"op\":\"closeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}");
  EXPECT_EQ(Ask("{\"op\":\"closeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\"}"),
            "{\"op\":\"closeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":-1,"
            "\"errors\":\"Could not close Serial Port, not found\"}");
}

TEST_F(WsOperationsTest, ConsolesThatCannotOpenAreNotListed) {
  AddPty("ttyACM7");
  const std::string long_sn(128, 's');
  // Each request fails in its own way: a port that does not exist, an empty port, no port and no
  // matching HID board, or an overlong serial number on a real pty. All of them give the same
  // error and list nothing.
  const std::string requests[] = {
      "{\"op\":\"openConsole\",\"sn\":\"123\",\"port\":\"SEREMU\"}",   // no such port, no SEREMU console
      "{\"op\":\"openConsole\",\"sn\":\"123\",\"port\":\"ttyACM8\"}",
      "{\"op\":\"openConsole\",\"sn\":\"123\",\"port\":\"\"}",
      "{\"op\":\"openConsole\",\"sn\":\"123\"}",                       // no HID board of that serial
      "{\"op\":\"openConsole\",\"sn\":\"" + long_sn + "\",\"port\":\"ttyACM7\"}",
  };
  for (const std::string& request : requests) {
    const std::string reply = Ask(request);
    EXPECT_NE(reply.find("\"result\":-1,\"errors\":\"Could not open Serial Port\"}"), std::string::npos) << reply;
  }
  EXPECT_EQ(ListedCount(), 0u);
}

// The consoles are opened from two different slots, and one CloseAllConsoles call unlists both.
// The write that follows finds no console for serial 2.
TEST_F(WsOperationsTest, CloseOfAllConsolesTakesEveryClients) {
  AddPty("ttyACM7");
  AddPty("ttyACM8");
  EXPECT_NE(Ask("{\"op\":\"openConsole\",\"sn\":\"1\",\"port\":\"ttyACM7\"}", Slot(0)).find("\"result\":1}"),
            std::string::npos);
  EXPECT_NE(Ask("{\"op\":\"openConsole\",\"sn\":\"2\",\"port\":\"ttyACM8\"}", Slot(1)).find("\"result\":1}"),
            std::string::npos);
  EXPECT_EQ(ListedCount(), 2u);
  CloseAllConsoles();
  EXPECT_EQ(ListedCount(), 0u);
  EXPECT_NE(Ask("{\"op\":\"writeConsole\",\"sn\":\"2\",\"port\":\"ttyACM8\",\"payload\":\"a\",\"len\":1}")
                .find("Could not write to Serial Port"),
            std::string::npos);
}

// A board that takes nothing: its console's writes wait on the device, for
// as long as the test holds them, beside a console on a pty.
class StuckBoardTest : public WsOperationsTest {
 protected:
  // S1 is a fake HID board whose console is opened by serial alone on slot 0, and the pty console
  // is opened on slot 1. Writes are held only after both opens have answered, so from here on only
  // writes to S1 wait.
  void SetUp() override {
    WsOperationsTest::SetUp();
    tree_.AddHidraw({.name = "1-2", .vendor = 0x16C0, .product = 0x0482, .serial = "S1"}, 0, "hidraw2",
                    enumtest::Collection(0xFFC9, 0x04, 64, 32));
    pty_ = AddPty("ttyACM7");
    ASSERT_NE(Ask("{\"op\":\"openConsole\",\"sn\":\"S1\"}", Slot(0)).find("\"result\":1}"), std::string::npos);
    ASSERT_NE(Ask(kOpenOther, Slot(1)).find("\"result\":1}"), std::string::npos);
    Stuck().HoldWrites(true);
  }
  // Held writes are let go first, so a write still waiting can return before the lists it uses are
  // freed. OpenDeviceWrites undoes a CloseDeviceWrites a test may have made.
  void TearDown() override {
    Stuck().HoldWrites(false);
    OpenDeviceWrites();
    FreeHidDeviceList();
    WsOperationsTest::TearDown();
  }

  // Waits (generously) until S1's console is no longer listed.
  static bool S1Unlisted() {
    // This polls for at most 2000 times 5 ms, ten seconds. A result of 0 from getConsoleState is
    // what an unlisted serial gets, as in the table of RepliesWithoutDevices.
    for (int i = 0; i < 2000; i++) {
      if (Ask("{\"op\":\"getConsoleState\",\"sn\":\"S1\"}", Slot(1)).find("\"result\":0}") != std::string::npos) {
        return true;
      }
      usleep(5000);
    }
    return false;
  }

  fakes::FakeHidNode& Stuck() { return hid_.Node("hidraw2"); }

  // A write to the stuck board, once it waits on the device.
  std::future<std::string> StartStuckWrite() {
    // The count is taken before the write starts, so only a write begun by this call ends the wait
    // below: up to 1000 times 10 ms.
    const int before = Stuck().writes_begun.load();
    auto write = std::async(std::launch::async, [] {
      return Ask("{\"op\":\"writeConsole\",\"sn\":\"S1\",\"payload\":\"x\",\"len\":1}", Slot(0));
    });
    for (int i = 0; i < 1000 && Stuck().writes_begun.load() == before; i++) usleep(10000);
    EXPECT_GT(Stuck().writes_begun.load(), before);
    return write;
  }

  // The pty console that is opened on slot 1 beside the stuck board.
  static constexpr char kOpenOther[] = "{\"op\":\"openConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\"}";
  // A write stuck on S1 answers result -1 without an errors text, unlike a write to a console that
  // does not exist.
  static constexpr char kStuckReply[] = "{\"op\":\"writeConsole\",\"port\":\"SEREMU\",\"serial_number\":\"S1\",\"result\":-1}";
  fakes::FakeHidBackend hid_;
  enumtest::SysfsTree tree_;
  size_t pty_ = 0;
};

// Another client's requests on another board, and that board's input, go on
// while a write waits on a board that takes nothing; the stuck write answers
// as it always did once the board gives up.
TEST_F(StuckBoardTest, AWriteWaitingOnItsBoardHoldsUpNoOtherClient) {
  // The stuck write holds slot 0 while everything below runs on slot 1 and has to finish
  // regardless.
  std::future<std::string> stuck = StartStuckWrite();
  auto other = std::async(std::launch::async, [this] {
    std::string replies = Ask("{\"op\":\"getConsoleState\",\"sn\":\"123\",\"port\":\"ttyACM7\"}", Slot(1));
    replies += Ask("{\"op\":\"writeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\",\"payload\":\"hi\",\"len\":2}",
                   Slot(1));
    replies += Ask(kOpenOther, Slot(1));
    // "from the board" is 14 bytes. The loop waits until consoleAvailable counts all 14, and the
    // pass after it sends them as frames to the client in slot 1.
    MasterWrite(pty_, "from the board");
    for (int i = 0; i < 500 && Ask("{\"op\":\"consoleAvailable\",\"sn\":\"123\",\"port\":\"ttyACM7\"}", Slot(1))
                                   .find("\"result\":14}") == std::string::npos;
         i++) {
      usleep(10000);
    }
    OperationHandlerPass();
    return replies;
  });
  // Generous: the other client's work takes moments; the stuck write waits
  // until it is let go.
  const bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  // This is sampled before the release, so it shows that the write was still waiting while the
  // other client was served.
  const bool still_waiting = stuck.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  // The release comes before any ASSERT. Otherwise a failing ASSERT would return, and destroying
  // the std::async future would block on a write that is never let go.
  Stuck().HoldWrites(false);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_waiting);
  EXPECT_EQ(other.get(),
            "{\"op\":\"getConsoleState\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}"
            "{\"op\":\"writeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":2}"
            "{\"op\":\"openConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}");
  EXPECT_EQ(ReadMaster(ptys_[pty_].master, 2), "hi");
  std::string delivered;
  // Only slot 1's frames are gathered, and their buffer texts are joined, so the board's input
  // must reach that client complete and in order.
  for (const consoletest::Frame& f : consoletest::TakeFrames()) {
    if (f.slot == Slot(1)) delivered += consoletest::BufferOf(f.text);
  }
  EXPECT_EQ(delivered, "from the board");
  EXPECT_EQ(stuck.get(), kStuckReply);
}

// A console taken away while one of its writes waits (by a close frame, or
// by the Operation handler when its board fails) is closed and destroyed
// only once that write is done; nobody else waits for it meanwhile.
TEST_F(StuckBoardTest, AConsoleTakenAwayDuringAWriteGoesOnceTheWriteIsDone) {
  const std::string gone = "{\"op\":\"getConsoleState\",\"port\":\"SEREMU\",\"serial_number\":\"S1\",\"result\":0}";
  auto state_of_s1 = [] { return Ask("{\"op\":\"getConsoleState\",\"sn\":\"S1\"}", Slot(1)); };
  std::future<std::string> stuck = StartStuckWrite();
  // CloseAllConsoles runs on its own thread, because it cannot end until the held write returns.
  auto closing = std::async(std::launch::async, [] { CloseAllConsoles(); });
  auto other = std::async(std::launch::async, [&] {
    std::string state;
    for (int i = 0; i < 1000 && state != gone; i++) {
      state = state_of_s1();
      usleep(5000);
    }
    return state;
  });
  bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  bool still_waiting = stuck.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  Stuck().HoldWrites(false);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_waiting);
  // S1 already reads as unlisted while its write still waits, so the close unlists first and
  // destroys later.
  EXPECT_EQ(other.get(), gone);
  EXPECT_EQ(stuck.get(), kStuckReply);
  EXPECT_EQ(closing.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(ListedCount(), 0u);

  ASSERT_NE(Ask("{\"op\":\"openConsole\",\"sn\":\"S1\"}", Slot(0)).find("\"result\":1}"), std::string::npos);
  Stuck().HoldWrites(true);
  stuck = StartStuckWrite();
  {
    // fail_io is set under the node's lock because the thread of the waiting write may be reading
    // it.
    std::lock_guard<std::mutex> hold(Stuck().lock);
    Stuck().fail_io = true;
  }
  // The failing board's console is taken out of the list.
  auto pass = std::async(std::launch::async, [&] {
    // The pass has to notice the failing board and unlist its console without waiting for the held
    // write.
    OperationHandlerPass();
    return state_of_s1();
  });
  answered = pass.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  still_waiting = stuck.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  Stuck().HoldWrites(false);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_waiting);
  EXPECT_EQ(pass.get(), gone);
  EXPECT_EQ(stuck.get(), kStuckReply);
  EXPECT_EQ(ListedCount(), 0u);
}

// The program's closing cuts short the console and HID writes that wait on
// their devices: they answer as failed writes at once, and so does every
// write that begins afterwards.
TEST_F(StuckBoardTest, ClosingCutsWritesWaitingOnTheirDevices) {
  static constexpr char kHidWrite[] =
      "{\"op\":\"writeHID\",\"sn\":\"S1\",\"usage_page\":65481,\"usage\":4,\"payload\":\"x\",\"len\":1}";
  static constexpr char kHidFailed[] = "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"S1\",\"result\":-1}";
  std::future<std::string> console = StartStuckWrite();
  // The HID write goes to the same stuck node. Usage page 65481 is 0xFFC9 and usage 4 matches the
  // collection added in SetUp.
  const int before = Stuck().writes_begun.load();
  auto hid = std::async(std::launch::async, [] { return Ask(kHidWrite, Slot(1)); });
  for (int i = 0; i < 1000 && Stuck().writes_begun.load() == before; i++) usleep(10000);
  ASSERT_GT(Stuck().writes_begun.load(), before);

  // Both the console write and the HID write have to return as failures without the node letting
  // go.
  CloseDeviceWrites();
  const bool console_answered = console.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool hid_answered = hid.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  Stuck().HoldWrites(false);
  ASSERT_TRUE(console_answered);
  ASSERT_TRUE(hid_answered);
  EXPECT_EQ(console.get(), kStuckReply);
  EXPECT_EQ(hid.get(), kHidFailed);

  // Later writes give up at once too, while the boards still take nothing.
  Stuck().HoldWrites(true);
  auto later = std::async(std::launch::async, [] {
    return Ask("{\"op\":\"writeConsole\",\"sn\":\"S1\",\"payload\":\"x\",\"len\":1}", Slot(0)) +
           Ask(kHidWrite, Slot(1));
  });
  const bool later_answered = later.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  Stuck().HoldWrites(false);
  ASSERT_TRUE(later_answered);
  // Each write answers in turn on one thread. If either one waited on the held node, the 20 s
  // bound would be missed.
  EXPECT_EQ(later.get(), std::string(kStuckReply) + kHidFailed);
  // A serial board with room writes nothing now.
  EXPECT_EQ(Ask("{\"op\":\"writeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\",\"payload\":\"hi\",\"len\":2}", Slot(1)),
            "{\"op\":\"writeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":0}");
}

// An open that meets a close of the same console still under way (the close
// waits for a write) waits for it and then opens; while the close cannot end
// it waits only briefly.
TEST_F(StuckBoardTest, AnOpenWaitsForACloseOfTheSameConsoleUnderWay) {
  // S1 is opened by serial alone, so its port reads SEREMU.
  static constexpr char kOpen[] = "{\"op\":\"openConsole\",\"sn\":\"S1\"}";
  static constexpr char kOpened[] = "{\"op\":\"openConsole\",\"port\":\"SEREMU\",\"serial_number\":\"S1\",\"result\":1}";
  static constexpr char kClosed[] = "{\"op\":\"closeConsole\",\"port\":\"SEREMU\",\"serial_number\":\"S1\",\"result\":1}";
  std::future<std::string> stuck = StartStuckWrite();
  auto close = std::async(std::launch::async, [] { return Ask("{\"op\":\"closeConsole\",\"sn\":\"S1\"}", Slot(1)); });
  ASSERT_TRUE(S1Unlisted());
  auto open = std::async(std::launch::async, [] { return Ask(kOpen, Slot(1)); });
  // A close of another console is not waited for.
  EXPECT_EQ(Ask("{\"op\":\"closeConsole\",\"sn\":\"123\",\"port\":\"ttyACM7\"}", Slot(1)),
            "{\"op\":\"closeConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}");
  EXPECT_EQ(Ask(kOpenOther, Slot(1)), "{\"op\":\"openConsole\",\"port\":\"ttyACM7\",\"serial_number\":\"123\",\"result\":1}");
  // After 200 ms the open of S1 must still be unanswered, because it is waiting for S1's close,
  // which is itself held by the stuck write.
  const bool open_waited = open.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready;
  Stuck().HoldWrites(false);
  EXPECT_TRUE(open_waited);
  EXPECT_EQ(stuck.get(), kStuckReply);
  EXPECT_EQ(close.get(), kClosed);
  EXPECT_EQ(open.get(), kOpened);
  // Both S1, reopened, and the pty console that was closed and opened again are listed.
  EXPECT_EQ(ListedCount(), 2u);

  // A close that stays stuck holds the open up for moments only.
  Stuck().HoldWrites(true);
  stuck = StartStuckWrite();
  close = std::async(std::launch::async, [] { return Ask("{\"op\":\"closeConsole\",\"sn\":\"S1\"}", Slot(1)); });
  ASSERT_TRUE(S1Unlisted());
  open = std::async(std::launch::async, [] { return Ask(kOpen, Slot(1)); });
  // The close stays stuck this time, yet the open answers well within 20 s and succeeds while the
  // close is still pending.
  const bool answered = open.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool still_closing = close.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  Stuck().HoldWrites(false);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_closing);
  EXPECT_EQ(open.get(), kOpened);
  EXPECT_EQ(close.get(), kClosed);
}

TEST(FrameKindWordTest, NamesEveryKind) {
  struct Case {
    int opcode;
    const char* word;
  } cases[] = {{0, "continuation"}, {2, "binary"}, {9, "ping"}, {10, "pong"},
               {3, "unknown(3h)"},  {15, "unknown(fh)"}, {0x82, "binary"}};
  for (const Case& c : cases) {
    char out[16];
    EXPECT_STREQ(FrameKindWord(c.opcode, out), c.word) << c.opcode;
  }
}

class WsHidTest : public hidtest::HidFixture {
 protected:
  void SetUp() override {
    HidFixture::SetUp();
    // One fake HID board, serial S, on hidraw0.
    tree_.AddHidraw({.name = "1-1", .vendor = 0x16C0, .product = 0x0486, .serial = "S"}, 0, "hidraw0",
                    enumtest::Collection(0x01, 0x04, 64, 64));
  }
  static std::string Write(const char* payload = "%01") {
    // The default payload decodes to the single byte 1, and len -1 sends it all.
    return Ask(std::string("{\"op\":\"writeHID\",\"sn\":\"S\",\"payload\":\"") + payload + "\",\"len\":-1}");
  }
};

TEST_F(WsHidTest, AnswersWithWhatTheDeviceSendsBack) {
  // The device answers with three bytes. The reply buffer holds two of them, "%01%02", without the
  // leading zero, and result counts those two.
  hid_.Node("hidraw0").input.push_back({0x00, 0x01, 0x02});
  EXPECT_EQ(Write(), "{\"op\":\"writeHID\",\"buffer\":\"%01%02\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":2}");
  EXPECT_EQ(Write(), "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":0}");
  EXPECT_EQ(ListedCount(), 1u);
  // Both writes used one open of the device.
  EXPECT_EQ(hid_.Node("hidraw0").opens, 1);
  // Without a payload the device opened stays listed.
  EXPECT_EQ(Ask("{\"op\":\"writeHID\",\"sn\":\"s\"}"),
            "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"s\",\"result\":-1,"
            "\"errors\":\"Could not write to Serial Port\"}");
  EXPECT_EQ(Ask("{\"op\":\"writeHID\",\"sn\":\"T\",\"payload\":\"a\",\"len\":1}"),
            "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"T\",\"result\":-1,"
            "\"errors\":\"Could not write to Serial Port\"}");
  EXPECT_EQ(ListedCount(), 1u);
}

TEST_F(WsHidTest, AGoneDeviceIsReopenedOnceAndUnlistedWhenThatFails) {
  EXPECT_EQ(Write(), "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":0}");
  hid_.Node("hidraw0").gone = true;
  hid_.Node("hidraw0").refuse_open = true;
  // The device is gone and refuses to be opened again, so the write fails with this code and the
  // device is unlisted.
  EXPECT_EQ(Write(), "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":-1167}");
  EXPECT_EQ(ListedCount(), 0u);
  hid_.Node("hidraw0").gone = false;
  hid_.Node("hidraw0").refuse_open = false;
  hid_.Node("hidraw0").input.push_back({0x00, 0x07});
  // With the node back, the next write opens and lists the device again and gets the queued byte.
  EXPECT_EQ(Write(), "{\"op\":\"writeHID\",\"buffer\":\"%07\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":1}");
  EXPECT_EQ(ListedCount(), 1u);
}

// A HID write that waits on its device holds up no write to another device.
TEST_F(WsHidTest, AWriteWaitingOnItsDeviceHoldsUpNoOtherDevice) {
  tree_.AddHidraw({.name = "1-3", .vendor = 0x16C0, .product = 0x0486, .serial = "T"}, 0, "hidraw1",
                  enumtest::Collection(0x01, 0x04, 64, 64));
  fakes::FakeHidNode& stuck_node = hid_.Node("hidraw0");
  stuck_node.HoldWrites(true);
  auto stuck = std::async(std::launch::async, [] { return Write(); });
  for (int i = 0; i < 1000 && stuck_node.writes_begun.load() == 0; i++) usleep(10000);
  ASSERT_GT(stuck_node.writes_begun.load(), 0);
  // Slot 1 writes to T while S's write waits, and it must be answered within 20 s.
  auto other = std::async(std::launch::async, [] {
    return Ask("{\"op\":\"writeHID\",\"sn\":\"T\",\"payload\":\"%01\",\"len\":-1}", Slot(1));
  });
  const bool answered = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool still_waiting = stuck.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  stuck_node.HoldWrites(false);
  ASSERT_TRUE(answered);
  EXPECT_TRUE(still_waiting);
  EXPECT_EQ(other.get(), "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"T\",\"result\":0}");
  // Once let go, the held write answers result -1, yet both devices stay listed.
  EXPECT_EQ(stuck.get(), "{\"op\":\"writeHID\",\"port\":\"SEREMU\",\"serial_number\":\"S\",\"result\":-1}");
  EXPECT_EQ(ListedCount(), 2u);
}

}  // namespace
