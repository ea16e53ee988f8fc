// A made-up machine behind the Win32 device calls (platform/win32/
// device_calls.h): a device tree with instance ids, the "Ports" class with
// its devices' properties and registry values, HID interfaces with what the
// HID class driver tells of them, and the overlapped I/O of opened
// interfaces, driven by the test (reports arriving, writes taken or not, an
// unplug). Installed for the life of the object; one at a time.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/device_calls.h"

namespace fakes {

class FakeMachine {
 public:
  // A node of the device tree; its DEVINST is its index + 1.
  int AddNode(const std::wstring& instance_id, int parent = -1);

  struct Port {
    int node = -1;
    std::wstring port_name;      // the key's "PortName"
    std::wstring symbolic_name;  // the key's "SymbolicName"
    std::vector<std::wstring> hardware_ids;
    std::wstring manufacturer, friendly_name, container_id;
    bool key_opens = true;
  };
  Port& AddPort(int node);

  struct Hid {
    int node = -1;
    std::wstring path;
    HIDD_ATTRIBUTES attributes{sizeof(HIDD_ATTRIBUTES), 0, 0, 0};
    std::wstring serial, manufacturer, product;  // "" : the interface has none
    USAGE usage_page = 0, usage = 0;
    USHORT input_length = 0, output_length = 0, feature_length = 0;
    UCHAR report_id = 0;           // of every report
    bool query_opens = true;       // opening for queries only
    DWORD open_error = 0;          // opening for reading and writing fails with this
    bool caps_fail = false;
  };
  Hid& AddHid(int node, const std::wstring& path);

  // The I/O of one handle opened for reading and writing.
  struct Io {
    std::wstring path;
    DWORD flags = 0;
    DWORD share = 0;
    bool closed = false;
    // A pending read, and reports that came while none was.
    OVERLAPPED* read = nullptr;
    void* read_buffer = nullptr;
    DWORD read_length = 0;
    std::deque<std::vector<uint8_t>> waiting;
    // How a write goes: at once, pending until CompleteWrite, or failing
    // with `write_error`.
    enum class WriteMode { at_once, pending, failing } write_mode = WriteMode::at_once;
    DWORD write_error = 0;
    OVERLAPPED* write = nullptr;
    std::vector<std::vector<uint8_t>> written;  // every report handed to WriteFile
    std::vector<std::vector<uint8_t>> features;
    bool gone = false;
  };
  // The handles opened for reading and writing, in order.
  std::vector<Io*> Opened();
  Io* LastOpened();

  // A report arrives (report id first).
  void Deliver(Io* io, std::vector<uint8_t> report);
  // The pending write ends, having taken its bytes.
  void CompleteWrite(Io* io);
  // The device goes: a pending read fails, later I/O too.
  void Unplug(Io* io);

  FakeMachine();
  ~FakeMachine();
  FakeMachine(const FakeMachine&) = delete;
  FakeMachine& operator=(const FakeMachine&) = delete;

  // Device lists made and not yet destroyed, registry keys and query handles
  // open: what the code under test must give back.
  int open_lists = 0;
  int open_keys = 0;
  int open_queries = 0;
  int preparsed_held = 0;

  // The implementation's view, for the fake functions.
  std::vector<std::wstring> nodes_;
  std::vector<int> parents_;
  std::deque<Port> ports_;
  std::deque<Hid> hids_;
  std::map<HANDLE, Io> io_;
  std::map<HANDLE, int> queries_;  // query handle -> HID index
  uintptr_t next_handle_ = 0x10000;

 private:
  plat::DeviceCalls calls_;
};

}  // namespace fakes
