/*
 * Sends bytes to the process's standard output or error. Both public calls go through
 * WriteToStandardHandle, which keeps writing until every byte is taken.
 */
#include "platform/standard_output.h"

#include <windows.h>

#include "platform/common/error_stream.h"
#include "platform/win32/std_handles.h"

namespace plat {

void WriteToStandardHandle(unsigned long which, const char* bytes, std::size_t length) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    DWORD written = 0;
    // Each piece is capped so that its count fits the DWORD that WriteFile takes, even when
    // `length` is wider.
    const DWORD piece = length > 0x10000000 ? 0x10000000 : static_cast<DWORD>(length);
    // A write that fails or takes no bytes ends the loop instead of spinning.
    if (!WriteFile(out, bytes, piece, &written, nullptr) || written == 0) return;
    bytes += written;
    length -= written;
  }
}

void WriteStandardOutput(const char* bytes, std::size_t length) {
  WriteToStandardHandle(STD_OUTPUT_HANDLE, bytes, length);
}

void WriteErrorStream(const char* bytes, std::size_t length) {
  WriteToStandardHandle(STD_ERROR_HANDLE, bytes, length);
}

}  // namespace plat
