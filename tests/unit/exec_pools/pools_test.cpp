// The pool mode of the memory entry points. Every test starts the framework
// in pool mode, which is done once per process: CTest runs each test in a
// process of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Exec/exec_base.h"
#include "Exec/exec_init.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/memory_hooks.h"
#include "Exec/memory_pools.h"
#include "Exec/semaphore.h"
#include "Exec/task.h"
#include "platform/c_heap.h"
#include "platform/thread.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint32_t kGuardsOn = kMemoryGuards;
constexpr uint32_t kMainSize = 4u << 20;

// A block made by a static object before the framework starts: the C heap
// serves it.
struct EarlyBlock {
  EarlyBlock() : block(AllocMem(kMemoryMain, 32)) {}
  void* block;
};
EarlyBlock g_early;

std::vector<std::pair<int, void*>> g_hookCalls;
void RecordHook(int nine, int code, void* block) {
  if (nine == 9) g_hookCalls.emplace_back(code, block);
}

class Pools : public ::testing::Test {
 protected:
  Pools() : cwd_(dir_.path()) {}

  // The framework in pool mode, by default with a 4 MB main pool and a 64 KB
  // debug pool.
  void Start(uint32_t flags, int32_t logLevel = 0, uint32_t mainSize = kMainSize) {
    ExecInit init{};
    init.mainMemorySize = mainSize;
    init.debugMemorySize = 64u << 10;
    init.logLevel = logLevel;
    init.memoryFlags = flags;
    init.logMode = 2;
    init.hostMemory = 0;
    std::string root = dir_.path() + "\\";
    std::string logs = root + "logs\\";
    root.copy(init.rootDirectory, sizeof init.rootDirectory - 1);
    logs.copy(init.logDirectory, sizeof init.logDirectory - 1);
    std::string("Quorvane").copy(init.application, 100);
    dir_.MakeDir("logs");
    ASSERT_TRUE(InitExec(&init));
    GetExecBase().memoryErrorHook = RecordHook;
  }

  testsupport::TempDir dir_;
  testsupport::ScopedCurrentDir cwd_;
};

Pool* PoolOf(uint16_t attribute) {
  List& pools = GetExecBase().memoryFreeList;
  for (Node* n = FirstNode(&pools); n->successor != nullptr; n = n->successor) {
    if (static_cast<Pool*>(n)->attribute == attribute) return static_cast<Pool*>(n);
  }
  return nullptr;
}
Pool* MainPool() { return PoolOf(kMemoryMain); }

uint32_t Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

uintptr_t BlockOf(const void* user) { return reinterpret_cast<uintptr_t>(user) - 4; }

// Free blocks as (block address, size). Kept on the C heap, so that looking
// at a pool does not change it.
using Blocks = std::vector<std::pair<uintptr_t, uint32_t>, plat::CHeapAllocator<std::pair<uintptr_t, uint32_t>>>;

// The free blocks of a pool, in list order.
Blocks FreeList(uint16_t attribute = kMemoryMain) {
  Blocks blocks;
  Pool* pool = PoolOf(attribute);
  for (uint32_t off = pool->firstFree; off != 0; off = Word(pool->start + off)) {
    blocks.emplace_back(reinterpret_cast<uintptr_t>(pool->start + off), Word(pool->start + off + 8));
  }
  return blocks;
}

// The free blocks of the debug pool that lie in [low, high). Nothing else
// allocates there, so the layout of these tests is theirs alone.
Blocks FreeBetween(const void* low, const void* high) {
  Blocks in;
  for (auto b : FreeList(kMemoryDebug)) {
    if (b.first >= BlockOf(low) && b.first < BlockOf(high)) in.push_back(b);
  }
  return in;
}

bool InFreeList(const void* user) {
  for (auto b : FreeList()) {
    if (BlockOf(user) >= b.first && BlockOf(user) < b.first + b.second) return true;
  }
  return false;
}

TEST_F(Pools, BlocksHaveTheirSizeWordAndAreAligned) {
  Start(0);
  ExecBase& base = GetExecBase();
  EXPECT_NE(0u, base.memoryFlags & kMemoryUp);
  std::vector<std::string> pools;
  for (Node* n = FirstNode(&base.memoryFreeList); n->successor != nullptr; n = n->successor) pools.push_back(n->name);
  EXPECT_EQ((std::vector<std::string>{"Main ram", "Debug (safe) ram"}), pools);
  EXPECT_EQ(kMainSize, PoolBytes());

  const uint32_t cases[][2] = {{1, 16}, {13, 17}, {0, 16}, {12, 16}, {100, 104}};
  for (const auto& c : cases) {
    void* block = AllocMem(kMemoryMain, c[0]);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(c[1], BlockSize(block)) << c[0];
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t)) << c[0];
    EXPECT_EQ(MainPool(), PoolOfBlock(block));
  }
  // The program's own operators serve from the pools too, aligned.
  auto* text = new std::string(100, 'x');
  EXPECT_EQ(MainPool(), PoolOfBlock(text));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(text) % alignof(std::max_align_t));
  delete text;
  // So do their over-aligned forms, and they give every byte back.
  struct alignas(64) Wide {
    uint8_t bytes[100];
  };
  const uint32_t freeBeforeWide = FreeBytes();
  auto* wide = new Wide;
  auto* wides = new Wide[3];
  EXPECT_EQ(MainPool(), PoolOfBlock(wide));
  EXPECT_EQ(MainPool(), PoolOfBlock(wides));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wide) % 64);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(wides) % 64);
  delete wide;
  delete[] wides;
  EXPECT_EQ(freeBeforeWide, FreeBytes());

  void* debug = AllocMem(kMemoryDebug, 8);
  ASSERT_NE(nullptr, debug);
  EXPECT_STREQ("Debug (safe) ram", PoolOfBlock(debug)->name);
  FreeMemAttr(kMemoryDebug, debug);

  // A block of the C heap made before the start-up goes back to the C heap.
  EXPECT_EQ(nullptr, PoolOfBlock(g_early.block));
  FreeMem(g_early.block);
  g_early.block = nullptr;

  fakes::RecordingAssertPrompt prompt;
  EXPECT_EQ(nullptr, AllocMem(0x1234, 8));  // no pool carries the attribute
  EXPECT_EQ(nullptr, AllocMem(kMemoryMain, kMainSize));
  // The break on an allocation number and on an address.
  base.breakNumber = base.allocationNumber + 1;
  void* numbered = AllocMem(kMemoryMain, 8);
  FreeMem(numbered);
  base.breakAddress = numbered;
  EXPECT_EQ(numbered, AllocMem(kMemoryMain, 8));
  auto boxes = prompt.Boxes();
  ASSERT_EQ(4u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("AllocMem: Could not allocate memory\n"));
  EXPECT_NE(std::string::npos, boxes[2].text.find(FormatText("Alloc N\xB0: 0x%x done here", base.breakNumber)));
  EXPECT_NE(std::string::npos, boxes[3].text.find(
                                   FormatText("Alloc adr: 0x%" PRIxPTR " done here", reinterpret_cast<uintptr_t>(numbered))));
}

// Free blocks of 40, 72 and 56 pool bytes with guards on: a request for 24
// passes over the 40 (a remainder of 16 cannot hold a guarded free block).
void CheckPlacement(bool bestFit) {
  void* before = AllocMem(kMemoryDebug, 1);
  void* a = AllocMem(kMemoryDebug, 36);  // size word 40: 40 pool bytes
  void* s1 = AllocMem(kMemoryDebug, 1);
  void* b = AllocMem(kMemoryDebug, 68);  // size word 72: 72 pool bytes
  void* s2 = AllocMem(kMemoryDebug, 1);
  void* c = AllocMem(kMemoryDebug, 52);  // size word 56: 56 pool bytes
  void* s3 = AllocMem(kMemoryDebug, 1);
  FreeMem(a);
  FreeMem(b);
  FreeMem(c);
  void* small = AllocMem(kMemoryDebug, 1);  // 24 pool bytes
  auto rest = FreeBetween(a, s3);
  void* exact = AllocMem(kMemoryDebug, 36);
  // First fit takes the first block that serves (72), best fit the smallest (56).
  void* expected = bestFit ? c : b;
  EXPECT_EQ(expected, small);
  ASSERT_EQ(3u, rest.size());
  uint32_t leftOver = bestFit ? 56 - 24 - 8 : 72 - 24 - 8;
  EXPECT_EQ(std::make_pair(BlockOf(expected) + 24 + 8, leftOver), rest[bestFit ? 2 : 1]);
  EXPECT_EQ(a, exact);  // exactly 40
  (void)before;
  (void)s1;
  (void)s2;
}

TEST_F(Pools, FirstFitPassesOverBlocksThatWouldLeaveTooLittle) {
  Start(kGuardsOn);
  CheckPlacement(false);
}

TEST_F(Pools, BestFitTakesTheSmallestBlockThatServes) {
  GetExecBase().fitStrategy = 1;
  Start(kGuardsOn);
  CheckPlacement(true);
}

TEST_F(Pools, NeighboursMergeInEveryOrder) {
  Start(kGuardsOn);
  void* first = AllocMem(kMemoryDebug, 1);
  void* blocks[3] = {AllocMem(kMemoryDebug, 20), AllocMem(kMemoryDebug, 40), AllocMem(kMemoryDebug, 13)};
  void* last = AllocMem(kMemoryDebug, 1);
  // From the first block to the front guard of the one behind the three.
  uint32_t span = static_cast<uint32_t>(BlockOf(last) - BlockOf(blocks[0])) - 8;
  uint32_t freeBefore = PoolOf(kMemoryDebug)->freeBytes;
  int order[3] = {0, 1, 2};
  do {
    for (int i : order) FreeMem(blocks[i]);
    auto merged = FreeBetween(first, last);
    uint32_t freeAfter = PoolOf(kMemoryDebug)->freeBytes;
    for (int i = 0; i < 3; ++i) blocks[i] = AllocMem(kMemoryDebug, i == 0 ? 20 : i == 1 ? 40 : 13);
    ASSERT_EQ(1u, merged.size()) << order[0] << order[1] << order[2];
    EXPECT_EQ(std::make_pair(BlockOf(blocks[0]), span), merged[0]);
    EXPECT_EQ(freeBefore + span, freeAfter);
  } while (std::next_permutation(order, order + 3));
}

TEST_F(Pools, DamagedGuardsKeepTheBlockOutOfTheFreeList) {
  Start(kGuardsOn | kMemoryReleaseChecks);
  struct Case {
    int offset;  // from the caller's bytes; the block holds 20
    const char* text;
    int code;
  };
  const Case cases[] = {
      {20, "FreeMem: End Header corrupted.", 2},
      {23, "FreeMem: End Header corrupted.", 2},
      {-5, "FreeMem: Start Header corrupted.", 1},
  };
  for (const Case& c : cases) {
    fakes::RecordingAssertPrompt prompt;
    g_hookCalls.clear();
    uint8_t* block = static_cast<uint8_t*>(AllocMem(kMemoryMain, 20));
    block[c.offset] ^= 0xFF;
    FreeMem(block);
    EXPECT_FALSE(InFreeList(block)) << c.offset;
    auto boxes = prompt.Boxes();
    ASSERT_EQ(1u, boxes.size()) << c.offset;
    EXPECT_NE(std::string::npos, boxes[0].text.find(c.text)) << c.offset;
    EXPECT_NE(std::string::npos, boxes[0].text.find("Exec\\Memory"));
    ASSERT_EQ(1u, g_hookCalls.size());
    EXPECT_EQ(std::make_pair(c.code, static_cast<void*>(block)), g_hookCalls[0]);
  }
  // An undamaged block goes back.
  void* fine = AllocMem(kMemoryMain, 20);
  FreeMem(fine);
  EXPECT_TRUE(InFreeList(fine));
}

TEST_F(Pools, ASecondReleaseChangesNothing) {
  Start(kMemoryReleaseChecks);
  void* low = AllocMem(kMemoryDebug, 1);
  void* a = AllocMem(kMemoryDebug, 1);
  void* b = AllocMem(kMemoryDebug, 1);
  void* mid = AllocMem(kMemoryDebug, 1);
  void* c = AllocMem(kMemoryDebug, 1);
  void* high = AllocMem(kMemoryDebug, 1);
  FreeMem(a);
  FreeMem(b);  // merged into a's free block
  FreeMem(c);
  auto before = FreeBetween(low, high);
  fakes::RecordingAssertPrompt prompt;
  for (void* again : {a, b, c}) FreeMem(again);
  EXPECT_EQ(before, FreeBetween(low, high));
  auto boxes = prompt.Boxes();
  ASSERT_EQ(3u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find(FormatText("FreeMem: Address %" PRIxPTR " already free.\n",
                                                             reinterpret_cast<uintptr_t>(a))));
  FreeMem(nullptr);
  ASSERT_EQ(4u, prompt.Boxes().size());
  EXPECT_NE(std::string::npos, prompt.Boxes()[3].text.find("FreeMem: Free NULL address"));
  // A node without a name gives back only itself.
  MinList cells;
  InitMinList(&cells);
  NewNodeTail(&cells, sizeof(Node), nullptr);
  FreeMinListNodes(&cells, FreeNamedNode);
  EXPECT_TRUE(IsListEmpty(&cells));
  EXPECT_EQ(4u, prompt.Boxes().size());
  (void)mid;
}

TEST_F(Pools, ASecondReleaseWithoutChecksIsIgnoredQuietly) {
  Start(0);
  void* low = AllocMem(kMemoryDebug, 1);
  void* a = AllocMem(kMemoryDebug, 1);
  void* high = AllocMem(kMemoryDebug, 1);
  FreeMem(a);
  auto before = FreeBetween(low, high);
  fakes::RecordingAssertPrompt prompt;
  FreeMem(a);
  FreeMem(nullptr);
  EXPECT_EQ(before, FreeBetween(low, high));
  EXPECT_TRUE(prompt.Boxes().empty());
}

TEST_F(Pools, FillPatternsMarkNewAndReleasedBytes) {
  Start(kMemoryFill);
  uint8_t* block = static_cast<uint8_t*>(AllocMem(kMemoryMain, 40));
  bool newFill = std::all_of(block, block + 40, [](uint8_t b) { return b == 0x11; });
  void* after = AllocMem(kMemoryMain, 1);  // keeps the block from merging into the tail
  FreeMem(block);
  // Behind the free-list node (12 bytes from the size word on) the block reads 0xAA.
  bool releasedFill = AllFill(block + 8, 40 - 8);
  EXPECT_TRUE(newFill);
  EXPECT_TRUE(releasedFill);
  (void)after;
}

TEST_F(Pools, TrackingFindsSizeChangesAndDamagedFreeBlocks) {
  Start(kMemoryTracking | kGuardsOn);
  ExecBase& base = GetExecBase();
  EXPECT_EQ(1u, base.trackingReady);
  EXPECT_EQ(1, CheckFreeLists());
  // Many live blocks grow their bucket past its first 32 rows.
  std::vector<void*> many;
  for (int i = 0; i < 100; ++i) many.push_back(AllocMem(kMemoryMain, 8));
  for (void* p : many) FreeMem(p);
  EXPECT_EQ(1, CheckFreeLists());
  g_hookCalls.clear();

  uint8_t* block = static_cast<uint8_t*>(AllocMem(kMemoryMain, 40));  // size word 44
  uint32_t smaller = 40;
  std::memcpy(block - 4, &smaller, 4);
  WriteGuard(block + 36);  // the end guard behind the changed size
  FreeMem(block);
  ASSERT_EQ(1u, g_hookCalls.size());
  EXPECT_EQ(std::make_pair(7, static_cast<void*>(block)), g_hookCalls[0]);
  ASSERT_NE(nullptr, base.sizeMismatch);
  EXPECT_EQ(44u, base.sizeMismatch[0]);
  EXPECT_EQ(40u, base.sizeMismatch[1]);

  // A free block whose size word reads as pool fill.
  fakes::RecordingAssertPrompt prompt;
  g_hookCalls.clear();
  void* low = AllocMem(kMemoryMain, 1);
  uint8_t* victim = static_cast<uint8_t*>(AllocMem(kMemoryMain, 40));
  void* high = AllocMem(kMemoryMain, 1);
  FreeMem(victim);
  uint32_t fill = 0xAAAAAAAAu;
  uint32_t saved;
  std::memcpy(&saved, victim + 4, 4);
  std::memcpy(victim + 4, &fill, 4);  // the size word of the free-list node
  int result = CheckFreeLists();
  std::memcpy(victim + 4, &saved, 4);
  EXPECT_EQ(0, result);
  ASSERT_FALSE(prompt.Boxes().empty());
  EXPECT_NE(std::string::npos, prompt.Boxes()[0].text.find("Memory patch, block corrupted"));
  EXPECT_NE(std::string::npos, prompt.Boxes()[0].text.find("Exec\\MemDebug"));
  ASSERT_FALSE(g_hookCalls.empty());
  EXPECT_EQ(std::make_pair(4, static_cast<void*>(victim - 4)), g_hookCalls[0]);
  EXPECT_EQ(1, CheckFreeLists());
  (void)low;
  (void)high;
}

TEST_F(Pools, ShutdownReportsBlocksLeftAllocated) {
  Start(0, 2);
  AllocMem(kMemoryMain, 100);  // stays in the pool, which stays reachable to the leak checker
  RemoveExec();
  std::string log = dir_.Read("logs/Log.txt");
  const std::string line = "Memory still allocated on release ";
  size_t at = log.find(line);
  ASSERT_NE(std::string::npos, at) << log;
  // The 100 bytes and the block's own room, nothing of the framework's.
  int leaked = std::atoi(log.c_str() + at + line.size());
  EXPECT_GE(leaked, 100) << log;
  EXPECT_LT(leaked, 100 + 32) << log;
  EXPECT_EQ(std::string::npos, log.find("No memory leaks"));
  // The shutdown ends the pool mode: the C heap serves again, and a block
  // made in the pool can still be released.
  void* late = AllocMem(kMemoryMain, 8);
  EXPECT_EQ(nullptr, PoolOfBlock(late));
  FreeMem(late);
}

TEST_F(Pools, MainPoolIsLoweredWhileTheHeapRefusesIt) {
  SetPoolHostAllocForTest([](size_t size) { return size > (40u << 20) ? nullptr : std::malloc(size); });
  ExecBase& base = GetExecBase();
  base.hostByte = 0;
  ASSERT_TRUE(_InitAlloc(100u << 20, 0, 0));
  EXPECT_EQ(36u << 20, PoolBytes());
  SetPoolHostAllocForTest(nullptr);
}

TEST_F(Pools, ThreadSafeModeServesManyThreads) {
  Start(kMemoryThreadSafe | kMemoryTracking | kMemoryFill | kMemoryReleaseChecks | kGuardsOn);
  std::vector<std::thread> threads;
  threads.reserve(4);
  uint32_t freeBefore = FreeBytes();
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      std::vector<uint8_t*> held;
      for (int i = 0; i < 400; ++i) {
        uint32_t size = static_cast<uint32_t>((i * 37 + t * 11) % 200);
        auto* block = static_cast<uint8_t*>(AllocMem(kMemoryMain, size));
        if (block == nullptr) {
          ++bad;
          continue;
        }
        std::memset(block, t, size);
        held.push_back(block);
        if (held.size() > 8) {
          FreeMem(held.front());
          held.erase(held.begin());
        }
        delete new std::string(static_cast<size_t>(size), 'q');
      }
      for (uint8_t* block : held) FreeMem(block);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(0, bad.load());
  EXPECT_EQ(1, CheckFreeLists());
  EXPECT_EQ(freeBefore, FreeBytes());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Room for every block a 1 MB pool can hold, outside the pools: a test's own
// bookkeeping must not need the memory it exhausts.
void* g_held[1 << 16];

TEST_F(Pools, ExhaustionReturnsNullWithOneBoxAndGoesOn) {
  Start(0, 0, 1u << 20);
  const uint32_t freeBefore = FreeBytes();
  // The recorder allocates while it records: a report must get that memory
  // even though the pools have none left.
  fakes::RecordingAssertPrompt prompt;
  size_t held = 0;
  bool exhausted[3] = {};
  const uint32_t sizes[] = {4096, 256, 1};
  for (int i = 0; i < 3; ++i) {
    while (held < std::size(g_held) && (g_held[held] = AllocMem(kMemoryMain, sizes[i])) != nullptr) ++held;
    exhausted[i] = held < std::size(g_held);
  }
  bool threw = false;
  try {
    delete new std::string(64, 'x');
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  // The process goes on: a released block serves again.
  FreeMem(g_held[--held]);
  void* again = AllocMem(kMemoryMain, 1);
  FreeMem(again);
  for (size_t i = 0; i < held; ++i) FreeMem(g_held[i]);

  EXPECT_TRUE(exhausted[0] && exhausted[1] && exhausted[2]);
  EXPECT_TRUE(threw);
  EXPECT_NE(nullptr, again);
  EXPECT_EQ(freeBefore, FreeBytes());
  auto boxes = prompt.Boxes();
  ASSERT_EQ(4u, boxes.size());  // one for each refusal, none from the reports themselves
  for (const auto& box : boxes) EXPECT_NE(std::string::npos, box.text.find("AllocMem: Could not allocate memory\n"));
  EXPECT_EQ(4u, Count(dir_.Read("logs/Log.txt"), "AllocMem: Could not allocate memory\n"));
}

TEST_F(Pools, TrackingThatOutgrowsTheDebugPoolStopsWithOneReport) {
  // No recorder: the real prompt, the real debugger output and Log.txt.
  Start(kMemoryTracking);
  const uint32_t freeBefore = FreeBytes();
  constexpr size_t kLive = 5000;
  bool all = true;
  for (size_t i = 0; i < kLive; ++i) all = (g_held[i] = AllocMem(kMemoryMain, 24)) != nullptr && all;
  for (size_t i = 0; i < kLive; ++i) FreeMem(g_held[i]);
  EXPECT_TRUE(all);
  EXPECT_EQ(freeBefore, FreeBytes());
  std::string log = dir_.Read("logs/Log.txt");
  EXPECT_EQ(1u, Count(log, "Could not allocate new memory check debug table")) << log.substr(0, 2000);
  EXPECT_EQ(1u, Count(log, "Could not find mem check node"));
  EXPECT_EQ(4u, Count(log, "\n"));  // "Log Create", the start line and the two above
}

TEST_F(Pools, AGrownFreeListChecksHealthyWhileLoopsAndDamageAreCaught) {
  Start(kGuardsOn);
  fakes::RecordingAssertPrompt prompt;
  EXPECT_EQ(1, CheckFreeLists());
  std::vector<void*> blocks;
  blocks.reserve(201);
  for (int i = 0; i < 201; ++i) blocks.push_back(AllocMem(kMemoryMain, 8));
  for (int i = 0; i < 200; i += 2) FreeMem(blocks[i]);  // 100 free blocks more than at the last check
  EXPECT_EQ(1, CheckFreeLists());
  EXPECT_EQ(1, CheckFreeLists());
  EXPECT_TRUE(prompt.Boxes().empty());

  Pool* pool = MainPool();
  auto list = FreeList();
  ASSERT_GE(list.size(), 100u);
  // A loop: a free block in the middle leads back to an earlier one.
  auto* looping = reinterpret_cast<uint8_t*>(list[60].first);
  uint32_t saved = Word(looping);
  uint32_t back = static_cast<uint32_t>(list[10].first - reinterpret_cast<uintptr_t>(pool->start));
  std::memcpy(looping, &back, 4);
  int looped = CheckFreeLists();
  std::memcpy(looping, &saved, 4);
  // A damaged guard in front of a free block: reported, and the check goes on.
  auto* guarded = reinterpret_cast<uint8_t*>(list[50].first);
  guarded[-1] ^= 0xFF;
  int damaged = CheckFreeLists();
  guarded[-1] ^= 0xFF;

  EXPECT_EQ(0, looped);
  EXPECT_EQ(1, damaged);
  EXPECT_EQ(1, CheckFreeLists());
  auto boxes = prompt.Boxes();
  ASSERT_EQ(2u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("Message : Memory patch\n"));
  EXPECT_NE(std::string::npos, boxes[1].text.find("Message : Memory patch, block corrupted\n"));
}

uint32_t Worker(void*) {
  void* block = AllocMem(kMemoryMain, 50);
  FreeMem(block);
  return 0;
}

TEST_F(Pools, ACleanRunReportsNoLeaks) {
  Start(kMemoryThreadSafe | kMemoryTracking | kMemoryFill | kMemoryReleaseChecks | kGuardsOn, 2);
  // What a program does with the framework: its own semaphore, a task, the
  // log, and blocks that it gives back.
  Semaphore semaphore{};
  InitSemaphore(&semaphore, "Leak check");
  ObtainSemaphore(&semaphore);
  ReleaseSemaphore(&semaphore);
  Task task{};
  task.name = "Worker";
  ASSERT_TRUE(AddTask(&task, Worker, 0));
  plat::WaitThread(task.thread, 10000);
  RemTask(&task);
  DeleteSemaphore(&semaphore);
  delete new std::string(200, 'x');
  FreeMem(AllocMem(kMemoryMain, 100));
  Log(0, "a line %d", 1);
  RemoveExec();
  std::string log = dir_.Read("logs/Log.txt");
  EXPECT_NE(std::string::npos, log.find("No memory leaks, no problem\n")) << log;
  EXPECT_EQ(std::string::npos, log.find("Memory still allocated"));
}

// Once tracking has given up (its debug pool is full), a release of a
// pointer into a live block is still refused: the pool is walked as the
// release checks walk it.
TEST_F(Pools, AnInteriorReleaseAfterTrackingGaveUpIsRefused) {
  Start(kMemoryTracking);
  fakes::RecordingAssertPrompt prompt;
  constexpr size_t kLive = 5000;
  for (size_t i = 0; i < kLive; ++i) g_held[i] = AllocMem(kMemoryMain, 24);
  ASSERT_EQ(0u, GetExecBase().trackingReady);
  auto* a = static_cast<uint8_t*>(AllocMem(kMemoryMain, 200));
  std::memset(a, 0x5C, 200);
  const uint32_t plausible = 64;
  std::memcpy(a + 28, &plausible, 4);
  const uint32_t freeBytes = FreeBytes();
  const auto freeList = FreeList();
  const size_t boxesBefore = prompt.Boxes().size();
  FreeMem(a + 32);
  EXPECT_EQ(freeBytes, FreeBytes());
  EXPECT_EQ(freeList, FreeList());
  ASSERT_EQ(boxesBefore + 1, prompt.Boxes().size());
  EXPECT_NE(std::string::npos, prompt.Boxes().back().text.find("FreeMem: Start Header corrupted."));
  FreeMem(a);
  for (size_t i = 0; i < kLive; ++i) FreeMem(g_held[i]);
  EXPECT_EQ(boxesBefore + 1, prompt.Boxes().size());
}

uint8_t g_static[64];

// Addresses that lie in no pool and were never handed out by the C heap for
// the framework: a static, a stack address, and C-heap blocks (made before
// the start-up and during a report) released a second time. Each is
// refused with hook code 3 (and, with release checks, a box); the process
// goes on and the pools do not change.
class ForeignRelease : public Pools, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(ForeignRelease, IsRefusedAndChangesNothing) {
  Start(GetParam());
  void* reported = nullptr;
  {
    ReportScope reporting;
    reported = AllocMem(kMemoryMain, 40);
  }
  ASSERT_NE(nullptr, reported);
  EXPECT_EQ(nullptr, PoolOfBlock(reported));
  ASSERT_NE(nullptr, g_early.block);
  fakes::RecordingAssertPrompt prompt;
  g_hookCalls.clear();
  const uint32_t freeBytes = FreeBytes();
  const auto freeList = FreeList();
  uint8_t local[64];
  std::memset(local, 0, sizeof local);
  // The C heap's own blocks go back to it once. Each is released again at
  // once: a report (the refusal of another address) takes memory, which the
  // C heap may hand out at a released block's address, and that block is
  // then the framework's again.
  void* const foreign[] = {g_early.block, reported, g_static + 16, local + 16};
  FreeMem(g_early.block);
  EXPECT_TRUE(g_hookCalls.empty());
  EXPECT_TRUE(prompt.Boxes().empty());
  FreeMem(g_early.block);
  FreeMem(reported);
  EXPECT_EQ(1u, g_hookCalls.size());
  FreeMem(reported);
  FreeMem(g_static + 16);
  FreeMem(local + 16);
  g_early.block = nullptr;
  EXPECT_EQ(freeBytes, FreeBytes());
  EXPECT_EQ(freeList, FreeList());
  ASSERT_EQ(std::size(foreign), g_hookCalls.size());
  for (size_t i = 0; i < std::size(foreign); ++i) EXPECT_EQ(std::make_pair(3, foreign[i]), g_hookCalls[i]) << i;
  const bool checks = (GetParam() & kMemoryReleaseChecks) != 0;
  EXPECT_EQ(checks ? std::size(foreign) : 0u, prompt.Boxes().size());
  // The pools still serve.
  void* block = AllocMem(kMemoryMain, 40);
  EXPECT_EQ(MainPool(), PoolOfBlock(block));
  FreeMem(block);
}

INSTANTIATE_TEST_SUITE_P(Flags, ForeignRelease, ::testing::Values(0x00u, 0x04u, 0x20u, 0x24u, 0x34u, 0x64u, 0x76u));

// A live block whose bytes hold what looks like a size word: releasing a
// pointer into it must not hand part of it out again.
class InteriorRelease : public Pools, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(InteriorRelease, IsRefusedAndTheLiveBlockStaysIntact) {
  Start(GetParam());
  fakes::RecordingAssertPrompt prompt;
  auto* a = static_cast<uint8_t*>(AllocMem(kMemoryMain, 200));
  std::memset(a, 0x5C, 200);
  const uint32_t plausible = 64;
  std::memcpy(a + 28, &plausible, 4);
  const std::vector<uint8_t> bytes(a, a + 200);
  const auto freeList = FreeList();
  const uint32_t freeBytes = FreeBytes();
  FreeMem(a + 32);
  EXPECT_EQ(freeBytes, FreeBytes());
  EXPECT_EQ(freeList, FreeList());
  auto* next = static_cast<uint8_t*>(AllocMem(kMemoryMain, 40));
  EXPECT_FALSE(next + 40 > a && next < a + 200) << "overlaps the live block";
  EXPECT_EQ(bytes, std::vector<uint8_t>(a, a + 200));
  auto boxes = prompt.Boxes();
  ASSERT_EQ(1u, boxes.size());
  EXPECT_NE(std::string::npos, boxes[0].text.find("FreeMem: Start Header corrupted."));
  // The block itself still goes back as usual.
  FreeMem(next);
  FreeMem(a);
  EXPECT_EQ(1u, prompt.Boxes().size());
}

INSTANTIATE_TEST_SUITE_P(Flags, InteriorRelease, ::testing::Values(0x20u, 0x24u, 0x34u));

}  // namespace
