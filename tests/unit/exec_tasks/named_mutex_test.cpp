#include "platform/named_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using plat::LockResult;

// Runs f on another thread and waits for it.
template <class F>
auto OnOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// Another thread's attempt to take the lock within timeout_ms, released again
// when it succeeded.
LockResult LockFromOtherThread(plat::MutexObject* m, uint32_t timeout_ms) {
  return OnOtherThread([&] {
    LockResult r = plat::LockMutex(m, timeout_ms, nullptr);
    if (r != LockResult::timeout) plat::UnlockMutex(m);
    return r;
  });
}

TEST(NamedMutex, OneNameOneLockUnnamedAlwaysNew) {
  int err = -1;
  plat::MutexObject* a = plat::OpenNamedMutex("nm-shared", &err);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(plat::OpenNamedMutex("nm-shared", nullptr), a);
  EXPECT_STREQ(plat::MutexName(a), "nm-shared");
  EXPECT_NE(plat::OpenNamedMutex("nm-other", nullptr), a);
  plat::MutexObject* u1 = plat::OpenNamedMutex(nullptr, nullptr);
  plat::MutexObject* u2 = plat::OpenNamedMutex("", nullptr);
  ASSERT_NE(u1, nullptr);
  EXPECT_NE(u1, u2);
  EXPECT_STREQ(plat::MutexName(u1), "");

  // Held through one handle, the lock is busy through the other.
  ASSERT_EQ(plat::LockMutex(a, 0, nullptr), LockResult::acquired);
  EXPECT_EQ(LockFromOtherThread(plat::OpenNamedMutex("nm-shared", nullptr), 0), LockResult::timeout);
  EXPECT_TRUE(plat::UnlockMutex(a));
  EXPECT_TRUE(plat::CloseMutex(a));
  EXPECT_FALSE(plat::CloseMutex(nullptr));
}

TEST(NamedMutex, RecursionAndForeignReleaseRefused) {
  plat::MutexObject* m = plat::OpenNamedMutex(nullptr, nullptr);
  ASSERT_EQ(plat::LockMutex(m, 0, nullptr), LockResult::acquired);
  ASSERT_EQ(plat::LockMutex(m, 1000, nullptr), LockResult::acquired);

  // Another thread can neither release it nor take it.
  EXPECT_FALSE(OnOtherThread([&] { return plat::UnlockMutex(m); }));
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_EQ(LockFromOtherThread(m, 50), LockResult::timeout);
  EXPECT_TRUE(plat::UnlockMutex(m));
  // Fully released: a further release is refused, and the lock is free.
  EXPECT_FALSE(plat::UnlockMutex(m));
  EXPECT_EQ(LockFromOtherThread(m, 1000), LockResult::acquired);
}

TEST(NamedMutex, AbandonedLockIsTakenOverByTheNextCaller) {
  plat::MutexObject* m = plat::OpenNamedMutex("nm-abandoned", nullptr);
  EXPECT_EQ(OnOtherThread([&] { return plat::LockMutex(m, 0, nullptr); }), LockResult::acquired);
  // Its owner has ended without releasing it.
  EXPECT_EQ(plat::LockMutex(m, 1000, nullptr), LockResult::abandoned);
  // Taken over as an ordinary lock: recursive, released once per take.
  EXPECT_EQ(plat::LockMutex(m, 0, nullptr), LockResult::acquired);
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_FALSE(plat::UnlockMutex(m));
  EXPECT_EQ(LockFromOtherThread(m, 1000), LockResult::acquired);
}

// The owner ends while another thread is already waiting for the lock.
TEST(NamedMutex, OwnerEndingDuringAWaitHandsTheLockOver) {
  plat::MutexObject* m = plat::OpenNamedMutex(nullptr, nullptr);
  std::atomic<bool> held{false};
  std::atomic<bool> waiting{false};
  std::thread owner([&] {
    ASSERT_EQ(plat::LockMutex(m, 0, nullptr), LockResult::acquired);
    held = true;
    while (!waiting) std::this_thread::yield();
    // Give the waiter time to be blocked inside its timed wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  while (!held) std::this_thread::yield();
  waiting = true;
  EXPECT_EQ(plat::LockMutex(m, 60000, nullptr), LockResult::abandoned);
  owner.join();
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_FALSE(plat::UnlockMutex(m));
  EXPECT_EQ(LockFromOtherThread(m, 1000), LockResult::acquired);
}

TEST(NamedMutex, ContendedWaitsExcludeEachOther) {
  plat::MutexObject* m = plat::OpenNamedMutex(nullptr, nullptr);
  long counter = 0;  // guarded by m only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(plat::LockMutex(m, 60000, nullptr), LockResult::acquired);
        ++counter;
        ASSERT_TRUE(plat::UnlockMutex(m));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8000);
}

TEST(NamedMutex, OpenFailureHookAffectsNamedOnly) {
  plat::FailNamedMutexOpensForTest(1);
  EXPECT_NE(plat::OpenNamedMutex(nullptr, nullptr), nullptr);
  int err = 0;
  EXPECT_EQ(plat::OpenNamedMutex("nm-fail", &err), nullptr);
  EXPECT_NE(err, 0);
  EXPECT_NE(plat::OpenNamedMutex("nm-fail", &err), nullptr);
  EXPECT_EQ(err, 0);
}

TEST(NamedMutex, NullHandleFails) {
  int err = 0;
  EXPECT_EQ(plat::LockMutex(nullptr, 0, &err), LockResult::failed);
  EXPECT_NE(err, 0);
  EXPECT_FALSE(plat::UnlockMutex(nullptr));
}

}  // namespace
