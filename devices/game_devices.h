// The game controllers: one framework list "Devices" of GameDevice records,
// found by enumeration, acquired for shared background access and polled
// into axis values, 128 button bits and four point-of-view codes.
//
// Locking: the semaphore "GameDevice" guards the list. A refresh holds it for
// its whole length, so every thread that walks the list or reads a record
// outside the refresh holds it too (the JSON writers, the settings dialog,
// the motion step and the battery step); the semaphore is recursive, so a
// holder may refresh. The enabled and busy words keep their own effects: a
// refresh does nothing while another runs or while a state text is written,
// and polls do nothing while a refresh runs.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "Exec/lists.h"
#include "Exec/semaphore.h"
#include "platform/game_input.h"

constexpr uint16_t kGameDeviceElementKind = 8;
constexpr uint16_t kGameDeviceForceFeedback = 0x04;  // flags: force-feedback device
constexpr uint16_t kGameDeviceUnseen = 0x20;         // flags: not seen by the enumeration under way
// flags: the latest poll found the input lost and could not acquire the
// device again (switched off, unplugged): its centred axes are no reading.
constexpr uint16_t kGameDeviceInputLost = 0x40;
constexpr uint32_t kGameDeviceControls = 12;
constexpr int32_t kGameAxisCentre = 32768;

// One axis.
struct GameDeviceControl {
  uint32_t usage;  // HID usage (Generic Desktop): 0x30 X ... 0x37 dial; 0 not in use
  int32_t value;   // 0 to 65535; 32768 centred or not yet read
  int32_t previous;
  float scale;  // 1.0
  uint32_t reserved;
  char name[32];
};

struct GameDevice;
struct GameDeviceInput;

using GameDeviceCommandFunction = uint32_t (*)(GameDevice* device, uint16_t code);
using GameDevicePollFunction = void (*)(GameDevice* device);

// One controller. The node's name is owned by the record.
struct GameDevice : Node {
  uint16_t nameSize;  // bytes allocated for the name, zero included
  GameDeviceCommandFunction command;
  GameDevicePollFunction poll;
  uint16_t flags;
  GameDeviceControl* controls;
  uint32_t capacity;   // entries in controls: 12
  uint32_t axisCount;  // entries in use, sorted by usage
  uint32_t buttonCount;
  uint32_t povCount;
  uint32_t buttons[4];  // bit i of word w: button 32w + i is down
  uint8_t pov[4];       // 0 north, 6 east, 4 south, 8 west, 255 otherwise
  GameDeviceInput* input;
  uint32_t forceFeedbackActuators;
  uint32_t forceFeedback;  // 1 for a force-feedback device
  plat::GameInputGuid guid;
};

// The device's input block: the service's device object, the record it
// belongs to and the force-feedback bookkeeping.
struct GameDeviceInput {
  plat::GameInputDevice* device;
  GameDevice* owner;
  uint32_t effects;  // force-feedback effects in use (none are ever made)
  plat::GameInputGuid guid;
};

struct GameDeviceRegistry : List {
  plat::GameInput* service;  // set once started
  void* instance;            // the framework's module instance
  void* window;              // for the cooperation of each device
  std::atomic<uint32_t> enabled;  // 0 while a refresh runs
  std::atomic<uint32_t> ready;
  std::atomic<uint32_t> busy;  // 1 while the state of one device is written as text
  std::atomic<uint32_t> changes;  // refreshes that added or removed a device
};

// What one reader of the list has seen of its changes. Each reader keeps its
// own, so that a refresh made for one reader (a page asking for the list)
// never takes the news from another (the battery gauge).
struct GameDeviceChanges {
  uint32_t seen = 0;
};

extern GameDeviceRegistry g_gameDevices;
extern Semaphore g_gameDeviceSemaphore;  // "GameDevice"

// Sets up the list and the game-input service, enumerates, acquires. False
// when the service cannot be had (the list then stays empty).
bool InitGameDevices(void* window);
// Adds the newly attached controllers and removes the vanished ones; true
// when the number of devices changed. Does nothing (false) before start-up,
// while another refresh runs, while a state text is written or while the
// motion recorder records.
bool RefreshGameDevices();
// True when a refresh (anyone's) added or removed a controller since this
// reader last asked; the reader has then seen it.
bool TakeGameDeviceChanges(GameDeviceChanges* reader);
// Reads the device's state into its record; sets kGameDeviceInputLost when
// the input is lost and the device cannot be acquired again, and clears it
// with the next reading.
void PollGameDevice(GameDevice* device);
// 0 probe (1), 1 reset feedback (0), 2 release (1), 3 acquire or unacquire
// (0), 8 query (65535), 11 force-feedback gain again (0); others 0. Only the
// low byte of the code counts.
uint32_t GameDeviceCommand(GameDevice* device, uint16_t code);
// By name, ASCII letters without regard to case; NULL before start-up.
GameDevice* FindGameDevice(const char* name);
// By a name kept in a field of `field` bytes: the first device whose name,
// cut to fit the field as CopyTextField cuts it, equals `stored` (ASCII
// letters without regard to case), so that a name too long for the field
// still finds its device; NULL before start-up.
GameDevice* FindGameDeviceByStoredName(const char* stored, size_t field);
// `name` as a field of `field` bytes keeps it (CopyTextField's cut).
std::string StoredDeviceName(const char* name, size_t field);
// The first device of that identity; NULL before start-up.
GameDevice* FindGameDeviceByGuid(const plat::GameInputGuid* guid);
// The list's release callback: releases the device, frees its axes and name.
void FreeGameDevice(Node* node);
// Centres the axes in use and clears the buttons; the hats keep their codes.
void ResetGameDeviceState(GameDevice* device);
