#include "Exec/exec_init.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Exec/crc32.h"
#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/language_registry.h"
#include "Exec/lists.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/memory_pools.h"
#include "Exec/message_tables.h"
#include "Exec/paths.h"
#include "Exec/resources.h"
#include "Exec/script_reader.h"
#include "Exec/semaphore.h"
#include "Exec/task.h"
#include "Exec/time_base.h"
#include "platform/local_time.h"

namespace {

constexpr uint32_t kBufferSize = 65536;
constexpr uint32_t kSmallestMainPool = 33554432;  // 32 MB

// The shared format and scratch buffers live as long as the process: threads
// that still run after RemoveExec may be using them.
char g_formatBuffer[kBufferSize];
char g_scratchBuffer[kBufferSize];

struct AppIdRow {
  uint32_t id;
  const char* name;
};
constexpr AppIdRow kAppIds[] = {{0, "Quorvane"}, {0, nullptr}};

// A fixed-size text field of the start parameters as a C text, even when the
// caller left it without its NUL.
void CopyField(char* destination, size_t capacity, const char* field, size_t fieldSize) {
  size_t length = strnlen(field, fieldSize);
  if (length >= capacity) length = capacity - 1;
  std::memcpy(destination, field, length);
  destination[length] = '\0';
}

}  // namespace

char* MakeInstancePrefix(const char* rootDirectory, char* prefix) {
  std::snprintf(prefix, 16, "%x", static_cast<unsigned>(Crc32String(rootDirectory)));
  return prefix;
}

bool InitExec(const ExecInit* init) {
  ExecBase& base = GetExecBase();
  char root[sizeof init->rootDirectory];
  CopyField(root, sizeof root, init->rootDirectory, sizeof init->rootDirectory);

  base.started = 1;
  base.logHook = nullptr;
  base.instance = init->instance;
  base.memoryFlags = init->memoryFlags & ~kMemoryCallerContext;

  MakeInstancePrefix(root, base.instancePrefix);

  InitList(&base.anchor, "Anchor", nullptr, 1);
  base.anchor.type = kNodeList;
  // Semaphores made before this point (static objects) are no longer members.
  InitList(&base.semaphores, "Semaphore", nullptr, kNodeSemaphore);

  InitNamedList(&base.userTime, "UserTime", nullptr, 0);
  InitNamedList(&base.userData, "UserData", nullptr, 0);
  InitNamedList(&base.languages, "Languages", FreeLanguageStrings, 0);

  base.hostByte = static_cast<uint8_t>(init->hostMemory & 0xFF);
  base.option = init->option;

  uint32_t mainSize = init->mainMemorySize;
  while (!_InitAlloc(mainSize, init->debugMemorySize, init->hostMemory)) {
    mainSize /= 2;
    if (mainSize < kSmallestMainPool) {
      FailCheck("Exec\\ExecLib", __LINE__, "InitExec: Fatal error. Cannot initialise memory system.");
      return false;
    }
  }

  base.logMode = init->logMode;
  LogInit(init);
  base.logLevel = init->logLevel;

  char application[sizeof init->application];
  CopyField(application, sizeof application, init->application, sizeof init->application);
  SetString(&base.applicationString, application);

  InitTasks();

  base.formatBuffer = g_formatBuffer;
  base.formatBufferSize = kBufferSize;
  base.scratchBuffer = g_scratchBuffer;
  base.scratchBufferSize = kBufferSize;

  InitResourceSystem(root);
  base.secondString = ExecString{nullptr, 0};

  Log(3, "InitExec: Init scripting system.");
  InitScripts();

  Log(3, "InitExec: Init languages.");
  base.language.current = static_cast<uint8_t>(init->language & 0xFF);
  InitLanguages();
  InitUnitTables();
  SetLanguage(init->language);

  // The high-resolution flag, InitTimeBase and AllocTimeBase, then 0.1 ms
  // units with calibration off.
  InitExecClock();
  InitSemaphore(&base.unnamedSemaphore, nullptr);

  char mainText[64];
  char debugText[64];
  Log(3, "InitExec: Allocated %s main ram, %s debug ram.", FormatMemSize(init->mainMemorySize, mainText),
      FormatMemSize(init->debugMemorySize, debugText));
  return true;
}

void RemoveExec() {
  ExecBase& base = GetExecBase();
  FreeString(&base.secondString);

  // The flag and the time base withdrawn (the object stays valid for threads
  // that still read it), the timer resolution given back.
  RemoveExecClock();

  plat::LocalTime now = plat::GetLocalClock().Now();
  char date[16];
  char time[16];
  std::snprintf(date, sizeof date, "%02d/%02d/%02d", now.month % 100, now.day % 100, now.year % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", now.hour % 100, now.minute % 100, now.second % 100);
  Log(1, "Exec Remove %s at %s\n", date, time);

  Log(3, "Removing: Resource systems\n");
  RemoveResourceSystem();

  Log(3, "Removing: Tasks");
  RemoveTasks();

  for (List* list : {&base.userTime, &base.userData, &base.languages}) FreeListNodesAndRemove(list, 1);

  ReleaseUnitTables();

  DeleteSemaphore(&base.unnamedSemaphore);

  // The format and scratch buffers are not released: threads that still run
  // may be using them.
  Log(3, "Removing: Log and Memory");

  uint32_t total = PoolBytes();
  if (total > 0) {
    // The bytes that blocks still take, the application string's apart (it
    // is released just below).
    int64_t leak = PoolLeakBytes(base.applicationString.text);
    if (leak > 0) {
      Log(1, "Memory still allocated on release %d bytes", static_cast<int>(leak - 4));
    } else {
      Log(2, "No memory leaks, no problem\n");
    }
  }

  FreeString(&base.applicationString);
  ReleasePools();
  Log(3, "Exec system removed");
}

uint32_t AppIdByName(const char* name) {
  if (name == nullptr) return 0;
  for (const AppIdRow* row = kAppIds; row->name != nullptr; ++row) {
    if (CompareNoCase(row->name, name) == 0) return row->id;
  }
  return 0;
}

const char* SystemIniPath() { return JoinPath(BuildPath(SystemPath(), "Resources\\", "Scripts\\"), "system.ini"); }
