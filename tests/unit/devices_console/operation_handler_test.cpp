// The "Operation handler" thread: it serves the open consoles on its own,
// and the exit hook stops it and only then frees the list.
#include <chrono>
#include <thread>

#include "tests/unit/devices_console/console_fixture.h"

namespace consoletest {
namespace {

using Clock = std::chrono::steady_clock;

class OperationHandlerTest : public ConsoleFixture {};

TEST_F(OperationHandlerTest, ThreadDeliversInputAndStopsBeforeTheListIsFreed) {
  AddPty("ttyACM7");
  ASSERT_NE(OpenSerial("ttyACM7", "SN"), nullptr);
  ASSERT_TRUE(StartOperationHandler());
  MasterWrite(0, "ping");

  std::string received;
  for (auto deadline = Clock::now() + std::chrono::seconds(10); received != "ping" && Clock::now() < deadline;) {
    for (const Frame& f : TakeFrames()) received += BufferOf(f.text);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(received, "ping");

  StopOperationHandler();
  EXPECT_EQ(OperationHandler().state.load(), 2u);
  EXPECT_EQ(OperationHandler().thread, nullptr);
  EXPECT_EQ(ListedCount(), 0u);
  StopOperationHandler();  // the exit hook again: nothing left to do
}

}  // namespace
}  // namespace consoletest
