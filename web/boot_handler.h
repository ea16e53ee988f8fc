// "/boot.php": puts a board into its bootloader, by the 1200-baud touch of
// its serial port, the HID reboot report or the Teensy soft reboot, as its
// board definition asks, and answers with the port the board came back on.
#pragma once

#include <CivetServer.h>

class CBootHandler : public CivetHandler {
 public:
  using CivetHandler::handlePost;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
};
