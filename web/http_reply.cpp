/*
 * Sends the shared JSON reply header with a single call.
 */
#include "web/http_reply.h"

#include <civetweb.h>

void SendJsonHeader(mg_connection* conn) { mg_printf(conn, "%s", kJsonReplyHeader); }
