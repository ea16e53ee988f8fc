/*
 * Registers resource handlers, one per resource type, and opens, installs and frees resources
 * through them. Each handler is a node in one handler list and sits in a table indexed by type
 * minus kFirstResourceType, which HandlerOfType reads. A resource list carries its type in its
 * kind field, so every operation on a list finds its handler that way and sends it commands
 * through its dispatch function. GenericOpen builds the path, then probes, shares, duplicates,
 * allocates or loads. It hands the new object to InstallResource, which links it with a use count
 * of 1, and RemoveResource counts uses down and frees at zero.
 */
#include "Exec/resources.h"

#include <cstring>
#include <string>

#include "Exec/drives.h"
#include "Exec/exec_base.h"
#include "Exec/log.h"
#include "Exec/memory.h"
#include "Exec/paths.h"
#include "platform/file_system.h"

// Indexed by type minus kFirstResourceType, as RemoveResource does for its message.
const char* const ResourceTypeNames[kResourceTypeCount] = {
    "Font",     "Texture",  "Texture_Bank", "Bitmap",        "Palette",        "Tool_Setup",       "Model",
    "Vertex_Table", "ViewContext", "Material", "Light",       "Scene",          "unused_0",         "unused_1",
    "unused_2", "unused_3", "unused_4",     "unused_5",      "unused_6",       "unused_7",         "Finder_object",
    "Script",   "Session",  "Block",        "Replay",        "Skin",           "Vertex_program",   "Fragment_program",
    "Snd",      "Snd_bank", "Snd_listener", "Snd_acoustic",  "Snd_group"};

namespace {

struct HandlerState {
  List handlers;
  // One slot for each type in range, NULL while no handler holds that type.
  ResourceHandler* table[kResourceTypeCount];
  HandlerState() {
    std::memset(table, 0, sizeof table);
    InitList(&handlers, "Resource Handlers", KillResourceHandler, 0);
    handlers.type = 0;
    handlers.priority = 0;
  }
};

// Set up on first use, so a call before the layer starts finds it empty.
HandlerState& State() {
  static HandlerState state;
  return state;
}

std::string BaseNameOf(const char* path) {
  std::string text(path != nullptr ? path : "");
  // BaseName works on the text in place, and the length is then taken again from the terminator it
  // leaves.
  BaseName(text.data(), nullptr);
  text.resize(std::strlen(text.c_str()));
  return text;
}

void FreeFormatEntry(Node* node) {
  // Format entries own their names, which are freed and cleared when the formats list is emptied.
  if (node->name != nullptr) FreeMem(const_cast<char*>(node->name));
  node->name = nullptr;
}

HandlerRequest Request(void* object, const char* path) { return HandlerRequest{object, 0, path}; }

void* Dispatch(ResourceHandler* handler, uint32_t command, void* object, const char* path) {
  HandlerRequest request = Request(object, path);
  return handler->dispatch(handler, command, &request);
}

bool InTypeRange(uint32_t type) { return type >= kFirstResourceType && type <= kLastResourceType; }

// The path of a probe or a load.
std::string OpenPath(const ResourceHandler* handler, const char* name, uint16_t flags) {
  std::string path;
  // For example, without kResFullPath a name "wood" with the handler folder "Textures\\" becomes
  // SystemPath() + "Textures\\wood", plus the handler's extension when the name has none; an
  // absolute folder is used without SystemPath().
  if ((flags & kResFullPath) != 0 || IsAbsolutePath(name)) {
    path = name;
  } else {
    const char* folder = handler->folder.text != nullptr ? handler->folder.text : "";
    if (*folder == '\0' || IsAbsolutePath(folder)) path = std::string(folder) + name;
    else path = std::string(SystemPath()) + folder + name;
  }
  // The extension test looks at the name alone, so a dot in the folder does not suppress the
  // extension.
  if (!HasExtension(name) && handler->extension != nullptr) path += handler->extension;
  return path;
}

// The flags a duplicated resource keeps.
uint16_t DuplicateFlags(uint16_t flags) {
  // Each group of bits is kept only when its matching duplicate or keep flag is set, so a plain
  // duplicate loses them.
  if ((flags & kResDuplicate1000) == 0) flags &= static_cast<uint16_t>(~0x18u);
  if ((flags & kResDuplicate800) == 0) flags &= static_cast<uint16_t>(~0x04u);
  if ((flags & kResKeep100) == 0) flags &= static_cast<uint16_t>(~kResInstallNew);
  return flags;
}

}  // namespace

List* ResourceHandlerList() { return &State().handlers; }

ResourceHandler* HandlerOfType(uint32_t type) {
  return InTypeRange(type) ? State().table[type - kFirstResourceType] : nullptr;
}

void InitResourceSystem(const char* rootPath) {
  HandlerState& state = State();
  // Clears again the table and list that State() has already set up, so the system starts with no
  // handlers.
  std::memset(state.table, 0, sizeof state.table);
  InitList(&state.handlers, "Resource Handlers", KillResourceHandler, 0);
  SetBasePaths(rootPath);
  InitDriveList();
}

void RemoveResourceSystem() {
  List* handlers = &State().handlers;
  while (!IsListEmpty(handlers)) handlers->release(FirstNode(handlers));
  FreeDriveList();
  FreeBasePaths();
}

ResourceHandler* NewResourceHandler(const ResourceHandlerDesc* descriptor) {
  if (descriptor == nullptr || descriptor->name == nullptr) return nullptr;
  HandlerState& state = State();
  // Handlers are found by name first: a second descriptor with the same name and type shares the
  // handler and raises its use count.
  if (Node* found = FindName(&state.handlers, descriptor->name)) {
    ResourceHandler* handler = static_cast<ResourceHandler*>(found);
    if (handler->type == descriptor->type) {
      ++handler->useCount;
      return handler;
    }
    FailCheck("ResourceHandlers", __LINE__,
              FormatText("NewResourceHandler: Handler type conflict handler %s,type %d", descriptor->name,
                         descriptor->type));
    return nullptr;
  }
  // A new name needs a type in range whose slot is still empty, so one type never has two
  // handlers.
  if (!InTypeRange(descriptor->type) || state.table[descriptor->type - kFirstResourceType] != nullptr) {
    FailCheck("ResourceHandlers", __LINE__,
              FormatText("NewResourceHandler: Fatal error, resource type already used, handler %s,type %d",
                         descriptor->name, descriptor->type));
    return nullptr;
  }
  // The descriptor may ask for a larger node, which leaves room past ResourceHandler for the
  // handler's own fields.
  uint32_t size = descriptor->size > sizeof(ResourceHandler) ? descriptor->size : sizeof(ResourceHandler);
  ResourceHandler* handler = static_cast<ResourceHandler*>(NewHandlerNode(
      &state.handlers, descriptor->dispatch, descriptor->second, descriptor->name, descriptor->priority, size));
  if (handler == nullptr) return nullptr;
  InitTable(&handler->lists, sizeof(List*));
  AddTable(&handler->lists, sizeof(List*), 16);
  InitList(&handler->formats, "formats", FreeFormatEntry, 0);
  handler->type = descriptor->type;
  handler->folder = ExecString{nullptr, 0};
  // A NULL folder becomes "", which OpenPath treats as no folder at all: the name alone, not
  // placed under SystemPath().
  SetString(&handler->folder, descriptor->folder != nullptr ? descriptor->folder : "");
  handler->extension = descriptor->extension;
  handler->version = descriptor->version;
  handler->useCount = 1;
  handler->magic = descriptor->magic;
  state.table[descriptor->type - kFirstResourceType] = handler;
  return handler;
}

void KillResourceHandler(Node* node) {
  ResourceHandler* handler = static_cast<ResourceHandler*>(node);
  // A resource still in one of the handler's lists is only logged by name, not freed.
  for (uint32_t row = 0; row < handler->lists.count; ++row) {
    List* list = nullptr;
    std::memcpy(&list, handler->lists.base + row * sizeof(List*), sizeof list);
    if (list == nullptr || IsListEmpty(list)) continue;
    Log(1, "KillResourceHandler '%s' Reports %d element(s) in list %s", handler->name,
        static_cast<int>(CountNodes(list)), list->name != nullptr ? list->name : "");
    // A list ends at a node with no successor, and that node is not itself visited.
    for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) {
      Log(1, "Named : %s", n->name != nullptr ? n->name : "");
    }
  }
  FreeString(&handler->folder);
  FreeTable(&handler->lists);
  FreeListNodes(&handler->formats, 1);
  HandlerRequest giveUp = Request(nullptr, nullptr);
  // The handler is told to give up its list before its name and node are freed.
  handler->dispatch(handler, kResGiveUpList, &giveUp);
  uint16_t type = handler->type;
  if (handler->name != nullptr) FreeMem(const_cast<char*>(handler->name));
  handler->name = nullptr;
  Remove(handler);
  handler->type = kNodeReleased;
  FreeMem(handler);
  // The slot is cleared only if it still names this handler, so another handler in that slot stays
  // in place.
  if (InTypeRange(type) && State().table[type - kFirstResourceType] == handler) {
    State().table[type - kFirstResourceType] = nullptr;
  }
}

bool IsAbsolutePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return false;
  // Unlike PathRootLength, a single leading backslash does not count as absolute here, while a
  // colon in second place does, after any first character.
  return (path[0] == '\\' && path[1] == '\\') || path[1] == ':' || path[0] == '/';
}

void ReportNoHandler(const char* operation, const char* objectName) {
  FailCheck("Resource", __LINE__,
            FormatText("Resource %s Error: Resource handler not installed for object %s", operation,
                       objectName != nullptr ? objectName : ""));
}

int CheckHeader(const ResourceFileHeader* header) {
  // A nonzero code becomes resourceError when OpenResourceFile checks a header.
  if (!InTypeRange(header->type)) return 9;
  const ResourceHandler* handler = HandlerOfType(header->type);
  if (handler == nullptr) return 10;
  if (header->magic != handler->magic) return 6;
  // A file with an older or equal version passes; only a version newer than the handler's fails.
  if (header->version > handler->version) return 8;
  return 0;
}

ResourceNode* FindResource(Node* first, const char* baseName) {
  // Depth first: a resource's children are searched before its later siblings, and names match
  // without regard to case.
  for (Node* n = first; n != nullptr && n->successor != nullptr; n = n->successor) {
    ResourceNode* resource = static_cast<ResourceNode*>(n);
    if (n->name != nullptr && CompareNoCase(n->name, baseName) == 0) return resource;
    if ((resource->flags & kResHasChildren) != 0) {
      ResourceWithChildren* parent = static_cast<ResourceWithChildren*>(resource);
      if (ResourceNode* child = FindResource(FirstNode(&parent->children), baseName)) return child;
    }
  }
  return nullptr;
}

void* GenericOpen(List* list, const char* name, uint16_t flags, uint32_t command) {
  if (list == nullptr || name == nullptr) return nullptr;
  ResourceHandler* handler = HandlerOfType(list->kind);
  if (handler == nullptr) {
    ReportNoHandler("GenericOpen", name);
    return nullptr;
  }
  std::string path;
  // Probe and load build the full file path; the other commands keep the name whole only with
  // kResFullPath and otherwise use its base name.
  if (command == kResProbe || command == kResLoad) path = OpenPath(handler, name, flags);
  else path = (flags & kResFullPath) != 0 ? std::string(name) : BaseNameOf(name);

  if (command == kResProbe) {
    std::FILE* file = plat::OpenFile(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    std::fclose(file);
    // Probing creates nothing: a non-NULL value of 1 only reports that the file opens for reading.
    return reinterpret_cast<void*>(1);
  }

  ResourceNode* source = nullptr;
  if ((flags & kResShare) != 0) {
    source = FindResource(FirstNode(list), BaseNameOf(name).c_str());
    // With kResShare, a resource with the same base name is shared and its use count raised,
    // unless a duplicate flag asks for a copy of it.
    if (source != nullptr && (flags & (kResDuplicate400 | kResDuplicate800 | kResDuplicate1000)) == 0) {
      ++source->useCount;
      return source;
    }
  }

  void* object = nullptr;
  // A found source makes this a duplicate, whatever command was asked for.
  if (source != nullptr || command == kResDuplicate) {
    flags = DuplicateFlags(flags);
    object = Dispatch(handler, kResDuplicate, source, path.c_str());
    if (object == nullptr) {
      FailCheck("Resource", __LINE__,
                FormatText("Resource %s : Could not duplicate resource %s", handler->name, name));
      return nullptr;
    }
  } else if (command == kResAllocate) {
    object = NewHandlerObject(handler, path.c_str());
    if (object == nullptr) {
      FailCheck("Resource", __LINE__, FormatText("Resource %s : Could not create resource %s", handler->name, name));
      return nullptr;
    }
    // The node name pointed at the path text of this call: without an owned
    // base name it becomes an owned copy of that path.
    ResourceNode* made = static_cast<ResourceNode*>(object);
    // Cleared first, so that with kResOwnName the naming is left to InstallResource, which stores
    // the base name.
    made->name = nullptr;
    made->nameLength = 0;
    if ((flags & kResOwnName) == 0) {
      ExecString copy{nullptr, 0};
      made->name = DupString(path.c_str(), &copy, nullptr);
      made->nameLength = static_cast<uint16_t>(copy.capacity);
    }
  } else if (command == kResLoad) {
    Log(3, "Creating resource %s", path.c_str());
    uint32_t before = FreeBlockCount();
    object = Dispatch(handler, kResLoad, nullptr, path.c_str());
    if (object == nullptr) {
      if ((flags & kResQuietLoad) == 0) Log(1, "Resource %s : Could not open resource %s", handler->name, path.c_str());
      return nullptr;
    }
    uint32_t after = FreeBlockCount();
    // More than one extra free block after the load is logged, together with the difference and
    // the total.
    if (after > before + 1) {
      Log(3, "Free nodes Difference %d creating resource %s:%s total %d", static_cast<int>(after - before),
          handler->name, path.c_str(), static_cast<int>(after));
    }
  } else {
    return nullptr;
  }

  // Reached by duplicate, allocate and load; InstallResource fails only without a handler or
  // object, or when installing fails.
  if (InstallResource(list, path.c_str(), object, flags) == nullptr) {
    ReportNoHandler("GenericOpen", name);
    return nullptr;
  }
  return object;
}

void* InstallResource(List* list, const char* path, void* object, uint16_t flags) {
  ResourceHandler* handler = list != nullptr ? HandlerOfType(list->kind) : nullptr;
  if (handler == nullptr || object == nullptr) return nullptr;
  ResourceNode* resource = static_cast<ResourceNode*>(object);
  AddTail(list, resource);
  resource->useCount = 1;
  resource->flags = flags;
  resource->type = list->kind;
  // A nonzero nameLength marks a name the node owns, which RemoveResource frees after kResFree
  // succeeds.
  if (resource->nameLength == 0 && (flags & kResOwnName) != 0) {
    ExecString copy{nullptr, 0};
    resource->name = DupString(BaseNameOf(path).c_str(), &copy, nullptr);
    resource->nameLength = static_cast<uint16_t>(copy.capacity);
  }
  // Without kResInstallNew the resource is linked but left uninstalled.
  if ((flags & kResInstallNew) == 0) return resource;
  // The kResInstalled bit is set before dispatching, so this path never sends kResInstall to a
  // resource twice.
  if ((resource->flags & kResInstalled) == 0) {
    resource->flags |= kResInstalled;
    if (Dispatch(handler, kResInstall, resource, nullptr) == nullptr) {
      FailCheck("Resource", __LINE__,
                FormatText("Resource %s : Could not install resource %s", handler->name,
                           resource->name != nullptr ? resource->name : ""));
      return nullptr;
    }
  }
  return resource;
}

void ResourceInstall(ResourceNode* resource) {
  ResourceHandler* handler = HandlerOfType(resource->type);
  if (handler == nullptr) return;
  resource->flags |= kResInstalled;
  Dispatch(handler, kResInstall, resource, nullptr);
}

void ResourceUninstall(ResourceNode* resource) {
  ResourceHandler* handler = HandlerOfType(resource->type);
  if (handler == nullptr) return;
  resource->flags &= static_cast<uint16_t>(~kResInstalled);
  Dispatch(handler, kResUninstall, resource, nullptr);
}

int RemoveResource(void* object) {
  if (object == nullptr) {
    FailCheck("Resource", __LINE__, "RemoveResource: Null pointer");
    return 0;
  }
  ResourceNode* resource = static_cast<ResourceNode*>(object);
  const char* name = resource->name != nullptr ? resource->name : "";
  if (!InTypeRange(resource->type)) {
    FailCheck("Resource", __LINE__, FormatText("RemoveResource: Unknown type %d, name %s", resource->type, name));
    return 0;
  }
  ResourceHandler* handler = HandlerOfType(resource->type);
  if (handler == nullptr) {
    ReportNoHandler("Remove", name);
    return 0;
  }
  if (resource->useCount == 0) {
    FailCheck("Resource", __LINE__,
              FormatText("RemoveResource: resource %s already freed, (Type : %s)", name,
                         ResourceTypeNames[resource->type - kFirstResourceType]));
    return 1;
  }
  // A shared resource only loses one use; the node goes only when its last use is removed.
  if (--resource->useCount > 0) return 1;
  if ((resource->flags & kResHasChildren) != 0) {
    List* children = &static_cast<ResourceWithChildren*>(resource)->children;
    while (!IsListEmpty(children)) {
      Node* child = FirstNode(children);
      // A child that is still first after its removal, or whose removal failed, is unlinked here
      // so the loop always moves on.
      if (RemoveResource(child) == 0 || FirstNode(children) == child) Remove(child);
    }
  }
  // The list is taken while the node is still in it, to link it back.
  List* home = ListOfNode(resource);
  Remove(resource);
  if ((resource->flags & kResInstalled) != 0) ResourceUninstall(resource);
  // Read before kResFree, because after a successful free the node itself is not touched again.
  char* ownedName = resource->nameLength != 0 ? const_cast<char*>(resource->name) : nullptr;
  // A non-NULL answer means the handler kept the resource, so it goes back to the end of its old
  // list with one use.
  if (Dispatch(handler, kResFree, resource, nullptr) != nullptr) {
    AddTail(home, resource);
    resource->useCount = 1;
    FailCheck("Resource", __LINE__, FormatText("RemoveResource: Resource %s could not be removed", name));
    return 0;
  }
  FreeMem(ownedName);
  return 1;
}

// Nonzero when the file opens, with nothing loaded or installed.
void* ProbeResource(List* list, const char* name) { return GenericOpen(list, name, 0, kResProbe); }

// The loaded resource gets an owned copy of its base name.
void* LoadResource(List* list, const char* name) { return GenericOpen(list, name, kResOwnName, kResLoad); }

void* NewConfigResource(List* list) {
  // kResFullPath keeps the name as given, and kResOwnName makes InstallResource name the new
  // resource "config.ini".
  return GenericOpen(list, "config.ini", kResOwnName | kResFullPath, kResAllocate);
}
