#include "Exec/memory.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Exec/exec_base.h"
#include "Exec/lists.h"
#include "Exec/log.h"
#include "Exec/memory_hooks.h"
#include "Exec/memory_pools.h"
#include "Exec/semaphore.h"

namespace {

std::atomic<void (*)(void*)> g_releaseHook{nullptr};
std::atomic<void (*)(void*)> g_allocationHook{nullptr};

void NoteRelease(void* block) {
  if (auto hook = g_releaseHook.load(std::memory_order_acquire)) hook(block);
}

void* NoteAllocation(void* block) {
  if (block != nullptr) {
    if (auto hook = g_allocationHook.load(std::memory_order_acquire)) hook(block);
  }
  return block;
}

// The pools serve a request only while the memory system is up outside host
// mode, and not for a report in the making (Exec/log.h): before the
// start-up, after the shutdown and while this thread reports, the C heap
// does. Its blocks go back to it through FreeMem like any block of no pool.
bool PoolsServe() {
  const ExecBase& base = GetExecBase();
  return (base.memoryFlags & kMemoryUp) != 0 && base.hostByte != 1 && !InReport();
}

// A release goes to the pools whenever pools exist outside host mode: the
// pool that holds the block takes it back, and a block that none holds goes
// back to the C heap that made it.
bool PoolsRelease() { return GetExecBase().hostByte != 1 && PoolsExist(); }

}  // namespace

void SetReleaseHookForTest(void (*hook)(void* block)) { g_releaseHook.store(hook, std::memory_order_release); }
void SetAllocationHookForTest(void (*hook)(void* block)) { g_allocationHook.store(hook, std::memory_order_release); }

void* AllocMem(uint16_t attribute, uint32_t size) {
  if (!PoolsServe()) return NoteAllocation(CHeapAlloc(size));
  return NoteAllocation(PoolAllocMem(attribute, size));
}

void FreeMem(void* block) {
  if (!PoolsRelease()) {
    if (block == nullptr) return;
    NoteRelease(block);
    CHeapFree(block);
    return;
  }
  if (block == nullptr) {
    if ((GetExecBase().memoryFlags & kMemoryReleaseChecks) != 0) {
      FailCheck("Exec\\Memory", __LINE__, "FreeMem: Free NULL address");
    }
    return;
  }
  NoteRelease(block);
  FreeMemAttr(GetExecBase().defaultAttribute, block);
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

uint32_t BlockSize(const void* block) {
  if (block == nullptr || !PoolsRelease() || PoolOfBlock(block) == nullptr) return 0;
  uint32_t size;
  std::memcpy(&size, static_cast<const uint8_t*>(block) - 4, 4);
  return size;
}

bool _InitAlloc(uint32_t mainSize, uint32_t debugSize, uint16_t hostFlag) {
  ExecBase& base = GetExecBase();
  Remove(&base.memoryFreeList);  // a second attempt must not link it twice
  InitNamedList(&base.memoryFreeList, "Memory free list", nullptr, kNodeMemoryPool);
  base.trackingReady = 0;
  base.allocationNumber = 0;
  // Made once: a second attempt of the start-up must not append it again.
  if ((base.memoryFlags & kMemoryThreadSafe) != 0 && base.memoryManager.successor == nullptr) {
    InitSemaphore(&base.memoryManager, "Memory manager");
  }
  if ((hostFlag & 0xFF) == 1) ForgetAllCHeapBlocks();
  if ((hostFlag & 0xFF) != 1 && !CreatePools(mainSize, debugSize)) return false;
  if ((hostFlag & 0xFF) != 1 && (base.memoryFlags & kMemoryTracking) != 0) CreateTrackingTable();
  base.memoryFlags |= kMemoryUp;
  return true;
}

void ReleasePools() { ReleasePoolMemory(); }

// Without pools (host mode) each is 0.
uint32_t FreeBlockCount() { return PoolsExist() ? PoolFreeBlockCount() : 0; }
uint32_t FreeBytes() { return PoolsExist() ? PoolFreeBytes() : 0; }
uint32_t PoolBytes() { return PoolsExist() ? PoolTotalBytes() : 0; }

void* AllocByRule(uint32_t size) {
  if (PoolsServe()) return AllocMem(GetExecBase().defaultAttribute, size);
  return NoteAllocation(CHeapAlloc(size));
}

void FreeByRule(void* block) {
  if (block == nullptr) return;
  if (PoolsRelease()) {
    FreeMem(block);
    return;
  }
  NoteRelease(block);
  CHeapFree(block);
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

// The over-aligned forms take a block of the rule with room to move the
// address up to the alignment; the word in front of the address they hand out
// keeps the block's own address for the release.
namespace {

void* NewAlignedBlock(std::size_t size, std::align_val_t align) {
  std::size_t alignment = static_cast<std::size_t>(align);
  if (alignment < alignof(void*)) alignment = alignof(void*);
  const std::size_t room = alignment - 1 + sizeof(void*);
  if (size > SIZE_MAX - room) throw std::bad_alloc();
  void* block = NewBlock(size + room);
  uintptr_t at = (reinterpret_cast<uintptr_t>(block) + sizeof(void*) + alignment - 1) & ~(uintptr_t{alignment} - 1);
  std::memcpy(reinterpret_cast<void*>(at - sizeof(void*)), &block, sizeof block);
  return reinterpret_cast<void*>(at);
}

void FreeAlignedBlock(void* aligned) {
  if (aligned == nullptr) return;
  void* block;
  std::memcpy(&block, static_cast<uint8_t*>(aligned) - sizeof block, sizeof block);
  FreeByRule(block);
}

void* NewAlignedBlockOrNull(std::size_t size, std::align_val_t align) noexcept {
  try {
    return NewAlignedBlock(size, align);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size, std::align_val_t align) { return NewAlignedBlock(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return NewAlignedBlock(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAlignedBlockOrNull(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return NewAlignedBlockOrNull(size, align);
}
void operator delete(void* block, std::align_val_t) noexcept { FreeAlignedBlock(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAlignedBlock(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAlignedBlock(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAlignedBlock(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAlignedBlock(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { FreeAlignedBlock(block); }
