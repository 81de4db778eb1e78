// The vendor's FTD2XX.dll: the functions the Windows driver needs from it, and dll_FT_Open and the like,
// which call the DLL's function of that name once the DLL is loaded (on first use, from the system
// folder or else the program's own folder, never from the current directory).
#pragma once

#include "driver/ft_driver.h"

// Every function the DLL must export: name, parameters, the arguments to pass on, and whether the
// operation of that name here only forwards (`plain`) or has a body of its own below (`own`). Our
// integer types have the widths of the DLL's DWORD, ULONG, LONG, int and UCHAR on Windows, FT_HANDLE
// is its pointer handle, and FT_CALL is its WINAPI.
#define FT_DLL_FUNCTIONS(X)                                                                        \
    X(FT_CreateDeviceInfoList, (uint32_t * count), (count), own)                                   \
    X(FT_GetDeviceInfoDetail,                                                                      \
      (uint32_t index, uint32_t * flags, uint32_t * type, uint32_t * id, uint32_t * location_id,  \
       char* serial, char* description, FT_HANDLE* handle),                                        \
      (index, flags, type, id, location_id, serial, description, handle), plain)                   \
    X(FT_Open, (int32_t index, FT_HANDLE * handle), (index, handle), own)                          \
    X(FT_OpenEx, (void* arg, uint32_t flags, FT_HANDLE* handle), (arg, flags, handle), own)        \
    X(FT_Close, (FT_HANDLE handle), (handle), own)                                                 \
    X(FT_GetComPortNumber, (FT_HANDLE handle, int32_t * port), (handle, port), plain)              \
    X(FT_SetBaudRate, (FT_HANDLE handle, uint32_t baud), (handle, baud), plain)                    \
    X(FT_SetBitMode, (FT_HANDLE handle, uint8_t mask, uint8_t mode), (handle, mask, mode), plain)  \
    X(FT_GetBitMode, (FT_HANDLE handle, uint8_t * levels), (handle, levels), plain)                \
    X(FT_Purge, (FT_HANDLE handle, uint32_t mask), (handle, mask), plain)                          \
    X(FT_EEPROM_Read,                                                                              \
      (FT_HANDLE handle, void* record, uint32_t size, char* manufacturer, char* manufacturer_id,   \
       char* description, char* serial),                                                           \
      (handle, record, size, manufacturer, manufacturer_id, description, serial), plain)           \
    X(FT_EEPROM_Program,                                                                           \
      (FT_HANDLE handle, void* record, uint32_t size, char* manufacturer, char* manufacturer_id,   \
       char* description, char* serial),                                                           \
      (handle, record, size, manufacturer, manufacturer_id, description, serial), plain)           \
    X(FT_CyclePort, (FT_HANDLE handle), (handle), own)

// Returned by every operation when no usable DLL was found. Never sent by the DLL itself, whose
// statuses are small numbers.
constexpr FT_STATUS driver_missing = 0xFFFFFFFFu;

// dll_FT_Open and the like: the DLL's function, or driver_missing without a usable DLL (standard error
// says once which DLL was looked for, where, and what was wrong with each).
#define DLL_DECLARE(name, params, args, kind) FT_STATUS dll_##name params;
FT_DLL_FUNCTIONS(DLL_DECLARE)
#undef DLL_DECLARE
