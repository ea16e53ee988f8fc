// "/boot.php": puts a board into its bootloader, by the 1200-baud touch of
// its serial port, the HID reboot report or the Teensy soft reboot, as its
// board definition asks, and answers with the port the board came back on.
#pragma once

#include <CivetServer.h>

#include <cstdint>

struct cJSON;

// One firmware request with its parsed body (NULL when it was not JSON): its
// "result", and the error text, if any, in `error`. Members it writes to the
// reply end with a comma.
using FirmwareRequest = int (*)(mg_connection* conn, const cJSON* request, const char** error);

// The reply form of the firmware paths: the JSON header and "{", the body
// read whole up to `cap` bytes, `run` under the firmware request lock, the
// "bar" and "reopen_serial" echo when the result is not -1, "result", the
// error text, "}". A body that cannot be read answers -1 without running.
// Always true.
bool AnswerFirmwareRequest(mg_connection* conn, uint32_t cap, FirmwareRequest run);

class CBootHandler : public CivetHandler {
 public:
  using CivetHandler::handlePost;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
};
