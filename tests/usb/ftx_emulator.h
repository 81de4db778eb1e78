// An FT-X adapter (FT230X) emulated at the USB level on umockdev: sysfs devices, usbfs device nodes
// and our own answers to every usbfs request, so that the real libusb and libftdi1 in a child process
// talk to it as to a plugged-in adapter. Every request is logged with a monotonic timestamp.
// The process must run with the umockdev preload (see ensure_preloaded); children inherit it.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftx_eeprom.h"

namespace ftx {

struct adapter_options {
    eeprom_image eeprom = factory_image();
    // The image the chip latched at its last reset, when that differs from `eeprom` (a write that no
    // reset has followed yet). Unset: the chip runs what `eeprom` says.
    std::optional<eeprom_image> running;
    int bus = 1;              // USB bus number
    // The device number at the first plug-in, as the kernel gives numbers again once a bus's count has
    // wrapped round: a number an adapter that left had; 0: the bus's next.
    int devnum = 0;
    int port = 1;             // USB port of the adapter on its hub: sysfs name <bus>-<port>
    // Ports of the hubs between the root hub and the adapter, from the root down: {1} with port 2 is
    // 1-1.2. The hubs are plugged in with the first adapter behind them.
    std::vector<int> hub_ports;
    // ttyUSB<tty> at plug-in while the kernel serial driver is bound; -1: the lowest free number. Every
    // later binding (after a port reset, a replug) takes the lowest free number, as the kernel does: a
    // number is taken while a tty has it bound or a terminal holds it (hold_tty).
    int tty = 0;
    bool tty_bound = true;    // the kernel serial driver is bound at plug-in (and after each reset)
    // A port reset keeps the adapter at its address and the request returns 0 (the usual case); the
    // serial driver is unbound for the reset and binds again tty_rebind_ms later. false: the adapter
    // re-enumerates at a new address and the request fails with ENODEV.
    bool reset_in_place = false;
    int reset_errno = 0;           // not 0: a port reset fails with this errno and nothing happens
    int tty_rebind_ms = 10;
    // After a re-enumerating reset, the old sysfs entry (old device number, its tty) and node (every
    // request ENODEV) stay this long before they go.
    int sysfs_linger_ms = 0;
    bool strings_in_sysfs = true;  // false: sysfs lacks manufacturer, product and serial
    int string_delay_ms = 0;       // string descriptor requests answer this late (cancelling ends them)
    bool writes_stick = true; // false: EEPROM writes are acknowledged and lost
    // Word writes stall unless a chip reset request (0x00, wValue 0) came since the chip's own last
    // reset, as real chips may refuse words without it.
    bool words_need_reset_request = true;
    int node_mode = -1;       // mode of the device node (000: no access rights); -1 leaves umockdev's
    int reenumerate_gap_ms = 30;  // time off the bus after a port reset; -1: it stays off (until plug_in)
    // After a re-enumeration, every control request stalls this long: a device just announced that does
    // not take requests yet.
    int answers_after_ms = 0;
    bool reset_reloads = true;    // false: a port reset re-enumerates but keeps the latched image
    bool hotplug_events = true;   // false: a re-enumeration sends no uevents (no udev daemon on the host)
    int fail_write_at = 0;        // n > 0: the n-th EEPROM word write request stalls and writes nothing
    bool failed_write_stores = false;  // the stalling write of fail_write_at stores its word all the same
    int unplug_after_write = 0;   // n > 0: the adapter leaves the bus right after taking the n-th word write
    int fail_pin_reads = 0;       // the first n pin reads (request 0x0C) stall; -1: every one does
    // A vendor request (bRequest, and wValue unless -1) right after whose answer the adapter leaves
    // the bus, the first time it comes; -1: none.
    int unplug_after_request = -1;
    int unplug_after_value = -1;
    // A vendor request (bRequest, and wValue unless -1) whose completion waits for release_held; once
    // released, later ones pass. It is answered before it is held: a held pattern is on the pins.
    int hold_request = -1;
    int hold_value = -1;
};

enum class level { released, low, high };

// What one log entry records.
enum class event {
    control,     // a control transfer: setup fields, and the data of a write
    port_reset,  // USBDEVFS_RESET
    claim,       // USBDEVFS_CLAIMINTERFACE or DISCONNECT_CLAIM
    release,     // USBDEVFS_RELEASEINTERFACE
    detach,      // kernel driver detached (USBDEVFS_IOCTL disconnect or DISCONNECT_CLAIM)
    attach,      // kernel driver attached again (USBDEVFS_IOCTL connect)
    get_driver,  // USBDEVFS_GETDRIVER
    removed,     // the device left the bus ("remove" uevent sent)
    added,       // the device enumerated again ("add" uevent sent)
    pins,        // a CBUS0..CBUS3 pin changed level (RESET is CBUS3, BOOT CBUS0 by default)
    other_ioctl, // anything else, by request number; and a URB sent to a node whose device left (-ENODEV)
};

struct log_entry {
    double t_ms = 0;  // CLOCK_MONOTONIC, from the emulator's creation
    int adapter = 0;
    int devnum = 0;
    event what = event::other_ioctl;
    uint8_t request_type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
    int status = 0;            // 0, or the negative errno the request completed with
    unsigned long ioctl = 0;   // for other_ioctl
    level reset = level::released;  // for pins: levels after the change
    level boot = level::released;
    std::array<level, 4> cbus{};    // for pins: CBUS0..CBUS3 after the change, for any wiring
};

struct emulator_state;

class emulator {
public:
    emulator();
    ~emulator();
    emulator(const emulator&) = delete;
    emulator& operator=(const emulator&) = delete;

    // Plugs in an adapter; returns its number (0, 1, ... in the order added). A node_mode keeps root
    // out of nothing: run the client with run_options::unprivileged for it to count.
    int add_adapter(const adapter_options& options);

    std::vector<log_entry> log() const;
    eeprom_image eeprom(int adapter) const;
    int devnum(int adapter) const;
    bool present(int adapter) const;      // on the bus (not inside a re-enumeration gap)
    bool tty_present(int adapter) const;  // the tty shows under the interface in sysfs
    int tty(int adapter) const;           // n of the ttyUSBn bound now, -1 when none is
    // A terminal opens the adapter's tty: its number stays taken after the adapter lets it go, until
    // release_tty. Returns the number, -1 when no tty is bound.
    int hold_tty(int adapter);
    void release_tty(int number);
    int port_resets(int adapter) const;
    // The wValue of the last baud rate request (0x03) since the chip's last reset; -1: none, so the
    // serial side runs at the chip's default rate.
    int baud_value(int adapter) const;
    // True while the chip's bit-bang mask makes any CBUS pin an output, whatever its running function.
    bool drives_pins(int adapter) const;

    // The adapter leaves the bus (unplugged) and, with plug_in, comes back as at power-up.
    void unplug(int adapter);
    void plug_in(int adapter);
    // Waits until the log has an entry `what` for `adapter` (true) or `timeout_ms` passed.
    bool wait_event(int adapter, event what, int timeout_ms);

    // Waits until a request named by hold_request is being held (true) or `timeout_ms` passed.
    bool wait_held(int timeout_ms);
    void release_held();
    // Waits until every re-enumeration has finished.
    void settle();

    std::string root_dir() const;

private:
    std::unique_ptr<emulator_state> state_;
};

// Re-executes the program with the umockdev preload and a short TMPDIR when it is not yet preloaded,
// and sets the timer slack every child inherits. Ignores SIGPIPE: a client may die while one of its
// requests is held. Call first thing in main().
void ensure_preloaded(int argc, char* argv[]);

const char* level_name(level l);

}  // namespace ftx
