#include "web/http_reply.h"

#include <civetweb.h>

#include <cstdint>
#include <cstring>

#include "Exec/json_text.h"
#include "Exec/memory.h"

namespace {

// A request text between quotes of the reply, escaped for JSON.
void WriteEscaped(mg_connection* conn, const char* format, const char* text) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(text));
  const uint32_t capacity = length * 6 + 1;
  char* escaped = static_cast<char*>(AllocMem(kMemoryMain, capacity));
  if (escaped == nullptr) return;
  JsonEscape(escaped, capacity, text, length, nullptr);
  mg_printf(conn, format, escaped);
  FreeMem(escaped);
}

}  // namespace

void SendJsonHeader(mg_connection* conn) { mg_printf(conn, "%s", kJsonReplyHeader); }

void WriteEchoMembers(mg_connection* conn, const char* bar, const char* reopen_serial) {
  WriteEscaped(conn, "\"bar\":\"%s\",", bar);
  WriteEscaped(conn, "\"reopen_serial\":\"%s\",", reopen_serial);
}
