// The five WebSocket connection slots over the wire: who gets a slot, who is
// refused, and that console input reaches whichever client holds the slot.
#include "web/ws_slots.h"

#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "devices/consoles.h"
#include "tests/support/raw_http.h"
#include "tests/support/running_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/ws_client.h"
#include "tests/unit/web_ws/slot_state.h"
#include "web/web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::WsClient;

using slottest::StateOf;
using slottest::WaitState;

class WsSlotsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeOperationList();
    for (int i = 0; i < kConnectionSlotCount; i++) EXPECT_TRUE(WaitState(i, ConnectionSlot::kFree)) << i;
  }

  testsupport::RunningServer server_;
  int port_ = server_.port();
};

TEST_F(WsSlotsTest, FiveClientsTakeSlotsInOrderASixthIsRefusedAndAFreedSlotIsReused) {
  WsClient clients[kConnectionSlotCount];
  for (int i = 0; i < kConnectionSlotCount; i++) {
    ASSERT_TRUE(clients[i].Connect(port_)) << i;
    EXPECT_TRUE(WaitState(i, ConnectionSlot::kReady)) << i;
  }
  WsClient sixth;
  EXPECT_FALSE(sixth.Connect(port_));

  clients[2].Close();
  ASSERT_TRUE(WaitState(2, ConnectionSlot::kFree));
  WsClient next;
  ASSERT_TRUE(next.Connect(port_));
  EXPECT_TRUE(WaitState(2, ConnectionSlot::kReady));
  // Plain requests are not affected by the full table.
  EXPECT_EQ(testsupport::BodyOf(testsupport::RawGet(port_, "/version.php")), "{\"version\":35}");
}

TEST_F(WsSlotsTest, HandshakesThatCannotSucceedTakeNoSlot) {
  for (int i = 0; i < kConnectionSlotCount + 1; i++) {
    WsClient bad;
    EXPECT_FALSE(bad.Connect(port_, std::string(80, 'k'))) << i;
  }
  for (int i = 0; i < kConnectionSlotCount; i++) EXPECT_EQ(StateOf(i), ConnectionSlot::kFree) << i;
  WsClient good;
  EXPECT_TRUE(good.Connect(port_));
  EXPECT_TRUE(WaitState(0, ConnectionSlot::kReady));
}

TEST_F(WsSlotsTest, ANewClientTakesAFreeSlotWhileAnotherSlotIsBeingSentTo) {
  WsClient first;
  ASSERT_TRUE(first.Connect(port_));
  ASSERT_TRUE(WaitState(0, ConnectionSlot::kReady));
  // A send to a client that reads nothing holds its slot's mutex until the
  // write gives up or the client is disconnected: seconds.
  auto joined = std::async(std::launch::async, [this] {
    std::lock_guard<std::mutex> sending(GetConnectionSlot(0)->lock);
    WsClient next;
    return next.Connect(port_) && WaitState(1, ConnectionSlot::kReady);
  });
  ASSERT_EQ(joined.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(joined.get());
}

class ConsoleOverSlotTest : public WsSlotsTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(symlink(ttyname(slave_), dev_.File("ttyACM7").c_str()), 0);
    setenv("QUORVANE_DEV_ROOT", dev_.path().c_str(), 1);
  }
  void TearDown() override {
    WsSlotsTest::TearDown();
    close(master_);
    close(slave_);
    unsetenv("QUORVANE_DEV_ROOT");
  }
  // A serial console on the pty whose client is slot 0.
  CConsoleOperation* OpenConsoleInSlot0() {
    auto* console = new CSerialConsole;
    cJSON* request = cJSON_Parse("{\"port\":\"ttyACM7\"}");
    const bool opened = console->Open(request);
    cJSON_Delete(request);
    if (!opened) {
      delete console;
      return nullptr;
    }
    ListConsole(console, "SN", GetConnectionSlot(0));
    return console;
  }
  // Writes `bytes` to the board side and runs passes until the console has
  // taken them.
  void BoardSends(CConsoleOperation* console, const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    for (auto deadline = Clock::now() + std::chrono::seconds(5); Clock::now() < deadline;) {
      ObtainSemaphore(&OperationHandler().lock);
      const int waiting = console->Available();
      ReleaseSemaphore(&OperationHandler().lock);
      if (waiting >= static_cast<int>(bytes.size())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    OperationHandlerPass();
  }

  testsupport::TempDir dev_;
  int master_ = -1;
  int slave_ = -1;
};

TEST_F(ConsoleOverSlotTest, ALaterClientInTheSlotReceivesTheConsoleInput) {
  WsClient a;
  ASSERT_TRUE(a.Connect(port_));
  ASSERT_TRUE(WaitState(0, ConnectionSlot::kReady));
  CConsoleOperation* console = OpenConsoleInSlot0();
  ASSERT_NE(console, nullptr);
  BoardSends(console, "one");
  EXPECT_EQ(a.ReadText(), "{\"result\":3,\"serial_number\":\"SN\",\"port\":\"ttyACM7\", \"buffer\":\"one\"}");

  a.Close();  // without closing the console
  ASSERT_TRUE(WaitState(0, ConnectionSlot::kFree));
  BoardSends(console, "lost");  // nobody in the slot: read and dropped

  WsClient b;
  ASSERT_TRUE(b.Connect(port_));
  ASSERT_TRUE(WaitState(0, ConnectionSlot::kReady));
  BoardSends(console, "two");
  EXPECT_EQ(b.ReadText(), "{\"result\":3,\"serial_number\":\"SN\",\"port\":\"ttyACM7\", \"buffer\":\"two\"}");
}

// Clients come and go while the console sends and plain requests run: no
// frame ever lands in another reply.
TEST_F(ConsoleOverSlotTest, ClosingWhileTheConsoleSendsNeverLeaksFramesElsewhere) {
  ASSERT_NE(OpenConsoleInSlot0(), nullptr);
  ASSERT_TRUE(StartOperationHandler());
  std::atomic<bool> stop{false};
  std::thread board([&] {
    while (!stop.load()) {
      if (write(master_, "data", 4) != 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::thread requests([&] {
    while (!stop.load()) {
      EXPECT_EQ(testsupport::BodyOf(testsupport::RawGet(port_, "/version.php")), "{\"version\":35}");
    }
  });
  for (int i = 0; i < 40; i++) {
    WsClient c;
    EXPECT_TRUE(c.Connect(port_)) << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
  }
  stop.store(true);
  board.join();
  requests.join();
  StopOperationHandler();
}

}  // namespace
