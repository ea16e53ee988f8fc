#include "Exec/memory_pools.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_set>

#include "Exec/exec_base.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/memory_hooks.h"
#include "Exec/semaphore.h"
#include "Exec/tables.h"
#include "platform/c_heap.h"

namespace {

constexpr uint32_t kAlign = 16;          // the caller's bytes start at this boundary
constexpr uint32_t kMinBlock = 16;       // the smallest size word
constexpr uint32_t kNodeBytes = 12;
constexpr uint32_t kLargestRequest = 0xFFFFFF00u;      // successor, predecessor, size
constexpr uint32_t kGuardGap = 8;        // end guard + front guard between blocks
constexpr uint8_t kPoolFill = 0xAA;
constexpr uint8_t kNewFill = 0x11;
constexpr uint32_t kLowerStep = 33554432;  // 32 MB
constexpr uint32_t kSmallestPool = 8388608;  // 8 MB
constexpr int kMaxPools = 128;
constexpr uint32_t kBuckets = 512;
constexpr uint32_t kBucketRows = 32;
constexpr uintptr_t kBucketRange = 1048576;  // 1 MB
constexpr char kGuard[4] = {'U', 'V', 'W', 'X'};

std::atomic<bool> g_poolsMade{false};
std::atomic<void* (*)(size_t)> g_hostAlloc{nullptr};

// The tracking table.
struct TrackRow {
  uint32_t number;
  uint32_t size;
  uintptr_t address;  // 0: a free row
  uint8_t context[32];
};
struct TrackBucket {
  Table rows;  // rows.count: rows in use
  uintptr_t low;
  uintptr_t high;
};
TrackBucket* g_buckets = nullptr;
uintptr_t g_bucketRange = kBucketRange;
uint8_t g_callerContext[32];  // nothing sets it in this program
uint32_t g_sizeMismatch[2];   // tracked size, size found

// Reports found while the pools are locked are raised after the lock is given
// back, so that nothing the box or the hook does meets a pool mid-change.
struct Finding {
  const char* file;
  int line;
  char text[96];
  int hookCode;  // 0: none
  void* address;
  bool assert;
};
struct Findings {
  Finding items[4];
  int count = 0;
  void Add(const char* file, int line, const char* text, int hookCode, void* address, bool assert = true) {
    if (count == 4) return;
    Finding& f = items[count++];
    f.file = file;
    f.line = line;
    std::snprintf(f.text, sizeof f.text, "%s", text);
    f.hookCode = hookCode;
    f.address = address;
    f.assert = assert;
  }
};

// Raised inside a report scope (Exec/log.h): whatever the box or the hook
// allocates comes from the C heap, so the report neither recurses into the
// pools nor changes them.
void Raise(const Findings& findings) {
  if (findings.count == 0) return;
  ReportScope reporting;
  for (int i = 0; i < findings.count; ++i) {
    const Finding& f = findings.items[i];
    if (f.assert) FailCheck(f.file, f.line, f.text);
    if (f.hookCode != 0) ReportMemoryError(f.hookCode, f.address);
  }
}

// A failure check with a formatted message, put together on the stack.
void FailCheckFormatted(const char* file, int line, const char* format, uintptr_t value)
    __attribute__((format(printf, 3, 0)));
void FailCheckFormatted(const char* file, int line, const char* format, uintptr_t value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  FailCheck(file, line, text);
}

uint32_t Flags() { return GetExecBase().memoryFlags; }
bool Guards() { return (Flags() & kMemoryGuards) != 0; }
uint32_t Gap() { return Guards() ? kGuardGap : 0; }

class PoolLock {
 public:
  PoolLock() : held_((Flags() & kMemoryThreadSafe) != 0) {
    if (held_) ObtainSemaphore(&GetExecBase().memoryManager);
  }
  ~PoolLock() { Unlock(); }
  void Unlock() {
    if (held_) ReleaseSemaphore(&GetExecBase().memoryManager);
    held_ = false;
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;

 private:
  bool held_;
};

uint32_t Word(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}
void SetWord(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }

// Free-list node fields of the block at `off`.
uint8_t* At(Pool* pool, uint32_t off) { return pool->start + off; }
uint32_t Next(Pool* pool, uint32_t off) { return Word(At(pool, off)); }
uint32_t Prev(Pool* pool, uint32_t off) { return Word(At(pool, off) + 4); }
uint32_t Size(Pool* pool, uint32_t off) { return Word(At(pool, off) + 8); }
void SetNext(Pool* pool, uint32_t off, uint32_t v) { SetWord(At(pool, off), v); }
void SetPrev(Pool* pool, uint32_t off, uint32_t v) { SetWord(At(pool, off) + 4, v); }
void SetSize(Pool* pool, uint32_t off, uint32_t v) { SetWord(At(pool, off) + 8, v); }
uint32_t PoolSize(const Pool* pool) { return static_cast<uint32_t>(pool->end - pool->start); }

// The pool bytes a block of this size word takes: rounded so that the block
// behind it (past the guard gap) starts at the same 16-byte phase.
uint32_t Take(uint32_t sizeWord) {
  uint64_t gap = Gap();
  uint64_t rounded = (static_cast<uint64_t>(sizeWord) + gap + kAlign - 1) / kAlign * kAlign - gap;
  return rounded > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
}

// The offset of the first block of a pool: behind the record (and the front
// guard), moved up so that the caller's bytes start on the boundary.
uint32_t FirstBlockOffset(bool guards) {
  uint32_t off = sizeof(Pool) + (guards ? 4 : 0);
  while ((off + 4) % kAlign != 0) ++off;
  return off;
}

// Free-list edits.
void Unlink(Pool* pool, uint32_t off) {
  uint32_t next = Next(pool, off);
  uint32_t prev = Prev(pool, off);
  if (prev != 0) {
    SetNext(pool, prev, next);
  } else {
    pool->firstFree = next;
  }
  if (next != 0) SetPrev(pool, next, prev);
}
// Puts the block `off` into the list between prev and next (0: none).
void Link(Pool* pool, uint32_t off, uint32_t prev, uint32_t next) {
  SetPrev(pool, off, prev);
  SetNext(pool, off, next);
  if (prev != 0) {
    SetNext(pool, prev, off);
  } else {
    pool->firstFree = off;
  }
  if (next != 0) SetPrev(pool, next, off);
}

// Splits `take` bytes off the free block `off`, or takes it whole when exact.
uint32_t TakeBlock(Pool* pool, uint32_t off, uint32_t take, Findings* findings) {
  uint32_t size = Size(pool, off);
  uint8_t* b = At(pool, off);
  if (Guards()) {
    if (!GuardIntact(b - 4)) findings->Add("Exec\\Memory", __LINE__, "", 1, b, false);
    if (!GuardIntact(b + size)) findings->Add("Exec\\Memory", __LINE__, "", 2, b, false);
    WriteGuard(b + take);
  }
  if (size == take) {
    Unlink(pool, off);
    pool->freeBytes -= take;
    return off;
  }
  uint32_t gap = Gap();
  uint32_t rest = off + take + gap;
  uint32_t prev = Prev(pool, off);
  uint32_t next = Next(pool, off);
  SetSize(pool, rest, size - take - gap);
  Link(pool, rest, prev, next);
  if (Guards()) {
    WriteGuard(At(pool, rest) - 4);
    WriteGuard(At(pool, rest) + size - take - gap);
  }
  pool->freeBytes -= take + gap;
  return off;
}

// A free block serves `take` bytes when it fits exactly or leaves room for a
// free block of its own behind the guard gap. A block whose size runs past
// the pool's end is damaged and never handed out.
bool Serves(Pool* pool, uint32_t off, uint32_t take) {
  uint32_t size = Size(pool, off);
  if (static_cast<uint64_t>(off) + size + (Guards() ? 4 : 0) > PoolSize(pool)) return false;
  return size == take || (size > take && size - take >= kMinBlock + Gap());
}

uint32_t FirstFit(Pool* pool, uint32_t take) {
  if (pool->freeBytes < take) return 0;
  for (uint32_t off = pool->firstFree; off != 0; off = Next(pool, off)) {
    if (Serves(pool, off, take)) return off;
  }
  return 0;
}

uint32_t BestFit(Pool* pool, uint32_t take) {
  if (pool->freeBytes < take) return 0;
  uint32_t best = 0;
  for (uint32_t off = pool->firstFree; off != 0; off = Next(pool, off)) {
    if (!Serves(pool, off, take)) continue;
    if (Size(pool, off) == take) return off;
    if (best == 0 || Size(pool, off) < Size(pool, best)) best = off;
  }
  return best;
}

// Gives the block `off` of `take` bytes back, merging it with the free
// blocks that touch it.
void ReleaseBlock(Pool* pool, uint32_t off, uint32_t take) {
  uint8_t* b = At(pool, off);
  if ((Flags() & kMemoryFill) != 0 && pool->attribute != kMemoryDebug) std::memset(b, kPoolFill, take);
  const uint32_t gap = Gap();
  uint32_t prev = 0;
  uint32_t next = pool->firstFree;
  while (next != 0 && next < off) {
    prev = next;
    next = Next(pool, next);
  }
  if (prev != 0 && prev + Size(pool, prev) + gap == off) {
    SetSize(pool, prev, Size(pool, prev) + take + gap);
    pool->freeBytes += take + gap;
    if (next != 0 && prev + Size(pool, prev) + gap == next) {
      SetSize(pool, prev, Size(pool, prev) + Size(pool, next) + gap);
      Unlink(pool, next);
      pool->freeBytes += gap;
    }
  } else if (next != 0 && off + take + gap == next) {
    uint32_t size = take + gap + Size(pool, next);
    uint32_t after = Next(pool, next);
    Unlink(pool, next);
    SetSize(pool, off, size);
    Link(pool, off, prev, after);
    pool->freeBytes += take + gap;
  } else {
    SetSize(pool, off, take);
    Link(pool, off, prev, next);
    if (Guards()) WriteGuard(b + take);
    pool->freeBytes += take;
  }
}

// The free block that holds `off`, 0 when none does.
uint32_t FreeBlockHolding(Pool* pool, uint32_t off) {
  for (uint32_t f = pool->firstFree; f != 0 && f <= off; f = Next(pool, f)) {
    if (off < f + Size(pool, f)) return f;
  }
  return 0;
}

template <typename Visit>
void ForEachPool(Visit visit) {
  List& pools = GetExecBase().memoryFreeList;
  for (Node* n = FirstNode(&pools); n != nullptr && n->successor != nullptr; n = n->successor) {
    visit(static_cast<Pool*>(n));
  }
}

// A block of `sizeWord` from the first pool of the attribute that has one;
// its caller's bytes, or NULL. Raises nothing.
uint8_t* TakeFromPools(uint16_t attribute, uint32_t sizeWord, Findings* findings) {
  uint32_t take = Take(sizeWord);
  uint8_t* block = nullptr;
  ForEachPool([&](Pool* pool) {
    if (block != nullptr || pool->attribute != attribute) return;
    uint32_t off = pool->allocate(pool, take);
    if (off == 0) return;
    TakeBlock(pool, off, take, findings);
    block = At(pool, off);
  });
  if (block == nullptr) return nullptr;
  SetWord(block, sizeWord);
  if (Guards()) WriteGuard(block + sizeWord);
  return block + 4;
}

// Releases a block of the debug pool taken by TakeFromPools; raises nothing.
void GiveToPool(void* user) {
  Pool* pool = PoolOfBlock(user);
  if (pool == nullptr) return;
  uint32_t off = static_cast<uint32_t>(static_cast<uint8_t*>(user) - 4 - pool->start);
  pool->release(pool, off, Take(Word(pool->start + off)));
}

// The tracking rows of the bucket whose range holds `address`.
TrackBucket* BucketOf(uintptr_t address) {
  if (g_buckets == nullptr) return nullptr;
  for (uint32_t i = 0; i < kBuckets; ++i) {
    TrackBucket& b = g_buckets[i];
    if (b.rows.base != nullptr && address >= b.low && address < b.high) return &b;
  }
  return nullptr;
}

TrackRow* RowOf(TrackBucket* bucket, uintptr_t address) {
  if (bucket == nullptr) return nullptr;
  TrackRow* rows = reinterpret_cast<TrackRow*>(bucket->rows.base);
  uint32_t seen = 0;
  for (uint32_t i = 0; i < bucket->rows.capacity && seen < bucket->rows.count; ++i) {
    if (rows[i].address == 0) continue;
    ++seen;
    if (rows[i].address == address) return &rows[i];
  }
  return nullptr;
}

// A zeroed row array of `rows` rows from the debug pool, NULL when refused.
TrackRow* NewRows(uint32_t rows, Findings* findings) {
  uint32_t bytes = rows * static_cast<uint32_t>(sizeof(TrackRow));
  void* block = TakeFromPools(kMemoryDebug, bytes + 4, findings);
  if (block != nullptr) std::memset(block, 0, bytes);
  return static_cast<TrackRow*>(block);
}

TrackRow* FreeRow(uintptr_t address, Findings* findings) {
  TrackBucket* bucket = BucketOf(address);
  if (bucket == nullptr) {
    for (uint32_t i = 0; i < kBuckets && bucket == nullptr; ++i) {
      if (g_buckets[i].rows.base == nullptr) bucket = &g_buckets[i];
    }
    if (bucket == nullptr) {
      findings->Add("Exec\\MemDebug", __LINE__, "Could not create a free memory check table", 0, nullptr);
      return nullptr;
    }
    TrackRow* rows = NewRows(kBucketRows, findings);
    if (rows == nullptr) {
      findings->Add("Exec\\MemDebug", __LINE__, "Could not allocate new memory check debug table", 0, nullptr);
      return nullptr;
    }
    InitTable(&bucket->rows, sizeof(TrackRow));
    bucket->rows.base = reinterpret_cast<uint8_t*>(rows);
    bucket->rows.capacity = kBucketRows;
    bucket->rows.byteSize = kBucketRows * sizeof(TrackRow);
    // Buckets tile the address space, so the buckets there are always cover
    // the whole main pool.
    bucket->low = address / g_bucketRange * g_bucketRange;
    bucket->high = bucket->low + g_bucketRange;
  }
  Table& table = bucket->rows;
  if (table.count + 1 >= table.capacity) {
    TrackRow* rows = NewRows(table.capacity * 2, findings);
    if (rows == nullptr) {
      findings->Add("Exec\\MemDebug", __LINE__, "Could not allocate new memory check debug table", 0, nullptr);
      return nullptr;
    }
    std::memcpy(rows, table.base, table.byteSize);
    GiveToPool(table.base);
    table.base = reinterpret_cast<uint8_t*>(rows);
    table.capacity *= 2;
    table.byteSize *= 2;
  }
  TrackRow* rows = reinterpret_cast<TrackRow*>(table.base);
  for (uint32_t i = 0; i < table.capacity; ++i) {
    if (rows[i].address == 0) {
      ++table.count;
      return &rows[i];
    }
  }
  return nullptr;
}

bool Tracking(uint16_t attribute) {
  return (Flags() & kMemoryTracking) != 0 && GetExecBase().trackingReady != 0 && attribute != kMemoryDebug &&
         g_buckets != nullptr;
}

void TrackAllocation(void* user, uint32_t sizeWord, uint32_t number, Findings* findings) {
  uintptr_t address = reinterpret_cast<uintptr_t>(user);
  TrackRow* old = RowOf(BucketOf(address), address);
  if (old != nullptr && old->size == sizeWord) findings->Add("Exec\\MemDebug", __LINE__, "", 5, user, false);
  TrackRow* row = FreeRow(address, findings);
  if (row == nullptr) {
    // Tracking that misses a block could no longer tell a block from a bad
    // address: it stops here, after this one report.
    findings->Add("Exec\\MemDebug", __LINE__, "Could not find mem check node", 0, nullptr);
    GetExecBase().trackingReady = 0;
    return;
  }
  row->number = number;
  row->address = address;
  row->size = sizeWord;
  if ((Flags() & kMemoryCallerContext) != 0) std::memcpy(row->context, g_callerContext, sizeof row->context);
}

void TrackRelease(void* user, uint32_t sizeWord, Findings* findings) {
  uintptr_t address = reinterpret_cast<uintptr_t>(user);
  TrackBucket* bucket = BucketOf(address);
  TrackRow* row = RowOf(bucket, address);
  if (row == nullptr) {
    findings->Add("Exec\\MemDebug", __LINE__, "", 3, user, false);
    return;
  }
  if (row->size != sizeWord) {
    g_sizeMismatch[0] = row->size;
    g_sizeMismatch[1] = sizeWord;
    GetExecBase().sizeMismatch = g_sizeMismatch;
    findings->Add("Exec\\MemDebug", __LINE__, "", 7, user, false);
  }
  *row = TrackRow{};
  --bucket->rows.count;
}

// True when tracking holds a row for the block at `user`.
bool TrackKnows(const void* user) {
  uintptr_t address = reinterpret_cast<uintptr_t>(user);
  return RowOf(BucketOf(address), address) != nullptr;
}

// True when an allocated block begins at `target`: a walk from the pool's
// first block over every block, free or allocated, by their sizes. A size
// that leads nowhere (damage) ends the walk with false.
bool IsBlockStart(Pool* pool, uint32_t target) {
  const uint32_t gap = Gap();
  const uint64_t last = PoolSize(pool) - (Guards() ? 4 : 0);
  uint32_t free = pool->firstFree;
  uint32_t off = FirstBlockOffset(Guards());
  for (;;) {
    while (free != 0 && free < off) {
      uint32_t next = Next(pool, free);
      free = next > free ? next : 0;  // a list that leads back is not followed
    }
    if (off == target) return free != off;
    if (off > target) return false;
    uint64_t size;
    if (free == off) {
      size = Size(pool, off);
    } else {
      uint32_t word = Word(At(pool, off));
      if (word < kMinBlock) return false;
      size = Take(word);
    }
    uint64_t after = off + size + gap;
    if (after + kMinBlock > last) return false;
    off = static_cast<uint32_t>(after);
  }
}

// The blocks that the C heap made for the framework outside host mode. The
// set keeps its own memory on the C heap, so that it never asks the entry
// points it serves.
using CHeapBlockSet =
    std::unordered_set<uintptr_t, std::hash<uintptr_t>, std::equal_to<uintptr_t>, plat::CHeapAllocator<uintptr_t>>;
std::mutex g_cHeapLock;
CHeapBlockSet& CHeapBlocks() { return plat::StaticObject<CHeapBlockSet>(); }

bool RemembersCHeapBlocks() { return GetExecBase().hostByte != 1; }

void* HostAlloc(size_t size) {
  if (auto alloc = g_hostAlloc.load(std::memory_order_acquire)) return alloc(size);
  return std::malloc(size);
}

}  // namespace

void* CHeapAlloc(size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr || !RemembersCHeapBlocks()) return block;
  try {
    std::lock_guard<std::mutex> lock(g_cHeapLock);
    CHeapBlocks().insert(reinterpret_cast<uintptr_t>(block));
  } catch (...) {
    // A block that could not be remembered could not be given back.
    std::free(block);
    return nullptr;
  }
  return block;
}

void CHeapFree(void* block) {
  if (block == nullptr) return;
  if (RemembersCHeapBlocks()) ForgetCHeapBlock(block);
  std::free(block);
}

bool ForgetCHeapBlock(const void* block) {
  std::lock_guard<std::mutex> lock(g_cHeapLock);
  return CHeapBlocks().erase(reinterpret_cast<uintptr_t>(block)) != 0;
}

void ForgetAllCHeapBlocks() {
  std::lock_guard<std::mutex> lock(g_cHeapLock);
  CHeapBlockSet none;
  CHeapBlocks().swap(none);
}

void SetPoolHostAllocForTest(void* (*alloc)(size_t size)) { g_hostAlloc.store(alloc, std::memory_order_release); }

bool GuardIntact(const void* at) { return std::memcmp(at, kGuard, 4) == 0; }
void WriteGuard(void* at) { std::memcpy(at, kGuard, 4); }
bool AllFill(const void* at, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(at);
  for (uint32_t i = 0; i < count; ++i) {
    if (p[i] != kPoolFill) return false;
  }
  return true;
}

void ReportMemoryError(int code, void* address) {
  if (MemoryErrorHook hook = GetExecBase().memoryErrorHook) hook(9, code, address);
}

bool PoolsExist() { return g_poolsMade.load(std::memory_order_acquire); }

Pool* InitPool(void* memory, uint16_t attribute, uint32_t size, const char* name, int16_t priority) {
  const bool guards = Guards();
  const uint32_t first = FirstBlockOffset(guards);
  const uint32_t endRoom = guards ? 4 : 0;
  if (memory == nullptr || size < first + kMinBlock + endRoom) return nullptr;
  Pool* pool = static_cast<Pool*>(memory);
  pool->successor = nullptr;
  pool->predecessor = nullptr;
  pool->name = name;
  pool->type = kNodeMemoryPool;
  pool->priority = priority;
  pool->firstFree = 0;
  pool->start = static_cast<uint8_t*>(memory);
  pool->end = pool->start + size;
  pool->attribute = attribute;
  pool->word = 0;
  pool->allocate = GetExecBase().fitStrategy == 1 ? BestFit : FirstFit;
  pool->release = ReleaseBlock;
  // Everything from the first block to the end guard is free.
  pool->freeBytes = size - first - endRoom;
  pool->initialFree = pool->freeBytes;
  if (guards) {
    WriteGuard(pool->start + first - 4);
    WriteGuard(pool->start + first + pool->freeBytes);
  }
  SetSize(pool, first, pool->freeBytes);
  Link(pool, first, 0, 0);
  Enqueue(&GetExecBase().memoryFreeList, pool);
  g_poolsMade.store(true, std::memory_order_release);
  return pool;
}

bool CreatePools(uint32_t mainSize, uint32_t debugSize) {
  ExecBase& base = GetExecBase();
  const bool fill = (base.memoryFlags & kMemoryFill) != 0;
  void* debug = nullptr;
  if (debugSize != 0 && (debug = HostAlloc(debugSize)) != nullptr) {
    if (fill) std::memset(debug, kPoolFill, debugSize);
    if (InitPool(debug, kMemoryDebug, debugSize, "Debug (safe) ram", -5) != nullptr) {
      base.trackingReady = 1;
    } else {
      std::free(debug);
      debug = nullptr;
    }
  }
  uint32_t size = mainSize;
  void* main = nullptr;
  while ((main = HostAlloc(size)) == nullptr) {
    size = size > kLowerStep ? size - kLowerStep : 0;
    if (size < kSmallestPool) {
      if (base.logMode == 0) base.logMode = 1;
      FailCheck("Exec\\Memory", __LINE__,
                FormatText("_InitAlloc: Could not allocate %" PRIu32 " bytes from host.", size));
      // This attempt leaves nothing behind: the next one starts afresh.
      if (debug != nullptr) {
        Remove(static_cast<Pool*>(debug));
        std::free(debug);
        base.trackingReady = 0;
      }
      return false;
    }
  }
  if (fill) std::memset(main, kPoolFill, size);
  if (InitPool(main, kMemoryMain, size, "Main ram", 0) == nullptr) std::free(main);
  g_bucketRange = kBucketRange;
  while (size / g_bucketRange + 2 > kBuckets) g_bucketRange *= 2;
  return true;
}

void CreateTrackingTable() {
  SetDefaultAttribute(kMemoryDebug);
  Findings findings;
  size_t bytes = kBuckets * sizeof(TrackBucket);
  void* table = TakeFromPools(kMemoryDebug, static_cast<uint32_t>(bytes + 4), &findings);
  if (table == nullptr) {
    findings.Add("Exec\\Memory", __LINE__, "AllocMem: Could not allocate memory\n", 0, nullptr);
  } else {
    std::memset(table, 0, bytes);
    g_buckets = static_cast<TrackBucket*>(table);
  }
  SetDefaultAttribute(kMemoryMain);
  Raise(findings);
}

void* PoolAllocMem(uint16_t attribute, uint32_t size) {
  ExecBase& base = GetExecBase();
  // The counters are the pools' shared state too.
  uint32_t number = 0;
  {
    PoolLock lock;
    if (attribute != kMemoryDebug) number = ++base.allocationNumber;
    ++base.allocationCalls;
  }
  if (attribute != kMemoryDebug && number == base.breakNumber) {
    FailCheckFormatted("Exec\\Memory", __LINE__, "Alloc N\xB0: 0x%" PRIxPTR " done here", number);
  }
  if ((Flags() & kMemoryTracking) != 0) CheckFreeLists();
  // A request larger than any pool can hold fails as every refusal does.
  const bool fits = size <= kLargestRequest;
  const uint32_t sizeWord = !fits ? 0 : (size + 4 < kMinBlock ? kMinBlock : size + 4);
  Findings findings;
  PoolLock lock;
  uint8_t* user = fits ? TakeFromPools(attribute, sizeWord, &findings) : nullptr;
  if (user == nullptr) {
    lock.Unlock();
    FailCheck("Exec\\Memory", __LINE__, "AllocMem: Could not allocate memory\n");
    return nullptr;
  }
  if (Tracking(attribute)) TrackAllocation(user, sizeWord, number, &findings);
  lock.Unlock();
  Raise(findings);
  if ((Flags() & kMemoryFill) != 0) std::memset(user, kNewFill, sizeWord - 4);
  if (user == base.breakAddress) {
    FailCheckFormatted("Exec\\Memory", __LINE__, "Alloc adr: 0x%" PRIxPTR " done here",
                       reinterpret_cast<uintptr_t>(user));
  }
  return user;
}

Pool* PoolOfBlock(const void* block) {
  const uint8_t* p = static_cast<const uint8_t*>(block);
  Pool* found = nullptr;
  ForEachPool([&](Pool* pool) {
    if (found == nullptr && p >= pool->start && p < pool->end) found = pool;
  });
  return found;
}

void FreeMemAttr(uint16_t /*attribute*/, void* block) {
  if (block == nullptr) return;
  PoolLock lock;
  Pool* pool = PoolOfBlock(block);
  Findings findings;
  const bool checks = (Flags() & kMemoryReleaseChecks) != 0;
  if (pool == nullptr) {
    lock.Unlock();
    // Made by the C heap: before the pools existed, for a report, or after
    // the shutdown.
    if (ForgetCHeapBlock(block)) {
      std::free(block);
      return;
    }
    char text[64];
    std::snprintf(text, sizeof text, "FreeMem: Address %" PRIxPTR " lies in no pool.",
                  reinterpret_cast<uintptr_t>(block));
    findings.Add("Exec\\Memory", __LINE__, text, 3, block, checks);
    Raise(findings);
    return;
  }
  uint8_t* user = static_cast<uint8_t*>(block);
  const bool guards = Guards();
  // Tracking that gave up (its pool ran out) no longer knows every block:
  // the pool is walked instead, as with release checks.
  const bool walk = checks || ((Flags() & kMemoryTracking) != 0 && pool->attribute != kMemoryDebug);
  const uint32_t first = FirstBlockOffset(guards);
  const uint32_t last = PoolSize(pool) - (guards ? 4 : 0);  // where the end guard of the pool lies
  const uintptr_t behind = static_cast<uintptr_t>(user - pool->start);
  const uint32_t off = behind >= 4 ? static_cast<uint32_t>(behind - 4) : 0;
  bool keep = false;
  auto notABlock = [&](int code) {
    findings.Add("Exec\\Memory", __LINE__, "FreeMem: Start Header corrupted.", code, block, code == 1 || checks);
    keep = true;
  };
  if (reinterpret_cast<uintptr_t>(user) % kAlign != 0 || behind < first + 4 || off > last - kMinBlock) {
    // Not the address of any block: nothing in the pool is touched.
    notABlock(1);
  } else if (FreeBlockHolding(pool, off) != 0) {
    if (checks) {
      char text[64];
      std::snprintf(text, sizeof text, "FreeMem: Address %" PRIxPTR " already free.\n",
                    reinterpret_cast<uintptr_t>(block));
      findings.Add("Exec\\Memory", __LINE__, text, 0, nullptr);
    }
    keep = true;
  } else if (Tracking(pool->attribute)) {
    // Tracking knows every live block: an address it does not know is none.
    if (!TrackKnows(block)) notABlock(3);
  } else if (walk && !IsBlockStart(pool, off)) {
    notABlock(1);
  }
  uint32_t sizeWord = keep ? 0 : Word(pool->start + off);
  uint32_t take = keep ? 0 : Take(sizeWord);
  if (!keep && (sizeWord < kMinBlock || static_cast<uint64_t>(off) + take > last)) notABlock(1);
  if (!keep && guards && pool->attribute == kMemoryMain) {
    if (!GuardIntact(pool->start + off - 4)) {
      notABlock(1);
    } else if (!GuardIntact(pool->start + off + sizeWord)) {
      findings.Add("Exec\\Memory", __LINE__, "FreeMem: End Header corrupted.", 2, block);
      keep = true;
    }
  }
  if (!keep) {
    if (Tracking(pool->attribute)) TrackRelease(block, sizeWord, &findings);
    // The slack behind the caller's end guard becomes part of the block again.
    if (guards) WriteGuard(pool->start + off + take);
    pool->release(pool, off, take);
  }
  lock.Unlock();
  Raise(findings);
  if (!keep && (Flags() & kMemoryTracking) != 0) CheckFreeLists();
}

int CheckFreeLists() {
  if (InReport()) return 1;
  Findings findings;
  int result = 1;
  {
    PoolLock lock;
    const bool guards = Guards();
    const uint32_t gap = Gap();
    ForEachPool([&](Pool* pool) {
      if (result == 0 || pool->attribute != kMemoryMain) return;
      const uint32_t first = FirstBlockOffset(guards);
      const uint32_t size = PoolSize(pool);
      const uint32_t room = size - (guards ? 4 : 0);
      for (uint32_t off = pool->firstFree; off != 0; off = Next(pool, off)) {
        const uint32_t next = Next(pool, off);
        bool inside = off >= first && off <= room - kNodeBytes && Size(pool, off) <= room - off;
        if (!inside || Size(pool, off) == 0xAAAAAAAAu || next == off) {
          findings.Add("Exec\\MemDebug", __LINE__, "Memory patch, block corrupted", 4, At(pool, off));
          result = 0;
          return;
        }
        if (guards && (!GuardIntact(At(pool, off) - 4) || !GuardIntact(At(pool, off) + Size(pool, off)))) {
          findings.Add("Exec\\MemDebug", __LINE__, "Memory patch, block corrupted", 0, nullptr);
        }
        // The list runs in address order, and free blocks never touch. A
        // successor at or below this block leads back over blocks already
        // seen, in a circle; one inside this block is a damaged link.
        if (next != 0 && next <= off) {
          findings.Add("Exec\\MemDebug", __LINE__, "Memory patch", 0, nullptr);
          result = 0;
          return;
        }
        if (next != 0 && static_cast<uint64_t>(next) < static_cast<uint64_t>(off) + Size(pool, off) + gap) {
          findings.Add("Exec\\MemDebug", __LINE__, "Memory patch, block corrupted", 4, At(pool, off));
          result = 0;
          return;
        }
      }
    });
  }
  Raise(findings);
  return result;
}

namespace {

template <typename Sum>
uint32_t SumMainPools(Sum sum) {
  PoolLock lock;
  uint64_t total = 0;
  ForEachPool([&](Pool* pool) {
    if (pool->attribute == kMemoryMain) total += sum(pool);
  });
  return total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(total);
}

}  // namespace

uint32_t PoolFreeBlockCount() {
  return SumMainPools([](Pool* pool) {
    uint32_t n = 0;
    for (uint32_t off = pool->firstFree; off != 0; off = Next(pool, off)) ++n;
    return n;
  });
}

uint32_t PoolFreeBytes() {
  return SumMainPools([](Pool* pool) { return pool->freeBytes; });
}

uint32_t PoolTotalBytes() {
  return SumMainPools([](Pool* pool) { return PoolSize(pool); });
}

int64_t PoolLeakBytes(const void* kept) {
  int64_t taken = SumMainPools([](Pool* pool) { return pool->initialFree - pool->freeBytes; });
  Pool* pool = kept != nullptr ? PoolOfBlock(kept) : nullptr;
  if (pool != nullptr && pool->attribute == kMemoryMain) {
    const uint8_t* block = static_cast<const uint8_t*>(kept) - 4;
    taken -= Take(Word(block)) + Gap();
  }
  return taken;
}

void ReleasePoolMemory() {
  ExecBase& base = GetExecBase();
  if (!PoolsExist()) return;
  base.memoryFlags &= ~kMemoryUp;
  if ((base.memoryFlags & kMemoryThreadSafe) != 0) DeleteSemaphore(&base.memoryManager);
  PoolLock lock;
  if (g_buckets != nullptr) {
    for (uint32_t i = 0; i < kBuckets; ++i) {
      if (g_buckets[i].rows.base != nullptr) GiveToPool(g_buckets[i].rows.base);
    }
    GiveToPool(g_buckets);
    g_buckets = nullptr;
  }
  base.trackingReady = 0;
  Pool* pools[kMaxPools];
  int count = 0;
  ForEachPool([&](Pool* pool) {
    if (count < kMaxPools) pools[count++] = pool;
  });
  for (int i = 0; i < count; ++i) {
    Pool* pool = pools[i];
    bool empty = pool->freeBytes == pool->initialFree;
    if (empty && (pool->attribute == kMemoryMain || pool->attribute == kMemoryDebug)) {
      Remove(pool);
      std::free(pool);
    }
  }
}
