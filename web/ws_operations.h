// What the page asks over "/ws": one JSON request per text frame, answered
// by one JSON text frame on the same connection; the consoles and HID devices
// it opens, uses and closes; and what other frame kinds do.
//
// Replies are written by hand into a fixed buffer of kWsReplySize bytes, one
// member at a time in this order: "op", a game member ("game_devices" or
// "state"), "bar", "buffer", "port", "serial_number", "key", "result",
// "errors". Every text between quotes is escaped, a member that no longer
// fits is left out, and the reply is always valid JSON.
#pragma once

#include <cstddef>
#include <cstdint>

struct ConnectionSlot;
struct DataNode;
struct cJSON;
class CHidDevice;

constexpr uint32_t kWsReplySize = 2048;

// Creates a serial console when the request has a member "port" (of any
// type), else a SEREMU console, opens it with the request and lists it under
// its "sn" with `slot` as its client. A console that appeared for the same
// serial number or port while this one was being opened is kept, and the new
// one closed again. NULL when "sn" is missing or longer than 127 characters,
// or the console cannot be created or opened.
DataNode* OpenConsole(ConnectionSlot* slot, const cJSON* request);
// Unlists the console (taking "Console"), then closes and destroys it once
// no write uses it any more: the Close result. The caller does not hold
// "Console", which a write waiting on its board would keep held meanwhile.
int CloseConsole(DataNode* node);
// Opens a HID device with the request and lists it with `slot` as its
// client; NULL when it cannot be created or opened. A device that was
// listed for the same serial number meanwhile is kept and the new one
// closed again.
CHidDevice* OpenHidDevice(ConnectionSlot* slot, const cJSON* request);

// Unlists every listed console, whichever client opened it, and closes and
// destroys each once no write uses it (as CloseConsole).
void CloseAllConsoles();

// Answers the request held in the `length` bytes at `data` (no terminating
// zero needed) into `reply`, kWsReplySize bytes; returns the reply's length.
uint32_t AnswerWsRequest(ConnectionSlot* slot, const char* data, size_t length, char* reply);

// The word written to standard output for a frame kind that is neither text
// nor close: "continuation", "binary", "ping", "pong" or "unknown(<hex>h)".
// `out` holds at least 16 bytes.
const char* FrameKindWord(int opcode, char* out);
