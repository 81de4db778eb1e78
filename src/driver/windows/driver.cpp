// The driver operations on Windows: each forwards to FTDI's FTD2XX.dll (ftd2xx.h), loaded on first
// use from the system folder or else the program's own folder, never from the current directory.
// Without a usable DLL every operation fails, so a run ends as it does with no adapter attached. After
// a port cycle, the next enumeration or open waits until the departing adapter has left the enumeration.
#include "driver/ft_driver.h"

#include "driver/windows/com_ports.h"
#include "driver/windows/ftd2xx.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// ---- The departure after a port cycle ----
// Windows removes and re-adds an adapter asynchronously after FT_CyclePort: right after the close
// the departing adapter can still be listed and opened, and a handle to it is useless. So the next
// enumeration or open after the close of a cycled handle first waits until no listed adapter has its
// location ID any more (it comes back under the same location later), for at most
// departure_limit_ms from the close. Not the close itself: the run closes the adapter before it lets
// console events end the process, and a wait there would hold them back for seconds.

constexpr ULONGLONG departure_limit_ms = 5000;
// Each look walks every attached adapter, and a look while another run lists or opens one may meet it
// held: a few looks a second are enough.
constexpr DWORD departure_poll_ms = 100;

// The handle opened by location last, and that location.
FT_HANDLE located_handle = nullptr;
uint32_t located_at = 0;

// The handle whose adapter was sent through a port cycle and is not yet closed, and the location it
// is leaving from (0: unknown, no wait).
FT_HANDLE cycled_handle = nullptr;
uint32_t cycled_from = 0;

// After the close of a cycled handle: the location still to be left (0: none) and the wait's end.
uint32_t departing_from = 0;
ULONGLONG departure_deadline = 0;

constexpr uint32_t type_x_series = 9;     // FT_DEVICE_X_SERIES

// Whether the DLL's last enumeration had an entry that another process holds (see read_listed_entry).
bool held_listed = false;

// The DLL's enumeration; every one here goes through this.
FT_STATUS list_devices(uint32_t* count) {
    held_listed = false;
    return dll_FT_CreateDeviceInfoList(count);
}

// What entry `index` of the DLL's last enumeration reports, its serial number terminated.
struct listed_entry {
    uint32_t flags = 0;
    uint32_t type = 0;
    uint32_t id = 0;
    uint32_t location = 0;
    char serial[ft_serial_size] = {};
    FT_HANDLE handle = nullptr;  // the entry's open handle; null: none in this process
};

// An entry open in another process: the DLL fills none of its ID, serial number, description and
// location, only its flags (and type).
bool held_elsewhere(const listed_entry& entry) {
    return (entry.flags & ft_flag_opened) != 0 && entry.handle == nullptr && entry.id == 0 &&
           entry.serial[0] == '\0';
}

FT_STATUS read_listed_entry(uint32_t index, listed_entry* entry) {
    char description[ft_description_size] = {};
    FT_STATUS status = dll_FT_GetDeviceInfoDetail(index, &entry->flags, &entry->type, &entry->id,
                                                  &entry->location, entry->serial, description,
                                                  &entry->handle);
    entry->serial[ft_serial_size - 1] = '\0';
    if (status == FT_OK && held_elsewhere(*entry)) held_listed = true;
    return status;
}

// Entry `index` of the DLL's last enumeration, for an operation that answers into `answer`: the
// DLL's FT_INVALID_PARAMETER when there is nowhere to answer, else read_listed_entry's status.
FT_STATUS entry_to_answer(uint32_t index, const void* answer, listed_entry* entry) {
    if (answer == nullptr) return 6;  // the DLL's FT_INVALID_PARAMETER
    return read_listed_entry(index, entry);
}

// A location ID written as the listing writes it, in a buffer of ft_usb_path_size bytes.
void write_location(uint32_t location, char* path) {
    std::snprintf(path, ft_usb_path_size, "0x%x", static_cast<unsigned>(location));
}

// The entries of the DLL's last enumeration, read without a new one, until the first that fails.
std::vector<listed_entry> listed_entries() {
    constexpr uint32_t most_entries = 1024;
    std::vector<listed_entry> entries;
    for (uint32_t i = 0; i < most_entries; ++i) {
        listed_entry entry;
        if (read_listed_entry(i, &entry) != FT_OK) break;
        entries.push_back(entry);
    }
    return entries;
}

// For entry `index` that another process holds, the serial number and port of the one FTDI device
// that no other entry of the listing names, from the device keys; false when the keys can't single
// it out (or several entries are held).
bool held_entry_from_registry(uint32_t index, char* serial, std::size_t serial_size, int32_t* port) {
    std::vector<listed_entry> entries = listed_entries();
    if (index >= entries.size() || !held_elsewhere(entries[index])) return false;
    std::vector<os_listed_adapter> others;
    for (const listed_entry& entry : entries) {
        if (held_elsewhere(entry)) {
            if (&entry != &entries[index]) return false;
            continue;
        }
        others.push_back(os_listed_adapter{entry.id, entry.serial});
    }
    return os_registry_unlisted_adapter(others, serial, serial_size, port);
}

// The one entry of the DLL's last enumeration that `matches(index, location, serial)`; an empty
// entry when none or several do. Reads the list the caller just made: no new enumeration.
template <typename Match>
listed_entry listed_match(Match matches) {
    std::vector<listed_entry> entries = listed_entries();
    listed_entry found;
    int hits = 0;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        if (matches(i, entries[i].location, entries[i].serial)) {
            found = entries[i];
            ++hits;
        }
    }
    return hits == 1 ? found : listed_entry{};
}

// The handle opened last and the entry it was opened from (ID 0: unknown), for ft_describe_chip:
// the DLL tells which entry holds a handle only where it fills the entry's handle.
FT_HANDLE described_handle = nullptr;
listed_entry described_entry;

void remember_opened(FT_HANDLE handle, const listed_entry& entry) {
    described_handle = handle;
    described_entry = entry;
}

// Whether an adapter at `location` is listed now. A failed enumeration counts as listed: it can't
// tell that the adapter has gone.
bool listed_at(uint32_t location) {
    uint32_t count = 0;
    if (list_devices(&count) != FT_OK) return true;
    for (uint32_t i = 0; i < count; ++i) {
        listed_entry entry;
        if (read_listed_entry(i, &entry) == FT_OK && entry.location == location) return true;
    }
    return false;
}

// The location ID of the adapter open as `handle`: the one it was opened by, else that of the listed
// entry that reports `handle` as its open handle; 0 when neither tells.
uint32_t location_of(FT_HANDLE handle) {
    if (handle == located_handle) return located_at;
    uint32_t count = 0;
    if (list_devices(&count) != FT_OK) return 0;
    for (uint32_t i = 0; i < count; ++i) {
        listed_entry entry;
        if (read_listed_entry(i, &entry) == FT_OK && entry.handle == handle) return entry.location;
    }
    return 0;
}

// The wait for the departure, if one is due: bounded by the deadline set at the close, plus one last
// look at the list.
void finish_departure() {
    uint32_t location = departing_from;
    if (location == 0) return;
    departing_from = 0;
    while (listed_at(location) && GetTickCount64() < departure_deadline) Sleep(departure_poll_ms);
}

// ---- Opens refused for a moment ----
// The DLL's open is exclusive across processes (and against the adapter's own COM port), and a
// listing in another process opens each adapter for a moment when it can't find the port otherwise.
// An open refused as "not opened" is tried again for refused_open_limit_ms, so that such a listing
// makes no run fail; a run that holds the adapter holds it far longer, and the second run on it is
// refused as before. An open by location or serial number of an adapter listed moments before may
// be answered "not found" instead (the DLL can't learn a held device's location or serial number):
// tried again as well.

constexpr FT_STATUS status_not_found = 2;   // FT_DEVICE_NOT_FOUND
constexpr FT_STATUS status_not_opened = 3;  // FT_DEVICE_NOT_OPENED: above all, held elsewhere
constexpr ULONGLONG refused_open_limit_ms = 250;
constexpr DWORD refused_open_pause_ms = 10;

// An adapter arriving after a port cycle refuses opens as "not opened" until Windows has set it up:
// for this long after the close of the cycled handle (the departure wait and the reopen window
// with room to spare), such a refusal is not taken for another program's hold.
constexpr ULONGLONG arrival_window_ms = 30000;
ULONGLONG arriving_until = 0;

ft_open_failure last_open_failure = ft_open_failure_unknown;

ft_open_failure failure_of(FT_STATUS status) {
    if (status == FT_OK) return ft_open_failure_unknown;
    bool arriving = GetTickCount64() < arriving_until;
    if (status == status_not_opened) return arriving ? ft_open_failure_unknown : ft_open_failure_in_use;
    if (status == status_not_found) {
        return held_listed && !arriving ? ft_open_failure_in_use : ft_open_failure_not_found;
    }
    return ft_open_failure_unknown;
}

template <typename Open>
FT_STATUS open_retrying(bool named, Open open) {
    ULONGLONG deadline = GetTickCount64() + refused_open_limit_ms;
    FT_STATUS status = open();
    while ((status == status_not_opened || (named && status == status_not_found)) &&
           GetTickCount64() < deadline) {
        Sleep(refused_open_pause_ms);
        status = open();
    }
    last_open_failure = failure_of(status);
    return status;
}

}  // namespace

extern "C" {

// The operations that only forward.
#define EXPORT_plain(name, params, args) \
    FT_STATUS FT_CALL name params { return dll_##name args; }
#define EXPORT_own(name, params, args)
#define EXPORT(name, params, args, kind) EXPORT_##kind(name, params, args)
FT_DLL_FUNCTIONS(EXPORT)
#undef EXPORT
#undef EXPORT_own
#undef EXPORT_plain

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count) {
    finish_departure();
    return list_devices(count);
}

FT_STATUS FT_CALL FT_Open(int32_t index, FT_HANDLE* handle) {
    finish_departure();
    FT_STATUS status = open_retrying(false, [&] { return dll_FT_Open(index, handle); });
    if (status == FT_OK && handle != nullptr) {
        remember_opened(*handle, listed_match([index](uint32_t i, uint32_t, const char*) {
                            return static_cast<int64_t>(i) == index;
                        }));
    }
    return status;
}

FT_STATUS FT_CALL FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    finish_departure();
    FT_STATUS status = open_retrying(true, [&] { return dll_FT_OpenEx(arg, flags, handle); });
    if (status != FT_OK || handle == nullptr) return status;
    if (flags == ft_open_by_location) {
        located_handle = *handle;
        located_at = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        uint32_t at = located_at;
        remember_opened(*handle, listed_match([at](uint32_t, uint32_t location, const char*) {
                            return location == at;
                        }));
    } else if (flags == ft_open_by_serial_number && arg != nullptr) {
        const char* name = static_cast<const char*>(arg);
        remember_opened(*handle, listed_match([name](uint32_t, uint32_t, const char* serial) {
                            return std::strncmp(serial, name, ft_serial_size - 1) == 0;
                        }));
    } else {
        remember_opened(*handle, listed_entry{});
    }
    return status;
}

FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle) {
    // Asked before the cycle, while the adapter is still listed with this handle.
    uint32_t location = location_of(handle);
    FT_STATUS status = dll_FT_CyclePort(handle);
    if (status == FT_OK) {
        cycled_handle = handle;
        cycled_from = location;
    }
    return status;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
    FT_STATUS status = dll_FT_Close(handle);
    if (handle == located_handle) located_handle = nullptr;
    if (handle == described_handle) remember_opened(nullptr, listed_entry{});
    if (handle != nullptr && handle == cycled_handle) {
        cycled_handle = nullptr;
        departing_from = cycled_from;
        departure_deadline = GetTickCount64() + departure_limit_ms;
        arriving_until = GetTickCount64() + arrival_window_ms;
    }
    return status;
}

}  // extern "C"

// ---- What the DLL lacks ----

// From the last open's status, after the retry: "not opened" on an attached adapter means that
// another program holds it, and so does "not found" while the listing shows an entry held elsewhere;
// neither while an adapter is still arriving after a port cycle.
ft_open_failure ft_last_open_failure() { return last_open_failure; }

// The DLL's listing cuts serial numbers to 15 characters; no longer one is known here. An entry that
// another process holds is listed without one: it is taken from the device keys where they single
// the device out.
FT_STATUS ft_listed_serial_number(uint32_t index, char* serial) {
    listed_entry entry;
    FT_STATUS status = entry_to_answer(index, serial, &entry);
    if (status != FT_OK) return status;
    std::memset(serial, 0, ft_full_serial_size);
    std::memcpy(serial, entry.serial, sizeof entry.serial);
    int32_t port = -1;
    if (held_elsewhere(entry)) held_entry_from_registry(index, serial, ft_serial_size, &port);
    return FT_OK;
}

// The DLL answers the port only through an open handle, and its open is exclusive. So the port comes
// from the adapter's device key where that names it (for an entry held elsewhere, the one device key
// that no other entry names, else none); only otherwise is the adapter opened for a moment (by its
// location where it has one, so that no other adapter is opened when the list has changed since),
// with opens refused by another run's listing tried again for a moment. An adapter that a run holds
// meanwhile can't be asked: its port is then -1.
FT_STATUS ft_listed_com_port(uint32_t index, int32_t* port) {
    if (port != nullptr) *port = -1;
    listed_entry entry;
    FT_STATUS status = entry_to_answer(index, port, &entry);
    if (status != FT_OK) return status;
    if (held_elsewhere(entry)) {
        // Held elsewhere: an open would be refused.
        char serial[ft_serial_size] = {};
        if (!held_entry_from_registry(index, serial, sizeof serial, port)) *port = -1;
        return FT_OK;
    }
    *port = os_registry_com_port(entry.id, entry.serial);
    if (*port >= 0) return FT_OK;
    FT_HANDLE handle = nullptr;
    status = open_retrying(entry.location != 0, [&] {
        return entry.location != 0
                   ? dll_FT_OpenEx(reinterpret_cast<void*>(static_cast<uintptr_t>(entry.location)),
                                   ft_open_by_location, &handle)
                   : dll_FT_Open(static_cast<int32_t>(index), &handle);
    });
    if (status != FT_OK) return status;
    if (dll_FT_GetComPortNumber(handle, port) != FT_OK) *port = -1;
    dll_FT_Close(handle);
    return FT_OK;
}

// The DLL tells the ID of an open device only through a listing entry: the one it was opened from,
// else the one that holds its handle; the entry's type tells an X-series chip also under a product
// ID of its own. Neither the member nor its pins: the DLL doesn't say.
FT_STATUS ft_describe_chip(FT_HANDLE handle, ft_chip* chip) {
    if (chip == nullptr || handle == nullptr) return 1;  // the DLL's FT_INVALID_HANDLE
    *chip = ft_chip{};
    listed_entry found = described_entry;
    if (handle != described_handle || found.id == 0) {
        uint32_t count = 0;
        if (list_devices(&count) != FT_OK) return 4;  // FT_IO_ERROR
        found = listed_entry{};
        for (uint32_t i = 0; i < count && found.id == 0; ++i) {
            listed_entry entry;
            if (read_listed_entry(i, &entry) == FT_OK && entry.handle == handle) found = entry;
        }
        if (found.id == 0) return 2;  // FT_DEVICE_NOT_FOUND
    }
    chip->id = found.id;
    chip->x_series = found.type == type_x_series;
    return FT_OK;
}

// The DLL reads the EEPROM only as the decoded record (FT_EEPROM_Read), which is what the backup then
// keeps and what FT_EEPROM_Program takes back; its raw word reads are not used.
FT_STATUS ft_read_eeprom_image(FT_HANDLE, uint8_t*) {
    return 17;  // the DLL's FT_NOT_SUPPORTED
}

// Windows builds the location ID from the hub and port numbers, so it stays the same from run to run;
// written as the listing writes it, so that a listing finds the backups kept under it.
FT_STATUS ft_usb_path(FT_HANDLE handle, char* path) {
    if (path == nullptr || handle == nullptr) return 1;  // the DLL's FT_INVALID_HANDLE
    uint32_t location = location_of(handle);
    if (location == 0) return 2;  // FT_DEVICE_NOT_FOUND
    write_location(location, path);
    return FT_OK;
}

// The DLL's location ID, which stays with the USB socket; an entry without one has no path.
FT_STATUS ft_listed_usb_path(uint32_t index, char* path) {
    listed_entry entry;
    FT_STATUS status = entry_to_answer(index, path, &entry);
    if (status != FT_OK) return status;
    std::memset(path, 0, ft_usb_path_size);
    if (entry.location != 0) write_location(entry.location, path);
    return FT_OK;
}

// "0x" and one to eight hex digits of a location ID other than 0, digits in either case.
bool ft_usb_path_canonical(const char* text, char* path) {
    if (text == nullptr || path == nullptr || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    uint32_t location = 0;
    const char* digits = text + 2;
    std::size_t count = 0;
    for (; digits[count] != '\0'; ++count) {
        char c = digits[count];
        uint32_t value = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                         : c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                         : c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                : 16;
        if (value == 16 || count == 8) return false;
        location = location << 4 | value;
    }
    if (count == 0 || location == 0) return false;
    write_location(location, path);
    return true;
}

// The vendor's driver opens the device exclusively: its COM port can't be opened meanwhile.
bool ft_port_usable_while_open() { return false; }
