// The Win32 services of the platform layer under the system's own
// semantics: registry values, named mutexes and abandonment, the instance
// lock, the clocks, wake events and threads.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/named_mutex.h"
#include "platform/readiness.h"
#include "platform/registry.h"
#include "platform/system_error.h"
#include "platform/thread.h"

namespace {

// A key of the test's own below the user's root, removed afterwards.
class Win32Registry : public ::testing::Test {
 protected:
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, kRoot); }
  static constexpr const char* kRoot = "Software\\QuorvaneTest";
  std::string key_ = std::string(kRoot) + "\\Key" + std::to_string(GetCurrentProcessId());
};

TEST_F(Win32Registry, DwordValuesAreStoredAndReadBackAsTheSystemKeepsThem) {
  plat::RegistryKey key;
  uint32_t value = 0;
  EXPECT_FALSE(key.QueryDword("Language", &value));  // not open
  ASSERT_TRUE(key.Create(key_.c_str()));
  EXPECT_FALSE(key.QueryDword("Language", &value));  // missing
  ASSERT_TRUE(key.SetDword("Language", 1036));
  ASSERT_TRUE(key.SetDword("Other", 0xFFFFFFFFu));
  key.Close();
  EXPECT_FALSE(key.IsOpen());

  plat::RegistryKey again;
  ASSERT_TRUE(again.Create(key_.c_str()));
  ASSERT_TRUE(again.QueryDword("language", &value));  // names without regard to case
  EXPECT_EQ(value, 1036u);
  ASSERT_TRUE(again.QueryDword("Other", &value));
  EXPECT_EQ(value, 0xFFFFFFFFu);
  // A REG_DWORD, as another program of the user reads it.
  DWORD raw = 0, type = 0, size = sizeof raw;
  ASSERT_EQ(RegGetValueA(HKEY_CURRENT_USER, key_.c_str(), "Language", RRF_RT_ANY, &type, &raw, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(raw, 1036u);
  // A value of another type is no number here.
  ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key_.c_str(), "Text", REG_SZ, "1033", 5), ERROR_SUCCESS);
  EXPECT_FALSE(again.QueryDword("Text", &value));
}

TEST(Win32NamedMutex, RecursiveOwnedAndReportedAbandoned) {
  int error = 0;
  plat::MutexObject* m = plat::OpenNamedMutex("win32 test lock", &error);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(plat::OpenNamedMutex("win32 test lock", &error), m);
  EXPECT_NE(plat::OpenNamedMutex(nullptr, &error), m);
  EXPECT_STREQ(plat::MutexName(m), "win32 test lock");

  // Taken twice, released twice; another thread neither releases nor gets it
  // meanwhile.
  ASSERT_EQ(plat::LockMutex(m, 0, &error), plat::LockResult::acquired);
  ASSERT_EQ(plat::LockMutex(m, 0, &error), plat::LockResult::acquired);
  std::thread([m] {
    int e = 0;
    EXPECT_FALSE(plat::UnlockMutex(m));
    EXPECT_EQ(plat::LockMutex(m, 30, &e), plat::LockResult::timeout);
  }).join();
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_FALSE(plat::UnlockMutex(m));

  // An owner that ends holding it: the next taker owns it and is told.
  std::thread([m] {
    int e = 0;
    EXPECT_EQ(plat::LockMutex(m, 1000, &e), plat::LockResult::acquired);
  }).join();
  EXPECT_EQ(plat::LockMutex(m, 1000, &error), plat::LockResult::abandoned);
  EXPECT_TRUE(plat::UnlockMutex(m));
  EXPECT_EQ(plat::LockMutex(m, 0, &error), plat::LockResult::acquired);
  EXPECT_TRUE(plat::UnlockMutex(m));

  plat::FailNamedMutexOpensForTest(1);
  EXPECT_EQ(plat::OpenNamedMutex("another", &error), nullptr);
  EXPECT_NE(error, 0);
  EXPECT_NE(plat::OpenNamedMutex("another", &error), nullptr);
}

TEST(Win32InstanceLock, OneHolderAtATimeUntilItsRelease) {
  const std::string name = "QuorvaneTest" + std::to_string(GetCurrentProcessId());
  plat::InstanceLock first;
  ASSERT_EQ(first.Acquire(name.c_str()), plat::InstanceLockStatus::acquired);
  EXPECT_TRUE(first.IsHeld());
  // The lock is a system object: another holder, in this process or in
  // another of the session, finds it taken.
  plat::InstanceLock second;
  EXPECT_EQ(second.Acquire(name.c_str()), plat::InstanceLockStatus::already_running);
  EXPECT_FALSE(second.IsHeld());
  HANDLE seen = OpenMutexA(SYNCHRONIZE, FALSE, ("Local\\" + name).c_str());
  EXPECT_NE(seen, nullptr);
  if (seen != nullptr) CloseHandle(seen);
  first.Release();
  EXPECT_FALSE(first.IsHeld());
  EXPECT_EQ(second.Acquire(name.c_str()), plat::InstanceLockStatus::acquired);
}

TEST(Win32Clock, CounterAndMillisecondsAreOneClockAndSleepsReachTheirDeadline) {
  plat::Clock& clock = plat::GetClock();
  uint64_t frequency = 0, start = 0, end = 0;
  ASSERT_TRUE(clock.PerformanceFrequency(&frequency));
  ASSERT_GT(frequency, 0u);
  ASSERT_TRUE(clock.PerformanceCounter(&start));
  const uint64_t start_ms = clock.MultimediaMillis();
  // The millisecond count stands where the counter does.
  const uint64_t counter_ms = start / frequency * 1000 + start % frequency * 1000 / frequency;
  EXPECT_GE(start_ms, counter_ms);
  EXPECT_LE(start_ms - counter_ms, 100u);
  const uint64_t deadline = start + frequency / 20;  // 50 ms on
  clock.SleepUntilCounter(deadline);
  ASSERT_TRUE(clock.PerformanceCounter(&end));
  EXPECT_GE(end, deadline);
  EXPECT_GE(clock.MultimediaMillis(), start_ms + 50);
  clock.SleepUntilCounter(start);  // passed already: returns at once
  EXPECT_NE(clock.TimeStampCounter(), 0u);

  // A plain sleep lasts at least as long as asked.
  ASSERT_TRUE(clock.PerformanceCounter(&start));
  plat::SleepMillis(20);
  ASSERT_TRUE(clock.PerformanceCounter(&end));
  EXPECT_GE(end - start, frequency / 50);
}

TEST(Win32Readiness, AWakeEventStaysSetUntilCleared) {
  plat::WakeEvent wake;
  const plat::WaitHandle handles[] = {plat::kNoWaitHandle, wake.Handle()};
  EXPECT_FALSE(plat::WaitForReadable(handles, 2, 10));
  std::thread([&] { wake.Set(); }).join();
  EXPECT_TRUE(plat::WaitForReadable(handles, 2, 5000));
  EXPECT_TRUE(plat::WaitForReadable(handles, 2, 0));
  wake.Clear();
  EXPECT_FALSE(plat::WaitForReadable(handles, 2, 10));
  EXPECT_FALSE(plat::WaitForReadable(handles, 1, 10));  // nothing to wait on
}

uint32_t SetFlag(void* flag) {
  static_cast<std::atomic<int>*>(flag)->store(GetThreadPriority(GetCurrentThread()) + 100);
  return 0;
}

TEST(Win32Threads, StartWithTheirStackRunAndEndWhileTheHandleLives) {
  std::atomic<int> ran{0};
  int error = 0;
  plat::ThreadObject* t = plat::StartThread(SetFlag, &ran, 32 * 1024, &error);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(plat::LastThreadStackForTest(), plat::kMinThreadStack);
  ASSERT_TRUE(plat::WaitThread(t, 5000));
  EXPECT_EQ(ran.load(), THREAD_PRIORITY_NORMAL + 100);
  EXPECT_TRUE(plat::CloseThread(t));

  plat::ThreadObject* self = plat::CurrentThreadHandle();
  ASSERT_NE(self, nullptr);
  EXPECT_TRUE(plat::SetThreadPriority(self, 2));
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_HIGHEST);
  EXPECT_TRUE(plat::SetThreadPriority(self, 0));
  EXPECT_FALSE(plat::WaitThread(self, 0));
  EXPECT_TRUE(plat::CloseThread(self));
  EXPECT_GE(plat::ProcessorCount(), 1u);

  plat::FailThreadStartsForTest(true);
  EXPECT_EQ(plat::StartThread(SetFlag, &ran, 0, &error), nullptr);
  EXPECT_NE(error, 0);
  plat::FailThreadStartsForTest(false);
}

TEST(Win32SystemError, TheSystemsTextOfTheLastError) {
  plat::ClearSystemError();
  EXPECT_EQ(plat::LastSystemErrorText(), "unknown error");
  EXPECT_EQ(CreateFileA("Z:\\no\\such\\folder\\file", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  const std::string text = plat::LastSystemErrorText();
  EXPECT_NE(text, "unknown error");
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
