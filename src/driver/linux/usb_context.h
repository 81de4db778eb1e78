// The process's one libusb context, handles on usbfs nodes the driver opened itself, and the libftdi1
// contexts of opened adapters, which all run on that context.
// The context is started without device discovery: the driver finds adapters in sysfs and opens their
// nodes itself, so libusb never scans the system's USB devices nor watches for hotplug events.
#pragma once

#include <ftdi.h>
#include <libusb.h>

// Started on first use and kept until the process ends; null when libusb can't start (a later call
// tries again).
libusb_context* process_usb_context();

// A handle on the device behind `fd`, an open usbfs node, on process_usb_context(); null on failure.
// libusb reads the descriptors from the node and asks the device for its configuration. The fd stays
// the caller's: close it only after libusb_close.
libusb_device_handle* wrap_device_node(int fd);

// A libftdi1 context as ftdi_init leaves it, but on process_usb_context() and started without a scan;
// no device set. Null on failure.
ftdi_context* new_ftdi_context();

// Frees a context from new_ftdi_context. Neither its device handle nor the process's libusb context is
// closed: the caller closes the handle.
void free_ftdi_context(ftdi_context* ftdi);
