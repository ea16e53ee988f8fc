#include "Exec/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Exec/exec_base.h"
#include "Exec/lists.h"
#include "Exec/log.h"
#include "Exec/memory_hooks.h"
#include "Exec/semaphore.h"

namespace {

std::atomic<void (*)(void*)> g_releaseHook{nullptr};

void NoteRelease(void* block) {
  if (auto hook = g_releaseHook.load(std::memory_order_acquire)) hook(block);
}

// The framework allocator serves a request only once the memory system is up
// outside host mode; pools do not exist in this build, so that never happens.
bool PoolsServe() {
  const ExecBase& base = GetExecBase();
  return (base.memoryFlags & kMemoryUp) != 0 && base.hostByte != 1;
}

}  // namespace

void SetReleaseHookForTest(void (*hook)(void* block)) { g_releaseHook.store(hook, std::memory_order_release); }

void* AllocMem(uint16_t /*attribute*/, uint32_t size) { return std::malloc(size); }

void FreeMem(void* block) {
  if (block == nullptr) return;
  NoteRelease(block);
  std::free(block);
}

void* AllocMemClear(uint32_t size) {
  void* block = AllocMem(GetExecBase().defaultAttribute, size);
  if (block != nullptr) ClearMem(block, size);
  return block;
}

void ClearMem(void* block, uint32_t count) {
  if (count > 0) std::memset(block, 0, count);
}

void SetMem(void* block, uint32_t count, uint8_t value) {
  if (count > 0) std::memset(block, value, count);
}

void CopyMem(const void* source, void* destination, uint32_t count) {
  // Word or byte copies in the direction that the overlap asks for come to
  // exactly what memmove does.
  if (count > 0) std::memmove(destination, source, count);
}

void SetDefaultAttribute(uint16_t attribute) { GetExecBase().defaultAttribute = attribute; }

uint32_t BlockSize(const void* /*block*/) { return 0; }

bool _InitAlloc(uint32_t mainSize, uint32_t /*debugSize*/, uint16_t hostFlag) {
  ExecBase& base = GetExecBase();
  Remove(&base.memoryFreeList);  // a second attempt must not link it twice
  InitNamedList(&base.memoryFreeList, "Memory free list", nullptr, kNodeMemoryPool);
  base.trackingReady = 0;
  base.allocationNumber = 0;
  // Made once: a second attempt of the start-up must not append it again.
  if ((base.memoryFlags & kMemoryThreadSafe) != 0 && base.memoryManager.successor == nullptr) {
    InitSemaphore(&base.memoryManager, "Memory manager");
  }
  if ((hostFlag & 0xFF) != 1) {
    // Memory pools are not part of this build: refuse rather than half-work.
    FailCheck("Exec\\Memory", __LINE__,
              FormatText("_InitAlloc: Memory pools are not available (%u bytes asked); use host memory.",
                         static_cast<unsigned>(mainSize)));
    return false;
  }
  base.memoryFlags |= kMemoryUp;
  return true;
}

void ReleasePools() {}

uint32_t FreeBlockCount() { return 0; }
uint32_t FreeBytes() { return 0; }
uint32_t PoolBytes() { return 0; }

void* AllocByRule(uint32_t size) {
  if (PoolsServe()) return AllocMem(GetExecBase().defaultAttribute, size);
  return std::malloc(size);
}

void FreeByRule(void* block) {
  if (block == nullptr) return;
  if (PoolsServe()) {
    FreeMem(block);
    return;
  }
  NoteRelease(block);
  std::free(block);
}

// The program's global operators follow the allocation rule. Running out of
// memory throws, as the standard library expects.
namespace {

void* NewBlock(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    void* block = size <= UINT32_MAX ? AllocByRule(static_cast<uint32_t>(size)) : nullptr;
    if (block != nullptr) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

void* operator new(std::size_t size) { return NewBlock(size); }
void* operator new[](std::size_t size) { return NewBlock(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return NewBlock(size);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* block) noexcept { FreeByRule(block); }
void operator delete[](void* block) noexcept { FreeByRule(block); }
void operator delete(void* block, std::size_t) noexcept { FreeByRule(block); }
void operator delete[](void* block, std::size_t) noexcept { FreeByRule(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { FreeByRule(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { FreeByRule(block); }
