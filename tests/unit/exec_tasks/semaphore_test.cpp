/*
 * Checks that semaphores are built on platform mutexes: names gain the instance prefix, records
 * with one name share one lock, locks are recursive and owner-only, a wait longer than a second is
 * logged and beeped once, an abandoned lock is taken over quietly, and a refused named mutex gives
 * way to an unnamed one after an assert prompt. The fixture routes the framework log into g_log at
 * level 1 and clears the prefix afterwards, so each test sees only its own lines and starts with
 * unprefixed names. FreeForOthers probes the lock from a fresh thread, because the owner's own
 * attempt would simply recurse. The last test restarts the semaphore list and checks that deletion
 * unlinks only records that are list members.
 */
#include "Exec/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Exec/exec_base.h"
#include "platform/named_mutex.h"
#include "tests/fakes/assert_prompt_recorder.h"
#include "tests/fakes/beep_counter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Log lines can arrive from other threads, so g_log is only touched under this lock.
std::mutex g_log_lock;
std::vector<std::string> g_log;

void CaptureLog(const char* text) {
  std::lock_guard<std::mutex> hold(g_log_lock);
  g_log.emplace_back(text);
}

// Returns a copy, so callers can inspect it without holding the lock.
std::vector<std::string> Logged() {
  std::lock_guard<std::mutex> hold(g_log_lock);
  return g_log;
}

// The log goes to a capture at level 1; the instance prefix is set as the
// framework's start sets it.
class SemaphoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExecBase& base = GetExecBase();
    base.logHook = CaptureLog;
    base.logLevel = 1;
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log.clear();
  }
  void TearDown() override {
    ExecBase& base = GetExecBase();
    base.logHook = nullptr;
    base.logLevel = 0;
    // Clearing the prefix makes the next test's semaphores open unprefixed names until it calls
    // SetPrefix.
    base.instancePrefix[0] = '\0';
  }
  static void SetPrefix(const char* prefix) {
    // Copies at most size - 1 characters, so a longer prefix is cut short and the array's last
    // byte is left as it was.
    std::strncpy(GetExecBase().instancePrefix, prefix, sizeof GetExecBase().instancePrefix - 1);
  }
  // Whether another thread could take the lock right now.
  static bool FreeForOthers(Semaphore* s) {
    bool free = false;
    std::thread t([&] {
      plat::MutexObject* m = s->mutex.load();
      // Any result other than a timeout counts as free, an abandoned take included, and the lock
      // is released again at once.
      free = plat::LockMutex(m, 0, nullptr) != plat::LockResult::timeout;
      if (free) plat::UnlockMutex(m);
    });
    t.join();
    return free;
  }
  static bool InList(const Semaphore* s) {
    List& list = GetExecBase().semaphores;
    for (Node* n = FirstNode(&list); n->successor != nullptr; n = n->successor) {
      if (n == s) return true;
    }
    return false;
  }
};

TEST_F(SemaphoreTest, MutexNamesCarryThePrefixAndShareByName) {
  Semaphore early{}, a{}, b{}, unnamed{};
  // With the prefix still empty, this opens plain "Console", a different mutex from the prefixed
  // one the next two records share.
  InitSemaphore(&early, "Console");  // before the prefix exists
  SetPrefix("3954af9c");
  InitSemaphore(&a, "Console");
  InitSemaphore(&b, "Console");
  InitSemaphore(&unnamed, nullptr);

  EXPECT_STREQ(plat::MutexName(early.mutex.load()), "Console");
  EXPECT_STREQ(plat::MutexName(a.mutex.load()), "3954af9cConsole");
  EXPECT_EQ(a.mutex.load(), b.mutex.load());
  EXPECT_NE(a.mutex.load(), early.mutex.load());
  ASSERT_NE(unnamed.mutex.load(), nullptr);
  EXPECT_STREQ(plat::MutexName(unnamed.mutex.load()), "");
  for (Semaphore* s : {&early, &a, &b, &unnamed}) {
    EXPECT_EQ(s->type, kNodeSemaphore);
    EXPECT_TRUE(InList(s));
  }
  // Each InitSemaphore appends to the list, so the last record made is its tail.
  EXPECT_EQ(LastNode(&GetExecBase().semaphores), &unnamed);

  // One lock behind both records of a name.
  ObtainSemaphore(&a);
  EXPECT_FALSE(FreeForOthers(&b));
  ReleaseSemaphore(&a);
  EXPECT_TRUE(FreeForOthers(&b));
  for (Semaphore* s : {&early, &a, &b, &unnamed}) DeleteSemaphore(s);
}

TEST_F(SemaphoreTest, RecursionAndForeignReleaseIgnored) {
  Semaphore s{};
  InitSemaphore(&s, "Recursive");
  ObtainSemaphore(&s);
  ObtainSemaphore(&s);
  std::thread([&] { ReleaseSemaphore(&s); }).join();  // not the owner: ignored
  EXPECT_FALSE(FreeForOthers(&s));
  ReleaseSemaphore(&s);
  // Two takes need two releases: after the first the lock is still held.
  EXPECT_FALSE(FreeForOthers(&s));
  ReleaseSemaphore(&s);
  EXPECT_TRUE(FreeForOthers(&s));
  ReleaseSemaphore(&s);  // not held any more: ignored
  EXPECT_TRUE(FreeForOthers(&s));
  // Neither the ignored releases nor the recursion write a log line.
  EXPECT_TRUE(Logged().empty());
  DeleteSemaphore(&s);
}

TEST_F(SemaphoreTest, WaitIsReportedOnceAndNeverEntersUnlocked) {
  fakes::CountingBeeper beeper;
  Semaphore s{};
  InitSemaphore(&s, "Hold");
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  std::atomic<bool> holder_in{false};
  std::atomic<bool> released{false};
  std::atomic<bool> waiter_started{false};
  auto enter = [&] {
    int now = ++inside;
    int seen = most_inside.load();
    // Raises most_inside to the current count unless another thread has already raised it higher;
    // the loop retries whenever the compare fails.
    while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
    }
  };

  std::thread holder([&] {
    ObtainSemaphore(&s);
    enter();
    holder_in = true;
    // The hold is counted from the waiter's start, however late that comes.
    while (!waiter_started) std::this_thread::yield();
    // Three seconds leaves room for the one-second report while the waiter is still waiting.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    --inside;
    released = true;
    ReleaseSemaphore(&s);
  });
  while (!holder_in) std::this_thread::yield();

  Clock::time_point start = Clock::now();
  bool released_before_entry = false;
  std::thread waiter([&] {
    waiter_started = true;
    ObtainSemaphore(&s);
    // Read straight after entry: true shows the waiter got in only after the holder had let go.
    released_before_entry = released.load();
    enter();
    --inside;
    ReleaseSemaphore(&s);
  });
  // The report comes once the first second has passed, while the holder
  // still holds on.
  while (Logged().empty() && !released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The report cannot come before a full second of waiting.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  holder.join();
  waiter.join();

  EXPECT_TRUE(released_before_entry);
  EXPECT_EQ(most_inside.load(), 1);
  // Although the wait lasted about three seconds, it produced only one log line and one beep.
  EXPECT_EQ(Logged(), std::vector<std::string>{"ObtainSemaphore: Timeout Hold"});
  EXPECT_EQ(beeper.Beeps(), 1);
  DeleteSemaphore(&s);
}

TEST_F(SemaphoreTest, LockOfAnEndedOwnerIsTakenOver) {
  Semaphore s{};
  InitSemaphore(&s, "Abandoned");
  fakes::RecordingAssertPrompt prompt;
  std::thread([&] { ObtainSemaphore(&s); }).join();  // ends without releasing
  ObtainSemaphore(&s);
  EXPECT_FALSE(FreeForOthers(&s));
  // The takeover counts as a single take, so a single release frees the lock.
  ReleaseSemaphore(&s);
  EXPECT_TRUE(FreeForOthers(&s));
  EXPECT_TRUE(prompt.Boxes().empty());
  EXPECT_TRUE(Logged().empty());
  DeleteSemaphore(&s);
}

TEST_F(SemaphoreTest, UnavailableNamedMutexAssertsAndUnnamedStandsIn) {
  fakes::RecordingAssertPrompt prompt;
  Semaphore s{};
  // The next named open fails, so "Refused" cannot get its named mutex.
  plat::FailNamedMutexOpensForTest(1);
  InitSemaphore(&s, "Refused");
  ASSERT_EQ(prompt.Boxes().size(), 1u);
  EXPECT_NE(prompt.Boxes()[0].text.find("Could not create semaphore"), std::string::npos);
  ASSERT_NE(s.mutex.load(), nullptr);
  // The record gets an unnamed mutex instead, which still keeps other threads out.
  EXPECT_STREQ(plat::MutexName(s.mutex.load()), "");
  ObtainSemaphore(&s);
  EXPECT_FALSE(FreeForOthers(&s));
  ReleaseSemaphore(&s);
  DeleteSemaphore(&s);
}

// A record that InitSemaphore never saw (a static zeroed one) still locks.
TEST_F(SemaphoreTest, NeverInitialisedRecordStillExcludes) {
  static Semaphore zeroed;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        ObtainSemaphore(&zeroed);
        ++counter;
        ReleaseSemaphore(&zeroed);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads times 1000 increments; any increment lost to an overlap would leave fewer than 4000.
  EXPECT_EQ(counter, 4000);
}

// Semaphores made before the framework starts are no longer members once it
// starts the semaphore list afresh; deleting them leaves the list intact.
TEST_F(SemaphoreTest, DeleteUnlinksOnlyMembers) {
  fakes::RecordingAssertPrompt prompt;
  Semaphore outside{}, first{}, second{};
  InitSemaphore(&outside, "Outside");
  List& list = GetExecBase().semaphores;
  // From here on, outside is no longer reachable from the list.
  InitList(&list, "Semaphore", nullptr, kNodeSemaphore);  // as the framework's start does
  InitSemaphore(&first, "First");
  InitSemaphore(&second, "Second");

  DeleteSemaphore(&outside);
  // Deleting a non-member only marks it released; first and second stay linked to each other and
  // to the list.
  EXPECT_EQ(outside.type, kNodeReleased);
  ASSERT_EQ(FirstNode(&list), &first);
  EXPECT_EQ(first.successor, &second);
  EXPECT_EQ(LastNode(&list), &second);
  EXPECT_EQ(second.predecessor, &first);

  DeleteSemaphore(&first);
  EXPECT_EQ(first.type, kNodeReleased);
  EXPECT_EQ(FirstNode(&list), &second);
  // Unlinking first points second back at list.start.
  EXPECT_EQ(second.predecessor, &list.start);
  DeleteSemaphore(&first);  // twice: still nothing changes
  EXPECT_EQ(FirstNode(&list), &second);
  DeleteSemaphore(&second);
  EXPECT_TRUE(IsListEmpty(&list));
  // No deletion, whether of a non-member or a repeat, raised an assert prompt.
  EXPECT_TRUE(prompt.Boxes().empty());

  // A deleted semaphore's lock still works for a late caller.
  ObtainSemaphore(&second);
  ReleaseSemaphore(&second);
}

}  // namespace
