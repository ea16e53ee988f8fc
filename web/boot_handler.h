// "/boot.php": puts a board into its bootloader, by the 1200-baud touch of
// its serial port, the HID reboot report or the Teensy soft reboot, as its
// board definition asks, and answers with the port the board came back on.
#pragma once

#include <CivetServer.h>

#include <cstdint>

struct cJSON;

// How many firmware requests may wait for the firmware request lock at once.
constexpr uint32_t kFirmwareWaiters = 2;

// One firmware request with its parsed body (NULL when it was not JSON): its
// "result", and the error text, if any, in `error`. Members it writes to the
// reply end with a comma.
using FirmwareRequest = int (*)(mg_connection* conn, const cJSON* request, const char** error);

// One firmware path. `ready` tells from the request alone whether it can do
// anything; one that cannot is answered "result" -1 (with the error text
// `ready` gives, if any) without waiting for the firmware request lock.
// `run` does the request while holding that lock.
struct FirmwarePath {
  bool (*ready)(const cJSON* request, const char** error);
  FirmwareRequest run;
};

// The reply form of the firmware paths: the JSON header and "{", the body
// read whole up to `cap` bytes, `path.run` under the firmware request lock
// when `path.ready` agrees, the "bar" and "reopen_serial" echo when the
// result is not -1, "result", the error text, "}". A body over 64 KiB is read
// only once the lock is held, so that at most one such body is in memory. A
// request that has waited kFirmwareLockWaitMillis for the lock answers -1
// with "An upload is running" (and says so on the command output) without
// running; so does, at once, one that finds kFirmwareWaiters others waiting. A body that cannot be read answers -1 without running, and so
// does every request while the firmware paths are closed. Always true.
bool AnswerFirmwareRequest(mg_connection* conn, uint32_t cap, const FirmwarePath& path);

// Shutdown of the firmware paths, before the web server stops: from now on
// they run nothing, running uploaders are ended (see EndRunningProcesses), a
// Teensy upload under way stops (see CloseTeensyUploads), and this returns
// once every firmware request in progress has written its whole reply.
void CloseFirmwareRequests();

// Opens the firmware paths again (the web server starts).
void OpenFirmwareRequests();

class CBootHandler : public CivetHandler {
 public:
  using CivetHandler::handlePost;
  bool handlePost(CivetServer* server, mg_connection* conn) override;
};
