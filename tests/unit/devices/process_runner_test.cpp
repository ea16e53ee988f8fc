// The program runner against small shell scripts standing in for uploaders.
#include "devices/process_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/devices/drain_command_output.h"

#include "devices/command_output.h"
#include "tests/support/temp_dir.h"

namespace {

class RunProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { DrainCommandOutput(); }

  // Writes an executable script and returns its path.
  std::string Script(const std::string& name, const std::string& body) {
    tools_.Write(name, "#!/bin/sh\n" + body);
    std::string path = tools_.File(name);
    chmod(path.c_str(), 0755);
    return path;
  }

  testsupport::TempDir tools_;
};

TEST_F(RunProcessTest, ReturnsTheExitStatusAndCapturesOutputInWriteOrder) {
  const struct {
    std::string body;
    int32_t result;
    std::string output;
  } cases[] = {
      // A Latin-1 byte becomes UTF-8; standard error and output share the ring
      // in the order written.
      {"printf 'a\\351'\necho err >&2\necho out\nexit 3\n", 3, "a\xC3\xA9"
                                                               "err\nout\n"},
      {"printf 'caf\\303\\251 \\342\\202\\254\\n'\n", 0, "caf\xC3\xA9 \xE2\x82\xAC\n"},
      {"echo before\nkill -TERM $$\necho after\n", 128 + SIGTERM, "before\n"},
      {"exit 255\n", 255, ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string path = Script("tool" + std::to_string(i++), c.body);
    EXPECT_EQ(RunProcess({path}, true), c.result) << c.body;
    EXPECT_EQ(DrainCommandOutput(), c.output) << c.body;
  }
}

TEST_F(RunProcessTest, ArgumentsReachTheProgramAsTheyStand) {
  std::string path = Script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  EXPECT_EQ(RunProcess({path, "a b", "$(touch x)", "*", "", "-p;rm"}, true), 0);
  EXPECT_EQ(DrainCommandOutput(), "[a b][$(touch x)][*][][-p;rm]");
}

TEST_F(RunProcessTest, WithoutCaptureTheRingStaysUntouched) {
  // More than a pipe holds: the runner must drain while the child runs.
  std::string path = Script("loud", "head -c 1048576 /dev/zero | tr '\\0' z\nexit 7\n");
  EXPECT_EQ(RunProcess({path}, false), 7);
  EXPECT_EQ(CommandOutputCount(), 0u);
}

TEST_F(RunProcessTest, AProgramThatCannotStartGivesMinusFive) {
  tools_.Write("plain", "#!/bin/sh\necho never\n");  // not executable
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {tools_.File("missing")}, {"qv-no-such-program-anywhere"}, {tools_.File("plain")}, {}, {""}}) {
    EXPECT_EQ(RunProcess(argv, true), -5) << (argv.empty() ? "(none)" : argv[0]);
  }
  EXPECT_EQ(CommandOutputCount(), 0u);
  // A bare name is looked up in PATH.
  EXPECT_EQ(RunProcess({"true"}, true), 0);
}

TEST_F(RunProcessTest, ChildGetsOnlyItsThreeStandardDescriptorsAndCleanSignals) {
  // An inheritable descriptor of ours, and what a server process sets up:
  // SIGPIPE ignored, a signal blocked in the calling thread.
  int leak = open("/dev/null", O_RDONLY);
  ASSERT_GE(leak, 3);
  struct sigaction ignore = {}, old_pipe = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old_mask);

  // "sh -c" keeps no script file open; ls runs as its child and lists the
  // shell's descriptors.
  int32_t fds = RunProcess({"/bin/sh", "-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0; :"}, true);
  std::string fd_list = DrainCommandOutput();
  int32_t sig = RunProcess({"/bin/grep", "-E", "^Sig(Blk|Ign)", "/proc/self/status"}, true);
  std::string status = DrainCommandOutput();

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  close(leak);

  EXPECT_EQ(fds, 0);
  EXPECT_EQ(fd_list, "0\n1\n2\n/dev/null\n");
  ASSERT_EQ(sig, 0);
  size_t blk = status.find("SigBlk:");
  size_t ign = status.find("SigIgn:");
  ASSERT_NE(blk, std::string::npos);
  ASSERT_NE(ign, std::string::npos);
  EXPECT_EQ(std::strtoull(status.c_str() + blk + 7, nullptr, 16), 0u) << status;
  EXPECT_EQ(std::strtoull(status.c_str() + ign + 7, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << status;
}

TEST_F(RunProcessTest, ConcurrentRunsEachGetTheirOwnResultAndWholeOutput) {
  std::string a = Script("a", "head -c 20000 /dev/zero | tr '\\0' a\nexit 3\n");
  std::string b = Script("b", "head -c 20000 /dev/zero | tr '\\0' b\nexit 4\n");
  for (int round = 0; round < 3; round++) {
    int32_t result_a = 0;
    int32_t result_b = 0;
    std::thread ta([&] { result_a = RunProcess({a}, true); });
    std::thread tb([&] { result_b = RunProcess({b}, true); });
    ta.join();
    tb.join();
    EXPECT_EQ(result_a, 3);
    EXPECT_EQ(result_b, 4);
    std::string out = DrainCommandOutput();
    EXPECT_EQ(out.size(), 40000u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), 20000);
    EXPECT_EQ(std::count(out.begin(), out.end(), 'b'), 20000);
  }
}

}  // namespace
