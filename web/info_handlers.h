// The paths that only inform or acknowledge: "/version.php",
// "/get-server-info.php" and "/exit".
#pragma once

#include <CivetServer.h>

class CVersionHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

class CServerInfoHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// Acknowledges only: neither ends the program nor stops the server.
class CExitHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};
