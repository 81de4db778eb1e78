// The vendor's D2XX functions that the stand-in DLLs export, declared as the vendor documents them
// (WINAPI, DWORD, ULONG, UCHAR, PVOID), independently of the program's own src/driver/ft_driver.h:
// a program whose declarations disagree with the documented convention or widths fails against them.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Apart from the program's FT_STATUS and FT_HANDLE, which a stand-in also sees.
namespace d2xx {
typedef ULONG FT_STATUS;
typedef PVOID FT_HANDLE;
}  // namespace d2xx

extern "C" {

d2xx::FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs);
d2xx::FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType,
                                              LPDWORD lpdwID, LPDWORD lpdwLocId,
                                              LPVOID lpSerialNumber, LPVOID lpDescription,
                                              d2xx::FT_HANDLE* pftHandle);
d2xx::FT_STATUS WINAPI FT_Open(int deviceNumber, d2xx::FT_HANDLE* pHandle);
d2xx::FT_STATUS WINAPI FT_OpenEx(PVOID pArg1, DWORD Flags, d2xx::FT_HANDLE* pHandle);
d2xx::FT_STATUS WINAPI FT_Close(d2xx::FT_HANDLE ftHandle);
d2xx::FT_STATUS WINAPI FT_GetComPortNumber(d2xx::FT_HANDLE ftHandle, LPLONG lpdwComPortNumber);
d2xx::FT_STATUS WINAPI FT_SetBaudRate(d2xx::FT_HANDLE ftHandle, ULONG BaudRate);
d2xx::FT_STATUS WINAPI FT_SetBitMode(d2xx::FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable);
d2xx::FT_STATUS WINAPI FT_GetBitMode(d2xx::FT_HANDLE ftHandle, PUCHAR pucMode);
d2xx::FT_STATUS WINAPI FT_Purge(d2xx::FT_HANDLE ftHandle, ULONG Mask);
d2xx::FT_STATUS WINAPI FT_EEPROM_Read(d2xx::FT_HANDLE ftHandle, void* eepromData,
                                      DWORD eepromDataSize, char* Manufacturer,
                                      char* ManufacturerId, char* Description, char* SerialNumber);
d2xx::FT_STATUS WINAPI FT_EEPROM_Program(d2xx::FT_HANDLE ftHandle, void* eepromData,
                                         DWORD eepromDataSize, char* Manufacturer,
                                         char* ManufacturerId, char* Description,
                                         char* SerialNumber);
d2xx::FT_STATUS WINAPI FT_CyclePort(d2xx::FT_HANDLE ftHandle);

}  // extern "C"
