#include "web/request_body.h"

#include <civetweb.h>

#include "Exec/memory.h"

bool ReadRequestBody(mg_connection* conn, uint32_t cap, RequestBody* body) {
  *body = RequestBody{};
  const mg_request_info* info = mg_get_request_info(conn);
  if (info == nullptr) return false;
  // The declared length is compared in 64 bits before anything is
  // allocated, so no length can wrap the block's size.
  const long long declared = info->content_length;
  if (declared <= 0 || declared > static_cast<long long>(cap)) return false;
  const uint32_t size = static_cast<uint32_t>(declared);

  char* data = static_cast<char*>(AllocMem(kMemoryMain, size + 1));
  if (data == nullptr) return false;
  uint32_t got = 0;
  while (got < size) {
    const int n = mg_read(conn, data + got, size - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(n);
  }
  if (got != size) {
    FreeMem(data);
    return false;
  }
  data[size] = '\0';
  body->data = data;
  body->size = size;
  return true;
}
