/*
 * Each handler answers with the JSON header and a fixed body.
 */
#include "web/info_handlers.h"

#include "web/http_reply.h"

bool CVersionHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "{\"version\":%d}", kProgramVersion);
  return true;
}

bool CServerInfoHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  // Here the version is a JSON string, while "/version.php" sends it as a number.
  mg_printf(conn, "{\"version\":\"%d\"", kProgramVersion);
  mg_printf(conn, "}");
  return true;
}

bool CExitHandler::handleGet(CivetServer*, mg_connection* conn) {
  mg_printf(conn, "%s", kJsonReplyHeader);
  mg_printf(conn, "Bye!\n");
  return true;
}
