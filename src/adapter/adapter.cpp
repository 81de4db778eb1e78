// Adapter selection, the listing of several adapters, and the run's one handle.
#include "adapter/adapter.h"

#include <cstdio>
#include <cstdlib>

FT_HANDLE adapter_handle = nullptr;
int32_t device_index = -1;

bool open_adapter(int32_t index) {
    FT_HANDLE handle = nullptr;
    if (FT_Open(index, &handle) != FT_OK) {
        adapter_handle = nullptr;
        return false;
    }
    adapter_handle = handle;
    return true;
}

void close_adapter() {
    FT_Close(adapter_handle);
    adapter_handle = nullptr;
}

void release_cbus_pins() {
    FT_SetBitMode(adapter_handle, 0x00, ft_bitmode_cbus_bitbang);
    FT_SetBitMode(adapter_handle, 0x00, ft_bitmode_reset);
}

void close_and_exit(int status) {
    if (adapter_handle != nullptr) {
        release_cbus_pins();
        close_adapter();
    }
    std::fflush(stdout);
    std::exit(status);
}

// One line of the listing: "-d<i>: ID=0x<id> Serial=<s> Description=<d> Port=COM<n>".
// A device whose details can't be had is left out; one that can't be opened shows port -1.
static void print_device_line(uint32_t index) {
    uint32_t flags = 0, type = 0, id = 0, location_id = 0;
    char serial[ft_serial_size] = {};
    char description[ft_description_size] = {};
    FT_HANDLE unused = nullptr;
    if (FT_GetDeviceInfoDetail(index, &flags, &type, &id, &location_id, serial, description,
                               &unused) != FT_OK) {
        return;
    }
    // The driver's texts are outside input: never trust them to be terminated.
    serial[ft_serial_size - 1] = '\0';
    description[ft_description_size - 1] = '\0';
    std::printf("-d%d: ID=0x%x Serial=%s Description=%s ", static_cast<int>(index),
                static_cast<unsigned>(id), serial, description);

    int32_t port = -1;
    if (open_adapter(static_cast<int32_t>(index))) {
        if (FT_GetComPortNumber(adapter_handle, &port) != FT_OK) port = -1;
        close_adapter();
    }
    std::printf("Port=COM%d\n", static_cast<int>(port));
    std::fflush(stdout);
}

int32_t select_device() {
    if (device_index >= 0) return device_index;

    uint32_t count = 0;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) count = 0;
    if (count <= 1) return 0;

    std::printf("More than one device detected.  Use option -d to select device to use:\n");
    for (uint32_t i = 0; i < count; ++i) print_device_line(i);
    std::fflush(stdout);
    close_and_exit(-1);
}
