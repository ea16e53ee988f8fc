// The page itself, the port list, the command output and the recording
// paths: "/index.html", "/get-serial-ports.php", "/get-cmd-out.php",
// "/start-recording.php" and "/stop-recording.php".
#pragma once

#include <CivetServer.h>

struct PortRecord;

// The page: the HTML reply header, then the bytes of "www\\index.html" as
// they are on disk, read afresh for every request (the header alone when the
// file cannot be read).
class CIndexHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// {"len":N} with the bytes waiting in the command-output ring, and with
// "text" the base64 of the first 2,048 of them, which leave the ring.
class CCmdOutHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// {"result":0,"serial_ports":[...]}: the serial ports and the boards' HID
// interfaces present now.
class CSerialPortsHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// {"result":N}, N from the recorder's Start.
class CStartRecordingHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// {"result":N}: 0 when no recording runs, else the outcome of saving it.
class CStopRecordingHandler : public CivetHandler {
 public:
  using CivetHandler::handleGet;
  bool handleGet(CivetServer* server, mg_connection* conn) override;
};

// The eight members of one port, "comName" to "friendlyName", between braces
// the caller writes; with `trailing_comma` a "," follows the last member.
// Texts are escaped for JSON.
void WritePortRecordJson(mg_connection* conn, const PortRecord& record, bool trailing_comma);
