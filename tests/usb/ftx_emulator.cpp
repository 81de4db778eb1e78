// The FT-X emulator: sysfs and device nodes through umockdev (buses, hubs, tty numbers as the kernel
// hands them out), usbfs requests answered by our own handler (running on umockdev's worker thread),
// port resets in place or re-enumerating, whose slow parts run on threads of ours.
#include "ftx_emulator.h"

#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace ftx {

namespace {

constexpr uint8_t bitmode_cbus = 0x20;

// umockdev takes attribute values in either case, a device node's contents only in upper case.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string s;
    char b[3];
    for (uint8_t byte : bytes) {
        std::snprintf(b, sizeof b, "%02X", byte);
        s += b;
    }
    return s;
}

std::string devnode_name(int bus, int devnum) {
    char b[32];
    std::snprintf(b, sizeof b, "/dev/bus/usb/%03d/%03d", bus, devnum);
    return b;
}

// The minor number of a USB device's character device (major 189), as the kernel numbers them.
int usb_minor(int bus, int devnum) { return (bus - 1) * 128 + devnum - 1; }

// The kernel's name of a device below a root hub: "<bus>-<port>[.<port>...]".
std::string sysfs_name(int bus, const std::vector<int>& ports) {
    std::string name = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i) name += (i ? "." : "") + std::to_string(ports[i]);
    return name;
}

std::string root_hub_path(int bus) {
    return "/sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus);
}

}  // namespace

struct adapter;

// A URB answered but not yet handed back: it may be reaped from ready_ms on.
struct answered_urb {
    UMockdevIoctlData* data = nullptr;
    double ready_ms = 0;
};

// One enumeration of an adapter: its device node and the URBs each client has in flight.
struct node {
    emulator_state* state = nullptr;
    adapter* owner = nullptr;
    int devnum = 0;
    std::string devnode;
    bool gone = false;
    bool attached = true;  // its handler answers at devnode (until a later node takes the number)
    double ready_ms = 0;  // control requests stall until then
    UMockdevIoctlBase* base = nullptr;
    // By the client (one open file of the node) that submitted them, until reaped or the file closed.
    std::map<UMockdevIoctlClient*, std::deque<answered_urb>> done_urbs;
};

struct adapter {
    int number = 0;
    adapter_options options;
    eeprom_image eeprom{};
    eeprom_image latched{};  // the image as read at the last power-up or port reset
    int eeprom_writes = 0;   // word write requests received, for fail_write_at and unplug_after_write
    int pin_reads = 0;       // pin read requests received, for fail_pin_reads
    bool leaving = false;    // set by the request after which the adapter leaves the bus
    bool left_on_request = false;  // unplug_after_request has come once
    uint8_t mode = 0;
    uint8_t mask = 0;
    int baud = -1;         // wValue of the last baud rate request since the chip's last reset
    bool reset_requested = false;  // a chip reset request came since the chip's last reset
    std::array<level, 4> cbus{};  // CBUS0..CBUS3 as the target sees them
    bool present = false;
    bool tty_bound = false;
    int tty = -1;          // the ttyUSB number bound now, or bound last while tty_bound is false
    bool plugged_before = false;
    int port_resets = 0;
    std::string name;      // the kernel's name, "<bus>-<port>[.<port>...]"
    std::string sys_path;  // /sys/devices/.../<name>
    node* current = nullptr;
};

struct held_request {
    UMockdevIoctlClient* client;
};

struct emulator_state {
    UMockdevTestbed* testbed = nullptr;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<adapter>> adapters;
    std::vector<std::unique_ptr<node>> nodes;
    std::vector<log_entry> log;
    std::vector<held_request> held;
    bool holding = true;  // cleared by release_held: later matching requests pass
    std::vector<std::thread> workers;
    int pending_reenumerations = 0;
    std::map<int, int> next_devnum;  // by bus; 1 is the root hub
    std::set<int> held_ttys;         // tty numbers terminals hold open
    std::set<std::string> hubs;      // sysfs names of the root hubs and hubs plugged in
    // What is still being taken out of the testbed: the sysfs paths of devices that left the bus and
    // the names (ttyUSBn) of ttys that unbound. umockdev can't add a device at a path, or a tty under a
    // name, whose earlier holder it has not yet removed whole: every add waits for that removal.
    std::multiset<std::string> departing;

    // Call with the mutex held.
    int take_devnum(int bus) {
        int& next = next_devnum[bus];
        if (next < 2) next = 2;
        return next++;
    }
    // The number the kernel gives a tty that binds now. Call with the mutex held.
    int lowest_free_tty() const {
        std::set<int> taken = held_ttys;
        for (const auto& a : adapters)
            if (a->tty_bound) taken.insert(a->tty);
        int n = 0;
        while (taken.count(n)) ++n;
        return n;
    }

    double now_ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    }
    // Call with the mutex held.
    void begin_departure(const std::vector<std::string>& keys) { departing.insert(keys.begin(), keys.end()); }
    // No mutex held.
    void end_departure(const std::vector<std::string>& keys) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& key : keys) departing.erase(departing.find(key));
        changed.notify_all();
    }
    // Waits until nothing named by `keys` is still being removed. No mutex held.
    void wait_departed(const std::vector<std::string>& keys) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] {
            return std::none_of(keys.begin(), keys.end(), [&](const std::string& k) { return departing.count(k) != 0; });
        });
    }

    // Call with the mutex held.
    void add_log(log_entry e) {
        e.t_ms = now_ms();
        log.push_back(e);
        changed.notify_all();
    }
};

namespace {

std::vector<uint8_t> device_descriptor(const eeprom_image& image) {
    const uint8_t serial_index = serial_of(image).empty() ? 0 : 3;
    return {18,   0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 8, image[0x02], image[0x03], image[0x04],
            image[0x05], image[0x06], image[0x07], 1, 2, serial_index, 1};
}

std::vector<uint8_t> configuration_descriptor(const eeprom_image& image) {
    return {9, 0x02, 32, 0, 1, 1, 0, image[0x08], image[0x09],           // configuration
            9, 0x04, 0, 0, 2, 0xFF, 0xFF, 0xFF, 2,                        // interface 0
            7, 0x05, 0x81, 0x02, 0x40, 0x00, 0,                           // bulk in
            7, 0x05, 0x02, 0x02, 0x40, 0x00, 0};                          // bulk out
}

std::vector<uint8_t> string_descriptor(const std::string& s) {
    std::vector<uint8_t> d{static_cast<uint8_t>(2 + 2 * s.size()), 0x03};
    for (char c : s) {
        d.push_back(static_cast<uint8_t>(c));
        d.push_back(0);
    }
    return d;
}

// The function the chip runs on CBUS `pin`: latched at its last reset, and the factory default when
// the latched image's checksum is wrong (the chip does not use such an image).
uint8_t running_function(const adapter& a, int pin) {
    if (!checksum_ok(a.latched)) return factory_cbus_functions[static_cast<std::size_t>(pin)];
    return a.latched[cbus0_byte + static_cast<std::size_t>(pin)];
}

bool mask_drives(const adapter& a, int pin) {
    return a.mode == bitmode_cbus && ((a.mask >> (4 + pin)) & 1);
}

// What the target sees from the adapter: a level where the mask drives an I/O-mode pin, and the
// fixed level of a pin whose function is DRIVE_0 or DRIVE_1, whatever the mask says.
level pin_level(const adapter& a, int pin) {
    const uint8_t function = running_function(a, pin);
    if (function == cbus_drive_0) return level::low;
    if (function == cbus_drive_1) return level::high;
    if (!mask_drives(a, pin) || function != cbus_io_mode) return level::released;
    return ((a.mask >> pin) & 1) ? level::high : level::low;
}

// The level request 0x0C reads on CBUS `pin`: a driven pin its driven level, an I/O-mode input the
// target's pull (a pull-up on RESET, a pull-down on BOOT; the unwired pins the chip's own pull-up),
// any other pin what its function puts there while the port is idle.
bool reads_high(const adapter& a, int pin) {
    const uint8_t function = running_function(a, pin);
    if (function == cbus_io_mode) {
        if (mask_drives(a, pin)) return (a.mask >> pin) & 1;
        return pin != 0;
    }
    return function != cbus_txden && function != cbus_pwren && function != cbus_drive_0;
}

// Call with the mutex held, after anything that may move the pins.
void update_pins(emulator_state* st, adapter* a) {
    std::array<level, 4> cbus{};
    for (int pin = 0; pin < 4; ++pin) cbus[pin] = a->present ? pin_level(*a, pin) : level::released;
    if (cbus == a->cbus) return;
    a->cbus = cbus;
    log_entry e;
    e.adapter = a->number;
    e.devnum = a->current ? a->current->devnum : 0;
    e.what = event::pins;
    e.reset = cbus[3];
    e.boot = cbus[0];
    e.cbus = cbus;
    st->add_log(e);
}

int answer_request(adapter* a, const uint8_t* setup, uint8_t* data);

// Answers one control transfer the way an FT230X does. Returns the bytes of data moved, or -EPIPE
// for a stall. Call with the mutex held; update_pins afterwards.
int answer_control(adapter* a, const uint8_t* setup, uint8_t* data) {
    const int moved = answer_request(a, setup, data);
    const int value = setup[2] | (setup[3] << 8);
    const adapter_options& o = a->options;
    if ((setup[0] & 0x60) == 0x40 && setup[1] == o.unplug_after_request && !a->left_on_request &&
        (o.unplug_after_value < 0 || value == o.unplug_after_value)) {
        a->left_on_request = true;
        a->leaving = true;
    }
    return moved;
}

int answer_request(adapter* a, const uint8_t* setup, uint8_t* data) {
    const uint8_t type = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    const uint16_t index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    const uint16_t length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    auto reply = [&](const std::vector<uint8_t>& bytes) {
        const std::size_t n = std::min<std::size_t>(bytes.size(), length);
        std::memcpy(data, bytes.data(), n);
        return static_cast<int>(n);
    };

    if (type == 0x40) {
        switch (request) {
        case 0x03:
            a->baud = value;
            return 0;
        case 0x00:
            if (value == 0) a->reset_requested = true;
            return 0;
        case 0x01: case 0x02: case 0x04: case 0x06: case 0x07: case 0x09:
        case 0x92:
            return 0;
        case 0x0B:
            a->mode = static_cast<uint8_t>(value >> 8);
            a->mask = static_cast<uint8_t>(value & 0xFF);
            return 0;
        case 0x91: {
            if (a->options.words_need_reset_request && !a->reset_requested) return -EPIPE;
            const bool fails = ++a->eeprom_writes == a->options.fail_write_at;
            a->leaving = a->eeprom_writes == a->options.unplug_after_write;
            if (index < 128 && a->options.writes_stick && (!fails || a->options.failed_write_stores)) {
                a->eeprom[2 * index] = static_cast<uint8_t>(value & 0xFF);
                a->eeprom[2 * index + 1] = static_cast<uint8_t>(value >> 8);
            }
            return fails ? -EPIPE : 0;
        }
        default:
            return -EPIPE;
        }
    }
    if (type == 0xC0) {
        switch (request) {
        case 0x05: return reply({0x01, 0x60});
        case 0x0A: return reply({16});
        case 0x0C: {
            ++a->pin_reads;
            if (a->options.fail_pin_reads < 0 || a->pin_reads <= a->options.fail_pin_reads) return -EPIPE;
            uint8_t levels = 0;
            for (int pin = 0; pin < 4; ++pin) {
                if (reads_high(*a, pin)) levels = static_cast<uint8_t>(levels | (1 << pin));
            }
            return reply({levels});
        }
        case 0x90: {
            const std::size_t word = index & 0x7F;
            return reply({a->eeprom[2 * word], a->eeprom[2 * word + 1]});
        }
        default:
            return -EPIPE;
        }
    }
    if (type == 0x80 && request == 0x06) {
        const uint8_t kind = static_cast<uint8_t>(value >> 8);
        const uint8_t which = static_cast<uint8_t>(value & 0xFF);
        if (kind == 1) return reply(device_descriptor(a->latched));
        if (kind == 2) return reply(configuration_descriptor(a->latched));
        if (kind == 3) {
            if (which == 0) return reply({4, 0x03, 0x09, 0x04});
            if (which == 1) return reply(string_descriptor(manufacturer_of(a->latched)));
            if (which == 2) return reply(string_descriptor(product_of(a->latched)));
            if (which == 3 && !serial_of(a->latched).empty())
                return reply(string_descriptor(serial_of(a->latched)));
        }
        return -EPIPE;
    }
    if (type == 0x80 && request == 0x00) return reply({0, 0});
    if (type == 0x80 && request == 0x08) return reply({1});
    if (type == 0x00 && request == 0x09) return 0;
    return -EPIPE;
}

// A string attribute as the kernel shows it, byte for byte: in hex, so that a device's control
// characters reach the client unchanged.
std::string text_attribute(const char* name, const std::string& text) {
    return std::string("H: ") + name + "=" + hex(std::vector<uint8_t>(text.begin(), text.end())) + "0a\n";
}

// The device descriptor and every configuration descriptor, as the kernel keeps them: the contents
// of both the sysfs "descriptors" attribute and the usbfs node, which libusb reads when it opens a
// device from a file descriptor.
std::vector<uint8_t> descriptors_of(const eeprom_image& image) {
    std::vector<uint8_t> descriptors = device_descriptor(image);
    const std::vector<uint8_t> config = configuration_descriptor(image);
    descriptors.insert(descriptors.end(), config.begin(), config.end());
    return descriptors;
}

std::string device_record(const adapter& a, int devnum) {
    const eeprom_image& img = a.latched;
    const int bus = a.options.bus;
    const std::string descriptors = hex(descriptors_of(img));
    char head[2048];
    std::snprintf(head, sizeof head,
                  "P: %s\n"
                  "N: bus/usb/%03d/%03d=%s\n"
                  "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: DEVNAME=/dev/bus/usb/%03d/%03d\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                  "E: PRODUCT=%x/%x/%x\nE: TYPE=0/0/0\nE: MAJOR=189\nE: MINOR=%d\n"
                  "A: busnum=%d\\n\nA: devnum=%d\\n\nA: devpath=%s\\n\nA: speed=12\\n\n"
                  "A: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\nA: bNumInterfaces= 1\\n\n"
                  "A: bMaxPacketSize0=8\\n\nA: dev=189:%d\\n\n"
                  "A: idVendor=%02x%02x\\n\nA: idProduct=%02x%02x\\n\nA: bcdDevice=%02x%02x\\n\n",
                  a.sys_path.substr(4).c_str(), bus, devnum, descriptors.c_str(), bus, devnum, bus, devnum,
                  img[0x02] | (img[0x03] << 8), img[0x04] | (img[0x05] << 8),
                  img[0x06] | (img[0x07] << 8), usb_minor(bus, devnum), bus, devnum,
                  a.name.substr(a.name.find('-') + 1).c_str(), usb_minor(bus, devnum),
                  img[0x03], img[0x02], img[0x05], img[0x04], img[0x07], img[0x06]);
    std::string record = head;
    if (a.options.strings_in_sysfs) {
        record += text_attribute("manufacturer", manufacturer_of(img));
        record += text_attribute("product", product_of(img));
        if (!serial_of(img).empty()) record += text_attribute("serial", serial_of(img));
    }
    record += "H: descriptors=" + descriptors + "\n";
    return record;
}

std::string interface_path(const adapter& a) {
    return a.sys_path + "/" + a.name + ":1.0";
}
std::string serial_port_path(const adapter& a) {
    return interface_path(a) + "/ttyUSB" + std::to_string(a.tty);
}
std::string tty_path(const adapter& a) {
    return serial_port_path(a) + "/tty/ttyUSB" + std::to_string(a.tty);
}
std::string tty_name(int tty) { return "ttyUSB" + std::to_string(tty); }

// What of an adapter leaves the testbed when it leaves the bus, named when it leaves: a later plug-in
// or binding of the same adapter does not change what is removed.
struct departure {
    std::string device;       // sysfs path of the device
    std::string interface;
    std::string serial_port;  // "" when no tty was bound
    std::string tty;
    std::vector<std::string> keys;  // in emulator_state::departing until removed
};

// Call with the mutex held, when the adapter leaves the bus; marks its removal as begun.
departure departure_of(emulator_state* st, const adapter& a, bool had_tty) {
    departure d;
    d.device = a.sys_path;
    d.interface = interface_path(a);
    d.keys.push_back(a.sys_path);
    if (had_tty) {
        d.serial_port = serial_port_path(a);
        d.tty = tty_path(a);
        d.keys.push_back(tty_name(a.tty));
    }
    st->begin_departure(d.keys);
    return d;
}

void add_record(emulator_state* st, const std::string& record) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(st->testbed, record.c_str(), &error)) {
        std::fprintf(stderr, "ftx emulator: can't add device: %s\n%s", error->message, record.c_str());
        std::abort();
    }
}

std::string root_of(emulator_state* st) {
    gchar* root = umockdev_testbed_get_root_dir(st->testbed);
    std::string s = root;
    g_free(root);
    return s;
}

// The kernel serial driver binds: the tty appears under the interface. No mutex held.
void bind_tty(emulator_state* st, const adapter& a, bool send_uevents) {
    const std::string n = std::to_string(a.tty);
    st->wait_departed({tty_name(a.tty)});
    // The number may have served another adapter's tty, whose device number link umockdev leaves.
    unlink((root_of(st) + "/sys/dev/char/188:" + n).c_str());
    add_record(st, "P: " + serial_port_path(a).substr(4) + "\nE: SUBSYSTEM=usb-serial\nE: DRIVER=ftdi_sio\n"
                   "A: port_number=0\\n\n");
    // A plain file for the node: umockdev can not remove a pty node and create it again.
    add_record(st, "P: " + tty_path(a).substr(4) + "\nN: ttyUSB" + n + "=00" +
                       "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/ttyUSB" + n +
                       "\nE: MAJOR=188\nE: MINOR=" + n + "\nA: dev=188:" + n + "\\n\n");
    if (send_uevents) {
        umockdev_testbed_uevent(st->testbed, serial_port_path(a).c_str(), "add");
        umockdev_testbed_uevent(st->testbed, tty_path(a).c_str(), "add");
    }
}


// The kernel serial driver lets go: the tty disappears. umockdev cleans up links and nodes of the
// device it removes only, so children go first. The caller cleared tty_bound and began the tty's
// departure under the mutex; no mutex held here.
void unbind_tty(emulator_state* st, const adapter& a) {
    umockdev_testbed_uevent(st->testbed, tty_path(a).c_str(), "remove");
    umockdev_testbed_uevent(st->testbed, serial_port_path(a).c_str(), "remove");
    umockdev_testbed_remove_device(st->testbed, tty_path(a).c_str());
    umockdev_testbed_remove_device(st->testbed, serial_port_path(a).c_str());
    st->end_departure({tty_name(a.tty)});
}

gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data);

// The number a binding tty gets: the one asked for at the first plug-in, else the lowest free. Call
// with the mutex held.
int choose_tty(emulator_state* st, adapter* a) {
    const bool first = !a->plugged_before;
    a->plugged_before = true;
    return first && a->options.tty >= 0 ? a->options.tty : st->lowest_free_tty();
}

// Plugs the adapter in as it is now; with `reload` the chip latches its EEPROM anew. No mutex held.
// Returns the new node.
node* plug(emulator_state* st, adapter* a, bool send_uevents, bool reload) {
    st->wait_departed({a->sys_path});
    auto n = std::make_unique<node>();
    node* raw = n.get();
    bool bind;
    bool reused_number = false;
    {
        // The chip is reset and its node registered before the node can be reached: a client that
        // finds the device at once must not have its first requests undone.
        std::lock_guard<std::mutex> lock(st->mutex);
        if (reload) a->latched = a->eeprom;
        n->state = st;
        n->owner = a;
        const bool given_number = a->current == nullptr && a->options.devnum > 0;
        n->devnum = given_number ? a->options.devnum : st->take_devnum(a->options.bus);
        n->devnode = devnode_name(a->options.bus, n->devnum);
        if (a->current != nullptr) n->ready_ms = st->now_ms() + a->options.answers_after_ms;
        bind = a->options.tty_bound;
        // A number given again: the node of the device that had it is gone, and its handler goes too.
        for (const auto& earlier : st->nodes) {
            if (earlier->gone && earlier->attached && earlier->devnode == n->devnode) {
                earlier->attached = false;
                reused_number = true;
            }
        }
        st->nodes.push_back(std::move(n));
        a->current = raw;
        a->present = true;
        if (bind) a->tty = choose_tty(st, a);
        a->tty_bound = bind;
        a->mode = 0;
        a->mask = 0;
        a->baud = -1;
        a->reset_requested = false;
        log_entry e;
        e.adapter = a->number;
        e.devnum = raw->devnum;
        e.what = event::added;
        st->add_log(e);
        // A pin with a fixed function (DRIVE_0, DRIVE_1) has its level from power-up on.
        update_pins(st, a);
    }
    // Requests are answered before the device shows in sysfs: a client that opens the node as soon as
    // it appears must reach the handler, not a plain file.
    raw->base = umockdev_ioctl_base_new();
    g_signal_connect(raw->base, "handle-ioctl", G_CALLBACK(handle_ioctl), raw);
    GError* error = nullptr;
    if (reused_number) {
        umockdev_testbed_detach_ioctl(st->testbed, raw->devnode.c_str(), nullptr);
        // umockdev leaves the device number's /sys/dev/char link behind when it removes a device.
        unlink((root_of(st) + "/sys/dev/char/189:" + std::to_string(usb_minor(a->options.bus, raw->devnum))).c_str());
    }
    if (!umockdev_testbed_attach_ioctl(st->testbed, raw->devnode.c_str(), raw->base, &error)) {
        std::fprintf(stderr, "ftx emulator: can't attach to %s: %s\n", raw->devnode.c_str(), error->message);
        std::abort();
    }
    add_record(st, device_record(*a, raw->devnum));
    const std::string iface = interface_path(*a).substr(4);
    std::string record = "P: " + iface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\n";
    if (bind) record += "E: DRIVER=ftdi_sio\n";
    record += "E: INTERFACE=255/255/255\nA: bInterfaceNumber=00\\n\nA: bInterfaceClass=ff\\n\n"
              "A: bAlternateSetting= 0\\n\nA: bNumEndpoints=02\\n\n";
    record += text_attribute("interface", product_of(a->latched));
    add_record(st, record);
    if (bind) bind_tty(st, *a, false);

    if (a->options.node_mode >= 0)
        chmod((root_of(st) + raw->devnode).c_str(), static_cast<mode_t>(a->options.node_mode));
    if (send_uevents) {
        umockdev_testbed_uevent(st->testbed, a->sys_path.c_str(), "add");
        umockdev_testbed_uevent(st->testbed, interface_path(*a).c_str(), "add");
        if (bind) {
            umockdev_testbed_uevent(st->testbed, serial_port_path(*a).c_str(), "add");
            umockdev_testbed_uevent(st->testbed, tty_path(*a).c_str(), "add");
        }
    }
    return raw;
}

// A port reset re-enumerates the adapter: it leaves the bus before the reset request returns (so the
// request fails with ENODEV, as when the kernel has to re-enumerate a reset device), stays away for
// the gap and comes back with a new device number; the chip reads its EEPROM anew. No mutex held.
void take_out_of_sysfs(emulator_state* st, adapter* a);

// Returns what leaves the testbed, its removal begun. With `linger` the sysfs entry and the node stay
// until take_out_of_sysfs.
departure leave_bus(emulator_state* st, adapter* a, bool linger) {
    departure d;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        a->current->gone = true;
        a->present = false;
        d = departure_of(st, *a, a->tty_bound);
        a->tty_bound = false;
        update_pins(st, a);
    }
    if (a->options.hotplug_events) {
        if (!d.tty.empty()) {
            umockdev_testbed_uevent(st->testbed, d.tty.c_str(), "remove");
            umockdev_testbed_uevent(st->testbed, d.serial_port.c_str(), "remove");
        }
        umockdev_testbed_uevent(st->testbed, d.interface.c_str(), "remove");
        umockdev_testbed_uevent(st->testbed, d.device.c_str(), "remove");
    }
    if (!linger) take_out_of_sysfs(st, a);
    std::lock_guard<std::mutex> lock(st->mutex);
    log_entry e;
    e.adapter = a->number;
    e.devnum = a->current->devnum;
    e.what = event::removed;
    st->add_log(e);
    return d;
}

// Out of every enumeration and unopenable at once, as with the kernel; umockdev's own removal,
// which takes 10-20 ms per device, tidies up the rest later.
void take_out_of_sysfs(emulator_state* st, adapter* a) {
    const std::string root = root_of(st);
    unlink((root + "/sys/bus/usb/devices/" + a->name).c_str());
    unlink((root + "/sys/bus/usb/devices/" + a->name + ":1.0").c_str());
    unlink((root + a->current->devnode).c_str());
}

// The slow part of leaving the bus (umockdev takes 10-20 ms per device it removes), the gap and the
// return. Runs on a thread of ours, so that the reset request returns at once. Whatever is added at
// the same path or tty name waits until this is done.
void remove_devices(emulator_state* st, departure d) {
    if (!d.tty.empty()) {
        umockdev_testbed_remove_device(st->testbed, d.tty.c_str());
        umockdev_testbed_remove_device(st->testbed, d.serial_port.c_str());
    }
    umockdev_testbed_remove_device(st->testbed, d.interface.c_str());
    umockdev_testbed_remove_device(st->testbed, d.device.c_str());
    st->end_departure(d.keys);
}

void come_back(emulator_state* st, adapter* a, departure d, int gap_ms) {
    if (a->options.sysfs_linger_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(a->options.sysfs_linger_ms));
        take_out_of_sysfs(st, a);
    }
    const auto left = std::chrono::steady_clock::now();
    remove_devices(st, std::move(d));
    if (gap_ms >= 0) {
        std::this_thread::sleep_until(left + std::chrono::milliseconds(gap_ms));
        plug(st, a, a->options.hotplug_events, a->options.reset_reloads);
    }
    std::lock_guard<std::mutex> lock(st->mutex);
    --st->pending_reenumerations;
    st->changed.notify_all();
}

// Unplugged the moment it has answered a request: the adapter leaves the bus at once, as with a port
// reset, and umockdev's slow removal runs on a thread of ours; it does not come back. No mutex held.
void unplug_now(emulator_state* st, adapter* a) {
    departure d = leave_bus(st, a, false);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->workers.emplace_back(remove_devices, st, std::move(d));
}

UMockdevIoctlData* resolve(UMockdevIoctlData* data, std::size_t offset, std::size_t length) {
    GError* error = nullptr;
    UMockdevIoctlData* child = umockdev_ioctl_data_resolve(data, offset, length, &error);
    if (error != nullptr) {
        std::fprintf(stderr, "ftx emulator: can't resolve client memory: %s\n", error->message);
        g_error_free(error);
        return nullptr;
    }
    return child;
}

log_entry setup_entry(const node* n, const uint8_t* setup) {
    log_entry e;
    e.adapter = n->owner->number;
    e.devnum = n->devnum;
    e.what = event::control;
    e.request_type = setup[0];
    e.request = setup[1];
    e.value = static_cast<uint16_t>(setup[2] | (setup[3] << 8));
    e.index = static_cast<uint16_t>(setup[4] | (setup[5] << 8));
    e.length = static_cast<uint16_t>(setup[6] | (setup[7] << 8));
    return e;
}

// How late a request's answer may be reaped: string descriptors of a slow adapter late, others at once.
double answer_delay_ms(const adapter& a, const uint8_t* setup) {
    const bool string_descriptor = setup[0] == 0x80 && setup[1] == 0x06 && setup[3] == 0x03;
    return string_descriptor ? a.options.string_delay_ms : 0;
}

// Call with the mutex held. True when the request must wait for release_held.
bool must_hold(emulator_state* st, const node* n, const uint8_t* setup) {
    const adapter_options& o = n->owner->options;
    const int value = setup[2] | (setup[3] << 8);
    return st->holding && o.hold_request >= 0 && (setup[0] & 0x60) == 0x40 &&
           setup[1] == o.hold_request && (o.hold_value < 0 || value == o.hold_value);
}

void log_simple(emulator_state* st, node* n, event what, int status, unsigned long request = 0) {
    log_entry e;
    e.adapter = n->owner->number;
    e.devnum = n->devnum;
    e.what = what;
    e.status = status;
    e.ioctl = request;
    st->add_log(e);
}

// The URBs of `client` answered and not yet reaped. A URB points into its client's memory, and only
// that client may ever reap it: each client is kept alive from its first URB on, so that no later
// client (another open file, another process) gets its address and with it a stale queue. Call with
// the mutex held.
std::deque<answered_urb>& urbs_of(node* n, UMockdevIoctlClient* client) {
    auto [it, first] = n->done_urbs.try_emplace(client);
    if (first) g_object_ref(client);
    return it->second;
}

void submit_urb(emulator_state* st, node* n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urb_data = resolve(arg, 0, sizeof(usbdevfs_urb));
    if (urb_data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        // The serial data endpoints are never used by cbusctl: refuse them plainly.
        umockdev_ioctl_data_unref(urb_data);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = resolve(urb_data, offsetof(usbdevfs_urb, buffer),
                                        static_cast<std::size_t>(urb->buffer_length));
    urb = reinterpret_cast<usbdevfs_urb*>(urb_data->data);
    if (buffer == nullptr) {
        umockdev_ioctl_data_unref(urb_data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    uint8_t* setup = buffer->data;
    bool hold;
    bool leaving;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        log_entry e = setup_entry(n, setup);
        const int moved = st->now_ms() < n->ready_ms ? -EPIPE : answer_control(n->owner, setup, setup + 8);
        e.status = moved < 0 ? moved : 0;
        urb->status = moved < 0 ? moved : 0;
        urb->actual_length = moved < 0 ? 0 : moved;
        st->add_log(e);
        update_pins(st, n->owner);
        urbs_of(n, client).push_back({urb_data, st->now_ms() + answer_delay_ms(*n->owner, setup)});
        hold = must_hold(st, n, setup);
        leaving = std::exchange(n->owner->leaving, false);
        // umockdev drops its client once the handler returns: keep it alive until completed.
        if (hold) st->held.push_back({static_cast<UMockdevIoctlClient*>(g_object_ref(client))});
    }
    umockdev_ioctl_data_unref(buffer);
    // A held request keeps its caller inside the ioctl until release_held completes it.
    if (!hold) umockdev_ioctl_client_complete(client, 0, 0);
    if (leaving) unplug_now(st, n->owner);
}

// USBDEVFS_DISCARDURB (a timed-out transfer): the URB, not yet reaped, is handed back at once as
// unlinked; EINVAL when there is no such URB, as with the kernel.
void discard_urb(emulator_state* st, node* n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    gulong address = 0;
    std::memcpy(&address, arg->data, std::min<std::size_t>(sizeof address, static_cast<std::size_t>(arg->data_len)));
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        for (answered_urb& urb : urbs_of(n, client)) {
            if (urb.data->client_addr != address || urb.ready_ms <= st->now_ms()) continue;
            auto* u = reinterpret_cast<usbdevfs_urb*>(urb.data->data);
            u->status = -ENOENT;
            u->actual_length = 0;
            urb.ready_ms = 0;
            found = true;
        }
    }
    umockdev_ioctl_client_complete(client, found ? 0 : -1, found ? 0 : EINVAL);
}

void reap_urb(emulator_state* st, node* n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urb_data = nullptr;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        auto& queue = urbs_of(n, client);
        if (!queue.empty() && queue.front().ready_ms <= st->now_ms()) {
            urb_data = queue.front().data;
            queue.pop_front();
        }
    }
    if (urb_data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return;
    }
    // The argument is the address of the caller's URB pointer: point it at the reaped URB.
    UMockdevIoctlData* out = resolve(arg, 0, sizeof(void*));
    if (out == nullptr) {
        umockdev_ioctl_data_unref(urb_data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    umockdev_ioctl_data_set_ptr(out, 0, urb_data);
    umockdev_ioctl_data_unref(urb_data);
    umockdev_ioctl_data_unref(out);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void sync_control(emulator_state* st, node* n, UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* ctrl_data = resolve(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (ctrl_data == nullptr) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    auto* ctrl = reinterpret_cast<usbdevfs_ctrltransfer*>(ctrl_data->data);
    uint8_t setup[8] = {ctrl->bRequestType, ctrl->bRequest,
                        static_cast<uint8_t>(ctrl->wValue), static_cast<uint8_t>(ctrl->wValue >> 8),
                        static_cast<uint8_t>(ctrl->wIndex), static_cast<uint8_t>(ctrl->wIndex >> 8),
                        static_cast<uint8_t>(ctrl->wLength), static_cast<uint8_t>(ctrl->wLength >> 8)};
    UMockdevIoctlData* buffer = nullptr;
    uint8_t scratch[8] = {};
    if (ctrl->wLength > 0) {
        buffer = resolve(ctrl_data, offsetof(usbdevfs_ctrltransfer, data), ctrl->wLength);
        if (buffer == nullptr) {
            umockdev_ioctl_data_unref(ctrl_data);
            umockdev_ioctl_client_complete(client, -1, EFAULT);
            return;
        }
    }
    int moved;
    bool leaving;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        log_entry e = setup_entry(n, setup);
        moved = st->now_ms() < n->ready_ms ? -EPIPE : answer_control(n->owner, setup, buffer ? buffer->data : scratch);
        e.status = moved < 0 ? moved : 0;
        st->add_log(e);
        update_pins(st, n->owner);
        leaving = std::exchange(n->owner->leaving, false);
    }
    if (buffer) umockdev_ioctl_data_unref(buffer);
    umockdev_ioctl_data_unref(ctrl_data);
    if (moved < 0)
        umockdev_ioctl_client_complete(client, -1, -moved);
    else
        umockdev_ioctl_client_complete(client, moved, 0);
    if (leaving) unplug_now(st, n->owner);
}

// The serial driver binds again after a reset in place, unless the adapter left meanwhile. Runs on a
// thread of ours.
void rebind_later(emulator_state* st, adapter* a, node* n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(a->options.tty_rebind_ms));
    bool bind = false;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        if (a->present && a->current == n && !a->tty_bound) {
            a->tty = st->lowest_free_tty();
            a->tty_bound = bind = true;
        }
    }
    if (bind) bind_tty(st, *a, a->options.hotplug_events);
    std::lock_guard<std::mutex> lock(st->mutex);
    --st->pending_reenumerations;
    st->changed.notify_all();
}

// A reset that keeps the adapter at its address: the chip restarts (reading its EEPROM anew) and the
// kernel's serial driver, which has no reset hooks, is unbound for it and binds again later, taking
// the lowest free tty number then. No mutex held.
void reset_in_place(emulator_state* st, adapter* a) {
    bool had_tty;
    node* n;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        n = a->current;
        log_simple(st, n, event::port_reset, 0);
        ++a->port_resets;
        if (a->options.reset_reloads) a->latched = a->eeprom;
        a->mode = 0;
        a->mask = 0;
        a->baud = -1;
        a->reset_requested = false;
        update_pins(st, a);
        had_tty = a->tty_bound;
        a->tty_bound = false;
        if (had_tty) {
            st->begin_departure({tty_name(a->tty)});
            ++st->pending_reenumerations;
        }
    }
    if (!had_tty) return;
    unbind_tty(st, *a);
    std::lock_guard<std::mutex> lock(st->mutex);
    st->workers.emplace_back(rebind_later, st, a, n);
}

gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user_data) {
    auto* n = static_cast<node*>(user_data);
    emulator_state* st = n->state;
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);

    bool gone;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        gone = n->gone;
    }
    if (gone && request != USBDEVFS_REAPURBNDELAY && request != USBDEVFS_REAPURB) {
        // A request sent to a device that left is logged: a client should have known better.
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            log_simple(st, n, event::other_ioctl, -ENODEV, request);
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }

    switch (request) {
    case USBDEVFS_SUBMITURB:
        submit_urb(st, n, client, arg);
        return TRUE;
    case USBDEVFS_REAPURBNDELAY:
    case USBDEVFS_REAPURB:
        reap_urb(st, n, client, arg);
        return TRUE;
    case USBDEVFS_CONTROL:
        sync_control(st, n, client, arg);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        discard_urb(st, n, client, arg);
        return TRUE;
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = resolve(arg, 0, sizeof(uint32_t));
        if (caps) {
            const uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
            std::memcpy(caps->data, &value, sizeof value);
            umockdev_ioctl_data_unref(caps);
        }
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* d = resolve(arg, 0, sizeof(usbdevfs_getdriver));
        bool bound;
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            log_simple(st, n, event::get_driver, 0);
            bound = n->owner->tty_bound;
        }
        if (d && bound) {
            auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
            std::snprintf(gd->driver, sizeof gd->driver, "ftdi_sio");
        }
        if (d) umockdev_ioctl_data_unref(d);
        umockdev_ioctl_client_complete(client, bound ? 0 : -1, bound ? 0 : ENODATA);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_IOCTL: {
        bool detach = request == USBDEVFS_DISCONNECT_CLAIM;
        bool attach = false;
        if (request == USBDEVFS_IOCTL) {
            UMockdevIoctlData* d = resolve(arg, 0, sizeof(usbdevfs_ioctl));
            const int code = d ? reinterpret_cast<usbdevfs_ioctl*>(d->data)->ioctl_code : 0;
            if (d) umockdev_ioctl_data_unref(d);
            detach = code == static_cast<int>(USBDEVFS_DISCONNECT);
            attach = code == static_cast<int>(USBDEVFS_CONNECT);
        }
        bool was_bound;
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            was_bound = n->owner->tty_bound;
            if (detach) {
                log_simple(st, n, event::detach, 0);
                if (was_bound) st->begin_departure({tty_name(n->owner->tty)});
                n->owner->tty_bound = false;
            }
            if (attach) {
                log_simple(st, n, event::attach, 0);
                n->owner->tty_bound = true;
            }
            if (request != USBDEVFS_IOCTL) log_simple(st, n, event::claim, 0);
        }
        if (detach && was_bound) unbind_tty(st, *n->owner);
        if (attach && !was_bound) bind_tty(st, *n->owner, true);
        // Claiming an interface that the serial driver holds fails, as with the real kernel.
        if (request == USBDEVFS_CLAIMINTERFACE && was_bound)
            umockdev_ioctl_client_complete(client, -1, EBUSY);
        else
            umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    // What libusb asks of a node it is handed as a file descriptor: the device number (it can't tell
    // the bus from the node; slow means low speed) and the speed.
    case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* d = resolve(arg, 0, sizeof(usbdevfs_connectinfo));
        if (d) {
            auto* info = reinterpret_cast<usbdevfs_connectinfo*>(d->data);
            info->devnum = static_cast<unsigned>(n->devnum);
            info->slow = 0;
            umockdev_ioctl_data_unref(d);
        }
        umockdev_ioctl_client_complete(client, d ? 0 : -1, d ? 0 : EFAULT);
        return TRUE;
    }
    case USBDEVFS_GET_SPEED:
        umockdev_ioctl_client_complete(client, USB_SPEED_FULL, 0);
        return TRUE;
    case USBDEVFS_RELEASEINTERFACE: {
        std::lock_guard<std::mutex> lock(st->mutex);
        log_simple(st, n, event::release, 0);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_RESET: {
        adapter* a = n->owner;
        if (a->options.reset_errno != 0) {
            std::lock_guard<std::mutex> lock(st->mutex);
            log_simple(st, n, event::port_reset, -a->options.reset_errno);
            umockdev_ioctl_client_complete(client, -1, a->options.reset_errno);
            return TRUE;
        }
        if (a->options.reset_in_place) {
            reset_in_place(st, a);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            log_simple(st, n, event::port_reset, 0);
            ++a->port_resets;
            ++st->pending_reenumerations;
        }
        departure d = leave_bus(st, a, a->options.sysfs_linger_ms > 0);
        {
            std::lock_guard<std::mutex> lock(st->mutex);
            st->workers.emplace_back(come_back, st, a, std::move(d), a->options.reenumerate_gap_ms);
        }
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return TRUE;
    }
    default: {
        std::lock_guard<std::mutex> lock(st->mutex);
        log_simple(st, n, event::other_ioctl, -ENOTTY, request);
        umockdev_ioctl_client_complete(client, -1, ENOTTY);
        return TRUE;
    }
    }
}

// A hub (Linux's root hub of the bus, or a plain one below it) as sysfs shows it, with its node.
std::string hub_record(const std::string& path, int bus, int devnum, bool root) {
    char record[1024];
    std::snprintf(record, sizeof record,
                  "P: %s\nN: bus/usb/%03d/%03d\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n"
                  "E: DEVNAME=/dev/bus/usb/%03d/%03d\nE: BUSNUM=%03d\nE: DEVNUM=%03d\n"
                  "E: PRODUCT=%s\nE: TYPE=9/0/1\nE: MAJOR=189\nE: MINOR=%d\n"
                  "A: busnum=%d\\n\nA: devnum=%d\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n"
                  "A: dev=189:%d\\n\nA: idVendor=%s\\n\nA: idProduct=%s\\n\n"
                  "H: descriptors=12010002090001406b1d020006060302010109021900010100e0000904000001090000"
                  "000705810304000c\n",
                  path.substr(4).c_str(), bus, devnum, bus, devnum, bus, devnum,
                  root ? "1d6b/2/606" : "5e3/608/6060", usb_minor(bus, devnum), bus, devnum,
                  usb_minor(bus, devnum), root ? "1d6b" : "05e3", root ? "0002" : "0608");
    return record;
}

// Plugs in the root hub of the adapter's bus and the hubs above the adapter, when not yet there, and
// gives the adapter its sysfs name and path below them. No mutex held.
void plug_hubs(emulator_state* st, adapter* a) {
    const int bus = a->options.bus;
    std::string path = root_hub_path(bus);
    std::vector<std::string> records;
    std::vector<int> ports;
    {
        std::lock_guard<std::mutex> lock(st->mutex);
        if (st->hubs.insert("usb" + std::to_string(bus)).second) records.push_back(hub_record(path, bus, 1, true));
        for (int port : a->options.hub_ports) {
            ports.push_back(port);
            const std::string name = sysfs_name(bus, ports);
            path += "/" + name;
            if (st->hubs.insert(name).second) records.push_back(hub_record(path, bus, st->take_devnum(bus), false));
        }
        ports.push_back(a->options.port);
        a->name = sysfs_name(bus, ports);
        a->sys_path = path + "/" + a->name;
    }
    for (const std::string& record : records) add_record(st, record);
}

}  // namespace

emulator::emulator() : state_(std::make_unique<emulator_state>()) {
    state_->testbed = umockdev_testbed_new();
}

emulator::~emulator() {
    settle();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        workers.swap(state_->workers);
    }
    for (std::thread& t : workers) t.join();
    release_held();
    umockdev_testbed_clear(state_->testbed);
    for (auto& n : state_->nodes) {
        for (auto& [client, queue] : n->done_urbs) {
            for (const answered_urb& urb : queue) umockdev_ioctl_data_unref(urb.data);
            g_object_unref(client);
        }
    }
    g_object_unref(state_->testbed);
    for (auto& n : state_->nodes) g_object_unref(n->base);
}

int emulator::add_adapter(const adapter_options& options) {
    auto a = std::make_unique<adapter>();
    adapter* raw = a.get();
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        a->number = static_cast<int>(state_->adapters.size());
        a->options = options;
        a->eeprom = options.eeprom;
        a->latched = options.running.value_or(options.eeprom);
        state_->adapters.push_back(std::move(a));
    }
    plug_hubs(state_.get(), raw);
    plug(state_.get(), raw, true, false);
    return raw->number;
}

int emulator::tty(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto& a = *state_->adapters.at(adapter);
    return a.tty_bound ? a.tty : -1;
}

int emulator::hold_tty(int adapter) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto& a = *state_->adapters.at(adapter);
    if (!a.tty_bound) return -1;
    state_->held_ttys.insert(a.tty);
    return a.tty;
}

void emulator::release_tty(int number) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->held_ttys.erase(number);
}

void emulator::unplug(int number) {
    adapter* a;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        a = state_->adapters.at(number).get();
        if (!a->present) return;
    }
    remove_devices(state_.get(), leave_bus(state_.get(), a, false));
}

void emulator::plug_in(int number) {
    adapter* a;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        a = state_->adapters.at(number).get();
        if (a->present) return;
    }
    plug(state_.get(), a, true, true);
}

bool emulator::wait_event(int adapter, event what, int timeout_ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
        return std::any_of(state_->log.begin(), state_->log.end(), [&](const log_entry& e) {
            return e.adapter == adapter && e.what == what;
        });
    });
}

bool emulator::drives_pins(int number) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const adapter& a = *state_->adapters.at(number);
    return a.present && a.mode == bitmode_cbus && (a.mask & 0xF0) != 0;
}

std::vector<log_entry> emulator::log() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->log;
}

eeprom_image emulator::eeprom(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->adapters.at(adapter)->eeprom;
}

int emulator::devnum(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->adapters.at(adapter)->current->devnum;
}

bool emulator::present(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->adapters.at(adapter)->present;
}

bool emulator::tty_present(int adapter) const {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        path = root_dir() + serial_port_path(*state_->adapters.at(adapter));
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

int emulator::baud_value(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->adapters.at(adapter)->baud;
}

int emulator::port_resets(int adapter) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->adapters.at(adapter)->port_resets;
}

bool emulator::wait_held(int timeout_ms) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                    [this] { return !state_->held.empty(); });
}

void emulator::release_held() {
    std::vector<held_request> held;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->holding = false;
        held.swap(state_->held);
    }
    for (const held_request& h : held) {
        umockdev_ioctl_client_complete(h.client, 0, 0);
        g_object_unref(h.client);
    }
}

void emulator::settle() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(10),
                             [this] { return state_->pending_reenumerations == 0; });
}

std::string emulator::root_dir() const {
    gchar* root = umockdev_testbed_get_root_dir(state_->testbed);
    std::string s = root;
    g_free(root);
    return s;
}

void ensure_preloaded(int argc, char* argv[]) {
    (void)argc;
    // Sleeps of the clients end when they should, not up to 50 us later.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    signal(SIGPIPE, SIG_IGN);
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;

    std::string value = "libumockdev-preload.so.0";
    if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
    setenv("LD_PRELOAD", value.c_str(), 1);
    // The testbed's socket paths must fit in 108 characters.
    setenv("TMPDIR", "/tmp", 1);
    // A sanitized build under the preload: ASan can't be first in the library order any more.
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = std::getenv("ASAN_OPTIONS")) asan = std::string(old) + ":" + asan;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("ftx emulator: re-executing with the umockdev preload");
    std::exit(127);
}

const char* level_name(level l) {
    switch (l) {
    case level::low: return "low";
    case level::high: return "high";
    case level::released: return "released";
    }
    return "?";
}

}  // namespace ftx
