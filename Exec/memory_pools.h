// The pool mode of the framework's memory: pools taken from the C heap once,
// at start-up, each with a free list in address order, first-fit or best-fit
// placement, coalescing on release, and the debugging aids the memory flags
// select (guard bytes, fill patterns, block tracking, free-list checks).
//
// Layout on a 64-bit host: a block begins with a 32-bit size word (request +
// 4, at least 16) and the caller's bytes follow it at a 16-byte boundary, so
// whatever the program builds in a block is aligned as the C heap would align
// it. A block takes its size word rounded up so that the next block starts at
// the same boundary again; the rounding is invisible to BlockSize. A free
// block holds its free-list node as 32-bit offsets from the pool start
// (successor, predecessor, size), so it fits the 16-byte minimum.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Exec/lists.h"

struct Pool;
// Returns the offset of the block granted for `take` pool bytes, 0 when none.
using PoolAllocate = uint32_t (*)(Pool* pool, uint32_t take);
using PoolRelease = void (*)(Pool* pool, uint32_t offset, uint32_t take);

// A pool record, a node of "Memory free list"; the pool's memory follows it.
struct Pool : Node {
  uint32_t firstFree;  // offset of the lowest free block, 0 when none
  PoolAllocate allocate;
  PoolRelease release;
  uint8_t* start;  // the record itself
  uint8_t* end;    // start + pool size
  uint32_t freeBytes;
  uint16_t word;  // 0
  uint16_t attribute;
  uint32_t initialFree;  // free bytes of the pool when it was formatted
};

// Formats `size` bytes at `memory` (16-byte aligned) as a pool and enqueues
// it into "Memory free list"; NULL when the size cannot hold a pool.
Pool* InitPool(void* memory, uint16_t attribute, uint32_t size, const char* name, int16_t priority);

// Step 4 of the memory start-up: the debug pool, then the main pool, lowered
// by 32 MB while the C heap refuses it. False after the report when not even
// 8 MB can be had.
bool CreatePools(uint32_t mainSize, uint32_t debugSize);
// Step 5: the table that tracks every live block outside the debug pool.
// When the debug pool cannot give it room for another row, tracking stops
// for good after that one report: a table that misses blocks could not tell
// a block from a bad address any more.
void CreateTrackingTable();

// The C heap's side of the memory entry points. Unless the framework runs in
// host mode, every block that AllocMem or the program's operators take from
// the C heap (before the pools exist, during a report, after the shutdown)
// is remembered, so that a release in pool mode can tell such a block from
// any other address of no pool. NULL when the C heap refuses.
void* CHeapAlloc(size_t size);
// Gives a block of the C heap back to it (NULL does nothing).
void CHeapFree(void* block);
// Forgets a remembered block; true when `block` was one.
bool ForgetCHeapBlock(const void* block);
// Host mode: the C heap serves and takes back every block, and nothing is
// remembered any more.
void ForgetAllCHeapBlocks();

// The pool side of AllocMem and FreeMem.
void* PoolAllocMem(uint16_t attribute, uint32_t size);
// Releases a block. A block that lies in no pool goes back to the C heap
// when the C heap made it for the framework; any other address of no pool (a
// static, a stack address, a block released twice) is refused with hook code
// 3, and with release checks a box, and changes nothing. Inside a pool, with
// tracking ready, an address that it does not know is refused; without
// tracking (also once tracking gave up), release checks walk the pool's
// blocks to see that the address is where one begins.
void FreeMemAttr(uint16_t attribute, void* block);
// The pool holding `block`, NULL when none does.
Pool* PoolOfBlock(const void* block);
// True once a pool was ever made in this process.
bool PoolsExist();

// 1, or 0 after a damaged free-list block or a list that leads back on
// itself (pools of attribute 0). The list runs in address order, so a loop
// shows at the link that goes back, however long the list has grown.
int CheckFreeLists();
// Calls the memory error hook with (9, code, address) when one is installed.
void ReportMemoryError(int code, void* address);

uint32_t PoolFreeBlockCount();
uint32_t PoolFreeBytes();
uint32_t PoolTotalBytes();
// Bytes of the main pools still taken by blocks, less the room of `kept`
// (a block that is released only after the report; NULL for none).
int64_t PoolLeakBytes(const void* kept);

// The memory shutdown of pool mode. A pool that still holds blocks stays
// where it is, so releases that come later (other threads, static objects)
// still find it; an empty pool goes back to the C heap.
void ReleasePoolMemory();

// Guard and fill primitives.
bool GuardIntact(const void* at);
void WriteGuard(void* at);
bool AllFill(const void* at, uint32_t count);  // every byte 0xAA
