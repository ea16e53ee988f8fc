#include "devices/process_runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "Exec/exec_string.h"
#include "devices/command_output.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kOutputBuffer = 8192;
constexpr uint32_t kSecondBuffer = 2048;

// What a program prints, as it goes to the command-output ring: UTF-8 text
// in pieces of whole lines, each stored whole or not at all and leaving the
// room kept for the program's own lines. A line that is still being written
// goes out as it stands as soon as nothing more waits in the pipe (a
// progress bar shows as it grows); while more output waits, it is held back
// until its line ends. Without capture, nothing goes.
class OutputSink {
 public:
  explicit OutputSink(bool capture) : capture_(capture) {}
  // `more_waiting`: further bytes already wait in the pipe, so the line
  // being written may go on in them.
  void Add(const uint8_t* bytes, uint32_t count, bool more_waiting) {
    if (!capture_) return;
    text_.Append(bytes, count, pending_);
    Flush(!more_waiting);
  }
  // The end of the stream: a sequence held back is written as it stands.
  void Finish() {
    if (!capture_) return;
    text_.Finish(pending_);
    Flush(true);
  }
  // A line of the runner's own is about to follow (after Finish): a line
  // left unfinished in the ring is ended first, so that the line to come
  // stands on a line of its own.
  void EndLine() {
    if (!capture_ || at_line_start_) return;
    OutputPrintf("\n");
    at_line_start_ = true;
  }

 private:
  // A line longer than this goes in pieces of this size at most.
  static constexpr size_t kLongestPiece = 4096;

  void Flush(bool all) {
    size_t start = 0;
    for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
      Write(start, end + 1 - start);
    }
    while (pending_.size() - start > kLongestPiece || (all && start < pending_.size())) {
      size_t n = Utf8FitLength(pending_.data() + start, pending_.size() - start, kLongestPiece);
      if (n == 0) n = std::min(pending_.size() - start, kLongestPiece);
      Write(start, n);
      start += n;
    }
    pending_.erase(0, start);
  }
  void Write(size_t at, size_t length) {
    if (CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(pending_.data() + at), static_cast<uint32_t>(length),
                                  kCommandOutputNoteRoom) != 0) {
      at_line_start_ = pending_[at + length - 1] == '\n';
    }
  }

  bool capture_;
  Utf8Mender text_;
  std::string pending_;  // text not yet written
  bool at_line_start_ = true;  // what was last stored ended its line
};

// Reads the pipe until its end. This pipe cannot be looked at without a
// read, so nothing is held back: each read goes out as it came.
template <uint32_t kBufferSize>
void ReadPipe(plat::ProcessPipe* pipe, bool capture) {
  uint8_t buffer[kBufferSize];
  OutputSink sink(capture);
  while (uint32_t n = pipe->Read(buffer, kBufferSize)) sink.Add(buffer, n, false);
  sink.Finish();
}

// Starts a reader thread; false when no thread could be made, and the
// caller then reads in its own thread.
template <uint32_t kBufferSize>
bool StartReader(std::thread& thread, plat::ProcessPipe* pipe, bool capture) {
  try {
    thread = std::thread(ReadPipe<kBufferSize>, pipe, capture);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

// Every RunProcess in progress, so that shutdown can end their programs.
struct Run {
  plat::ChildProcess* child;
  std::atomic<bool> end_asked{false};
};

struct Runs {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Run*> running;
  bool closing = false;
};

Runs& RunningPrograms() {
  static Runs runs;
  return runs;
}

// Holds a run in the list for as long as it lives; refused while the
// program is shutting down.
class RunEntry {
 public:
  explicit RunEntry(Run* run) : run_(run) {
    Runs& runs = RunningPrograms();
    std::lock_guard<std::mutex> hold(runs.lock);
    if (runs.closing) return;
    runs.running.push_back(run);
    listed_ = true;
  }
  ~RunEntry() {
    if (!listed_) return;
    Runs& runs = RunningPrograms();
    std::lock_guard<std::mutex> hold(runs.lock);
    runs.running.erase(std::find(runs.running.begin(), runs.running.end(), run_));
    runs.changed.notify_all();
  }
  RunEntry(const RunEntry&) = delete;
  RunEntry& operator=(const RunEntry&) = delete;
  bool listed() const { return listed_; }

 private:
  Run* run_;
  bool listed_ = false;
};

struct Deadlines {
  uint32_t silence_ms = kProgramSilenceMs;
  uint32_t run_ms = kProgramRunMs;
};

// A running child and its output pipe, followed until the child has ended
// and the pipe is at its end.
struct Watch {
  plat::ChildProcess& child;
  plat::ProcessPipe& output;
  OutputSink& sink;
  bool open = true;    // the pipe has not reached its end
  bool ended = false;  // the child has ended

  bool Done() const { return !open && ended; }
  // One wait of at most `timeout_ms`; true when the child printed something.
  bool Step(uint32_t timeout_ms) {
    const plat::ChildWait seen = child.WaitFor(open ? &output : nullptr, timeout_ms);
    ended = ended || seen.ended;
    if (!seen.output) return false;
    uint8_t buffer[kOutputBuffer];
    const uint32_t n = output.Read(buffer, kOutputBuffer);
    if (n == 0) {
      open = false;
      return false;
    }
    // A read that filled the buffer may have cut a line in two: whether the
    // rest is already there is asked without waiting.
    bool more_waiting = false;
    if (n == kOutputBuffer) {
      const plat::ChildWait next = child.WaitFor(&output, 0);
      ended = ended || next.ended;
      more_waiting = next.output;
    }
    sink.Add(buffer, n, more_waiting);
    return true;
  }
};

uint32_t MillisUntil(Clock::time_point when) {
  const auto left = std::chrono::ceil<milliseconds>(when - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>(left, UINT32_MAX));
}

enum class EndReason { kNone, kSilent, kTooLong, kClosing };

// Follows the program until it ends by itself, or says why it must be ended.
EndReason Follow(Watch& watch, const Run& run, const Deadlines& deadlines) {
  const Clock::time_point late_at = Clock::now() + milliseconds(deadlines.run_ms);
  Clock::time_point silent_at = Clock::now() + milliseconds(deadlines.silence_ms);
  while (!watch.Done()) {
    if (run.end_asked.load()) return EndReason::kClosing;
    const Clock::time_point now = Clock::now();
    if (now >= late_at) return EndReason::kTooLong;
    if (now >= silent_at) return EndReason::kSilent;
    if (watch.Step(MillisUntil(std::min(late_at, silent_at))))
      silent_at = Clock::now() + milliseconds(deadlines.silence_ms);
  }
  return EndReason::kNone;
}

// Asks the program's group to end, gives it the grace time, then kills what
// is left of the group. What it prints meanwhile is kept.
void EndGroup(Watch& watch) {
  watch.child.SignalGroup(false);
  const Clock::time_point until = Clock::now() + milliseconds(kProgramEndGraceMs);
  while (!watch.Done() && Clock::now() < until) watch.Step(MillisUntil(until));
  // Also when the child itself has ended: what it started may not have.
  watch.child.SignalGroup(true);
  // What is still in the pipe, without waiting for more.
  while (watch.open && watch.Step(0)) {
  }
}

// "120 s", "15 min": a deadline as the line about it gives it.
std::string DurationText(uint32_t ms) {
  char text[32];
  if (ms % 60000 == 0) {
    std::snprintf(text, sizeof text, "%u min", ms / 60000);
  } else if (ms % 1000 == 0) {
    std::snprintf(text, sizeof text, "%u s", ms / 1000);
  } else {
    std::snprintf(text, sizeof text, "%u ms", ms);
  }
  return text;
}

void SayWhy(EndReason reason, const char* program, const Deadlines& deadlines) {
  switch (reason) {
    case EndReason::kSilent:
      OutputPrintf("%s printed nothing for %s and was ended\n", program, DurationText(deadlines.silence_ms).c_str());
      break;
    case EndReason::kTooLong:
      OutputPrintf("%s ran longer than %s and was ended\n", program, DurationText(deadlines.run_ms).c_str());
      break;
    case EndReason::kClosing:
      OutputPrintf("%s was ended: the program is closing\n", program);
      break;
    case EndReason::kNone:
      break;
  }
}

}  // namespace

int32_t RunProcess(const std::vector<std::string>& argv, bool capture) {
  // Both pipes belong to this call alone and close on every way out, so runs
  // on several threads never touch each other's descriptors.
  plat::ProcessPipe output;
  if (!output.Create()) return -1;
  // The second pipe never reaches the child: its reader sees the end at once.
  plat::ProcessPipe second;
  if (!second.Create()) return -3;
  const char* program = argv.empty() ? "" : argv[0].c_str();

  Deadlines deadlines;
  plat::UploaderDeadlinesForTest(&deadlines.silence_ms, &deadlines.run_ms);
  plat::ChildProcess child;
  Run run{&child};
  // Listed before the start, so that a shutdown from now on reaches it.
  RunEntry entry(&run);
  if (!entry.listed()) {
    OutputPrintf("%s was not started: the program is closing\n", program);
    return -5;
  }
  bool started = child.Start(argv, output);
  // The child has its own copy of the output pipe's write end; ours must go
  // so that the end of the pipe is seen when the child ends.
  output.CloseWriteEnd();
  second.CloseWriteEnd();
  if (!started) {
    if (*program != '\0') OutputPrintf("Could not start %s\n", program);
    return -5;
  }

  std::thread second_reader;
  const bool second_threaded = StartReader<kSecondBuffer>(second_reader, &second, capture);
  if (!second_threaded) ReadPipe<kSecondBuffer>(&second, capture);

  // Reading here until the end of the pipe also keeps a child that prints
  // much from blocking on a full pipe.
  OutputSink sink(capture);
  Watch watch{child, output, sink};
  const EndReason reason = Follow(watch, run, deadlines);
  // The line that says why the program was ended comes last, after
  // everything it printed while it was being ended.
  if (reason != EndReason::kNone) EndGroup(watch);
  sink.Finish();
  if (reason != EndReason::kNone) {
    sink.EndLine();
    SayWhy(reason, program, deadlines);
  }

  const int32_t result = child.Wait();
  if (second_threaded) second_reader.join();
  return result;
}

void EndRunningProcesses() {
  Runs& runs = RunningPrograms();
  std::unique_lock<std::mutex> hold(runs.lock);
  runs.closing = true;
  for (Run* run : runs.running) {
    run->end_asked.store(true);
    run->child->Wake();
  }
  runs.changed.wait(hold, [&runs] { return runs.running.empty(); });
}

void AllowNewProcesses() {
  Runs& runs = RunningPrograms();
  std::lock_guard<std::mutex> hold(runs.lock);
  runs.closing = false;
}
