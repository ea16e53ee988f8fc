// The program runner against small shell scripts standing in for uploaders.
#include "devices/process_runner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/devices/drain_command_output.h"

#include "Exec/json_text.h"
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

TEST_F(RunProcessTest, AProgramThatCannotStartGivesMinusFiveAndALineNamingIt) {
  tools_.Write("plain", "#!/bin/sh\necho never\n");  // not executable
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
           {tools_.File("missing")}, {"qv-no-such-program-anywhere"}, {tools_.File("plain")}}) {
    EXPECT_EQ(RunProcess(argv, false), -5) << argv[0];
    EXPECT_EQ(DrainCommandOutput(), "Could not start " + argv[0] + "\n");
  }
  for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{{}, {""}})
    EXPECT_EQ(RunProcess(argv, true), -5);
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

// Polls the ring, keeping what it held, until that ends with `end`; false
// when it does not within the bound (which only a fault lets pass).
bool OutputComesToEndWith(std::string& kept, const std::string& end) {
  for (int i = 0; i < 2000; ++i) {
    kept += DrainCommandOutput();
    if (kept.size() >= end.size() && kept.compare(kept.size() - end.size(), end.size(), end) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// A line the program is still writing shows while the program pauses, also
// after a read that filled the runner's buffer: the program goes on only
// once the test has seen the line so far (a file it waits for).
TEST_F(RunProcessTest, ALineBeingWrittenShowsWhileTheProgramPausesAfterABurst) {
  const std::string x8000(8000, 'x');
  const std::string y191(191, 'y');
  // Exactly one 8 KiB read: a whole line and the start of the next.
  tools_.Write("exact", x8000 + "\n" + y191);
  // A burst of several reads whose last one is full and ends inside the
  // progress line that then grows slowly.
  std::string burst;
  for (int i = 0; burst.size() < 3 * 8192 - 100; ++i) burst += "line " + std::to_string(i) + "\n";
  burst.resize(3 * 8192 - 10, '.');
  burst += "Reading | ";
  tools_.Write("burst", burst);
  const struct {
    const char* name;
    std::string first;                  // the file the program prints in one write
    std::vector<std::string> later;     // then, each after the test lets it go on
  } cases[] = {
      {"exact", tools_.Read("exact"), {" end\n"}},
      {"burst", tools_.Read("burst"), {"#", "#", "# | done\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = "cd " + tools_.path() + "\ncat " + c.name + "\n";
    for (size_t step = 0; step < c.later.size(); ++step) {
      const std::string go = std::string(c.name) + ".go" + std::to_string(step);
      unlink(tools_.File(go).c_str());
      body += "while [ ! -e " + go + " ]; do sleep 0.01; done\nprintf '" + c.later[step] + "'\n";
    }
    const std::string path = Script(std::string(c.name) + ".sh", body);
    std::future<int32_t> run = std::async(std::launch::async, [&] { return RunProcess({path}, true); });
    std::string kept;
    std::string expected = c.first;
    EXPECT_TRUE(OutputComesToEndWith(kept, expected)) << kept.substr(kept.size() > 80 ? kept.size() - 80 : 0);
    for (size_t step = 0; step < c.later.size(); ++step) {
      tools_.Write(std::string(c.name) + ".go" + std::to_string(step), "");
      expected += c.later[step];
      EXPECT_TRUE(OutputComesToEndWith(kept, expected)) << kept.substr(kept.size() > 80 ? kept.size() - 80 : 0);
    }
    EXPECT_EQ(run.get(), 0);
    kept += DrainCommandOutput();
    EXPECT_EQ(kept, expected);
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the process is gone: no such process, or one that has ended and
// waits to be collected by whoever inherited it.
bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 500; ++i) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 3, ") Z") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class RunnerDeadlineTest : public RunProcessTest {
 protected:
  void SetUp() override {
    RunProcessTest::SetUp();
    setenv("QUORVANE_TEST_UPLOADER_DEADLINES", "1000,4000", 1);
  }
  void TearDown() override { unsetenv("QUORVANE_TEST_UPLOADER_DEADLINES"); }
};

TEST_F(RunnerDeadlineTest, ProgramsThatHangAreEndedWithTheirGroupAndTheOutputKept) {
  const struct {
    const char* name;
    std::string body;
    int32_t result;
    std::string output_start;  // what the program printed, before the line
    std::string why;           // the line, after the program's path
  } cases[] = {
      {"silent", "echo before\nexec sleep 100\n", 128 + SIGTERM, "before\n", " printed nothing for 1 s and was ended\n"},
      {"output closed", "exec >/dev/null 2>&1\nexec sleep 100\n", 128 + SIGTERM, "",
       " printed nothing for 1 s and was ended\n"},
      // Printing now and then keeps it from the silence deadline, not from
      // the deadline of the whole run.
      {"never done", "while :; do echo tick; sleep 0.1; done\n", 128 + SIGTERM, "tick\n",
       " ran longer than 4 s and was ended\n"},
      // Ended by itself, but what it started holds the output open.
      {"left a child", "sleep 100 &\necho $! > grandchild\necho done\n", 0, "done\n",
       " printed nothing for 1 s and was ended\n"},
      // Refuses to end when asked, and so does what it started.
      {"refuses", "trap '' TERM\nsleep 100 &\necho $! > grandchild\necho stubborn\nexec sleep 100\n",
       128 + SIGKILL, "stubborn\n", " printed nothing for 1 s and was ended\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(tools_.File("grandchild").c_str());
    const std::string path = Script("hang" + std::to_string(i++), "cd " + tools_.path() + "\n" + c.body);
    EXPECT_EQ(RunProcess({path}, true), c.result);
    const std::string output = DrainCommandOutput();
    EXPECT_EQ(output.rfind(c.output_start, 0), 0u) << output;
    EXPECT_TRUE(EndsWith(output, path + c.why)) << output;
    if (tools_.Exists("grandchild")) {
      EXPECT_TRUE(ProcessGone(std::stoi(tools_.Read("grandchild"))));
    }
  }
  // Without capture the line is written all the same.
  EXPECT_EQ(RunProcess({Script("quiet", "echo unseen\nexec sleep 100\n")}, false), 128 + SIGTERM);
  EXPECT_EQ(DrainCommandOutput(), tools_.File("quiet") + " printed nothing for 1 s and was ended\n");
}

// A program that prints much more than the ring holds while nobody reads
// it: the ring keeps whole lines only, in order, and still has room for the
// line that says why the program was ended.
TEST_F(RunnerDeadlineTest, AChattyProgramNobodyReadsLeavesWholeLinesAndTheRunnersLine) {
  setenv("QUORVANE_TEST_UPLOADER_DEADLINES", "60000,1500", 1);
  const std::string path = Script("chatty", "i=0\nwhile :; do echo \"line $i of chatter chatter chatter\"; i=$((i+1)); done\n");
  EXPECT_EQ(RunProcess({path}, true), 128 + SIGTERM);
  const std::string output = DrainCommandOutput();
  const std::string why = path + " ran longer than 1500 ms and was ended\n";
  ASSERT_TRUE(EndsWith(output, why)) << output.substr(output.size() > 200 ? output.size() - 200 : 0);
  EXPECT_GT(output.size(), 60000u);
  size_t at = 0;
  for (int n = 0; at < output.size() - why.size(); n++) {
    const std::string line = "line " + std::to_string(n) + " of chatter chatter chatter\n";
    ASSERT_EQ(output.compare(at, line.size(), line), 0) << "at " << at << ": " << output.substr(at, 60);
    at += line.size();
  }
}

// Bytes that are not text come out as text, never cut inside a character,
// however full the ring is: every byte here becomes a character of two, and
// the ring holds an odd number of bytes.
TEST_F(RunProcessTest, BinaryOutputFillsTheRingWithWholeCharacters) {
  const std::string path = Script("binary", "head -c 3000000 /dev/zero | tr '\\0' '\\351'\n");
  EXPECT_EQ(RunProcess({path}, true), 0);
  const std::string output = DrainCommandOutput();
  EXPECT_GT(output.size(), 60000u);
  for (size_t at = 0; at < output.size();) {
    const uint32_t length = Utf8SequenceLength(reinterpret_cast<const uint8_t*>(output.data()) + at,
                                               static_cast<uint32_t>(output.size() - at));
    ASSERT_NE(length, 0u) << "at " << at << " of " << output.size();
    at += length;
  }
}

class RunnerShutdownTest : public RunProcessTest {
 protected:
  void TearDown() override { AllowNewProcesses(); }
};

TEST_F(RunnerShutdownTest, ShutdownEndsRunningProgramsAndStartsNoMore) {
  const std::string path = Script("forever", "echo started\nexec sleep 100\n");
  std::future<int32_t> run = std::async(std::launch::async, [&] { return RunProcess({path}, true); });
  for (int i = 0; i < 3000 && CommandOutputCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Returns once the run has.
  EndRunningProcesses();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 128 + SIGTERM);
  EXPECT_EQ(DrainCommandOutput(), "started\n" + path + " was ended: the program is closing\n");

  EXPECT_EQ(RunProcess({"true"}, true), -5);
  EXPECT_EQ(DrainCommandOutput(), "true was not started: the program is closing\n");
  AllowNewProcesses();
  EXPECT_EQ(RunProcess({"true"}, true), 0);
}

// What the program prints while it is being ended comes before the runner's
// line, which is always the last. Run many times: the order once depended
// on which thread came first. The program is ended once it has set up what
// it does when asked to end (it says "ready"), not after a time.
TEST_F(RunnerShutdownTest, TheRunnersLineComesAfterWhatTheProgramPrintsWhileItEnds) {
  const std::string path =
      Script("ticks", "trap 'echo ending; exit 0' TERM\necho ready\nwhile :; do echo tick; sleep 0.01; done\n");
  const std::string why = "ending\n" + path + " was ended: the program is closing\n";
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::future<int32_t> run = std::async(std::launch::async, [&] { return RunProcess({path}, true); });
    std::string output;
    for (int i = 0; i < 2000 && output.find("ready\n") == std::string::npos; ++i) {
      output += DrainCommandOutput();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EndRunningProcesses();
    EXPECT_EQ(run.get(), 0);
    AllowNewProcesses();
    output += DrainCommandOutput();
    ASSERT_TRUE(EndsWith(output, why)) << output.substr(output.size() > 200 ? output.size() - 200 : 0);
  }
}

}  // namespace
