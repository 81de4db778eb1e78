// An FTDI adapter's COM port from its device key: the serial ports that FTDI's bus driver enumerates
// carry device instance IDs "FTDIBUS\VID_vvvv+PID_pppp+<serial><channel letter>\0000" and their
// port name ("COM5") under the value PortName of their hardware key. setupapi.dll and advapi32.dll
// are loaded at run time from the system folder, so the program imports neither.
#include "driver/windows/com_ports.h"

#include "os/windows/dll.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <string>

namespace {

// FTD2XX.dll lists at most this many characters of a serial number.
constexpr std::size_t listed_serial_characters = 15;

typedef HDEVINFO(WINAPI* get_class_devs_fn)(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                                            DWORD flags);
typedef BOOL(WINAPI* enum_device_info_fn)(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data);
typedef BOOL(WINAPI* get_instance_id_fn)(HDEVINFO set, PSP_DEVINFO_DATA data, PWSTR id, DWORD size,
                                         PDWORD needed);
typedef HKEY(WINAPI* open_dev_reg_key_fn)(HDEVINFO set, PSP_DEVINFO_DATA data, DWORD scope,
                                          DWORD profile, DWORD key_type, REGSAM access);
typedef BOOL(WINAPI* destroy_info_list_fn)(HDEVINFO set);
typedef LONG(WINAPI* query_value_fn)(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size);
typedef LONG(WINAPI* close_key_fn)(HKEY key);

struct setup_api {
    get_class_devs_fn get_class_devs = nullptr;
    enum_device_info_fn enum_device_info = nullptr;
    get_instance_id_fn get_instance_id = nullptr;
    open_dev_reg_key_fn open_dev_reg_key = nullptr;
    destroy_info_list_fn destroy_info_list = nullptr;
    query_value_fn query_value = nullptr;
    close_key_fn close_key = nullptr;
};

template <typename function>
bool resolve(HMODULE module, const char* name, function* slot) {
    FARPROC address = module != nullptr ? GetProcAddress(module, name) : nullptr;
    // Through void(*)(), the one function type that converts to every other without a warning.
    *slot = reinterpret_cast<function>(reinterpret_cast<void (*)()>(address));
    return address != nullptr;
}

HMODULE load_system_dll(const wchar_t* name) {
    os_restrict_dll_search();
    std::wstring folder = os_system_folder();
    if (folder.empty()) return nullptr;
    std::wstring path = folder + name;
    return LoadLibraryExW(path.c_str(), nullptr,
                          os_loader_knows_search_flags()
                              ? LOAD_LIBRARY_SEARCH_SYSTEM32
                              : static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH));
}

// The functions, loaded on first use; null when a DLL or a function is missing.
const setup_api* api() {
    static bool looked = false;
    static setup_api functions;
    static bool usable = false;
    if (!looked) {
        looked = true;
        HMODULE setup = load_system_dll(L"setupapi.dll");
        HMODULE advapi = load_system_dll(L"advapi32.dll");
        usable = resolve(setup, "SetupDiGetClassDevsW", &functions.get_class_devs) &&
                 resolve(setup, "SetupDiEnumDeviceInfo", &functions.enum_device_info) &&
                 resolve(setup, "SetupDiGetDeviceInstanceIdW", &functions.get_instance_id) &&
                 resolve(setup, "SetupDiOpenDevRegKey", &functions.open_dev_reg_key) &&
                 resolve(setup, "SetupDiDestroyDeviceInfoList", &functions.destroy_info_list) &&
                 resolve(advapi, "RegQueryValueExW", &functions.query_value) &&
                 resolve(advapi, "RegCloseKey", &functions.close_key);
    }
    return usable ? &functions : nullptr;
}

std::wstring upper(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// "VID_0403+PID_6015+" for an ID, upper case as instance IDs are.
std::wstring id_part(uint32_t id) {
    wchar_t text[32];
    swprintf(text, sizeof text / sizeof text[0], L"VID_%04X+PID_%04X+",
             static_cast<unsigned>(id >> 16), static_cast<unsigned>(id & 0xFFFFu));
    return text;
}

// What an FTDIBUS instance ID names between "VID_vvvv+PID_pppp+" and the next backslash (serial
// number and channel letter), in its own case; false when `instance` has not that form.
bool named_part(const std::wstring& instance, std::wstring* named) {
    const std::wstring bus = L"FTDIBUS\\";
    std::wstring instance_upper = upper(instance);
    if (instance_upper.compare(0, bus.size(), bus) != 0) return false;
    std::size_t start = bus.size();
    for (int plus = 0; plus < 2; ++plus) {
        start = instance.find(L'+', start);
        if (start == std::wstring::npos) return false;
        ++start;
    }
    std::size_t end = instance.find(L'\\', start);
    if (end == std::wstring::npos) return false;
    *named = instance.substr(start, end - start);
    return true;
}

// The number of "COMn" in the device's PortName value; -1 without one.
int32_t port_of_device(const setup_api& f, HDEVINFO set, SP_DEVINFO_DATA* device) {
    HKEY key = f.open_dev_reg_key(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
    if (key == INVALID_HANDLE_VALUE || key == nullptr) return -1;
    wchar_t name[32] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof name[0];  // room for the terminator the value may lack
    LONG result =
        f.query_value(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size);
    f.close_key(key);
    if (result != ERROR_SUCCESS || type != REG_SZ) return -1;
    if (std::wcsncmp(name, L"COM", 3) != 0 || name[3] == L'\0') return -1;
    int32_t port = 0;
    for (const wchar_t* c = name + 3; *c != L'\0'; ++c) {
        if (*c < L'0' || *c > L'9' || port > 99999) return -1;
        port = port * 10 + (*c - L'0');
    }
    return port;
}

// Calls `visit(instance, port_of)` for every present FTDIBUS device, where port_of() reads that
// device's port; false when the setup API is missing or the devices can't be enumerated.
template <typename Visit>
bool for_each_ftdibus_device(Visit visit) {
    const setup_api* f = api();
    if (f == nullptr) return false;
    HDEVINFO set = f->get_class_devs(nullptr, L"FTDIBUS", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE) return false;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; f->enum_device_info(set, i, &device); ++i) {
        wchar_t instance[512] = {};
        DWORD room = sizeof instance / sizeof instance[0];
        if (!f->get_instance_id(set, &device, instance, room, nullptr)) continue;
        visit(std::wstring(instance), [&] { return port_of_device(*f, set, &device); });
    }
    f->destroy_info_list(set);
    return true;
}

std::wstring widen(const char* text) {
    std::wstring wide;
    for (const char* c = text; *c != '\0'; ++c) {
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return wide;
}

}  // namespace

bool names_adapter(const std::wstring& instance, uint32_t id, const char* serial) {
    std::wstring head = L"FTDIBUS\\" + id_part(id);
    if (upper(instance).compare(0, head.size(), head) != 0) return false;
    std::wstring named;
    if (!named_part(instance, &named)) return false;
    named = upper(named);
    std::wstring wanted = upper(widen(serial));
    // The serial number and one channel letter; after 15 listed characters, possibly more.
    bool cut = wanted.size() == listed_serial_characters && named.size() > wanted.size();
    if (named.size() != wanted.size() + 1 && !cut) return false;
    return named.compare(0, wanted.size(), wanted) == 0;
}

int32_t os_registry_com_port(uint32_t id, const char* serial) {
    if (serial == nullptr || serial[0] == '\0') return -1;
    int32_t port = -1;
    int matches = 0;
    for_each_ftdibus_device([&](const std::wstring& instance, auto port_of) {
        if (!names_adapter(instance, id, serial)) return;
        ++matches;
        port = port_of();
    });
    return matches == 1 ? port : -1;
}

bool os_registry_unlisted_adapter(const std::vector<os_listed_adapter>& listed, char* serial,
                                  std::size_t serial_size, int32_t* port) {
    std::wstring named;
    int32_t named_port = -1;
    int unlisted = 0;
    bool enumerated = for_each_ftdibus_device([&](const std::wstring& instance, auto port_of) {
        for (const os_listed_adapter& adapter : listed) {
            if (names_adapter(instance, adapter.id, adapter.serial)) return;
        }
        ++unlisted;
        if (!named_part(instance, &named)) named.clear();
        named_port = port_of();
    });
    // The serial number is the named part without its channel letter, cut as the DLL lists it.
    if (!enumerated || unlisted != 1 || named.size() < 2) return false;
    std::size_t length = std::min({named.size() - 1, listed_serial_characters, serial_size - 1});
    for (std::size_t i = 0; i < length; ++i) {
        if (named[i] > 0x7E) return false;  // not one the DLL could list
        serial[i] = static_cast<char>(named[i]);
    }
    serial[length] = '\0';
    *port = named_port;
    return true;
}
