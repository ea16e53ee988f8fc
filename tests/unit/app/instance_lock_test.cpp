/*
 * Tests the single-instance lock in two places: a temporary runtime folder set through
 * XDG_RUNTIME_DIR, and the per-user file in /tmp used when that variable is unset. Each test
 * acquires under a name, checks the returned status and IsHeld, and gives the lock up either
 * through Release or by letting the lock go out of scope.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using plat::InstanceLock;
using plat::InstanceLockStatus;

// Each test gets its own folder, and TearDown unsets the variable so that a later test never sees
// a folder that has already been removed.
class RuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  testsupport::TempDir dir_;
};

TEST_F(RuntimeDir, OneHolderAtATime) {
  InstanceLock first;
  ASSERT_EQ(first.Acquire("Quorvane"), InstanceLockStatus::acquired);
  EXPECT_TRUE(first.IsHeld());
  EXPECT_TRUE(dir_.Exists("Quorvane.lock"));

  InstanceLock second;
  EXPECT_EQ(second.Acquire("Quorvane"), InstanceLockStatus::already_running);
  EXPECT_FALSE(second.IsHeld());

  first.Release();
  EXPECT_FALSE(first.IsHeld());
  EXPECT_EQ(second.Acquire("Quorvane"), InstanceLockStatus::acquired);
}

TEST_F(RuntimeDir, ProgramsStartedByTheHolderDoNotKeepIt) {
  InstanceLock lock;
  ASSERT_EQ(lock.Acquire("Quorvane"), InstanceLockStatus::acquired);
  // A child that outlives the holder: it runs a program, which must not
  // inherit the lock.
  // The pipe closes when the child has started the program.
  int started[2];
  // Both ends are close-on-exec, so the child's copy of the write end closes at execl. The read
  // loop below therefore ends only once sleep has started or the child has exited, and only then
  // is the lock released.
  ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // The parent must close its own write end first, or the read would never see end of file.
  close(started[1]);
  char byte;
  while (read(started[0], &byte, 1) > 0) {
  }
  close(started[0]);
  lock.Release();
  InstanceLock next;
  EXPECT_EQ(next.Acquire("Quorvane"), InstanceLockStatus::acquired);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

TEST_F(RuntimeDir, MissingRuntimeFolderFails) {
  setenv("XDG_RUNTIME_DIR", dir_.File("absent").c_str(), 1);
  InstanceLock lock;
  EXPECT_EQ(lock.Acquire("Quorvane"), InstanceLockStatus::failed);
}

TEST(InstanceLockFallback, UsesAPerUserFileInTmp) {
  unsetenv("XDG_RUNTIME_DIR");
  // The pid in the name keeps runs in parallel from meeting on the same /tmp file.
  const std::string name = "QuorvaneTest" + std::to_string(getpid());
  const std::string file = "/tmp/" + name + "-" + std::to_string(getuid()) + ".lock";
  {
    InstanceLock lock;
    ASSERT_EQ(lock.Acquire(name.c_str()), InstanceLockStatus::acquired);
    EXPECT_EQ(access(file.c_str(), F_OK), 0);
    InstanceLock other;
    EXPECT_EQ(other.Acquire(name.c_str()), InstanceLockStatus::already_running);
  }
  unlink(file.c_str());
  // A link planted at that name is not followed.
  ASSERT_EQ(symlink("/dev/null", file.c_str()), 0);
  InstanceLock planted;
  EXPECT_EQ(planted.Acquire(name.c_str()), InstanceLockStatus::failed);
  unlink(file.c_str());
}

}  // namespace
