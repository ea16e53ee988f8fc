// Named, typed and prioritised intrusive lists.
//
// A Node heads every listed record. A list header holds two sentinel nodes:
// the first real node's predecessor is the start sentinel, the last real
// node's successor is the end sentinel, whose successor is NULL. Walking goes
// from FirstNode(list) while the current node's successor is not NULL:
//
//   for (Node* n = FirstNode(&list); n->successor != nullptr; n = n->successor) ...
//
// Nothing here locks: a list shared between threads is guarded by its owner.
#pragma once

#include <cstdint>

// Node types.
constexpr uint16_t kNodeTask = 5;
constexpr uint16_t kNodeMemoryPool = 6;
constexpr uint16_t kNodeSemaphore = 7;
constexpr uint16_t kNodeList = 9;
constexpr uint16_t kNodeScript = 0x115;
constexpr uint16_t kNodeReleased = 0xFFFF;

struct Node {
  Node* successor;
  Node* predecessor;
  const char* name;  // may be NULL; not owned by the list
  uint16_t type;
  int16_t priority;  // higher first in Enqueue
};

struct MinList {
  Node start;  // start.successor: the first node (&end when empty); start.predecessor: NULL
  Node end;    // end.successor: NULL; end.predecessor: the last node (&start when empty)
};

using ReleaseCallback = void (*)(Node* node);

// A named list that can itself hang in another list (type 9 in the Anchor list).
struct List : Node, MinList {
  ReleaseCallback release;  // called by FreeListNodes on each node; may be NULL
  uint32_t spare32;
  uint16_t spare16;
  uint16_t kind;  // type of the nodes it holds: 1 Anchor, 5 tasks, 6 pools, 7 semaphores, 0x115 scripts
};

inline Node* FirstNode(const MinList* list) { return list->start.successor; }
inline Node* LastNode(const MinList* list) { return list->end.predecessor; }
inline bool IsListEmpty(const MinList* list) { return list->start.successor->successor == nullptr; }

void InitMinList(MinList* list);
// Name, callback and kind; spare words 0; empty. Type and links stay.
void InitList(List* list, const char* name, ReleaseCallback release, uint16_t kind);
// InitList, type 9, priority 0, appended to the Anchor list of the framework.
void InitNamedList(List* list, const char* name, ReleaseCallback release, uint16_t kind);

void AddHead(MinList* list, Node* node);
void AddHead(List* list, Node* node);
// Inserts `node` behind `position`.
void AddHead(Node* position, Node* node);
void AddTail(MinList* list, Node* node);
void AddTail(List* list, Node* node);
// Inserts `node` in front of `position`.
void InsertBefore(Node* node, Node* position);
// Puts `node` into the place of `old`; old's own links stay as they were.
void ReplaceNode(Node* node, Node* old);
// In front of the first node of strictly lower priority; equal priorities
// keep their arrival order.
void Enqueue(MinList* list, Node* node);
void Enqueue(List* list, Node* node);

// A zeroed block of `size` bytes (default attribute) with name and priority,
// enqueued; NULL (list unchanged) when memory runs out.
Node* NewNode(MinList* list, uint32_t size, const char* name, int16_t priority);
// The same, appended.
Node* NewNodeTail(MinList* list, uint32_t size, const char* name);

// Unlinks the node from the list that holds it; its own links stay as they
// were. A node that was never linked (NULL links) is left alone.
void Remove(Node* node);
Node* RemHead(MinList* list);  // NULL when empty
Node* RemTail(MinList* list);  // NULL when empty
void RemHeadAndFree(MinList* list);
void RemHeadAndFree(List* list);  // marks the node released first
void RemoveAndFree(Node* node);
// Frees the node's name, unlinks and frees the node (a release callback).
void FreeNamedNode(Node* node);

uint32_t CountNodes(const MinList* list);
// Node n (from 0); past the end the last node; NULL for an empty list.
Node* GetNode(const MinList* list, uint32_t n);
// The List whose header holds the node. Only for members of a List.
List* ListOfNode(Node* node);
// The first node of the list holding `node` (the node itself when that list
// looks empty).
Node* FirstNodeOfList(Node* node);

// The first named node from `first` on whose name equals `key`, ASCII
// letters without regard to case; NULL for a NULL key or no match.
Node* FindName(Node* first, const char* key);
Node* FindName(MinList* list, const char* key);
Node* FindName(List* list, const char* key);
// 1 when a's name compares greater than b's (ASCII case-insensitive, a
// missing name as ""), else 0.
int CompareNodeNames(const Node* a, const Node* b);

// Passes every node to the list's release callback; with `release` not 0
// also unlinks and frees it. Always progresses, also when the callback
// unlinks (and frees) its own node.
void FreeListNodes(List* list, int release);
// FreeListNodes, then the list record is unlinked from its own list.
void FreeListNodesAndRemove(List* list, int release);
void FreeMinListNodes(MinList* list, ReleaseCallback callback);

// Handler nodes: the head of a resource-handler record.
struct HandlerNode;
struct HandlerRequest {
  void* object;
  uintptr_t zero;
  const char* name;
};
using HandlerDispatch = void* (*)(HandlerNode* handler, uint32_t command, HandlerRequest* request);
using HandlerSecond = void (*)(HandlerNode* handler);
struct HandlerNode : Node {
  HandlerDispatch dispatch;
  HandlerSecond second;
  uintptr_t word;  // 0
};

// Calls, for every node, the function held in a handler node's third word
// with (node, 3); nodes whose word is 0 are skipped.
void BroadcastNodes(List* list);
// NewNode of `size` bytes (at least a HandlerNode) with an owned copy of the
// name; NULL when it cannot be had.
HandlerNode* NewHandlerNode(MinList* list, HandlerDispatch dispatch, HandlerSecond second, const char* name,
                            int16_t priority, uint32_t size);
void* NewHandlerObject(HandlerNode* handler, const char* name);
void KillHandlerNode(HandlerNode* handler);

// The application code's list holder.
constexpr int16_t kDataNodeOwner = 0x80;  // in the priority: the node owns its data

struct DataNode : Node {
  void* data;
};

class DataList {
 public:
  DataList();
  ~DataList();
  DataList(const DataList&) = delete;
  DataList& operator=(const DataList&) = delete;

  // A zeroed node (allocation rule), appended; NULL when memory runs out.
  // Name, data and owner flag are the caller's to set.
  DataNode* AddTailNew();
  // Empties the list from its tail; owned data is freed before its node.
  void Clear();
  uint32_t Count() const;

  uint32_t unused = 0;
  MinList list;
};
