/*
 * Implements doubly linked intrusive lists whose headers hold a start and an end sentinel, so
 * inserting and unlinking never test for an empty list. Every insertion goes through Link, and
 * Remove leaves the unlinked node's own pointers untouched. Nodes freed through FreeNode are
 * marked kNodeReleased before FreeByRule gets them. Handler nodes add a dispatch function that
 * NewHandlerObject and KillHandlerNode call with commands 0, 2 and 1. DataList owns a MinList of
 * DataNodes and frees them, and any data they own, when cleared or destroyed.
 */
#include "Exec/lists.h"

#include <cstring>

#include "Exec/exec_base.h"
#include "Exec/exec_string.h"
#include "Exec/memory.h"

namespace {

// The one splice step: `before` and `after` must be neighbours, or the two neighbours of a node
// being replaced, for the list to stay consistent.
void Link(Node* node, Node* before, Node* after) {
  node->predecessor = before;
  node->successor = after;
  before->successor = node;
  after->predecessor = node;
}

void FreeNode(Node* node) {
  node->type = kNodeReleased;
  FreeByRule(node);
}

// ASCII letters compared without regard to case; no other byte is folded.
bool SameName(const char* a, const char* b) { return CompareNoCase(a, b) == 0; }

void* DispatchNothing(HandlerNode*, uint32_t, HandlerRequest*) { return nullptr; }
void SecondNothing(HandlerNode*) {}

}  // namespace

void InitMinList(MinList* list) {
  list->start.successor = &list->end;
  list->start.predecessor = nullptr;
  list->end.successor = nullptr;
  list->end.predecessor = &list->start;
}

void InitList(List* list, const char* name, ReleaseCallback release, uint16_t kind) {
  list->name = name;
  list->release = release;
  list->kind = kind;
  list->spare32 = 0;
  list->spare16 = 0;
  InitMinList(list);
}

void InitNamedList(List* list, const char* name, ReleaseCallback release, uint16_t kind) {
  InitList(list, name, release, kind);
  list->type = kNodeList;
  list->priority = 0;
  AddTail(&GetExecBase().anchor, list);
}

void AddHead(MinList* list, Node* node) { Link(node, &list->start, list->start.successor); }
void AddHead(List* list, Node* node) { AddHead(static_cast<MinList*>(list), node); }
void AddHead(Node* position, Node* node) { Link(node, position, position->successor); }
void AddTail(MinList* list, Node* node) { Link(node, list->end.predecessor, &list->end); }
void AddTail(List* list, Node* node) { AddTail(static_cast<MinList*>(list), node); }
void InsertBefore(Node* node, Node* position) { Link(node, position->predecessor, position); }

// The old node can no longer be reached through the list but still points at its former
// neighbours, so it must not be unlinked again.
void ReplaceNode(Node* node, Node* old) {
  Link(node, old->predecessor, old->successor);
}

// Walks past every node of equal or higher priority. With priorities 5,3,3, a new 3 stops at the
// end sentinel and goes last, while a new 4 stops at the first 3 and lands between 5 and 3.
void Enqueue(MinList* list, Node* node) {
  Node* n = FirstNode(list);
  while (n->successor != nullptr && n->priority >= node->priority) n = n->successor;
  InsertBefore(node, n);
}
void Enqueue(List* list, Node* node) { Enqueue(static_cast<MinList*>(list), node); }

Node* NewNode(MinList* list, uint32_t size, const char* name, int16_t priority) {
  if (size < sizeof(Node)) size = sizeof(Node);
  Node* node = static_cast<Node*>(AllocMemClear(size));
  if (node == nullptr) return nullptr;
  node->name = name;
  node->priority = priority;
  Enqueue(list, node);
  return node;
}

Node* NewNodeTail(MinList* list, uint32_t size, const char* name) {
  if (size < sizeof(Node)) size = sizeof(Node);
  Node* node = static_cast<Node*>(AllocMemClear(size));
  if (node == nullptr) return nullptr;
  node->name = name;
  AddTail(list, node);
  return node;
}

// The node's own links are not cleared, so it must be unlinked only once per insertion.
void Remove(Node* node) {
  if (node->successor == nullptr || node->predecessor == nullptr) return;
  node->predecessor->successor = node->successor;
  node->successor->predecessor = node->predecessor;
}

Node* RemHead(MinList* list) {
  if (IsListEmpty(list)) return nullptr;
  Node* node = FirstNode(list);
  Remove(node);
  return node;
}

Node* RemTail(MinList* list) {
  if (IsListEmpty(list)) return nullptr;
  Node* node = LastNode(list);
  Remove(node);
  return node;
}

// This MinList form frees the node without marking it released; the List form marks it first.
void RemHeadAndFree(MinList* list) {
  if (Node* node = RemHead(list)) FreeByRule(node);
}

void RemHeadAndFree(List* list) {
  if (Node* node = RemHead(list)) FreeNode(node);
}

void RemoveAndFree(Node* node) {
  Remove(node);
  FreeNode(node);
}

// The name must have come from this allocator, because FreeMem receives it.
void FreeNamedNode(Node* node) {
  // A node without a name (a cell without text) has nothing to give back.
  if (node->name != nullptr) FreeMem(const_cast<char*>(node->name));
  node->name = nullptr;
  Remove(node);
  FreeNode(node);
}

uint32_t CountNodes(const MinList* list) {
  uint32_t count = 0;
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) ++count;
  return count;
}

// Stops once the successor is the end sentinel: with 3 nodes, n = 5 gives node 2.
Node* GetNode(const MinList* list, uint32_t n) {
  if (IsListEmpty(list)) return nullptr;
  Node* node = FirstNode(list);
  while (n > 0 && node->successor->successor != nullptr) {
    node = node->successor;
    --n;
  }
  return node;
}

// The start sentinel is the first member of MinList, so its address is the header's address; the
// static_cast then steps back over List's Node part.
List* ListOfNode(Node* node) {
  // The start sentinel is the one node without a predecessor.
  while (node->predecessor != nullptr) node = node->predecessor;
  MinList* header = reinterpret_cast<MinList*>(node);
  return static_cast<List*>(header);
}

Node* FirstNodeOfList(Node* node) {
  Node* n = node;
  while (n->predecessor != nullptr) n = n->predecessor;
  Node* first = n->successor;
  return first->successor != nullptr ? first : node;
}

Node* FindName(Node* first, const char* key) {
  if (key == nullptr || first == nullptr) return nullptr;
  for (Node* n = first; n->successor != nullptr; n = n->successor) {
    if (n->name != nullptr && SameName(key, n->name)) return n;
  }
  return nullptr;
}
Node* FindName(MinList* list, const char* key) { return FindName(FirstNode(list), key); }
Node* FindName(List* list, const char* key) { return FindName(FirstNode(list), key); }

// Returns 1 or 0, never a negative value, so it only answers whether a sorts after b.
int CompareNodeNames(const Node* a, const Node* b) { return CompareNoCase(a->name, b->name) > 0 ? 1 : 0; }

void FreeListNodes(List* list, int release) {
  while (!IsListEmpty(list)) {
    Node* node = FirstNode(list);
    if (list->release != nullptr) list->release(node);
    // The callback may have unlinked (and freed) its node: only a node that
    // is still first is ours to unlink; one left there without `release` is
    // unlinked all the same, so the loop always ends.
    if (!IsListEmpty(list) && FirstNode(list) == node) {
      Remove(node);
      if (release != 0) FreeNode(node);
    }
  }
}

void FreeListNodesAndRemove(List* list, int release) {
  FreeListNodes(list, release);
  Remove(list);
}

// Unlike FreeListNodes with release 0, a node the callback leaves first is always unlinked and
// freed.
void FreeMinListNodes(MinList* list, ReleaseCallback callback) {
  while (!IsListEmpty(list)) {
    Node* node = FirstNode(list);
    if (callback != nullptr) callback(node);
    if (!IsListEmpty(list) && FirstNode(list) == node) {
      Remove(node);
      FreeNode(node);
    }
  }
}

// Each non-zero word is called as a function with command 3.
void BroadcastNodes(List* list) {
  using Broadcast = void (*)(Node*, int);
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) {
    uintptr_t word = static_cast<HandlerNode*>(n)->word;
    if (word != 0) reinterpret_cast<Broadcast>(word)(n, 3);
  }
}

// The name is copied, so the handler owns its name; if NewNode fails, the copy is given back.
HandlerNode* NewHandlerNode(MinList* list, HandlerDispatch dispatch, HandlerSecond second, const char* name,
                            int16_t priority, uint32_t size) {
  if (size < sizeof(HandlerNode)) size = sizeof(HandlerNode);
  char* copy = nullptr;
  if (name != nullptr) {
    size_t length = std::strlen(name);
    copy = static_cast<char*>(AllocMem(GetExecBase().defaultAttribute, static_cast<uint32_t>(length + 1)));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, name, length + 1);
  }
  HandlerNode* handler = static_cast<HandlerNode*>(NewNode(list, size, copy, priority));
  if (handler == nullptr) {
    FreeMem(copy);
    return nullptr;
  }
  handler->word = 0;
  handler->dispatch = dispatch != nullptr ? dispatch : DispatchNothing;
  handler->second = second != nullptr ? second : SecondNothing;
  return handler;
}

// Command 0 makes the object, which gets type 0 and the caller's name pointer uncopied. Command 2
// then receives the request, even when the object is NULL, and its result is returned.
void* NewHandlerObject(HandlerNode* handler, const char* name) {
  HandlerRequest request{nullptr, 0, name};
  request.object = handler->dispatch(handler, 0, &request);
  if (request.object != nullptr) {
    Node* object = static_cast<Node*>(request.object);
    object->type = 0;
    object->name = name;
  }
  return handler->dispatch(handler, 2, &request);
}

// Command 1 runs first, while the name and links are still valid; then the owned name copy, the
// link and the node are released.
void KillHandlerNode(HandlerNode* handler) {
  if (handler == nullptr) return;
  HandlerRequest request{nullptr, 0, nullptr};
  handler->dispatch(handler, 1, &request);
  if (handler->name != nullptr) FreeMem(const_cast<char*>(handler->name));
  handler->name = nullptr;
  Remove(handler);
  FreeNode(handler);
}

DataList::DataList() { InitMinList(&list); }

DataList::~DataList() { Clear(); }

DataNode* DataList::AddTailNew() {
  DataNode* node = static_cast<DataNode*>(AllocByRule(sizeof(DataNode)));
  if (node == nullptr) return nullptr;
  // Zeroing also clears the priority, so a new node never starts with the owner flag set.
  std::memset(static_cast<void*>(node), 0, sizeof(DataNode));
  AddTail(&list, node);
  return node;
}

// The owner flag is cleared before the data goes, and nodes are handed to FreeByRule directly
// without the released mark.
void DataList::Clear() {
  while (Node* last = RemTail(&list)) {
    DataNode* node = static_cast<DataNode*>(last);
    if ((node->priority & kDataNodeOwner) != 0) {
      node->priority = static_cast<int16_t>(node->priority & ~kDataNodeOwner);
      FreeByRule(node->data);
      node->data = nullptr;
    }
    FreeByRule(node);
  }
}

uint32_t DataList::Count() const { return CountNodes(&list); }
