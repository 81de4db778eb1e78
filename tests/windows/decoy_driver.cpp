// A decoy FTD2XX.dll: complete, but none of its operations finds an adapter. Put where cbusctl.exe
// must not look, or where a DLL found earlier must win, it shows itself by a run that ends with
// "Can not open FTDI adapter.".
#include "adapter/ft_driver.h"

namespace {
constexpr FT_STATUS device_not_found = 2;
}

extern "C" {

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t*) { return device_not_found; }
FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*,
                                         char*, FT_HANDLE*) {
    return device_not_found;
}
FT_STATUS FT_CALL FT_Open(int32_t, FT_HANDLE*) { return device_not_found; }
FT_STATUS FT_CALL FT_OpenEx(void*, uint32_t, FT_HANDLE*) { return device_not_found; }
FT_STATUS FT_CALL FT_Close(FT_HANDLE) { return device_not_found; }
FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE, int32_t*) { return device_not_found; }
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE, uint32_t) { return device_not_found; }
FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE, uint8_t, uint8_t) { return device_not_found; }
FT_STATUS FT_CALL FT_GetBitMode(FT_HANDLE, uint8_t*) { return device_not_found; }
FT_STATUS FT_CALL FT_Purge(FT_HANDLE, uint32_t) { return device_not_found; }
FT_STATUS FT_CALL FT_EEPROM_Read(FT_HANDLE, void*, uint32_t, char*, char*, char*, char*) {
    return device_not_found;
}
FT_STATUS FT_CALL FT_EEPROM_Program(FT_HANDLE, void*, uint32_t, char*, char*, char*, char*) {
    return device_not_found;
}
FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE) { return device_not_found; }

}  // extern "C"
