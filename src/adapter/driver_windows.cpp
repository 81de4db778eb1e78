// The driver operations on Windows: each forwards to FTDI's FTD2XX.dll, loaded on first use from the
// program's own folder or else the system folder. Without a usable DLL every operation fails, so a
// run ends as it does with no adapter attached.
#include "adapter/ft_driver.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

namespace {

// The DLL's functions as it exports them. Our integer types have the widths of its DWORD, ULONG,
// LONG, int and UCHAR on Windows, and FT_HANDLE is its pointer handle. WINAPI matters on 32-bit
// x86 only, where the DLL uses the stdcall convention.
typedef FT_STATUS(WINAPI* create_device_info_list_fn)(uint32_t* count);
typedef FT_STATUS(WINAPI* get_device_info_detail_fn)(uint32_t index, uint32_t* flags,
                                                     uint32_t* type, uint32_t* id,
                                                     uint32_t* location_id, char* serial,
                                                     char* description, FT_HANDLE* handle);
typedef FT_STATUS(WINAPI* open_fn)(int32_t index, FT_HANDLE* handle);
typedef FT_STATUS(WINAPI* close_fn)(FT_HANDLE handle);
typedef FT_STATUS(WINAPI* get_com_port_number_fn)(FT_HANDLE handle, int32_t* port);
typedef FT_STATUS(WINAPI* set_baud_rate_fn)(FT_HANDLE handle, uint32_t baud);
typedef FT_STATUS(WINAPI* set_bit_mode_fn)(FT_HANDLE handle, uint8_t mask, uint8_t mode);
typedef FT_STATUS(WINAPI* purge_fn)(FT_HANDLE handle, uint32_t mask);
typedef FT_STATUS(WINAPI* eeprom_access_fn)(FT_HANDLE handle, void* record, uint32_t size,
                                            char* manufacturer, char* manufacturer_id,
                                            char* description, char* serial);
typedef FT_STATUS(WINAPI* cycle_port_fn)(FT_HANDLE handle);

struct driver_functions {
    create_device_info_list_fn create_device_info_list;
    get_device_info_detail_fn get_device_info_detail;
    open_fn open;
    close_fn close;
    get_com_port_number_fn get_com_port_number;
    set_baud_rate_fn set_baud_rate;
    set_bit_mode_fn set_bit_mode;
    purge_fn purge;
    eeprom_access_fn eeprom_read;
    eeprom_access_fn eeprom_program;
    cycle_port_fn cycle_port;
};

// Returned by every operation when no usable DLL was found. Never sent by the DLL itself, whose
// statuses are small numbers.
constexpr FT_STATUS driver_missing = 0xFFFFFFFFu;

constexpr wchar_t driver_file_name[] = L"FTD2XX.dll";

template <typename function>
bool resolve(HMODULE module, const char* name, function* slot) {
    FARPROC address = GetProcAddress(module, name);
    // Through void(*)(), the one function type that converts to every other without a warning.
    *slot = reinterpret_cast<function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
}

// All or nothing: a DLL that lacks one operation is not used at all.
bool resolve_all(HMODULE module, driver_functions* functions) {
    return resolve(module, "FT_CreateDeviceInfoList", &functions->create_device_info_list) &&
           resolve(module, "FT_GetDeviceInfoDetail", &functions->get_device_info_detail) &&
           resolve(module, "FT_Open", &functions->open) &&
           resolve(module, "FT_Close", &functions->close) &&
           resolve(module, "FT_GetComPortNumber", &functions->get_com_port_number) &&
           resolve(module, "FT_SetBaudRate", &functions->set_baud_rate) &&
           resolve(module, "FT_SetBitMode", &functions->set_bit_mode) &&
           resolve(module, "FT_Purge", &functions->purge) &&
           resolve(module, "FT_EEPROM_Read", &functions->eeprom_read) &&
           resolve(module, "FT_EEPROM_Program", &functions->eeprom_program) &&
           resolve(module, "FT_CyclePort", &functions->cycle_port);
}

// The folder of this program, with its trailing backslash; empty when it can't be had.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        // A full buffer means the path was cut short: try again with more room.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
    std::size_t separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator + 1);
}

// The system folder, with its trailing backslash; empty when it can't be had.
std::wstring system_folder() {
    UINT needed = GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return std::wstring();
    std::wstring path(needed, L'\0');
    UINT length = GetSystemDirectoryW(&path[0], needed);
    if (length == 0 || length >= needed) return std::wstring();
    path.resize(length);
    if (path.back() != L'\\') path += L'\\';
    return path;
}

// Loads the DLL from `folder` if it is there and complete. Only full paths are given to the loader,
// so a DLL in the current directory is never picked up; the DLL's own dependencies are looked up in
// its folder and the system folder.
bool load_from(const std::wstring& folder, driver_functions* functions) {
    if (folder.empty()) return false;
    std::wstring path = folder + driver_file_name;
    HMODULE module = LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Windows 7 without its loader update knows no search flags. The full path still keeps the DLL
    // itself out of the current directory there; only its dependencies are searched the old way.
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    }
    if (module == nullptr) return false;
    if (resolve_all(module, functions)) return true;
    FreeLibrary(module);
    return false;
}

// The DLL's functions, or null when neither folder has a usable DLL. Looked for once per run; the
// DLL then stays loaded until the process ends.
const driver_functions* driver() {
    static bool looked = false;
    static driver_functions functions{};
    static bool usable = false;
    if (!looked) {
        looked = true;
        usable = load_from(program_folder(), &functions) || load_from(system_folder(), &functions);
    }
    return usable ? &functions : nullptr;
}

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count) {
    const driver_functions* d = driver();
    return d != nullptr ? d->create_device_info_list(count) : driver_missing;
}

FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                 uint32_t* location_id, char* serial, char* description,
                                 FT_HANDLE* handle) {
    const driver_functions* d = driver();
    return d != nullptr ? d->get_device_info_detail(index, flags, type, id, location_id, serial,
                                                    description, handle)
                        : driver_missing;
}

FT_STATUS FT_CALL FT_Open(int32_t index, FT_HANDLE* handle) {
    const driver_functions* d = driver();
    return d != nullptr ? d->open(index, handle) : driver_missing;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
    const driver_functions* d = driver();
    return d != nullptr ? d->close(handle) : driver_missing;
}

FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE handle, int32_t* port) {
    const driver_functions* d = driver();
    return d != nullptr ? d->get_com_port_number(handle, port) : driver_missing;
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    const driver_functions* d = driver();
    return d != nullptr ? d->set_baud_rate(handle, baud) : driver_missing;
}

FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    const driver_functions* d = driver();
    return d != nullptr ? d->set_bit_mode(handle, mask, mode) : driver_missing;
}

FT_STATUS FT_CALL FT_Purge(FT_HANDLE handle, uint32_t mask) {
    const driver_functions* d = driver();
    return d != nullptr ? d->purge(handle, mask) : driver_missing;
}

FT_STATUS FT_CALL FT_EEPROM_Read(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                         char* manufacturer_id, char* description, char* serial) {
    const driver_functions* d = driver();
    return d != nullptr ? d->eeprom_read(handle, record, size, manufacturer, manufacturer_id,
                                         description, serial)
                        : driver_missing;
}

FT_STATUS FT_CALL FT_EEPROM_Program(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                            char* manufacturer_id, char* description, char* serial) {
    const driver_functions* d = driver();
    return d != nullptr ? d->eeprom_program(handle, record, size, manufacturer, manufacturer_id,
                                            description, serial)
                        : driver_missing;
}

FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle) {
    const driver_functions* d = driver();
    return d != nullptr ? d->cycle_port(handle) : driver_missing;
}

}  // extern "C"
