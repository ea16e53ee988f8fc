// A client that stops reading while its board streams: the other clients'
// requests are answered as quickly as ever, and the stalled client is closed
// once its outgoing frames have not moved for the stall limit.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/consoles.h"
#include "devices/stdout_text.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"
#include "tests/unit/web_ws/slot_state.h"
#include "web/ws_slots.h"

namespace {

using Clock = std::chrono::steady_clock;
using slottest::StateOf;
using testsupport::WsClient;

TEST(StalledClientTest, OtherClientsAreServedAndTheStalledOneIsClosed) {
  testsupport::TempDir dev;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(symlink(ttyname(slave), dev.File("ttyACM7").c_str()), 0);
  setenv("QUORVANE_DEV_ROOT", dev.path().c_str(), 1);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  SetSlotStallLimitForTest(2000);

  testsupport::RunningServer server;
  ASSERT_TRUE(StartOperationHandler());

  // Client A opens the console and then never reads again; its receive
  // buffer is tiny, so the frames back up at once.
  WsClient stalled;
  ASSERT_TRUE(stalled.Connect(server.port(), "dGhlIHNhbXBsZSBub25jZQ==", 4096));
  ASSERT_TRUE(stalled.SendText(R"({"op":"openConsole","sn":"SN","port":"ttyACM7"})"));
  ASSERT_NE(stalled.ReadText().find("\"result\":1"), std::string::npos);

  // Client B, its first request answered before the board starts.
  WsClient other;
  ASSERT_TRUE(other.Connect(server.port()));
  ASSERT_TRUE(other.SendText(R"({"op":"getConsoleState","sn":"SN"})"));
  ASSERT_NE(other.ReadText().find("\"result\":1"), std::string::npos);

  std::atomic<bool> stop{false};
  std::thread board([&] {
    const std::string chunk(4096, '\xff');  // every byte percent-encoded
    while (!stop.load()) {
      if (write(master, chunk.data(), chunk.size()) <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  // B asks about the console over and over while A stalls and until well
  // after A has been closed.
  std::vector<double> millis;
  bool closed = false;
  const auto start = Clock::now();
  Clock::time_point closed_at;
  while (Clock::now() - start < std::chrono::seconds(60)) {
    const auto asked = Clock::now();
    const bool sent = other.SendText(R"({"op":"getConsoleState","sn":"SN"})");
    const std::string reply = other.ReadText(30000);
    millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
    EXPECT_TRUE(sent);
    EXPECT_EQ(reply, R"({"op":"getConsoleState","port":"SEREMU","serial_number":"SN","result":1})");
    if (!sent || reply.empty()) break;
    if (!closed && StateOf(0) == ConnectionSlot::kFree) {
      closed = true;
      closed_at = Clock::now();
    }
    if (closed && Clock::now() - closed_at > std::chrono::seconds(1)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  board.join();

  // A was closed once its frames had not moved for the limit, not before.
  EXPECT_TRUE(closed);
  EXPECT_GE(closed_at - start, std::chrono::milliseconds(2000));
  // What A gets once it reads again: whole frames of the console's data,
  // then a close frame saying why ("policy violation"), then the end.
  std::string received;
  EXPECT_TRUE(stalled.WaitClosedByServer(10000, &received));
  size_t at = 0;
  size_t text_frames = 0;
  std::string close_payload;
  while (at < received.size() && close_payload.empty()) {
    ASSERT_LE(at + 2, received.size()) << "a frame head cut at " << at;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(received[i]); };
    uint64_t length = byte(at + 1) & 0x7F;
    size_t head = 2;
    if (length == 126) {
      ASSERT_LE(at + 4, received.size());
      length = (uint64_t{byte(at + 2)} << 8) | byte(at + 3);
      head = 4;
    }
    ASSERT_LE(at + head + length, received.size()) << "a frame cut at " << at << " of " << received.size();
    if (byte(at) == 0x81) {
      text_frames++;
    } else {
      ASSERT_EQ(byte(at), 0x88) << "at " << at;
      close_payload = received.substr(at + head, length);
    }
    at += head + length;
  }
  EXPECT_GT(text_frames, 0u);
  EXPECT_EQ(close_payload, std::string("\x03\xF0", 2));  // 1008
  EXPECT_EQ(at, received.size()) << "bytes after the close frame";

  // Every answer within 100 ms, allowing a loaded machine (or a slow
  // instrumented build) a few late ones; a client that waits for another
  // waits seconds.
  std::sort(millis.begin(), millis.end());
  const size_t late = static_cast<size_t>(std::count_if(millis.begin(), millis.end(), [](double ms) { return ms > 100; }));
  EXPECT_GE(millis.size(), 10u);
  EXPECT_LE(late, std::max<size_t>(3, millis.size() / 10)) << "of " << millis.size();
  EXPECT_LT(millis.back(), 1000.0);

  StopOperationHandler();
  close(master);
  close(slave);
  unsetenv("QUORVANE_DEV_ROOT");
}

void DropStdoutText(const char*, size_t) {}

// Pongs go out as the other frames do: a client that keeps pinging but reads
// nothing is closed once it has taken nothing for the stall limit, not after
// the server library's own write time-outs, which a pong written without
// looking at the send buffer waits out (some 20 s), holding the slot. What
// it received cannot be checked: the pings the server never read make its
// end of the connection reset, which drops what the client had not taken.
TEST(StalledClientTest, AClientThatPingsButNeverReadsIsClosedAtTheStallLimit) {
  SetStdoutTextOutputForTest(DropStdoutText);  // a "ping" for each
  SetSlotStallLimitForTest(1000);
  testsupport::RunningServer server;
  WsClient pinger;
  ASSERT_TRUE(pinger.Connect(server.port(), "dGhlIHNhbXBsZSBub25jZQ==", 4096));
  ASSERT_TRUE(slottest::WaitState(0, ConnectionSlot::kReady));

  const std::string payload(125, 'p');
  std::atomic<bool> stop{false};
  const auto start = Clock::now();
  std::thread pings([&] {
    while (!stop.load() && pinger.SendFrame(0x9, payload)) {
    }
  });
  bool freed = false;
  while (!freed && Clock::now() - start < std::chrono::seconds(60)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    freed = StateOf(0) == ConnectionSlot::kFree;
  }
  const auto took = Clock::now() - start;
  stop.store(true);
  EXPECT_TRUE(freed);
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_TRUE(pinger.WaitClosedByServer(10000));
  pings.join();
  SetSlotStallLimitForTest(0);
  SetStdoutTextOutputForTest(nullptr);
}

}  // namespace
