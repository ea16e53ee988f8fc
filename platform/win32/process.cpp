#include "platform/process.h"

namespace plat {

// Child processes are not available in this build: no pipe is made and no
// program starts, so a caller stops before it waits on either.
ProcessPipe::~ProcessPipe() {}

bool ProcessPipe::Create() { return false; }

void ProcessPipe::CloseWriteEnd() {}

uint32_t ProcessPipe::Read(uint8_t*, uint32_t) { return 0; }

ChildProcess::ChildProcess() = default;

ChildProcess::~ChildProcess() {}

bool ChildProcess::Start(const std::vector<std::string>&, const ProcessPipe&) { return false; }

// Nothing was started: there is nothing to wait for.
ChildWait ChildProcess::WaitFor(const ProcessPipe*, uint32_t) {
  ChildWait seen;
  seen.ended = true;
  return seen;
}

void ChildProcess::Wake() {}

void ChildProcess::SignalGroup(bool) {}

int32_t ChildProcess::Wait() { return -1; }

std::string FindProgramInPath(const std::string&) { return std::string(); }

}  // namespace plat
