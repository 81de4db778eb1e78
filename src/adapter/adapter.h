// The run's one adapter: which adapter to open, the one open driver handle, releasing the CBUS pins,
// and ending a run from inside with the pins released and the adapter closed.
#pragma once

#include <cstdint>
#include <vector>

#include "driver/ft_driver.h"

// The process exit statuses of a run.
enum exit_status : int {
    exit_done = 0,
    exit_not_back = 1,          // the adapter did not come back after a port cycle
    exit_invalid_option = 2,    // an invalid adapter index or name
    exit_cannot_open = 3,       // the adapter could not be opened, or none matches its name
    exit_cannot_write = 4,      // the EEPROM or the pins could not be written
    exit_several_adapters = -1, // several adapters attached and none chosen
};

// The one open driver handle; null whenever no adapter is open.
extern FT_HANDLE adapter_handle;

// The index chosen with -d, or -1 when none was chosen. Set once, before any adapter operation.
extern int32_t device_index;

// How the user named the adapter to drive: the last of -d<index>, -s<serial>, -p<port>, -u<usb path>.
enum class adapter_naming { none, index, serial, port, usb_path };

struct adapter_name {
    adapter_naming kind = adapter_naming::none;
    const char* serial = nullptr;  // with adapter_naming::serial
    int32_t port = -1;             // with adapter_naming::port; -1: a port path that leads nowhere now
    char usb_path[ft_usb_path_size] = {};  // with adapter_naming::usb_path, as ft_listed_usb_path spells it
};

// One physical adapter: the USB socket it is attached to and, when it has one, its whole serial number
// (as ft_listed_serial_number reports it). An adapter comes back from a port cycle with the same
// identity, possibly at another index.
struct adapter_identity {
    int32_t index = -1;              // in the enumeration it was found in
    uint32_t location_id = 0;
    uint32_t id = 0;                 // vendor and product as the driver reports them
    char serial[ft_full_serial_size] = {};  // terminated; empty when the adapter has none
    bool named = false;  // chosen with -d, -s or -p: a reopen keeps to it however many are attached
    uint32_t attached = 0;  // how many adapters that enumeration found
};

// The wait for an adapter after its port cycle: an attempt at once, then one a second until the
// deadline, reopen_attempts seconds after the first.
constexpr int reopen_attempts = 20;
constexpr uint32_t reopen_pause_ms = 1000;

// The open adapter's COM port as last asked, -1 when it has none or could not be asked. Asked when the
// run opens its adapter and again after every reconnection: a port reset can give the adapter
// another port (the kernel hands out the lowest free tty).
int32_t adapter_port();

// Asks the open adapter's COM port, for adapter_port.
void ask_adapter_port();

// Chooses the adapter to drive among those attached now: the one `name` names (device_index for
// adapter_naming::index), else the only one attached. False when none matches (nothing is printed).
// With several adapters and no name, or several that share the serial number, lists the candidates,
// says on standard error how to name one, and ends the process with status -1. Call only while no adapter is open; leaves none open.
bool select_device(const adapter_name& name, adapter_identity* chosen);

// Prints the listing line of every attached adapter, without the header; nothing when none is.
void list_adapters();

// What one enumeration tells of an attached adapter, for the listing's printers.
struct listed_adapter {
    uint32_t index = 0;
    uint32_t id = 0;
    char serial[ft_full_serial_size] = {};        // terminated, as the device gave it
    char description[ft_description_size] = {};  // terminated, as the device gave it
    int32_t port = -1;                            // its COM port, -1: none
    char usb_path[ft_usb_path_size] = {};         // "" when the driver can't tell
    bool held = false;                            // another program holds it open
};

// Every attached adapter, each from one enumeration made now and without opening any; an adapter
// whose details can't be had is left out, as in the listing.
std::vector<listed_adapter> adapter_snapshot();

// Why the last enumeration failed, as the driver told it (a hold by another program that outlasted
// the wait counts as in use); unknown after one that succeeded: an adapter that is not attached is no
// failure of the driver's. For a run whose select_device found nothing.
ft_open_failure enumeration_failure();

// Opens the adapter `identity` names into adapter_handle: the one at its location (by serial number
// when the driver reports no location). True on success; adapter_handle stays null on failure and
// `why` says why, as the driver told it (unknown after a success). The opened identity is kept for
// reopen_adapter.
bool open_adapter(const adapter_identity& identity, ft_open_failure* why);

// Cycles the open adapter's USB port and closes it, prints `message` (flushed), then waits for the
// same physical adapter: the first attempt at once, then one a second until 20 s after the first, a
// "." for each failed one (a second apart, also after an attempt that took longer) and a line break
// once it is open again, its port asked anew (and once more before its close while it has none). Only an
// adapter at the same location, with the same serial number when it has one, is taken; one known by
// neither only when it is the one adapter attached. Ends the process with status 1 when it does not come
// back (standard error says why when the driver can tell, else what it waited for and to replug the
// adapter), or with -1 through the listing when no
// adapter was named and several are attached. A port cycle that fails gets a line on standard error.
void cycle_and_reopen(const char* message);

// How many times cycle_and_reopen has opened the adapter again in this run: a caller that sees it
// change knows that the adapter went through a port reset and lost its serial settings.
uint32_t adapter_reopens();

// Says on standard error, in one line, why an enumeration or open failed (`why`, from
// enumeration_failure or open_adapter), when the driver could tell: no permission (and how to get it),
// another program holds the adapter (with the COM port to close, where an open COM port holds the
// adapter and the last refused open found its port), or no USB device tree to read; true when it said
// something.
bool report_open_failure(ft_open_failure why);

// After select_device found nothing for -d, -s or -p: says on standard error what `name` asked for
// and what the last enumeration found attached (serial numbers and ports), or that no adapter is
// attached. Nothing when no adapter was named or that enumeration failed.
void report_no_match(const adapter_name& name);

// Closes adapter_handle (status ignored) and makes it null.
void close_adapter();

// Opens the adapter last opened again, by its identity, after the run closed it for a while (for a
// bracket's command on a platform where the command can't use the port while the adapter is open).
// True on success; adapter_handle stays null on failure and `why` says why, as for open_adapter.
bool reopen_adapter(ft_open_failure* why);

// From now on every end of the run from inside (close_and_exit) ends with `status` when it is not 0,
// whatever it would end with: a bracket's command that failed decides the exit status.
void end_runs_with(int status);

// All CBUS pins inputs in CBUS bit-bang mode, then the chip's normal mode; needs an open adapter.
// A failed release is tried once more; when that fails too while the adapter is on the bus and a
// pattern was put on the pins since the last release, standard error says that the pins may still be
// driven. The run's result does not change: it is decided by what the target went through.
void release_cbus_pins();

// Puts `pattern` on the CBUS pins in CBUS bit-bang mode; the driver's status. From then on, until a
// release goes through, a failed release says that RESET and BOOT may still be driven.
FT_STATUS drive_cbus_pins(uint8_t pattern);

// Releases the pins and closes the adapter when one is open, then ends the process with `status`
// (standard output flushed).
[[noreturn]] void close_and_exit(int status);

// Prints `message` on standard output, then close_and_exit(status).
[[noreturn]] void fail_run(const char* message, int status);
