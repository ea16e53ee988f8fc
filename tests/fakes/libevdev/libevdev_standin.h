// A stand-in for the few libevdev calls the game-input backend makes, linked
// in place of the library by one test program. Devices are scripted by the
// name of their node ("event5"): the stand-in knows a descriptor's device by
// the node it was opened on. Each device has the kernel's side (its state and
// the events waiting to be read) and, per libevdev handle, the state the
// reader has seen, so that lost events and a resync behave as they do with
// the library: after SYN_DROPPED the handle hands out, in sync mode, the
// events that bring its state to the kernel's.
#pragma once

#include <linux/input.h>

#include <string>
#include <vector>

namespace fakes::evdev {

struct AbsAxis {
  unsigned code;
  int minimum, maximum, value;
};

struct DeviceSpec {
  std::vector<AbsAxis> axes;  // hats are axes too
  std::vector<unsigned> keys;
};

// An event as a device sends it.
input_event Event(unsigned type, unsigned code, int value);

// Makes the device of `node` (replacing one of that name) with its state.
void AddDevice(const std::string& node, const DeviceSpec& spec);
// The device sends an event: the kernel's state changes and the event
// waits to be read.
void Send(const std::string& node, unsigned type, unsigned code, int value);
// The same, ended by SYN_REPORT.
void SendFrame(const std::string& node, const std::vector<input_event>& events);
// An event the reader never gets (its buffer overflowed): only the kernel's
// state changes.
void SendLost(const std::string& node, unsigned type, unsigned code, int value);
// The kernel tells the reader that events were dropped.
void Drop(const std::string& node);
// The device goes: once the waiting events are read, reads fail with ENODEV
// and the node no longer opens as an evdev device.
void Remove(const std::string& node);
// Handles made and not yet freed.
int LiveHandles();

}  // namespace fakes::evdev
