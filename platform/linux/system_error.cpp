#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

namespace plat {

void ClearSystemError() { errno = 0; }

std::string LastSystemErrorText() {
  const int error = errno;
  if (error == 0) return "unknown error";
  char buffer[256];
  // The GNU form: the text may be a static one instead of the buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace plat
