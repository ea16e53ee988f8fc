// The framework state: one block shared by all parts of the framework,
// reached only through GetExecBase(), which sets it up on first use, so the
// order in which static objects are built never matters.
#pragma once

#include <cstdint>

#include "Exec/exec_string.h"
#include "Exec/lists.h"
#include "Exec/log.h"
#include "Exec/semaphore.h"
#include "Exec/task.h"

struct LanguageBlock {
  uint8_t current;    // low byte of the selected language id
  char separator1;    // ','
  uint8_t spare1[2];
  uint8_t index;      // index of the selected language
  char separator2;    // '.'
  uint8_t spare2[2];
};

using MemoryErrorHook = void (*)(int code, int error, void* block);

struct ExecBase {
  LanguageBlock language;

  List anchor;          // "Anchor": the framework's named lists
  List taskWait;        // "TaskWait"
  List taskReady;       // "TaskReady"
  List semaphores;      // "Semaphore"
  List memoryFreeList;  // "Memory free list": the pools
  List spareList1;
  List userTime;   // "UserTime"
  List userData;   // "UserData"
  List languages;  // "Languages"
  List spareList2;

  Semaphore memoryManager;     // "Memory manager"
  Semaphore tasksSemaphore;    // "Tasks"
  Semaphore displaySemaphore;  // "Display"
  Semaphore unnamedSemaphore;  // NULL name; nothing obtains it

  Task systemBase;  // "System Base": the main thread
  uint32_t spareTaskWord;
  Task* currentTask;

  List backgroundTasks;  // "BackgroundTask"

  MemoryErrorHook memoryErrorHook;
  const uint32_t* sizeMismatch;  // tracked size, size found: set by the last size mismatch on release
  uint32_t resourceError;
  uint8_t started;

  uint16_t defaultAttribute;
  uint8_t trackingReady;
  uint8_t hostByte;  // 1: host mode
  uint32_t option;

  LogHook logHook;
  char* formatBuffer;
  uint32_t formatBufferSize;
  void* instance;
  char logDirectory[256];
  int32_t logMode;  // 0 no file, 1 append, 2 recreate
  uint8_t logPathTooLong;  // the log directory did not fit: no "Log.txt" at all
  char* scratchBuffer;
  uint32_t scratchBufferSize;

  uint32_t memoryFlags;
  ExecString applicationString;
  ExecString secondString;
  uint32_t fitStrategy;
  uint32_t processorCount;

  char instancePrefix[16];
  char applicationName[64];
  char applicationTitle[64];

  int32_t logLevel;

  // Memory counters of the pool mode.
  uint32_t allocationNumber;
  uint32_t allocationCalls;
  uint32_t breakNumber;
  void* breakAddress;
};

ExecBase& GetExecBase();
