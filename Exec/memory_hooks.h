// Test-only: watch the releases of the memory entry points. Subsystem code
// never includes this.
#pragma once

// Called with every non-NULL block that FreeMem or FreeByRule releases,
// before it is released. NULL removes the hook.
void SetReleaseHookForTest(void (*hook)(void* block));
// Called with every block that AllocMem or the allocation rule hands out.
// NULL removes the hook.
void SetAllocationHookForTest(void (*hook)(void* block));

#include <cstddef>

// Stands in for the C heap when the pools are requested at start-up (to make
// it refuse); NULL restores malloc.
void SetPoolHostAllocForTest(void* (*alloc)(size_t size));
