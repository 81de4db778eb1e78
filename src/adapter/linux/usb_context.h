// The process's one libusb context, and the libftdi1 contexts of opened adapters, which all run on it.
// Starting a libusb context scans every USB device of the system, so the process starts one only.
#pragma once

#include <ftdi.h>
#include <libusb.h>

// Started on first use and kept until the process ends; null when libusb can't start (a later call
// tries again).
libusb_context* process_usb_context();

// Ends the process's context, so that the next process_usb_context() starts a new one, which scans
// the devices afresh. Call only when nothing of the old context is left: no adapter context, device
// handle or device reference.
void renew_process_usb_context();

// A libftdi1 context as ftdi_init leaves it, but on process_usb_context() and started without a scan;
// no device set. Null on failure.
ftdi_context* new_ftdi_context();

// Frees a context from new_ftdi_context. Neither its device handle nor the process's libusb context is
// closed: the caller closes the handle.
void free_ftdi_context(ftdi_context* ftdi);
