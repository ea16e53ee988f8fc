// The framework's dynamic string and its byte-string utilities.
#pragma once

#include <cstdint>

// A text owned by the record that holds it. The block is made for exactly the
// text it was made for plus its NUL; a later shorter text reuses it, so
// capacity can exceed the current length + 1.
struct ExecString {
  char* text;         // the owned block, NULL when there is none
  uint32_t capacity;  // the block's size in bytes, 0 when there is none
};
