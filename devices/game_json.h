// The game controllers as JSON members of a WebSocket reply: the list of
// controllers with their axes ("game_devices") and the live state of one
// controller ("state"). Each writer appends its member, followed by a comma,
// to the caller's reply of kGameJsonReplySize bytes (text and NUL).
//
// The reply stays valid JSON however many controllers there are: every piece
// goes in whole or not at all, a device (or an axis value) is listed only when
// it fits with the member's closing part, and kGameJsonReplyTail bytes stay
// free for the members the caller appends after this one. Device names go out
// percent-encoded as UTF-8, axis names escaped.
#pragma once

#include <cstdint>

struct GameDevice;

constexpr uint32_t kGameJsonReplySize = 2048;
constexpr uint32_t kGameJsonReplyTail = 64;

// Appends "game_devices":{"changed":0,"devices":[...]}, after refreshing the
// list under the "GameDevice" semaphore. Always true.
bool GameDevicesJson(char* reply);
// Appends "state":{...}, for the device at position `index` of the list
// (0-based), from what the latest poll stored; an empty object when there is
// none. Always true.
bool GameDeviceStateJson(uint32_t index, char* reply);
// Appends "Name":"<percent-encoded UTF-8 name>".
void AppendDeviceNameJson(GameDevice* device, char* reply);
