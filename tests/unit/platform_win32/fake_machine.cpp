/*
 * Stands in for the setup API, configuration manager, registry, file and HID calls that the
 * platform layer makes, answering each one from the tables a test builds in the one live
 * FakeMachine. Lists, keys and handles are plain numbers that encode which table entry they mean:
 * a DEVINST is the node index plus one, a registry key is 0x1000 plus the port index, and the
 * Reserved field of an enumeration record holds the entry index. Opened interfaces split into
 * query handles, which the HID attribute and caps calls read, and I/O handles, whose overlapped
 * reads and writes stay pending until the test calls Deliver, CompleteWrite or Unplug, or the code
 * cancels them. Counters of lists, keys, query handles and preparsed data rise on each hand-out
 * and fall on each release, so a test can check that everything was given back.
 */
#include "tests/unit/platform_win32/fake_machine.h"

#include <cstddef>
#include <cstring>

namespace fakes {

namespace {

// Set by the constructor and cleared by the destructor; every fake call reads the machine through
// it, so the calls work only while a FakeMachine is alive.
FakeMachine* g_machine = nullptr;

// The status words the system leaves in an OVERLAPPED.
constexpr ULONG_PTR kPending = 0x103;            // STATUS_PENDING
constexpr ULONG_PTR kCancelled = 0xC0000120;     // STATUS_CANCELLED
constexpr ULONG_PTR kNotConnected = 0xC000009D;  // STATUS_DEVICE_NOT_CONNECTED

// The class GUID that ClassGuidsFromName returns for "Ports"; GetClassDevs compares against it to
// hand out the ports list.
const GUID kPortsClass = {0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// The GUID that HidGuid reports; GetClassDevs and EnumDeviceInterfaces accept it only for an
// interface enumeration.
const GUID kHidClass = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// Fixed list handles: each GetClassDevs call for a kind returns the same value, and the other
// fakes recognise a list only by comparing with these.
const HDEVINFO kPortsList = reinterpret_cast<HDEVINFO>(0x71);
const HDEVINFO kHidList = reinterpret_cast<HDEVINFO>(0x72);

// Sets the thread's last error and returns FALSE, so a fake can fail in one statement the way the
// Win32 calls report errors.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Copies `bytes` into a caller's buffer of `room` bytes, the way the setup
// API and the registry do: the size needed is told, a buffer too small fails.
bool CopyOut(const void* bytes, DWORD size, void* out, DWORD room, DWORD* size_out, DWORD too_small) {
  // The size is told before the room check, so a first call with no buffer learns how much to
  // allocate: with 12 bytes needed and room 0, the call fails with too_small and *size_out becomes
  // 12.
  if (size_out != nullptr) *size_out = size;
  if (out == nullptr || room < size) {
    SetLastError(too_small);
    return false;
  }
  std::memcpy(out, bytes, size);
  return true;
}

// Builds a REG_MULTI_SZ value: each string is followed by its terminator, and one more terminator
// closes the list, so {"A","BC"} becomes A\0BC\0\0, six wide chars.
std::vector<wchar_t> MultiString(const std::vector<std::wstring>& strings) {
  std::vector<wchar_t> out;
  for (const std::wstring& s : strings) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(L'\0');
  }
  out.push_back(L'\0');
  return out;
}

BOOL WINAPI ClassGuidsFromName(PCWSTR name, LPGUID guids, DWORD room, PDWORD count) {
  // Knows only the "Ports" class name; the count is set before the room check, so a call with room
  // 0 gets the count together with ERROR_INSUFFICIENT_BUFFER.
  if (std::wcscmp(name, L"Ports") != 0) return Fail(ERROR_INVALID_CLASS);
  *count = 1;
  if (room < 1) return Fail(ERROR_INSUFFICIENT_BUFFER);
  guids[0] = kPortsClass;
  return TRUE;
}

HDEVINFO WINAPI GetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
  // Lists without DIGCF_PRESENT are refused, so the code under test must ask for present devices.
  if ((flags & DIGCF_PRESENT) == 0) return INVALID_HANDLE_VALUE;
  HDEVINFO list = INVALID_HANDLE_VALUE;
  // The ports list needs a setup-class enumeration (no DIGCF_DEVICEINTERFACE) and the HID list an
  // interface enumeration; any other mix returns INVALID_HANDLE_VALUE and counts nothing.
  if (IsEqualGUID(*guid, kPortsClass) && (flags & DIGCF_DEVICEINTERFACE) == 0) list = kPortsList;
  if (IsEqualGUID(*guid, kHidClass) && (flags & DIGCF_DEVICEINTERFACE) != 0) list = kHidList;
  // open_lists counts each list handed out; DestroyList counts it back.
  if (list != INVALID_HANDLE_VALUE) g_machine->open_lists++;
  return list;
}

BOOL WINAPI EnumDeviceInfo(HDEVINFO list, DWORD index, PSP_DEVINFO_DATA info) {
  if (list != kPortsList || info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_PARAMETER);
  if (index >= g_machine->ports_.size()) return Fail(ERROR_NO_MORE_ITEMS);
  // DevInst is the node index plus one, so node 0 becomes DEVINST 1; GetParent and GetDeviceId
  // subtract one to find the node again.
  info->DevInst = static_cast<DEVINST>(g_machine->ports_[index].node + 1);
  // Reserved carries the port index, which GetRegistryProperty and OpenDevRegKey read back to find
  // the port.
  info->Reserved = index;
  return TRUE;
}

BOOL WINAPI EnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                 PSP_DEVICE_INTERFACE_DATA entry) {
  if (list != kHidList || !IsEqualGUID(*guid, kHidClass) || entry->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (index >= g_machine->hids_.size()) return Fail(ERROR_NO_MORE_ITEMS);
  // Only the index is recorded; GetInterfaceDetail reads the HID entry back through Reserved.
  entry->Reserved = index;
  return TRUE;
}

BOOL WINAPI GetInterfaceDetail(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA entry,
                               PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD room, PDWORD needed,
                               PSP_DEVINFO_DATA info) {
  if (list != kHidList) return Fail(ERROR_INVALID_PARAMETER);
  const FakeMachine::Hid& hid = g_machine->hids_.at(entry->Reserved);
  // The needed size is the header up to DevicePath plus the path and its terminator; a 10-char
  // path needs that offset plus 22 bytes.
  const DWORD size = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                                        (hid.path.size() + 1) * sizeof(wchar_t));
  if (needed != nullptr) *needed = size;
  if (detail == nullptr || room < size) return Fail(ERROR_INSUFFICIENT_BUFFER);
  // cbSize is checked only after the size query, so a sizing call with a null buffer still gets
  // *needed; a filling call must set cbSize to the fixed structure size, not the full buffer size.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER);
  std::memcpy(detail->DevicePath, hid.path.c_str(), (hid.path.size() + 1) * sizeof(wchar_t));
  if (info != nullptr) {
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER);
    info->DevInst = static_cast<DEVINST>(hid.node + 1);
  }
  return TRUE;
}

BOOL WINAPI GetRegistryProperty(HDEVINFO list, PSP_DEVINFO_DATA info, DWORD property, PDWORD type, PBYTE out,
                                DWORD room, PDWORD needed) {
  if (list != kPortsList) return Fail(ERROR_INVALID_PARAMETER);
  // Reserved holds the port index set by EnumDeviceInfo; at() throws for an index past the ports.
  const FakeMachine::Port& port = g_machine->ports_.at(info->Reserved);
  std::vector<wchar_t> value;
  DWORD kind = REG_SZ;
  // An empty string leaves value empty, which the check below turns into ERROR_INVALID_DATA, so an
  // empty field acts as a property the device lacks; unknown properties end the same way.
  auto text = [&](const std::wstring& s) {
    if (!s.empty()) value.assign(s.c_str(), s.c_str() + s.size() + 1);
  };
  switch (property) {
    case SPDRP_HARDWAREID:
      // Hardware ids come back as a multi-string typed REG_MULTI_SZ; every other property is
      // REG_SZ.
      if (!port.hardware_ids.empty()) value = MultiString(port.hardware_ids);
      kind = REG_MULTI_SZ;
      break;
    case SPDRP_MFG: text(port.manufacturer); break;
    case SPDRP_FRIENDLYNAME: text(port.friendly_name); break;
    case 0x24: text(port.container_id); break;  // the container id
    default: break;
  }
  if (value.empty()) return Fail(ERROR_INVALID_DATA);
  if (type != nullptr) *type = kind;
  // The byte count includes the terminators: a friendly name "COM3" is 5 wide chars, 10 bytes.
  return CopyOut(value.data(), static_cast<DWORD>(value.size() * sizeof(wchar_t)), out, room, needed,
                 ERROR_INSUFFICIENT_BUFFER)
             ? TRUE
             : FALSE;
}

HKEY WINAPI OpenDevRegKey(HDEVINFO list, PSP_DEVINFO_DATA info, DWORD scope, DWORD, DWORD kind, REGSAM) {
  // Only the global device key is served, and a port with key_opens false refuses to open; both
  // failures return INVALID_HANDLE_VALUE cast to HKEY.
  if (list != kPortsList || scope != DICS_FLAG_GLOBAL || kind != DIREG_DEV) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  if (!g_machine->ports_.at(info->Reserved).key_opens) return static_cast<HKEY>(INVALID_HANDLE_VALUE);
  g_machine->open_keys++;
  // The key encodes the port index as 0x1000 plus the index, so port 2 gives 0x1002, which
  // QueryValue subtracts again.
  return reinterpret_cast<HKEY>(0x1000 + info->Reserved);
}

LSTATUS WINAPI QueryValue(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE out, LPDWORD size) {
  // An unsigned subtraction: a handle below 0x1000 wraps to a huge index and fails the range check
  // like any unknown key.
  const size_t index = reinterpret_cast<uintptr_t>(key) - 0x1000;
  if (index >= g_machine->ports_.size()) return ERROR_INVALID_HANDLE;
  const FakeMachine::Port& port = g_machine->ports_[index];
  const std::wstring* value = nullptr;
  if (std::wcscmp(name, L"PortName") == 0) value = &port.port_name;
  if (std::wcscmp(name, L"SymbolicName") == 0) value = &port.symbolic_name;
  // Only "PortName" and "SymbolicName" exist, and an empty field reads as a missing value.
  if (value == nullptr || value->empty()) return ERROR_FILE_NOT_FOUND;
  if (type != nullptr) *type = REG_SZ;
  const DWORD bytes = static_cast<DWORD>((value->size() + 1) * sizeof(wchar_t));
  // *size is read as the room and then overwritten with the bytes needed, so a null out buffer
  // makes a size query that succeeds, and a short buffer gets ERROR_MORE_DATA with the needed
  // size.
  const DWORD room = *size;
  *size = bytes;
  if (out == nullptr) return ERROR_SUCCESS;
  if (room < bytes) return ERROR_MORE_DATA;
  std::memcpy(out, value->c_str(), bytes);
  return ERROR_SUCCESS;
}

LSTATUS WINAPI CloseKey(HKEY) {
  // Counts down without looking at the key, balancing open_keys against OpenDevRegKey.
  g_machine->open_keys--;
  return ERROR_SUCCESS;
}

BOOL WINAPI DestroyList(HDEVINFO list) {
  if (list != kPortsList && list != kHidList) return Fail(ERROR_INVALID_HANDLE);
  g_machine->open_lists--;
  return TRUE;
}

CONFIGRET WINAPI GetParent(PDEVINST parent, DEVINST node, ULONG) {
  const size_t index = node - 1;
  // DEVINST 0 and numbers past the table are invalid; a node added with parent -1 is a root and
  // has no parent to report.
  if (node == 0 || index >= g_machine->nodes_.size()) return CR_INVALID_DEVNODE;
  if (g_machine->parents_[index] < 0) return CR_NO_SUCH_DEVNODE;
  *parent = static_cast<DEVINST>(g_machine->parents_[index] + 1);
  return CR_SUCCESS;
}

CONFIGRET WINAPI GetDeviceId(DEVINST node, PWSTR out, ULONG room, ULONG) {
  const size_t index = node - 1;
  if (node == 0 || index >= g_machine->nodes_.size()) return CR_INVALID_DEVNODE;
  const std::wstring& id = g_machine->nodes_[index];
  // room counts wide chars: a buffer exactly the id's length takes the id without a terminator,
  // and a larger one gets the terminator too.
  if (room < id.size()) return CR_BUFFER_SMALL;
  std::memcpy(out, id.c_str(), id.size() * sizeof(wchar_t));
  if (room > id.size()) out[id.size()] = L'\0';
  return CR_SUCCESS;
}

HANDLE WINAPI OpenFile(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                       DWORD flags, HANDLE) {
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  for (size_t i = 0; i < g_machine->hids_.size(); i++) {
    const FakeMachine::Hid& hid = g_machine->hids_[i];
    if (hid.path != path) continue;
    // The counter advances by 4 on every matching open, even one that then fails, so handles are
    // distinct and rising; LastOpened relies on the map's order following this.
    HANDLE handle = reinterpret_cast<HANDLE>(g_machine->next_handle_ += 4);
    // Access 0 opens a query handle; when query_opens is false, the loop is left and the open
    // fails with ERROR_FILE_NOT_FOUND.
    if (access == 0) {
      if (!hid.query_opens) break;
      g_machine->queries_[handle] = static_cast<int>(i);
      g_machine->open_queries++;
      return handle;
    }
    // An I/O open fails with open_error when that is set; otherwise a fresh Io record keeps the
    // flags and share mode for the test to check.
    if (hid.open_error != 0) {
      SetLastError(hid.open_error);
      return INVALID_HANDLE_VALUE;
    }
    FakeMachine::Io& io = g_machine->io_[handle];
    io.path = path;
    io.flags = flags;
    io.share = share;
    return handle;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI CloseFile(HANDLE handle) {
  // Query handles are forgotten at close, while I/O records are kept and marked closed, so the
  // test can still inspect them and a second close fails.
  if (g_machine->queries_.erase(handle) != 0) {
    g_machine->open_queries--;
    return TRUE;
  }
  auto found = g_machine->io_.find(handle);
  if (found == g_machine->io_.end() || found->second.closed) return Fail(ERROR_INVALID_HANDLE);
  found->second.closed = true;
  return TRUE;
}

FakeMachine::Io* IoOf(HANDLE handle) {
  auto found = g_machine->io_.find(handle);
  // Closed or unknown handles count as missing, so I/O on a closed handle fails.
  return found == g_machine->io_.end() || found->second.closed ? nullptr : &found->second;
}

// Completes an overlapped transfer: the status and byte count go where OverlappedResult reads
// them, and the event, if any, wakes a waiter.
void Finish(OVERLAPPED* overlapped, ULONG_PTR status, size_t bytes) {
  overlapped->Internal = status;
  overlapped->InternalHigh = bytes;
  if (overlapped->hEvent != nullptr) SetEvent(overlapped->hEvent);
}

BOOL WINAPI Read(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD got, LPOVERLAPPED overlapped) {
  FakeMachine::Io* io = IoOf(handle);
  // Only overlapped reads are served, and at most one may be pending per handle.
  if (io == nullptr || overlapped == nullptr || io->read != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (io->gone) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  // Starting the transfer clears its event, as the system does.
  ResetEvent(overlapped->hEvent);
  // A report queued by Deliver completes the read at once, cut to the caller's length, so a
  // 10-byte report into an 8-byte buffer gives 8.
  if (!io->waiting.empty()) {
    std::vector<uint8_t> report = std::move(io->waiting.front());
    io->waiting.pop_front();
    const size_t n = report.size() < length ? report.size() : length;
    std::memcpy(buffer, report.data(), n);
    if (got != nullptr) *got = static_cast<DWORD>(n);
    Finish(overlapped, 0, n);
    return TRUE;
  }
  // With nothing queued, the read stays pending; Deliver, CancelIo or Unplug finishes it later
  // through the saved OVERLAPPED and buffer, which must stay valid until then.
  overlapped->Internal = kPending;
  io->read = overlapped;
  io->read_buffer = buffer;
  io->read_length = length;
  return Fail(ERROR_IO_PENDING);
}

BOOL WINAPI Write(HANDLE handle, LPCVOID bytes, DWORD length, LPDWORD written, LPOVERLAPPED overlapped) {
  FakeMachine::Io* io = IoOf(handle);
  if (io == nullptr || overlapped == nullptr || io->write != nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (io->gone) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  ResetEvent(overlapped->hEvent);
  const auto* b = static_cast<const uint8_t*>(bytes);
  // write_mode picks the outcome: a failing write is not recorded in written, while a pending one
  // is recorded now and finished later by CompleteWrite.
  switch (io->write_mode) {
    case FakeMachine::Io::WriteMode::failing:
      return Fail(io->write_error);
    case FakeMachine::Io::WriteMode::at_once:
      io->written.emplace_back(b, b + length);
      if (written != nullptr) *written = length;
      Finish(overlapped, 0, length);
      return TRUE;
    case FakeMachine::Io::WriteMode::pending:
      io->written.emplace_back(b, b + length);
      overlapped->Internal = kPending;
      io->write = overlapped;
      return Fail(ERROR_IO_PENDING);
  }
  return FALSE;
}

BOOL WINAPI OverlappedResult(HANDLE, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
  // A pending transfer either fails with ERROR_IO_INCOMPLETE or, when waiting, blocks on its event
  // until Finish sets it from another thread.
  if (overlapped->Internal == kPending) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    WaitForSingleObject(overlapped->hEvent, INFINITE);
  }
  *bytes = static_cast<DWORD>(overlapped->InternalHigh);
  if (overlapped->Internal == kCancelled) return Fail(ERROR_OPERATION_ABORTED);
  if (overlapped->Internal == kNotConnected) return Fail(ERROR_DEVICE_NOT_CONNECTED);
  return TRUE;
}

BOOL WINAPI CancelIo(HANDLE handle, LPOVERLAPPED) {
  FakeMachine::Io* io = IoOf(handle);
  if (io == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Both pending transfers of the handle are cancelled, whatever OVERLAPPED was passed; with none
  // pending, the call fails with ERROR_NOT_FOUND.
  if (io->read != nullptr) Finish(io->read, kCancelled, 0);
  if (io->write != nullptr) Finish(io->write, kCancelled, 0);
  const bool any = io->read != nullptr || io->write != nullptr;
  io->read = nullptr;
  io->write = nullptr;
  return any ? TRUE : Fail(ERROR_NOT_FOUND);
}

void WINAPI HidGuid(LPGUID guid) { *guid = kHidClass; }

// Only query handles resolve here, so attribute, string and preparsed calls on an I/O handle fail.
const FakeMachine::Hid* QueriedHid(HANDLE handle) {
  auto found = g_machine->queries_.find(handle);
  return found == g_machine->queries_.end() ? nullptr : &g_machine->hids_[static_cast<size_t>(found->second)];
}

BOOLEAN WINAPI Attributes(HANDLE handle, PHIDD_ATTRIBUTES out) {
  const FakeMachine::Hid* hid = QueriedHid(handle);
  if (hid == nullptr || out->Size != sizeof(HIDD_ATTRIBUTES)) return FALSE;
  *out = hid->attributes;
  return TRUE;
}

BOOLEAN HidText(HANDLE handle, const std::wstring FakeMachine::Hid::*field, PVOID out, ULONG room) {
  const FakeMachine::Hid* hid = QueriedHid(handle);
  // An empty field means the interface has no such string, and the call fails.
  if (hid == nullptr || (hid->*field).empty()) return FALSE;
  const std::wstring& text = hid->*field;
  // room is in bytes, and the text is cut to leave space for a terminator: 8 bytes hold 4 wide
  // chars, so at most 3 characters plus the terminator.
  const size_t units = room / sizeof(wchar_t);
  if (units == 0) return FALSE;
  const size_t n = text.size() < units - 1 ? text.size() : units - 1;
  std::memcpy(out, text.c_str(), n * sizeof(wchar_t));
  static_cast<wchar_t*>(out)[n] = L'\0';
  return TRUE;
}
BOOLEAN WINAPI SerialText(HANDLE h, PVOID out, ULONG room) { return HidText(h, &FakeMachine::Hid::serial, out, room); }
BOOLEAN WINAPI MakerText(HANDLE h, PVOID out, ULONG room) { return HidText(h, &FakeMachine::Hid::manufacturer, out, room); }
BOOLEAN WINAPI ProductText(HANDLE h, PVOID out, ULONG room) { return HidText(h, &FakeMachine::Hid::product, out, room); }

// The "preparsed data" handed out is the interface's record itself.
BOOLEAN WINAPI Preparsed(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
  const FakeMachine::Hid* hid = QueriedHid(handle);
  if (hid == nullptr) return FALSE;
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(const_cast<FakeMachine::Hid*>(hid));
  // Counted until FreePreparsed, which does not look at the pointer it is given.
  g_machine->preparsed_held++;
  return TRUE;
}

BOOLEAN WINAPI FreePreparsed(PHIDP_PREPARSED_DATA) {
  g_machine->preparsed_held--;
  return TRUE;
}

BOOLEAN WINAPI SetFeature(HANDLE handle, PVOID report, ULONG length) {
  FakeMachine::Io* io = IoOf(handle);
  // Needs an open I/O handle whose device is not unplugged; each feature report is recorded whole
  // for the test.
  if (io == nullptr || io->gone) return FALSE;
  const auto* b = static_cast<const uint8_t*>(report);
  io->features.emplace_back(b, b + length);
  return TRUE;
}

NTSTATUS WINAPI Caps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  // The preparsed pointer is the Hid record from Preparsed, which the deque keeps in place as more
  // interfaces are added.
  const auto* hid = reinterpret_cast<const FakeMachine::Hid*>(data);
  if (hid->caps_fail) return HIDP_STATUS_INVALID_PREPARSED_DATA;
  *caps = HIDP_CAPS{};
  caps->UsagePage = hid->usage_page;
  caps->Usage = hid->usage;
  caps->InputReportByteLength = hid->input_length;
  caps->OutputReportByteLength = hid->output_length;
  caps->FeatureReportByteLength = hid->feature_length;
  // There is one input value cap when input reports exist and one output button cap when output
  // reports exist; ValueCaps and ButtonCaps answer only for those.
  caps->NumberInputValueCaps = hid->input_length != 0 ? 1 : 0;
  caps->NumberOutputButtonCaps = hid->output_length != 0 ? 1 : 0;
  return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI ButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps, PUSHORT count, PHIDP_PREPARSED_DATA data) {
  const auto* hid = reinterpret_cast<const FakeMachine::Hid*>(data);
  // The caller must give room for at least one entry; the single cap carries the interface's
  // report id.
  if (type != HidP_Output || hid->output_length == 0 || *count < 1) return HIDP_STATUS_INVALID_REPORT_TYPE;
  caps[0] = HIDP_BUTTON_CAPS{};
  caps[0].ReportID = hid->report_id;
  *count = 1;
  return HIDP_STATUS_SUCCESS;
}

NTSTATUS WINAPI ValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT count, PHIDP_PREPARSED_DATA data) {
  const auto* hid = reinterpret_cast<const FakeMachine::Hid*>(data);
  if (type != HidP_Input || hid->input_length == 0 || *count < 1) return HIDP_STATUS_INVALID_REPORT_TYPE;
  caps[0] = HIDP_VALUE_CAPS{};
  caps[0].ReportID = hid->report_id;
  *count = 1;
  return HIDP_STATUS_SUCCESS;
}

}  // namespace

FakeMachine::FakeMachine() {
  // The braced assignment fills plat::DeviceCalls field by field, so this order must match the
  // order of its fields.
  calls_ = {ClassGuidsFromName, GetClassDevs,  EnumDeviceInfo, EnumDeviceInterfaces, GetInterfaceDetail,
            GetRegistryProperty, OpenDevRegKey, DestroyList,   QueryValue,           CloseKey,
            GetParent,           GetDeviceId,   OpenFile,      CloseFile,            Read,
            Write,               OverlappedResult, CancelIo,   HidGuid,              Attributes,
            SerialText,          MakerText,     ProductText,   Preparsed,            FreePreparsed,
            SetFeature,          Caps,          ButtonCaps,    ValueCaps};
  // Installs this machine for the fakes and the table for the platform layer; the destructor
  // undoes both, so only one machine may be alive at a time.
  g_machine = this;
  plat::SetDeviceCallsForTest(&calls_);
}

FakeMachine::~FakeMachine() {
  plat::SetDeviceCallsForTest(nullptr);
  g_machine = nullptr;
}

int FakeMachine::AddNode(const std::wstring& instance_id, int parent) {
  // The instance id and the parent index are stored side by side; the returned index is what
  // ports, interfaces and child nodes refer to.
  nodes_.push_back(instance_id);
  parents_.push_back(parent);
  return static_cast<int>(nodes_.size()) - 1;
}

FakeMachine::Port& FakeMachine::AddPort(int node) {
  // ports_ is a deque, so the returned reference stays valid while more ports are added.
  ports_.emplace_back();
  ports_.back().node = node;
  return ports_.back();
}

FakeMachine::Hid& FakeMachine::AddHid(int node, const std::wstring& path) {
  // hids_ is a deque too, so this reference and any preparsed pointer to the entry survive later
  // additions.
  hids_.emplace_back();
  hids_.back().node = node;
  hids_.back().path = path;
  return hids_.back();
}

std::vector<FakeMachine::Io*> FakeMachine::Opened() {
  std::vector<Io*> out;
  // The map is ordered by handle value, which grows with each open, so this is opening order,
  // closed handles included.
  for (auto& [handle, io] : io_) out.push_back(&io);
  return out;
}

FakeMachine::Io* FakeMachine::LastOpened() {
  Io* last = nullptr;
  for (auto& [handle, io] : io_) last = &io;  // handles grow with each open
  return last;
}

void FakeMachine::Deliver(Io* io, std::vector<uint8_t> report) {
  // With no read pending, the report waits for the next Read.
  if (io->read == nullptr) {
    io->waiting.push_back(std::move(report));
    return;
  }
  // Completes the pending read with the report cut to its buffer length; read is cleared before
  // Finish, so a new Read can be issued as soon as the waiter wakes.
  const size_t n = report.size() < io->read_length ? report.size() : io->read_length;
  std::memcpy(io->read_buffer, report.data(), n);
  OVERLAPPED* read = io->read;
  io->read = nullptr;
  Finish(read, 0, n);
}

void FakeMachine::CompleteWrite(Io* io) {
  // Does nothing without a pending write; otherwise it reports the byte count of the last report
  // written.
  if (io->write == nullptr) return;
  OVERLAPPED* write = io->write;
  io->write = nullptr;
  Finish(write, 0, io->written.back().size());
}

void FakeMachine::Unplug(Io* io) {
  // gone makes later Read, Write and SetFeature fail; only a pending read is ended here, with the
  // not-connected status, while a pending write stays until CompleteWrite or CancelIo.
  io->gone = true;
  if (io->read != nullptr) {
    OVERLAPPED* read = io->read;
    io->read = nullptr;
    Finish(read, kNotConnected, 0);
  }
}

}  // namespace fakes
