// The program runner on Windows, against a stand-in program (fake_tool.exe,
// built beside the tests): exit codes, output in write order, arguments as
// they stand, nothing inherited but the output, programs looked up as the
// command line looks them up, and hanging programs ended with everything
// they started (their job) with the codes the Linux build reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "devices/command_output.h"
#include "devices/process_runner.h"
#include "platform/process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_dir.h"
#include "tests/unit/devices/drain_command_output.h"

namespace {

// fake_tool.exe, in the folder of this test program.
std::string FakeTool() {
  wchar_t self[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, n);
  path = path.substr(0, path.find_last_of(L"\\/") + 1) + L"fake_tool.exe";
  std::string narrow(path.size(), '\0');
  for (size_t i = 0; i < path.size(); ++i) narrow[i] = static_cast<char>(path[i]);
  return narrow;
}

// Paths compared as the system compares them: either slash, any case.
std::string Folded(std::string path) {
  for (char& c : path) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return path;
}

class Win32Runner : public ::testing::Test {
 protected:
  void SetUp() override { DrainCommandOutput(); }
  // A copy of the stand-in under another name in the test's folder.
  std::string Tool(const std::string& name) {
    const std::string path = dir_.File(name);
    EXPECT_TRUE(CopyFileA(FakeTool().c_str(), path.c_str(), FALSE));
    return path;
  }
  testsupport::TempDir dir_;
};

TEST_F(Win32Runner, ExitCodesAndOutputOfBothStreamsInWriteOrder) {
  const std::string tool = Tool("tool.exe");
  const struct {
    std::vector<std::string> steps;
    int32_t result;
    std::string output;
  } cases[] = {
      // A Latin-1 byte becomes UTF-8.
      {{"out=a\\xe9", "err=err\n", "out=out\n", "exit=3"}, 3, "a\xC3\xA9"
                                                             "err\nout\n"},
      {{"out=caf\\xc3\\xa9"}, 0, "caf\xC3\xA9"},
      {{"exit=255"}, 255, ""},
      {{"exit=4000"}, 4000, ""},
      // Standard input reads from the null device.
      {{"stdin"}, 0, "stdin 0\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(RunProcess(argv, true), c.result) << c.steps[0];
    EXPECT_EQ(DrainCommandOutput(), c.output) << c.steps[0];
  }
}

TEST_F(Win32Runner, ArgumentsReachTheProgramAsTheyStand) {
  const std::vector<std::string> args = {"a b", "", "quote\"d", "back\\slash", "trailing\\", "both \\\"",
                                         "\\\\server\\share\\", "tab\there", "*", "%PATH%", "&|<>^", "é€"};
  std::vector<std::string> argv = {Tool("args.exe"), "args"};
  std::string expected;
  for (const std::string& a : args) {
    argv.push_back(a);
    expected += "[" + a + "]";
  }
  EXPECT_EQ(RunProcess(argv, true), 0);
  EXPECT_EQ(DrainCommandOutput(), expected);
}

TEST_F(Win32Runner, TheChildInheritsNothingButItsOutput) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE leak = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(leak, nullptr);
  const std::string value = std::to_string(reinterpret_cast<uintptr_t>(leak));
  EXPECT_EQ(RunProcess({Tool("handles.exe"), "handle=" + value}, true), 0);
  CloseHandle(leak);
  EXPECT_EQ(DrainCommandOutput(), "closed\n");
}

TEST_F(Win32Runner, ProgramsAreFoundAsTheCommandLineFindsThem) {
  Tool("found.exe");
  dir_.Write("script.bat", "@echo off\r\n");
  const std::string old_path = getenv("PATH") != nullptr ? getenv("PATH") : "";
  testsupport::SetEnv("PATH", (dir_.path() + ";" + old_path).c_str());
  EXPECT_EQ(Folded(plat::FindProgramInPath("found")), Folded(dir_.File("found.exe")));
  EXPECT_EQ(Folded(plat::FindProgramInPath("FOUND.EXE")), Folded(dir_.File("found.exe")));
  EXPECT_EQ(plat::FindProgramInPath("script"), "");
  EXPECT_EQ(plat::FindProgramInPath("qv-no-such-program"), "");
  EXPECT_EQ(RunProcess({"found", "exit=6"}, true), 6);
  // A name with a folder is taken as it stands, with ".exe" as the command
  // line adds it.
  EXPECT_EQ(RunProcess({dir_.File("found"), "exit=7"}, true), 7);
  testsupport::SetEnv("PATH", old_path.c_str());
  for (const std::string& name : {dir_.File("missing.exe"), std::string("qv-no-such-program"), dir_.File("script.bat"),
                                  dir_.File("script")}) {
    EXPECT_EQ(RunProcess({name}, false), -5) << name;
    EXPECT_EQ(DrainCommandOutput(), "Could not start " + name + "\n");
  }
}

TEST_F(Win32Runner, MoreOutputThanThePipeHoldsIsDrainedWhileTheChildRuns) {
  EXPECT_EQ(RunProcess({Tool("loud.exe"), "loud=1048576", "exit=7"}, false), 7);
  EXPECT_EQ(CommandOutputCount(), 0u);
  // Within what the command output holds, all of it arrives.
  EXPECT_EQ(RunProcess({Tool("loud2.exe"), "loud=40000"}, true), 0);
  EXPECT_TRUE(DrainCommandOutput() == std::string(40000, 'z'));
}

// The child as the runner drives it: Wake ends a wait in progress or the
// next one, and ending the group gives the codes the Linux build reports.
TEST_F(Win32Runner, WakeEndsAWaitAndEndingTheGroupGivesTheSignalsCodes) {
  for (bool kill : {false, true}) {
    plat::ProcessPipe output;
    ASSERT_TRUE(output.Create());
    plat::ChildProcess child;
    ASSERT_TRUE(child.Start({Tool(kill ? "k.exe" : "t.exe"), "sleep"}, output));
    output.CloseWriteEnd();
    child.Wake();  // before the wait: the next one ends at once
    auto start = std::chrono::steady_clock::now();
    plat::ChildWait seen = child.WaitFor(&output, 20000);
    EXPECT_TRUE(seen.woken);
    EXPECT_FALSE(seen.ended);
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      child.Wake();
    });
    seen = child.WaitFor(&output, 20000);
    waker.join();
    EXPECT_TRUE(seen.woken);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    child.SignalGroup(kill);
    for (int i = 0; i < 100 && !seen.ended; ++i) seen = child.WaitFor(&output, 100);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(child.Wait(), kill ? 137 : 143);
  }
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The exit code of the process with that id once it has ended; -1 when it
// is still running after a few seconds, -2 when it is gone without a trace.
long EndOf(DWORD pid) {
  const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return -2;
  DWORD code = 0;
  const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  return ended ? static_cast<long>(code) : -1;
}

// The id the stand-in printed for the copy it started ("child N").
DWORD GrandchildIn(const std::string& output) {
  const size_t at = output.find("child ");
  return at == std::string::npos ? 0 : static_cast<DWORD>(std::stoul(output.substr(at + 6)));
}

class Win32RunnerDeadlines : public Win32Runner {
 protected:
  void SetUp() override {
    Win32Runner::SetUp();
    testsupport::SetEnv("QUORVANE_TEST_UPLOADER_DEADLINES", "1000,4000");
  }
  void TearDown() override { testsupport::UnsetEnv("QUORVANE_TEST_UPLOADER_DEADLINES"); }
};

TEST_F(Win32RunnerDeadlines, HangingProgramsEndWithEverythingTheyStartedAndCode143) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
    std::string output_start;
    std::string why;
  } cases[] = {
      {"silent", {"out=before\n", "spawn", "sleep"}, "before\n", " printed nothing for 1 s and was ended\n"},
      {"output closed", {"quiet", "sleep"}, "", " printed nothing for 1 s and was ended\n"},
      {"never done", {"tick"}, "tick\n", " ran longer than 4 s and was ended\n"},
      // Ended by itself, but what it started holds the output open.
      {"left a child", {"spawn", "out=done\n", "exit=0"}, "child ", " printed nothing for 1 s and was ended\n"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tool = Tool("hang" + std::to_string(i++) + ".exe");
    std::vector<std::string> argv = {tool};
    argv.insert(argv.end(), c.steps.begin(), c.steps.end());
    const int32_t result = RunProcess(argv, true);
    const std::string output = DrainCommandOutput();
    EXPECT_EQ(result, std::string(c.name) == "left a child" ? 0 : 143);
    EXPECT_EQ(output.rfind(c.output_start, 0), 0u) << output;
    EXPECT_TRUE(EndsWith(output, tool + c.why)) << output;
    if (const DWORD grandchild = GrandchildIn(output)) {
      const long end = EndOf(grandchild);
      EXPECT_TRUE(end == 143 || end == -2) << end;
    }
  }
}

class Win32RunnerShutdown : public Win32Runner {
 protected:
  void TearDown() override { AllowNewProcesses(); }
};

TEST_F(Win32RunnerShutdown, ShutdownEndsRunningProgramsAndStartsNoMore) {
  const std::string tool = Tool("forever.exe");
  std::future<int32_t> run =
      std::async(std::launch::async, [&] { return RunProcess({tool, "out=started\n", "sleep"}, true); });
  for (int i = 0; i < 3000 && CommandOutputCount() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EndRunningProcesses();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(run.get(), 143);
  EXPECT_EQ(DrainCommandOutput(), "started\n" + tool + " was ended: the program is closing\n");
  EXPECT_EQ(RunProcess({tool, "exit=0"}, true), -5);
  EXPECT_EQ(DrainCommandOutput(), tool + " was not started: the program is closing\n");
}

}  // namespace
