// FTDI adapters as Linux shows them in sysfs: the USB devices narrowed to FTDI products in an order
// that names the same socket from run to run, the location IDs that name those sockets, what sysfs
// knows of each device (strings, the bound ttyUSB) and the usbfs node that opens it. Used by the Linux
// driver only; the core never includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libusb.h>

struct ftdi_usb_device {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t bcd_device = 0;
    uint8_t bus = 0;
    uint8_t device_number = 0;        // the bus address; a device that enumerates anew gets another
    std::vector<uint8_t> ports;       // port numbers from the root hub down
    std::string sysfs_name;           // the kernel's name, "<bus>-<port>[.<port>...]"
    uint8_t manufacturer_index = 0;   // string descriptor indexes; 0 when the device has none
    uint8_t product_index = 0;
    uint8_t serial_index = 0;
};

// The FTDI adapter sysfs shows at the socket `sysfs_name` now; false when there is none (or another
// device).
bool ftdi_device_at(const std::string& sysfs_name, ftdi_usb_device* device);

// Fills `found` with the FTDI adapters sysfs shows now, by bus number and then port path; false, and
// `found` empty, when sysfs can't be read.
bool enumerate_ftdi_devices(std::vector<ftdi_usb_device>* found);

// The location ID of the socket `sysfs_name`: 1 + its position in a process-wide table of the socket
// names seen so far. Never 0, the same for a socket all through the process, never shared by two
// sockets; not comparable between processes.
uint32_t location_id_of(const std::string& sysfs_name);

// The socket name a location ID stands for; false when this process never gave that ID.
bool socket_of_location_id(uint32_t location_id, std::string* sysfs_name);

enum class usb_text { manufacturer, product, serial };

// One of the device's strings: the sysfs attribute (no USB traffic) when the kernel has it, else read
// over USB through `handle` when that is not null and the device has the string; else "". Each request
// over USB waits at most string_timeout_ms: a device slow to answer costs a bounded time.
constexpr unsigned string_timeout_ms = 100;
std::string device_text(const ftdi_usb_device& device, usb_text which, libusb_device_handle* handle);

// The string attribute as sysfs has it; false when sysfs lacks it.
bool sysfs_text(const ftdi_usb_device& device, usb_text which, std::string* text);

// True when `text`, as sysfs gave it, is empty although the device has that string.
bool text_missing(const ftdi_usb_device& device, usb_text which, const std::string& text);

// n of the /dev/ttyUSBn the kernel's serial driver has bound to the device's first interface, -1 when
// none is bound.
int32_t bound_tty_number(const std::string& sysfs_name);

// The device number of whatever device sysfs shows at the socket `sysfs_name`, 0 when there is none.
uint32_t sysfs_device_number(const std::string& sysfs_name);

// The socket name `text` stands for, spelt as the kernel spells it ("1-01.2" is "1-1.2"); false when
// `text` is no "<bus>-<port>[.<port>...]" name.
bool canonical_socket_name(const char* text, std::string* sysfs_name);

// True when a program other than this one holds the device, as far as can be told without opening it:
// a lock on its usbfs node (another cbusctl run), or its first interface claimed through usbfs (a
// libusb program that took the adapter from the kernel's serial driver).
bool held_elsewhere(const ftdi_usb_device& device);

// The usbfs node, /dev/bus/usb/BBB/DDD.
std::string device_node_path(const ftdi_usb_device& device);
