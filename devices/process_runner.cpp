#include "devices/process_runner.h"

#include <string>
#include <system_error>
#include <thread>

#include "devices/command_output.h"
#include "platform/process.h"

namespace {

constexpr uint32_t kOutputBuffer = 8192;
constexpr uint32_t kSecondBuffer = 2048;

// Reads the pipe until its end; with capture, each chunk goes to the
// command-output ring with one write, so it stays whole.
template <uint32_t kBufferSize>
void ReadPipe(plat::ProcessPipe* pipe, bool capture) {
  uint8_t buffer[kBufferSize];
  Utf8Mender text;
  for (;;) {
    uint32_t n = pipe->Read(buffer, kBufferSize);
    if (n == 0) break;
    if (!capture) continue;
    std::string chunk;
    text.Append(buffer, n, chunk);
    CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(chunk.data()),
                              static_cast<uint32_t>(chunk.size()));
  }
  if (capture) {
    std::string tail;
    text.Finish(tail);
    CommandOutputRing().Write(reinterpret_cast<const uint8_t*>(tail.data()),
                              static_cast<uint32_t>(tail.size()));
  }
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

}  // namespace

int32_t RunProcess(const std::vector<std::string>& argv, bool capture) {
  // Both pipes belong to this call alone and close on every way out, so runs
  // on several threads never touch each other's descriptors.
  plat::ProcessPipe output;
  if (!output.Create()) return -1;
  // The second pipe never reaches the child: its reader sees the end at once.
  plat::ProcessPipe second;
  if (!second.Create()) return -3;

  plat::ChildProcess child;
  bool started = child.Start(argv, output);
  // The child has its own copy of the output pipe's write end; ours must go
  // so that the reader sees the end of the pipe when the child ends.
  output.CloseWriteEnd();
  second.CloseWriteEnd();
  if (!started) return -5;

  std::thread output_reader;
  std::thread second_reader;
  bool output_threaded = StartReader<kOutputBuffer>(output_reader, &output, capture);
  bool second_threaded = StartReader<kSecondBuffer>(second_reader, &second, capture);
  if (!second_threaded) ReadPipe<kSecondBuffer>(&second, capture);
  // Reading here until the end of the pipe also keeps a child that prints
  // much from blocking on a full pipe.
  if (!output_threaded) ReadPipe<kOutputBuffer>(&output, capture);

  int32_t result = child.Wait();
  if (output_threaded) output_reader.join();
  if (second_threaded) second_reader.join();
  return result;
}
