// The run's one handle: opening an adapter by its identity, finding it again after a port cycle,
// releasing its pins, and every way a run ends from inside.
#include "adapter/adapter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter/adapter_list.h"
#include "adapter/hints.h"
#include "os/sleep.h"
#include "os/termination.h"

FT_HANDLE adapter_handle = nullptr;
int32_t device_index = -1;
namespace {

// The open adapter's COM port as last asked.
int32_t asked_port = -1;

// Reopens after a port cycle in this run.
uint32_t reopens = 0;

// The identity of the adapter open in adapter_handle, for the reopen after a port cycle.
adapter_identity opened_identity;

// The handle a reopen after a port cycle opened, while it is open: its COM port can come back later
// than the adapter itself, so a port still unknown is asked again before its close.
FT_HANDLE reopened_handle = nullptr;

// The COM port of the adapter whose open was refused as held by another program; -1: unknown.
int32_t held_port = -1;

// The status every end of the run from inside takes instead of its own; 0: its own.
int decided_status = 0;

// Set when a pattern may have reached the pins, cleared when a release went through: a release that
// fails before any pattern leaves nothing driven.
bool pattern_sent = false;

FT_STATUS open_by_identity(const adapter_identity& identity, FT_HANDLE* handle) {
    if (identity.location_id != 0) {
        return FT_OpenEx(reinterpret_cast<void*>(static_cast<uintptr_t>(identity.location_id)),
                         ft_open_by_location, handle);
    }
    if (identity.serial[0] != '\0') {
        char serial[ft_full_serial_size];
        std::memcpy(serial, identity.serial, sizeof serial);
        return FT_OpenEx(serial, ft_open_by_serial_number, handle);
    }
    // A driver that reports neither can only be asked by index, in the enumeration just made.
    return FT_Open(identity.index, handle);
}

// Another product at the adapter's socket is never the adapter, even where neither has a serial number.
bool same_adapter(const adapter_identity& wanted, const adapter_identity& seen) {
    if (seen.location_id != wanted.location_id || seen.id != wanted.id) return false;
    return wanted.serial[0] == '\0' || std::strcmp(seen.serial, wanted.serial) == 0;
}

// The adapter of a fresh enumeration that is the one last opened; false when it is not attached.
// Without a name, several adapters end the run in the listing, as at the start of a run. An adapter
// known by neither location nor serial number could be any of those attached: it is taken only when
// it is the one adapter attached, and was the one attached when it was opened (else the one attached
// now may be the other, while this one is still away).
bool find_opened_adapter(adapter_identity* found) {
    uint32_t count = enumerate_adapters();
    if (!opened_identity.named && count > 1) list_and_exit(count);
    bool anonymous = opened_identity.location_id == 0 && opened_identity.serial[0] == '\0';
    if (anonymous && (count != 1 || opened_identity.attached != 1)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        adapter_identity seen;
        if (identify_adapter(i, &seen) && same_adapter(opened_identity, seen)) {
            *found = seen;
            found->named = opened_identity.named;
            return true;
        }
    }
    return false;
}

// The adapter the reopen waits for, in words: by its serial number when it has one (shown as
// printable ASCII: it comes from the device).
std::string awaited_adapter() {
    if (opened_identity.serial[0] == '\0') return "the adapter, which has no serial number,";
    std::string serial = opened_identity.serial;
    for (char& c : serial) {
        if (c < 0x20 || c > 0x7E) c = '?';
    }
    return "the adapter with serial number " + serial;
}

void print_and_flush(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// FT_OK when both requests went through, else the first failure.
FT_STATUS release_once() {
    FT_STATUS pins = FT_SetBitMode(adapter_handle, 0x00, ft_bitmode_cbus_bitbang);
    FT_STATUS mode = FT_SetBitMode(adapter_handle, 0x00, ft_bitmode_reset);
    return pins != FT_OK ? pins : mode;
}

// Opens through `open` into adapter_handle, holding termination back from just before the open on;
// on failure `why` says why, as the driver told it.
template <typename Open>
bool open_with(Open open, ft_open_failure* why) {
    os_defer_termination();
    FT_HANDLE handle = nullptr;
    *why = ft_open_failure_unknown;
    if (open(&handle) != FT_OK) {
        *why = ft_last_open_failure();
        adapter_handle = nullptr;
        os_allow_termination();
        return false;
    }
    adapter_handle = handle;
    return true;
}

}  // namespace

bool open_adapter(const adapter_identity& identity, ft_open_failure* why) {
    if (!open_with([&identity](FT_HANDLE* handle) { return open_by_identity(identity, handle); }, why)) {
        // Where an open COM port holds the adapter, standard error names the port to close.
        held_port = -1;
        if (*why == ft_open_failure_in_use && ft_com_port_holds_adapter && identity.index >= 0 &&
            ft_listed_com_port(static_cast<uint32_t>(identity.index), &held_port) != FT_OK) {
            held_port = -1;
        }
        return false;
    }
    opened_identity = identity;
    return true;
}

bool reopen_adapter(ft_open_failure* why) {
    const adapter_identity identity = opened_identity;
    return open_adapter(identity, why);
}

void end_runs_with(int status) { decided_status = status; }

void close_adapter() {
    if (adapter_handle != nullptr && adapter_handle == reopened_handle && asked_port == -1) ask_adapter_port();
    reopened_handle = nullptr;
    FT_Close(adapter_handle);
    adapter_handle = nullptr;
    // A termination request held back while the adapter was open ends the process here.
    os_allow_termination();
}

void cycle_and_reopen(const char* message) {
    if (FT_CyclePort(adapter_handle) != FT_OK) {
        std::fflush(stdout);
        std::fputs("cbusctl: the adapter's USB port could not be reset; until it is unplugged and plugged in "
                   "again it may keep its old pin functions\n",
                   stderr);
    }
    reopened_handle = nullptr;
    close_adapter();
    print_and_flush(message);
    // Attempts a second apart from their starts until the deadline, and the dots a second apart
    // however long an attempt takes (the first look may wait for the departing adapter).
    const uint64_t first = os_now_ms();
    const uint64_t deadline = first + static_cast<uint64_t>(reopen_attempts) * reopen_pause_ms;
    ft_open_failure why = ft_open_failure_unknown;
    for (uint64_t next = first, last_dot = first;;) {
        adapter_identity found;
        const bool attached = find_opened_adapter(&found);
        if (!attached) why = enumeration_failure();
        if (attached && open_adapter(found, &why)) {
            ++reopens;
            print_and_flush("\n");
            reopened_handle = adapter_handle;
            ask_adapter_port();
            return;
        }
        next += reopen_pause_ms;
        if (next < last_dot + reopen_pause_ms) next = last_dot + reopen_pause_ms;
        const uint64_t now = os_now_ms();
        if (now < next) os_sleep_ms(static_cast<uint32_t>(next - now));
        print_and_flush(".");
        last_dot = os_now_ms();
        if (last_dot >= deadline) break;
    }
    print_and_flush("Can not open FTDI adapter.\n");
    if (!report_open_failure(why)) say_hint(hint::not_back, {awaited_adapter().c_str()});
    close_and_exit(exit_not_back);
}

uint32_t adapter_reopens() { return reopens; }

void ask_adapter_port() {
    if (FT_GetComPortNumber(adapter_handle, &asked_port) != FT_OK) asked_port = -1;
}

int32_t adapter_port() { return asked_port; }

bool report_open_failure(ft_open_failure failure) {
    const char* why = nullptr;
    switch (failure) {
    case ft_open_failure_no_permission:
        why = "no permission to open the adapter's USB device: install the udev rule "
              "packaging/60-cbusctl.rules and replug the adapter; users without a seat (ssh, CI) also "
              "need to be in the plugdev group";
        break;
    case ft_open_failure_in_use:
        if (held_port >= 0) {
            std::fflush(stdout);
            std::fprintf(stderr,
                         "cbusctl: another program holds the adapter: close the one that has COM%d open "
                         "(a terminal, a flash tool), or run cbusctl again once it has let go\n",
                         static_cast<int>(held_port));
            return true;
        }
        why = "another program holds the adapter: run cbusctl again once it has let go";
        break;
    case ft_open_failure_no_device_tree:
        why = "the USB device tree (/sys/bus/usb) can not be read: a container needs /sys and /dev/bus/usb "
              "from its host";
        break;
    case ft_open_failure_unknown:
    case ft_open_failure_not_found:
        break;
    }
    if (why == nullptr) return false;
    std::fflush(stdout);
    std::fprintf(stderr, "cbusctl: %s\n", why);
    return true;
}

FT_STATUS drive_cbus_pins(uint8_t pattern) {
    FT_STATUS status = FT_SetBitMode(adapter_handle, pattern, ft_bitmode_cbus_bitbang);
    // A request that failed otherwise may still have been taken.
    if (status != FT_DEVICE_NOT_FOUND) pattern_sent = true;
    return status;
}

void release_cbus_pins() {
    FT_STATUS status = release_once();
    if (status != FT_OK && status != FT_DEVICE_NOT_FOUND) status = release_once();
    // An adapter that has left the bus drives nothing.
    if (status == FT_OK || status == FT_DEVICE_NOT_FOUND) pattern_sent = false;
    if (!pattern_sent) return;
    std::fflush(stdout);
    std::fputs("cbusctl: could not release the CBUS pins: RESET and BOOT may still be driven\n", stderr);
}

void close_and_exit(int status) {
    if (adapter_handle != nullptr) {
        release_cbus_pins();
        close_adapter();
    }
    std::fflush(stdout);
    std::exit(decided_status != 0 ? decided_status : status);
}

void fail_run(const char* message, int status) {
    print_and_flush(message);
    close_and_exit(status);
}
