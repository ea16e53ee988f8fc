#include "platform/standard_output.h"

#include <windows.h>

namespace plat {

// A program without a console has no standard output: the bytes then go
// nowhere.
void WriteStandardOutput(const char* bytes, std::size_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    const DWORD piece = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    if (!WriteFile(out, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

}  // namespace plat
