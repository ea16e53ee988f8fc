// The resource-handler layer: typed lists of loadable objects, one handler per
// type that allocates, creates, loads, duplicates, installs and frees them,
// and the generic open that turns a name into a path, shares an object that
// is already open and counts its uses. Nothing here locks: resources of one
// list are opened and removed by one thread at a time.
#pragma once

#include <cstdint>

#include "Exec/exec_string.h"
#include "Exec/lists.h"
#include "Exec/tables.h"

constexpr uint16_t kFirstResourceType = 0x100;
constexpr uint16_t kLastResourceType = 0x120;
constexpr uint32_t kResourceTypeCount = kLastResourceType - kFirstResourceType + 1;
constexpr uint16_t kResourceScript = 0x115;

// Names of the types, indexed by type - 0x100.
extern const char* const ResourceTypeNames[kResourceTypeCount];

// Dispatch commands.
constexpr uint32_t kResAllocate = 0;
constexpr uint32_t kResGiveUpList = 1;
constexpr uint32_t kResCreate = 2;
constexpr uint32_t kResFree = 3;
constexpr uint32_t kResInstall = 10;
constexpr uint32_t kResUninstall = 11;
constexpr uint32_t kResLoad = 13;
constexpr uint32_t kResDuplicate = 14;
// GenericOpen commands besides 0, 13 and 14.
constexpr uint32_t kResProbe = 4;

// GenericOpen flags, kept in the resource's flags.
constexpr uint16_t kResInstalled = 0x0001;
constexpr uint16_t kResHasChildren = 0x0020;  // a ResourceWithChildren
constexpr uint16_t kResOwnName = 0x0040;
constexpr uint16_t kResShare = 0x0080;
constexpr uint16_t kResInstallNew = 0x0100;
constexpr uint16_t kResFullPath = 0x0200;
constexpr uint16_t kResDuplicate400 = 0x0400;
constexpr uint16_t kResDuplicate800 = 0x0800;
constexpr uint16_t kResDuplicate1000 = 0x1000;
constexpr uint16_t kResKeep100 = 0x2000;
constexpr uint16_t kResQuietLoad = 0x4000;

// What a type passes to register.
struct ResourceHandlerDesc {
  uint16_t type;
  uint16_t version;
  uint32_t magic;
  uint32_t size;  // of the handler record; at least sizeof(ResourceHandler)
  HandlerDispatch dispatch;
  HandlerSecond second;
  const char* name;
  const char* folder;
  const char* extension;
  int16_t priority;
};

// One registered type, a node of the list "Resource Handlers" (name: an owned
// copy, type: the resource type).
struct ResourceHandler : HandlerNode {
  Table lists;       // rows of one List*: the resource lists of this type
  List formats;      // its release callback frees each entry's name
  ExecString folder;
  const char* extension;  // the descriptor's text, not copied
  uint16_t version;
  uint16_t useCount;
  uint32_t magic;
};

// The head of every resource object.
struct ResourceNode : Node {
  uint32_t useCount;
  uint16_t flags;       // the flags it was opened with; bit 0: installed
  uint16_t nameLength;  // size of the owned node name (length + 1), 0 when not owned
};

// A resource with flag 0x20 carries its children in a list of its own.
struct ResourceWithChildren : ResourceNode {
  List children;
};

// The last error of the resource file streams (ExecBase::resourceError).
constexpr uint32_t kResErrorNone = 0;
constexpr uint32_t kResErrorRead = 1;
constexpr uint32_t kResErrorWrite = 2;

// The 12-byte header of a resource file, little-endian on disk.
struct ResourceFileHeader {
  uint32_t magic;
  uint16_t type;
  uint16_t version;
  uint32_t size;
};

// Sets up the layer for the base directory `rootPath` (ends in a backslash).
void InitResourceSystem(const char* rootPath);
// Releases the handlers, the drive list and the base paths.
void RemoveResourceSystem();

ResourceHandler* NewResourceHandler(const ResourceHandlerDesc* descriptor);
// The release callback of "Resource Handlers".
void KillResourceHandler(Node* handler);
// The registered handler of a type, NULL for none or a type out of range.
ResourceHandler* HandlerOfType(uint32_t type);
// The list "Resource Handlers".
List* ResourceHandlerList();

// Commands 0, 4, 13, 14 as described with the flags above: the resource, 1 or
// 0 for a probe, NULL (0) on failure.
void* GenericOpen(List* list, const char* name, uint16_t flags, uint32_t command);
void* InstallResource(List* list, const char* path, void* object, uint16_t flags);
// 1 when the use was dropped (or the resource freed), 0 on error.
int RemoveResource(void* resource);
void ResourceInstall(ResourceNode* resource);
void ResourceUninstall(ResourceNode* resource);
void* ProbeResource(List* list, const char* name);
void* LoadResource(List* list, const char* name);
void* NewConfigResource(List* list);
// From `first` on (children of resources with flag 0x20 included), the
// resource whose node name equals `baseName` (ASCII case ignored).
ResourceNode* FindResource(Node* first, const char* baseName);
// Two backslashes at the start, a colon as second character, or a "/" first.
bool IsAbsolutePath(const char* path);
void ReportNoHandler(const char* operation, const char* objectName);
// 0 good, 6 wrong magic, 8 version newer than the handler's, 9 type out of
// range, 10 no handler for the type.
int CheckHeader(const ResourceFileHeader* header);
