// "/upload.php": stores the firmware file the page sends, resets a game
// controller's calibration when asked, puts the board into its bootloader
// and flashes it with the built-in Teensy loader or an external uploader.
#pragma once

#include <CivetServer.h>

#include <cstdint>

// The most a body of "/upload.php" may declare: room for a 1 MiB image as
// Intel HEX in base64, and much more.
constexpr uint32_t kUploadBodyCap = 32u * 1024 * 1024;

class CUploadHandler : public CivetHandler {
 public:
  using CivetHandler::handlePost;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
};
