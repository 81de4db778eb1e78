// A decoy FTD2XX.dll: complete, but none of its operations finds an adapter. Put where cbusctl.exe
// must not look, or where a DLL found earlier must win, it shows itself by a run that ends with
// "Can not open FTDI adapter.".
#include "d2xx_public.h"

namespace {
constexpr d2xx::FT_STATUS device_not_found = 2;  // FT_DEVICE_NOT_FOUND
}

extern "C" {

d2xx::FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPVOID,
                                              LPVOID, d2xx::FT_HANDLE*) {
    return device_not_found;
}
d2xx::FT_STATUS WINAPI FT_Open(int, d2xx::FT_HANDLE*) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_OpenEx(PVOID, DWORD, d2xx::FT_HANDLE*) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_Close(d2xx::FT_HANDLE) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_GetComPortNumber(d2xx::FT_HANDLE, LPLONG) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_SetBaudRate(d2xx::FT_HANDLE, ULONG) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_SetBitMode(d2xx::FT_HANDLE, UCHAR, UCHAR) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_GetBitMode(d2xx::FT_HANDLE, PUCHAR) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_Purge(d2xx::FT_HANDLE, ULONG) { return device_not_found; }
d2xx::FT_STATUS WINAPI FT_EEPROM_Read(d2xx::FT_HANDLE, void*, DWORD, char*, char*, char*, char*) {
    return device_not_found;
}
d2xx::FT_STATUS WINAPI FT_EEPROM_Program(d2xx::FT_HANDLE, void*, DWORD, char*, char*, char*,
                                         char*) {
    return device_not_found;
}
d2xx::FT_STATUS WINAPI FT_CyclePort(d2xx::FT_HANDLE) { return device_not_found; }

}  // extern "C"
