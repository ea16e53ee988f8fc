// The system calls through which the Win32 layer finds and uses USB serial
// ports and HID interfaces: the setup API's device lists, the configuration
// manager's device tree, the HID class driver and overlapped file I/O. They
// stand in one table so that a test can put a made-up machine in place of
// the real one; nothing outside platform/win32/ and its tests includes this.
#pragma once

#include <windows.h>

#include <cfgmgr32.h>
#include <setupapi.h>

extern "C" {
#include <hidsdi.h>
}

namespace plat {

struct DeviceCalls {
  // Device lists of the setup API.
  BOOL(WINAPI* SetupDiClassGuidsFromNameW)(PCWSTR, LPGUID, DWORD, PDWORD);
  HDEVINFO(WINAPI* SetupDiGetClassDevsW)(const GUID*, PCWSTR, HWND, DWORD);
  BOOL(WINAPI* SetupDiEnumDeviceInfo)(HDEVINFO, DWORD, PSP_DEVINFO_DATA);
  BOOL(WINAPI* SetupDiEnumDeviceInterfaces)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                            PSP_DEVICE_INTERFACE_DATA);
  BOOL(WINAPI* SetupDiGetDeviceInterfaceDetailW)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                 PSP_DEVICE_INTERFACE_DETAIL_DATA_W, DWORD, PDWORD,
                                                 PSP_DEVINFO_DATA);
  BOOL(WINAPI* SetupDiGetDeviceRegistryPropertyW)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD,
                                                  PDWORD);
  HKEY(WINAPI* SetupDiOpenDevRegKey)(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM);
  BOOL(WINAPI* SetupDiDestroyDeviceInfoList)(HDEVINFO);
  // Values of a device's registry key.
  LSTATUS(WINAPI* RegQueryValueExW)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
  LSTATUS(WINAPI* RegCloseKey)(HKEY);
  // The configuration manager's device tree.
  CONFIGRET(WINAPI* CM_Get_Parent)(PDEVINST, DEVINST, ULONG);
  CONFIGRET(WINAPI* CM_Get_Device_IDW)(DEVINST, PWSTR, ULONG, ULONG);
  // Files.
  HANDLE(WINAPI* CreateFileW)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
  BOOL(WINAPI* CloseHandle)(HANDLE);
  BOOL(WINAPI* ReadFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* WriteFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
  BOOL(WINAPI* GetOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
  BOOL(WINAPI* CancelIoEx)(HANDLE, LPOVERLAPPED);
  // The HID class driver.
  void(WINAPI* HidD_GetHidGuid)(LPGUID);
  BOOLEAN(WINAPI* HidD_GetAttributes)(HANDLE, PHIDD_ATTRIBUTES);
  BOOLEAN(WINAPI* HidD_GetSerialNumberString)(HANDLE, PVOID, ULONG);
  BOOLEAN(WINAPI* HidD_GetManufacturerString)(HANDLE, PVOID, ULONG);
  BOOLEAN(WINAPI* HidD_GetProductString)(HANDLE, PVOID, ULONG);
  BOOLEAN(WINAPI* HidD_GetPreparsedData)(HANDLE, PHIDP_PREPARSED_DATA*);
  BOOLEAN(WINAPI* HidD_FreePreparsedData)(PHIDP_PREPARSED_DATA);
  BOOLEAN(WINAPI* HidD_SetFeature)(HANDLE, PVOID, ULONG);
  NTSTATUS(WINAPI* HidP_GetCaps)(PHIDP_PREPARSED_DATA, PHIDP_CAPS);
  NTSTATUS(WINAPI* HidP_GetButtonCaps)(HIDP_REPORT_TYPE, PHIDP_BUTTON_CAPS, PUSHORT, PHIDP_PREPARSED_DATA);
  NTSTATUS(WINAPI* HidP_GetValueCaps)(HIDP_REPORT_TYPE, PHIDP_VALUE_CAPS, PUSHORT, PHIDP_PREPARSED_DATA);
};

// The system's own functions.
const DeviceCalls& SystemDeviceCalls();
// The table in use: the system's, unless a test set another.
const DeviceCalls& Devices();
// Puts `calls` in place of the system's (null restores them).
void SetDeviceCallsForTest(const DeviceCalls* calls);

}  // namespace plat
