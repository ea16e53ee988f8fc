// Request bodies of the POST paths, read whole and bounded.
#pragma once

#include <cstdint>

struct mg_connection;

// The most a body of "/set-sim-params" (and every other small POST) may
// declare.
constexpr uint32_t kSmallBodyCap = 64 * 1024;

struct RequestBody {
  char* data = nullptr;  // AllocMem block of size + 1 bytes, a zero behind the body
  uint32_t size = 0;
};

// Reads the whole body of the request. True with the bytes in `body`, whose
// block the caller frees with FreeMem. False, with nothing kept, when the
// request declares no body (a content length not above 0, a chunked body), a
// body over `cap` bytes, no memory is left, or the connection ends or times
// out before every declared byte arrived.
bool ReadRequestBody(mg_connection* conn, uint32_t cap, RequestBody* body);
