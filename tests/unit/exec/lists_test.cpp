/*
 * Exercises the intrusive doubly linked lists of the execution layer: priority enqueueing, name
 * search, removal and index helpers, finding a node's list, freeing all nodes through a list's
 * release callback, the owning DataList, and handler nodes that answer numbered commands. Nodes
 * belong to the test unless a list helper allocates them. Each walk stops at the sentinel whose
 * successor, or predecessor going backwards, is null. Release hooks record each freed block, so
 * the order of frees can be checked.
 */
#include "Exec/lists.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Exec/memory.h"
#include "Exec/memory_hooks.h"

namespace {

std::vector<std::string> Names(MinList* list) {
  std::vector<std::string> out;
  // Nameless nodes show as "-", so they still appear in the comparison.
  for (Node* n = FirstNode(list); n->successor != nullptr; n = n->successor) out.push_back(n->name ? n->name : "-");
  return out;
}

TEST(Lists, EnqueueOrdersByPriorityKeepingArrivalOrder) {
  struct Case {
    std::vector<int16_t> priorities;
    std::vector<std::string> expected;  // names are "<priority><arrival letter>"
  };
  // A node goes behind every node of equal or higher priority: the three 5s keep the order b, c,
  // e, and 100 goes ahead of the earlier -1 and -2.
  const Case cases[] = {
      {{0, 5, 5, -3, 5}, {"5b", "5c", "5e", "0a", "-3d"}},
      {{-1, -2, 100}, {"100c", "-1a", "-2b"}},
      {{7}, {"7a"}},
  };
  for (const Case& c : cases) {
    MinList list;
    InitMinList(&list);
    // Sized before any node is linked, because a reallocation afterwards would leave the links
    // pointing at moved nodes.
    std::vector<Node> nodes(c.priorities.size());
    std::vector<std::string> names;
    for (size_t i = 0; i < c.priorities.size(); ++i) names.push_back(std::to_string(c.priorities[i]) + char('a' + i));
    for (size_t i = 0; i < nodes.size(); ++i) {
      // The names vector is filled completely first, so these c_str pointers stay valid.
      nodes[i] = Node{nullptr, nullptr, names[i].c_str(), 0, c.priorities[i]};
      Enqueue(&list, &nodes[i]);
    }
    EXPECT_EQ(c.expected, Names(&list));
    // The backward links agree with the forward ones.
    std::vector<std::string> backward;
    // Walking back from the last node checks every predecessor link.
    for (Node* n = LastNode(&list); n->predecessor != nullptr; n = n->predecessor) backward.insert(backward.begin(), n->name);
    EXPECT_EQ(c.expected, backward);
  }
}

TEST(Lists, FindNameFoldsAsciiLettersOnly) {
  MinList list;
  InitMinList(&list);
  EXPECT_EQ(nullptr, FindName(&list, "x"));  // empty list
  Node nameless{nullptr, nullptr, nullptr, 0, 0};
  Node console{nullptr, nullptr, "CONSOLE", 0, 0};
  Node com10{nullptr, nullptr, "COM10", 0, 0};
  Node upper{nullptr, nullptr, "\xC9t\xE9", 0, 0};
  Node again{nullptr, nullptr, "console", 0, 0};
  for (Node* n : {&nameless, &console, &com10, &upper, &again}) AddTail(&list, n);

  struct Case {
    const char* key;
    Node* expected;
  };
  // Matching covers the whole name, so "Com1" misses "COM10"; only ASCII letters fold, so 't'
  // matches 'T' but 0xE9 does not match 0xC9; NULL and "" match nothing, and the nameless node is
  // skipped.
  const Case cases[] = {
      {"console", &console}, {"Com1", nullptr},     {"com10", &com10},   {"\xC9T\xE9", &upper},
      {"\xE9t\xE9", nullptr}, {nullptr, nullptr}, {"", nullptr},     {"CONSOLEX", nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FindName(&list, c.key)) << (c.key ? c.key : "NULL");
  // The search goes on from a node in the middle.
  EXPECT_EQ(&again, FindName(console.successor, "CONSOLE"));
}

TEST(Lists, RemoveAndTheIndexAndCompareHelpers) {
  MinList list;
  InitMinList(&list);
  // An empty list gives null for any index and for RemHead.
  EXPECT_EQ(nullptr, GetNode(&list, 0));
  EXPECT_EQ(nullptr, RemHead(&list));
  Node a{nullptr, nullptr, "a", 0, 0}, b{nullptr, nullptr, "B", 0, 0}, c{nullptr, nullptr, nullptr, 0, 0};
  AddTail(&list, &a);
  AddTail(&list, &b);
  AddTail(&list, &c);
  EXPECT_EQ(&b, GetNode(&list, 1));
  // An index past the end gives the last node rather than null, so 10 returns c.
  EXPECT_EQ(&c, GetNode(&list, 10));
  EXPECT_EQ(3u, CountNodes(&list));

  Node loose{nullptr, nullptr, "loose", 0, 0};
  Remove(&loose);  // never linked: nothing happens
  EXPECT_EQ(3u, CountNodes(&list));

  // Returns 1 only when the first name sorts after the second with case ignored; otherwise 0,
  // equal names included.
  EXPECT_EQ(1, CompareNodeNames(&b, &a));
  EXPECT_EQ(0, CompareNodeNames(&a, &b));
  EXPECT_EQ(1, CompareNodeNames(&a, &c));  // a missing name is ""
  EXPECT_EQ(0, CompareNodeNames(&c, &c));
  Node ab{nullptr, nullptr, "AB", 0, 0}, under{nullptr, nullptr, "A_", 0, 0};
  EXPECT_EQ(1, CompareNodeNames(&ab, &under));  // letters order as lower case: "a_" before "ab"
  EXPECT_EQ(0, CompareNodeNames(&under, &ab));

  // RemTail and RemHead return the node they unlink.
  EXPECT_EQ(&c, RemTail(&list));
  EXPECT_EQ(&a, RemHead(&list));
  EXPECT_EQ(std::vector<std::string>{"B"}, Names(&list));
}

TEST(Lists, ListOfNodeFindsTheHoldingList) {
  List list;
  InitList(&list, "L", nullptr, 0);
  Node a{nullptr, nullptr, "a", 0, 0}, b{nullptr, nullptr, "b", 0, 0};
  AddTail(&list, &a);
  AddTail(&list, &b);
  // From any linked node the holding list and its first node are found, and FindName on the List
  // also ignores case.
  EXPECT_EQ(&list, ListOfNode(&b));
  EXPECT_EQ(&a, FirstNodeOfList(&b));
  EXPECT_EQ(&a, FindName(&list, "A"));
}

int g_callbacks = 0;
// Stands for a callback that unlinks and frees its own node; each call is counted.
void CountAndFreeNamed(Node* node) {
  ++g_callbacks;
  FreeNamedNode(node);
}
void CountOnly(Node*) { ++g_callbacks; }

// Names come from the framework allocator so that FreeNamedNode and FreeMem can release them.
char* Dup(const char* text) {
  char* copy = static_cast<char*>(AllocMem(0, static_cast<uint32_t>(std::strlen(text) + 1)));
  std::strcpy(copy, text);
  return copy;
}

TEST(Lists, FreeListNodesAlwaysProgresses) {
  struct Case {
    ReleaseCallback callback;
    int release;
  };
  const Case cases[] = {
      {CountAndFreeNamed, 1},  // the callback unlinks and frees its own node
      {CountAndFreeNamed, 0},
      {CountOnly, 1},
      {nullptr, 1},
  };
  for (const Case& c : cases) {
    List list;
    InitList(&list, "cells", c.callback, 0);
    for (const char* name : {"x", "y", "z"}) NewNodeTail(&list, sizeof(Node), Dup(name));
    // Names are owned: the nodes that the callback does not free keep theirs
    // until freed here through the callback-free path.
    if (c.callback != CountAndFreeNamed) {
      for (Node* n = FirstNode(&list); n->successor != nullptr; n = n->successor) {
        FreeMem(const_cast<char*>(n->name));
        n->name = nullptr;
      }
    }
    g_callbacks = 0;
    // The list must end up empty whether or not the callback frees the node, and for either
    // release value; the callback runs once per node, three times, or not at all when there is
    // none.
    FreeListNodes(&list, c.release);
    EXPECT_TRUE(IsListEmpty(&list));
    EXPECT_EQ(c.callback != nullptr ? 3 : 0, g_callbacks);
  }
}

// A fixed array: the hook sees every release, its own would recurse.
void* g_released[8];
int g_releaseCount = 0;
void NoteRelease(void* block) {
  // Only the first eight blocks are recorded, but every release is counted, so a longer sequence
  // still shows in the count.
  if (g_releaseCount < 8) g_released[g_releaseCount] = block;
  ++g_releaseCount;
}

TEST(Lists, DataListClearFreesFromTheTailOwnedDataFirst) {
  DataList list;
  // AddTailNew allocates each node, and its data starts null.
  DataNode* first = list.AddTailNew();
  DataNode* middle = list.AddTailNew();
  DataNode* last = list.AddTailNew();
  ASSERT_TRUE(first && middle && last);
  EXPECT_EQ(nullptr, middle->data);
  void* owned = AllocByRule(16);
  middle->data = owned;
  // The owner flag in priority is what makes Clear free the data; first's data points at middle
  // without that flag.
  middle->priority |= kDataNodeOwner;
  first->data = middle;  // not owned: must not be freed
  EXPECT_EQ(3u, list.Count());

  g_releaseCount = 0;
  SetReleaseHookForTest(NoteRelease);
  list.Clear();
  SetReleaseHookForTest(nullptr);
  ASSERT_EQ(4, g_releaseCount);
  // Clear goes from the tail and frees a node's owned data before the node: last, then owned and
  // middle, then first.
  EXPECT_EQ((std::vector<void*>{last, owned, middle, first}), std::vector<void*>(g_released, g_released + 4));
  EXPECT_EQ(0u, list.Count());
}

void* g_made = nullptr;
std::vector<uint32_t> g_commands;
// Records each command and answers command 0 with g_made and command 2 with the request's object.
void* Dispatch(HandlerNode*, uint32_t command, HandlerRequest* request) {
  g_commands.push_back(command);
  if (command == 0) return g_made;
  if (command == 2) return request->object;
  return nullptr;
}

TEST(Lists, HandlerNodesOwnTheirNameAndDispatch) {
  List handlers;
  InitList(&handlers, "handlers", nullptr, 0);
  char name[] = "Scripts";
  HandlerNode* handler = NewHandlerNode(&handlers, Dispatch, nullptr, name, 3, sizeof(HandlerNode) + 16);
  ASSERT_NE(nullptr, handler);
  // Changing the caller's buffer must not reach the handler, which keeps its own copy of the name.
  name[0] = 'X';
  EXPECT_STREQ("Scripts", handler->name);
  EXPECT_EQ(0u, handler->word);

  Node object{nullptr, nullptr, nullptr, 77, 0};
  g_made = &object;
  g_commands.clear();
  // The returned node is named after the request, and its type is set to 0, replacing 77.
  EXPECT_EQ(&object, NewHandlerObject(handler, "config.ini"));
  EXPECT_EQ(0, object.type);
  EXPECT_STREQ("config.ini", object.name);
  BroadcastNodes(&handlers);  // word 0: nothing is called
  KillHandlerNode(handler);
  KillHandlerNode(nullptr);
  // Three commands reach Dispatch in the order 0, 2, 1; the broadcast and the null kill add none.
  EXPECT_EQ((std::vector<uint32_t>{0, 2, 1}), g_commands);
  // Killing the handler unlinks it from the list.
  EXPECT_TRUE(IsListEmpty(&handlers));

  // Without functions the defaults answer.
  HandlerNode* plain = NewHandlerNode(&handlers, nullptr, nullptr, "plain", 0, 0);
  ASSERT_NE(nullptr, plain);
  // Without functions, NewHandlerObject answers null and second can still be called.
  EXPECT_EQ(nullptr, NewHandlerObject(plain, "n"));
  plain->second(plain);
  KillHandlerNode(plain);
}

}  // namespace
