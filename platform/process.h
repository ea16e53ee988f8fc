// Child processes and the pipes that carry their output back.
//
// A child gets an argument vector, never a command line for a shell. Its
// standard input reads from the null device, its standard output and
// standard error both go to the write end of one pipe, and it inherits no
// other descriptor of ours, whatever flags they carry. It starts with an
// empty signal mask and the default action for a broken pipe, whatever the
// caller's threads have set, and leads a process group of its own, so that
// it can be ended together with every program it starts.
//
// On Windows the child gets a command line that gives it back the argument
// vector (the C runtime's rules), inherits only its null input and its
// output, and starts in a job object of its own, which stands for the
// process group: closing the job, also when this program ends, ends what is
// left of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// A one-way pipe: the child writes, we read. Both ends are closed when the
// object goes away.
class ProcessPipe {
 public:
  ProcessPipe() = default;
  ~ProcessPipe();
  ProcessPipe(const ProcessPipe&) = delete;
  ProcessPipe& operator=(const ProcessPipe&) = delete;

  // Creates the pipe; false when the system refuses.
  bool Create();
  // Our copy of the write end must go once the child has its own, or the
  // reader never sees the end of the pipe.
  void CloseWriteEnd();
  // Waits until bytes come and returns how many (at most `size`); 0 at the
  // end of the pipe (every write end closed) or on a failure.
  uint32_t Read(uint8_t* buffer, uint32_t size);

 private:
  friend class ChildProcess;
  intptr_t read_end_ = -1;
  intptr_t write_end_ = -1;
};

// What ChildProcess::WaitFor saw.
struct ChildWait {
  bool output = false;  // bytes, or the end of the pipe, wait in the pipe
  bool ended = false;   // the child has ended (Wait collects its status)
  bool woken = false;   // Wake was called since the last wait
};

class ChildProcess {
 public:
  ChildProcess();
  // A child that was started and never waited for is waited for here.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] with `argv`, in the caller's current folder and
  // environment. A program name without a "/" (on Windows "\", "/" or a
  // drive) is looked up in PATH; on Windows a name without ".exe" or ".com"
  // gets one, as on the command line, and scripts are not started. Output
  // goes to `output`'s write end. False when the program cannot be started
  // (not found, not executable, no resources, empty argv).
  bool Start(const std::vector<std::string>& argv, const ProcessPipe& output);
  // Waits at most `timeout_ms` until bytes (or the end) wait in `output`
  // (not watched when NULL), the child ends, or Wake is called; says which.
  ChildWait WaitFor(const ProcessPipe* output, uint32_t timeout_ms);
  // Ends a WaitFor in progress, or the next one, at once. Any thread may
  // call it, also before Start.
  void Wake();
  // Sends every process of the child's group the request to end (SIGTERM),
  // or with `kill` the signal that cannot be refused (SIGKILL). Until Wait
  // has collected the child, its group number cannot be taken by another
  // program, so the signal reaches nothing else. Windows has no request to
  // end: every process of the job ends at once, with exit code 143 (with
  // `kill` 137), the status the Linux build reports for those signals.
  void SignalGroup(bool kill);
  // Waits until the child has ended: its exit status (0 to 255; on Windows
  // the exit code as the system gives it), 128 plus the signal that ended
  // it, or -1 when there is nothing to wait for.
  int32_t Wait();

 private:
  intptr_t pid_ = -1;
  intptr_t exit_watch_ = -1;  // readable once the child has ended
  bool ended_ = false;        // WaitFor saw that the child has ended
  intptr_t wake_ = -1;        // readable after Wake
};

// The program that a command naming `name` (no "/") would start: the first
// entry of PATH that holds an executable file of that name (on Windows: that
// name, or it with ".exe" or ".com"), as a path; "" when none does.
std::string FindProgramInPath(const std::string& name);

}  // namespace plat
