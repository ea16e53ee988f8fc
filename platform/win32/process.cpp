#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/win32/program_files.h"
#include "platform/win32/text.h"

namespace plat {

namespace {

// Our end of a pipe: an overlapped read into a buffer of our own is kept
// pending, so that its event is what WaitFor waits on; Read hands out what
// it brought. Held by ProcessPipe as its read end.
struct PipeReader {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;  // the read's event
  OVERLAPPED overlapped{};
  bool pending = false;
  bool at_end = false;  // every write end has gone, or the pipe failed
  uint32_t have = 0;    // bytes in the buffer ...
  uint32_t taken = 0;   // ... of which Read has handed out these
  uint8_t buffer[8192];

  ~PipeReader() {
    if (pending) {
      CancelIoEx(pipe, &overlapped);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
    }
    if (done != nullptr) CloseHandle(done);
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }

  bool HasOutput() const { return taken < have || at_end; }

  // Takes the result of the pending read, waiting for it with `wait`.
  void Finish(bool wait) {
    DWORD got = 0;
    if (GetOverlappedResult(pipe, &overlapped, &got, wait ? TRUE : FALSE)) {
      pending = false;
      have = got;
      taken = 0;
      // A write of no bytes by the child completes a read with none: look again.
      if (got == 0) Start();
      return;
    }
    if (GetLastError() == ERROR_IO_INCOMPLETE) return;
    pending = false;
    at_end = true;  // ERROR_BROKEN_PIPE once every write end is closed
  }

  // Starts a read unless one is pending or its bytes wait; one that
  // completes at once is taken at once.
  void Start() {
    if (pending || HasOutput()) return;
    ResetEvent(done);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done;
    if (ReadFile(pipe, buffer, sizeof buffer, nullptr, &overlapped) || GetLastError() == ERROR_IO_PENDING) {
      pending = true;
      Finish(false);
    } else {
      at_end = true;
    }
  }
};

PipeReader* ReaderOf(intptr_t end) { return end == -1 ? nullptr : reinterpret_cast<PipeReader*>(end); }

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

void CloseEnd(intptr_t& value) {
  if (value != -1) CloseHandle(AsHandle(value));
  value = -1;
}

// The command line that gives the program back `argv` as the C runtime (and
// CommandLineToArgvW) splits it: an argument with a blank, a tab or a quote,
// or an empty one, goes in quotes; backslashes stay as they are except in
// front of a quote, where each is doubled and the quote escaped.
std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& arg : argv) {
    const std::wstring wide = Widen(arg);
    if (!line.empty()) line += L' ';
    if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += wide;
      continue;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : wide) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') backslashes = backslashes * 2 + 1;
      line.append(backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    // Before the closing quote every backslash is doubled.
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

bool HasFolder(const std::string& name) { return name.find_first_of("\\/:") != std::string::npos; }

// The program file argv[0] names: a name with a folder (or a drive) as it
// stands, a bare name in PATH.
std::wstring ProgramOf(const std::string& name) {
  if (HasFolder(name)) return RunnableProgram(Widen(name));
  const std::string found = FindProgramInPath(name);
  return found.empty() ? L"" : Widen(found);
}

std::atomic<unsigned> g_pipe_serial{0};

}  // namespace

ProcessPipe::~ProcessPipe() {
  delete ReaderOf(read_end_);
  CloseEnd(write_end_);
}

bool ProcessPipe::Create() {
  delete ReaderOf(read_end_);
  read_end_ = -1;
  CloseEnd(write_end_);
  // An anonymous pipe cannot be read overlapped: a named one of our own,
  // taken by its first and only instance, local clients only.
  const std::wstring name = L"\\\\.\\pipe\\Quorvane-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(g_pipe_serial.fetch_add(1));
  auto reader = std::make_unique<PipeReader>();
  reader->pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                  65536, 0, nullptr);
  reader->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (reader->pipe == INVALID_HANDLE_VALUE || reader->done == nullptr) return false;
  // Inheritable, for the child; every start names the handles its child
  // inherits, so no other child ever gets this one.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE write = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (write == INVALID_HANDLE_VALUE) return false;
  read_end_ = reinterpret_cast<intptr_t>(reader.release());
  write_end_ = reinterpret_cast<intptr_t>(write);
  return true;
}

void ProcessPipe::CloseWriteEnd() { CloseEnd(write_end_); }

uint32_t ProcessPipe::Read(uint8_t* buffer, uint32_t size) {
  PipeReader* reader = ReaderOf(read_end_);
  if (reader == nullptr || size == 0) return 0;
  for (;;) {
    if (reader->taken < reader->have) {
      const uint32_t n = std::min(size, reader->have - reader->taken);
      std::memcpy(buffer, reader->buffer + reader->taken, n);
      reader->taken += n;
      return n;
    }
    if (reader->at_end) return 0;
    reader->Start();
    if (reader->pending) reader->Finish(true);
  }
}

ChildProcess::ChildProcess() {
  const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event != nullptr) wake_ = reinterpret_cast<intptr_t>(event);
}

ChildProcess::~ChildProcess() {
  if (pid_ != -1) Wait();
  // Whatever the child started and left running ends with the job.
  CloseEnd(exit_watch_);
  CloseEnd(wake_);
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const ProcessPipe& output) {
  if (pid_ != -1 || argv.empty() || argv[0].empty() || output.write_end_ == -1) return false;
  const std::wstring program = ProgramOf(argv[0]);
  if (program.empty()) return false;
  std::wstring command = CommandLine(argv);

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr);
  if (null_input == INVALID_HANDLE_VALUE) return false;
  const HANDLE out = AsHandle(output.write_end_);
  // The child inherits these two and nothing else of ours.
  HANDLE inherited[2] = {null_input, out};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<uint8_t[]> attributes_memory(new uint8_t[size]);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.get());
  const bool listed = InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  bool ok = listed && UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_input;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = out;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  // Suspended until it is in its job, so that nothing it starts escapes
  // the job; without a window of its own for a console program.
  ok = ok && CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                            &startup.StartupInfo, &started);
  if (listed) DeleteProcThreadAttributeList(attributes);
  CloseHandle(null_input);
  if (!ok) return false;

  // The job stands for the process group: ending it ends every program the
  // child started, and closing it (also when this program ends) ends what is
  // left. A system that refuses jobs inside jobs leaves the child alone.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !AssignProcessToJobObject(job, started.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
  }
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
  pid_ = reinterpret_cast<intptr_t>(started.hProcess);
  exit_watch_ = job != nullptr ? reinterpret_cast<intptr_t>(job) : -1;
  ended_ = false;
  return true;
}

ChildWait ChildProcess::WaitFor(const ProcessPipe* output, uint32_t timeout_ms) {
  ChildWait seen;
  if (pid_ == -1) {
    seen.ended = true;
    return seen;
  }
  PipeReader* reader = output != nullptr ? ReaderOf(output->read_end_) : nullptr;
  if (reader != nullptr) reader->Start();
  HANDLE objects[3];
  DWORD count = 0;
  // Bytes already here, or the end of the pipe: no wait.
  const bool output_now = reader != nullptr && reader->HasOutput();
  if (reader != nullptr && reader->pending) objects[count++] = reader->done;
  const DWORD wake_index = count;
  if (wake_ != -1) objects[count++] = AsHandle(wake_);
  // Once the child has ended its handle stays signalled: it is left out then.
  if (!ended_) objects[count++] = AsHandle(pid_);
  DWORD woke = WAIT_TIMEOUT;
  if (count > 0) woke = WaitForMultipleObjects(count, objects, FALSE, output_now ? 0 : timeout_ms);
  else if (!output_now) Sleep(timeout_ms);

  if (reader != nullptr) {
    if (reader->pending && WaitForSingleObject(reader->done, 0) == WAIT_OBJECT_0) reader->Finish(false);
    seen.output = reader->HasOutput();
  }
  // The wake event resets itself as a wait takes it: the wait above when it
  // ended that wait, else this look.
  if (wake_ != -1) {
    seen.woken = woke == WAIT_OBJECT_0 + wake_index || WaitForSingleObject(AsHandle(wake_), 0) == WAIT_OBJECT_0;
  }
  if (!ended_) ended_ = WaitForSingleObject(AsHandle(pid_), 0) == WAIT_OBJECT_0;
  seen.ended = ended_;
  return seen;
}

void ChildProcess::Wake() {
  if (wake_ != -1) SetEvent(AsHandle(wake_));
}

// There is no request to end on this system: every process of the job ends
// at once, with the code the Linux build reports for the signal (143 for
// SIGTERM, 137 for SIGKILL), so that callers and replies read the same.
void ChildProcess::SignalGroup(bool kill) {
  if (pid_ == -1) return;
  const UINT code = kill ? 137 : 143;
  if (exit_watch_ != -1) {
    TerminateJobObject(AsHandle(exit_watch_), code);
  } else if (!ended_) {
    TerminateProcess(AsHandle(pid_), code);
  }
}

int32_t ChildProcess::Wait() {
  if (pid_ == -1) return -1;
  const HANDLE process = AsHandle(pid_);
  DWORD code = 0;
  const bool known = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
  CloseHandle(process);
  pid_ = -1;
  return known ? static_cast<int32_t>(code) : -1;
}

std::string FindProgramInPath(const std::string& name) {
  if (name.empty() || HasFolder(name)) return "";
  // The folders of PATH in order, as the command line looks for a program;
  // neither the program's own folder nor the current one comes first.
  const wchar_t* path = _wgetenv(L"PATH");
  if (path == nullptr) return "";
  const std::wstring folders = path;
  const std::wstring wide = Widen(name);
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(L';', start);
    if (end == std::wstring::npos) end = folders.size();
    std::wstring folder = folders.substr(start, end - start);
    start = end + 1;
    // An entry may be quoted, and empty entries count for nothing.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') folder = folder.substr(1, folder.size() - 2);
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    const std::wstring found = RunnableProgram(folder + wide);
    if (!found.empty()) return Narrow(found);
  }
  return "";
}

}  // namespace plat
