// FTDI adapters as Linux shows them: libusb's device list narrowed to FTDI products in an order that
// names the same socket from run to run, and what sysfs knows of each (strings, the bound ttyUSB).
// Used by the Linux driver only; the core never includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <libusb.h>

struct ftdi_usb_device {
    libusb_device* device;     // borrowed from the libusb list it was found in
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t bcd_device;
    uint8_t bus;
    std::vector<uint8_t> ports;  // port numbers from the root hub down
    std::string sysfs_name;      // the kernel's name, "<bus>-<port>[.<port>...]"
    uint8_t manufacturer_index;  // string descriptor indexes; 0 when the device has none
    uint8_t product_index;
    uint8_t serial_index;
};

// FTDI adapters of libusb's null-terminated `list`, by bus number and then port path.
std::vector<ftdi_usb_device> find_ftdi_devices(libusb_device** list);

enum class usb_text { manufacturer, product, serial };

// One of the device's strings: the sysfs attribute (no USB traffic) when the kernel has it, else read
// over USB through `handle` when that is not null and the device has the string; else "".
std::string device_text(const ftdi_usb_device& device, usb_text which, libusb_device_handle* handle);

// True when one of the device's strings is missing from sysfs although the device has it.
bool texts_need_usb(const ftdi_usb_device& device);

// n of the /dev/ttyUSBn the kernel's serial driver has bound to the device's first interface, -1 when
// none is bound.
int32_t bound_tty_number(const std::string& sysfs_name);

// The device number of whatever device sysfs shows at the socket `sysfs_name`, 0 when there is none.
uint32_t sysfs_device_number(const std::string& sysfs_name);

// The usbfs node, /dev/bus/usb/BBB/DDD.
std::string device_node_path(libusb_device* device);
