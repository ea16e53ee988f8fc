// The calling thread's last system error, for messages that say why an
// operation failed: cleared before the operation, read right after it
// reported the failure.
#pragma once

#include <string>

namespace plat {

void ClearSystemError();

// The system's text of the last error ("Permission denied"); "unknown error"
// when none was recorded since ClearSystemError.
std::string LastSystemErrorText();

}  // namespace plat
