// The stand-in FTD2XX.dll's exports: each function declared as the vendor documents it (WINAPI,
// DWORD, ...; see d2xx_public.h) and passed on to the simulated driver, whose operations this DLL's
// objects carry under the names sim_FT_*. A program calling with another convention or other widths
// than the vendor's DLL expects breaks against this DLL as it would against the vendor's.
// Adapters that another process holds are the simulator's (`held` in the scenario): listed, refused
// and not found as the vendor's DLL lists, refuses and doesn't find them.

// The simulated driver's side, declared by the program's header under the renamed names that the
// build gives both this file and the simulator's objects.
#include "driver/ft_driver.h"

// The build renames every FT_* name in this file; the exports carry the vendor's names.
#undef FT_CreateDeviceInfoList
#undef FT_GetDeviceInfoDetail
#undef FT_Open
#undef FT_OpenEx
#undef FT_Close
#undef FT_GetComPortNumber
#undef FT_SetBaudRate
#undef FT_SetBitMode
#undef FT_GetBitMode
#undef FT_Purge
#undef FT_EEPROM_Read
#undef FT_EEPROM_Program
#undef FT_CyclePort

#include "d2xx_public.h"

#include <cstdlib>

#include "sim.h"

namespace {

// CBUSCTL_STANDIN_PROBE names a DLL that the test put beside cbusctl.exe only. The first enumeration
// loads it by bare name, as a vendor DLL may load its own helpers, and traces whether it was found:
// it must not be, once the program has kept the process's DLL search to the system folder.
void probe_bare_name_load() {
    static bool probed = false;
    const char* name = std::getenv("CBUSCTL_STANDIN_PROBE");
    if (probed || name == nullptr) return;
    probed = true;
    HMODULE probe = LoadLibraryA(name);
    sim::trace_os_call(probe != nullptr ? "probe_found" : "probe_not_found");
    if (probe != nullptr) FreeLibrary(probe);
}

// With CBUSCTL_STANDIN_STDOUT_PROBE set and standard output a file, each trace line tells how many
// bytes the program had written to it by then.
long long stdout_bytes() {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(GetStdHandle(STD_OUTPUT_HANDLE), &size)) return -1;
    return size.QuadPart;
}

const bool stdout_probe_set = [] {
    if (std::getenv("CBUSCTL_STANDIN_STDOUT_PROBE") == nullptr) return false;
    sim::set_stdout_probe(stdout_bytes);
    return true;
}();

uint32_t* words(LPDWORD p) { return reinterpret_cast<uint32_t*>(p); }

}  // namespace

static_assert(sizeof(DWORD) == sizeof(uint32_t) && sizeof(LONG) == sizeof(int32_t) &&
                  sizeof(ULONG) == sizeof(uint32_t),
              "the documented widths are the simulator's");

extern "C" {

d2xx::FT_STATUS WINAPI FT_CreateDeviceInfoList(LPDWORD lpdwNumDevs) {
    probe_bare_name_load();
    return sim_FT_CreateDeviceInfoList(words(lpdwNumDevs));
}

d2xx::FT_STATUS WINAPI FT_GetDeviceInfoDetail(DWORD dwIndex, LPDWORD lpdwFlags, LPDWORD lpdwType,
                                              LPDWORD lpdwID, LPDWORD lpdwLocId,
                                              LPVOID lpSerialNumber, LPVOID lpDescription,
                                              d2xx::FT_HANDLE* pftHandle) {
    return sim_FT_GetDeviceInfoDetail(static_cast<uint32_t>(dwIndex), words(lpdwFlags),
                                      words(lpdwType), words(lpdwID), words(lpdwLocId),
                                      static_cast<char*>(lpSerialNumber),
                                      static_cast<char*>(lpDescription), pftHandle);
}

d2xx::FT_STATUS WINAPI FT_Open(int deviceNumber, d2xx::FT_HANDLE* pHandle) {
    return sim_FT_Open(deviceNumber, pHandle);
}

d2xx::FT_STATUS WINAPI FT_OpenEx(PVOID pArg1, DWORD Flags, d2xx::FT_HANDLE* pHandle) {
    return sim_FT_OpenEx(pArg1, static_cast<uint32_t>(Flags), pHandle);
}

d2xx::FT_STATUS WINAPI FT_Close(d2xx::FT_HANDLE ftHandle) { return sim_FT_Close(ftHandle); }

d2xx::FT_STATUS WINAPI FT_GetComPortNumber(d2xx::FT_HANDLE ftHandle, LPLONG lpdwComPortNumber) {
    return sim_FT_GetComPortNumber(ftHandle, reinterpret_cast<int32_t*>(lpdwComPortNumber));
}

d2xx::FT_STATUS WINAPI FT_SetBaudRate(d2xx::FT_HANDLE ftHandle, ULONG BaudRate) {
    return sim_FT_SetBaudRate(ftHandle, static_cast<uint32_t>(BaudRate));
}

d2xx::FT_STATUS WINAPI FT_SetBitMode(d2xx::FT_HANDLE ftHandle, UCHAR ucMask, UCHAR ucEnable) {
    return sim_FT_SetBitMode(ftHandle, ucMask, ucEnable);
}

d2xx::FT_STATUS WINAPI FT_GetBitMode(d2xx::FT_HANDLE ftHandle, PUCHAR pucMode) {
    return sim_FT_GetBitMode(ftHandle, pucMode);
}

d2xx::FT_STATUS WINAPI FT_Purge(d2xx::FT_HANDLE ftHandle, ULONG Mask) {
    return sim_FT_Purge(ftHandle, static_cast<uint32_t>(Mask));
}

d2xx::FT_STATUS WINAPI FT_EEPROM_Read(d2xx::FT_HANDLE ftHandle, void* eepromData,
                                      DWORD eepromDataSize, char* Manufacturer,
                                      char* ManufacturerId, char* Description, char* SerialNumber) {
    return sim_FT_EEPROM_Read(ftHandle, eepromData, static_cast<uint32_t>(eepromDataSize),
                              Manufacturer, ManufacturerId, Description, SerialNumber);
}

d2xx::FT_STATUS WINAPI FT_EEPROM_Program(d2xx::FT_HANDLE ftHandle, void* eepromData,
                                         DWORD eepromDataSize, char* Manufacturer,
                                         char* ManufacturerId, char* Description,
                                         char* SerialNumber) {
    return sim_FT_EEPROM_Program(ftHandle, eepromData, static_cast<uint32_t>(eepromDataSize),
                                 Manufacturer, ManufacturerId, Description, SerialNumber);
}

d2xx::FT_STATUS WINAPI FT_CyclePort(d2xx::FT_HANDLE ftHandle) { return sim_FT_CyclePort(ftHandle); }

}  // extern "C"
