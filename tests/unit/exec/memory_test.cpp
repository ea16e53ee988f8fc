/*
 * Tests the framework's memory calls: CopyMem with overlapping ranges, the fills, host mode backed
 * by the C heap, pool mode failing through the failure check, and operator new when memory runs
 * out. g_early is allocated with malloc by a static constructor before any test runs.
 * HostModeIsTheCHeap then releases it through FreeMem, which the test relies on host mode
 * accepting.
 */
#include "Exec/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/memory_hooks.h"
#include "tests/fakes/assert_prompt_recorder.h"

namespace {

// A block made by a static object before the framework starts.
struct EarlyBlock {
  EarlyBlock() : block(std::malloc(32)) {}
  void* block;
};
EarlyBlock g_early;

// CopyMem takes the source first and the destination second. The expected buffer copies the source
// bytes before any write, so every case, overlap included, must match a memmove.
TEST(Memory, CopyMemTakesSourceFirstAndHandlesOverlap) {
  struct Case {
    uint32_t from, to, count;
  };
  const Case cases[] = {
      {0, 3, 10},   // overlap from above, byte copy
      {0, 4, 8},    // overlap from above, word copy
      {3, 0, 10},   // overlap from below
      {0, 20, 7},   // apart
      {5, 5, 4},    // onto itself
      {0, 3, 0},    // nothing
  };
  for (const Case& c : cases) {
    uint8_t buffer[32];
    for (int i = 0; i < 32; ++i) buffer[i] = static_cast<uint8_t>(i + 1);
    uint8_t expected[32];
    std::memcpy(expected, buffer, sizeof buffer);
    std::vector<uint8_t> before(buffer + c.from, buffer + c.from + c.count);
    std::copy(before.begin(), before.end(), expected + c.to);
    CopyMem(buffer + c.from, buffer + c.to, c.count);
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer)) << c.from << "->" << c.to << " x" << c.count;
  }
}

TEST(Memory, SetMemAndClearMemFillCountBytes) {
  uint8_t buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  SetMem(buffer, 5, 0x7F);
  const uint8_t filled[8] = {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(buffer, filled, 8));
  ClearMem(buffer + 1, 2);
  const uint8_t cleared[8] = {0x7F, 0, 0, 0x7F, 0x7F, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(buffer, cleared, 8));
}

TEST(Memory, HostModeIsTheCHeap) {
  ExecBase& base = GetExecBase();
  base.hostByte = 1;
  // With hostByte set to 1, blocks come from the C heap: BlockSize reports 0, and the pool byte,
  // free byte and free block counts all stay 0.
  ASSERT_TRUE(_InitAlloc(1u << 30, 256, 1));
  EXPECT_NE(0u, base.memoryFlags & kMemoryUp);
  FreeMem(nullptr);  // ignored
  FreeMem(g_early.block);  // made before start-up, released through FreeMem
  g_early.block = nullptr;
  uint8_t* zeroed = static_cast<uint8_t*>(AllocMemClear(64));
  ASSERT_NE(nullptr, zeroed);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, zeroed[i]);
  EXPECT_EQ(0u, BlockSize(zeroed));
  FreeMem(zeroed);
  EXPECT_EQ(0u, PoolBytes() + FreeBytes() + FreeBlockCount());
}

TEST(Memory, PoolModeFailsThroughTheFailureCheckWhenTheHeapRefuses) {
  fakes::RecordingAssertPrompt prompt;
  // The hook makes the host allocator refuse every request, so _InitAlloc cannot get its pool.
  SetPoolHostAllocForTest([](size_t) -> void* { return nullptr; });
  EXPECT_FALSE(_InitAlloc(1u << 25, 0, 0));
  SetPoolHostAllocForTest(nullptr);
  // The failure shows exactly one box, naming the "_InitAlloc" message and the file Exec\\Memory,
  // and it leaves the pool empty.
  ASSERT_EQ(1u, prompt.Boxes().size());
  EXPECT_NE(std::string::npos, prompt.Boxes()[0].text.find("_InitAlloc: Could not allocate 0 bytes from host."));
  EXPECT_NE(std::string::npos, prompt.Boxes()[0].text.find("In file : Exec\\Memory"));
  EXPECT_EQ(0u, PoolBytes());
}

TEST(Memory, OperatorNewThrowsWhenMemoryRunsOut) {
  // 2^62 bytes cannot be had, so new throws bad_alloc and the nothrow form returns null.
  size_t huge = static_cast<size_t>(1) << 62;
  // The result goes to a volatile so an optimising build cannot drop the call.
  char* volatile kept = nullptr;
  EXPECT_THROW(kept = new char[huge], std::bad_alloc);
  EXPECT_EQ(nullptr, kept);
  EXPECT_EQ(nullptr, new (std::nothrow) char[huge]);
  // A zero-length array still gives a non-null pointer that must be deleted.
  char* empty = new char[0];
  EXPECT_NE(nullptr, empty);
  delete[] empty;
}

}  // namespace
