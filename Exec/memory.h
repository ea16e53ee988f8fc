// The memory entry points of the framework and of the application code.
//
// This program runs in host mode: AllocMem and FreeMem are the C heap's
// malloc and free with nothing added, from any thread, without a lock. With
// the host flag 0 the start-up makes pools instead (Exec/memory_pools.h) and
// the same entry points serve every request from them; before the start-up,
// after the shutdown and for a report in the making (Exec/log.h) the C heap
// serves, and a block that lies in no pool always goes back to the C heap.
#pragma once

#include <cstdint>

// Memory attributes.
constexpr uint16_t kMemoryMain = 0;         // "Main ram"
constexpr uint16_t kMemoryDebug = 0xF000;   // "Debug (safe) ram"

// Memory flags (ExecBase::memoryFlags).
constexpr uint32_t kMemoryUp = 0x01;          // set at the end of the memory start-up
constexpr uint32_t kMemoryThreadSafe = 0x02;  // "Memory manager" guards the pools
constexpr uint32_t kMemoryTracking = 0x04;
constexpr uint32_t kMemoryCallerContext = 0x08;  // always cleared by InitExec
constexpr uint32_t kMemoryFill = 0x10;
constexpr uint32_t kMemoryReleaseChecks = 0x20;
constexpr uint32_t kMemoryGuards = 0x40;

void* AllocMem(uint16_t attribute, uint32_t size);  // NULL on failure
// NULL is ignored (pool mode with release checks reports it). In pool mode
// with release checks or tracking, an address that is not where a live block
// begins is refused and changes nothing.
void FreeMem(void* block);
void* AllocMemClear(uint32_t size);                 // default attribute, zeroed; NULL on failure
void ClearMem(void* block, uint32_t count);
void SetMem(void* block, uint32_t count, uint8_t value);
// Copies `count` bytes; the SOURCE COMES FIRST (the reverse of memcpy).
// Overlapping ranges leave at the destination what the source held before.
void CopyMem(const void* source, void* destination, uint32_t count);

void SetDefaultAttribute(uint16_t attribute);
// The size word of a pool block (request + 4, at least 16); 0 for a block of
// the C heap.
uint32_t BlockSize(const void* block);

// The memory start-up, called once by InitExec. Host mode (hostFlag 1) cannot
// fail; pool mode fails, after its report, when not even 8 MB of main pool can
// be had from the C heap.
bool _InitAlloc(uint32_t mainSize, uint32_t debugSize, uint16_t hostFlag);
// The memory shutdown, called last by RemoveExec: nothing to do in host mode.
// In pool mode the empty pools go back to the C heap; one that still holds
// blocks stays, so that they can still be released.
void ReleasePools();

// Pool statistics; 0 each without pools.
uint32_t FreeBlockCount();
uint32_t FreeBytes();
uint32_t PoolBytes();

// The allocation rule of the list code and of the application code: the
// framework allocator once the memory system is up outside host mode,
// otherwise the C heap. Blocks made before the framework starts can therefore
// be released through FreeMem later in host mode.
void* AllocByRule(uint32_t size);
void FreeByRule(void* block);
