// libftdi1 1.5 starts a libusb context of its own in every ftdi_init. The process's context is the one
// the first ftdi_new started; that ftdi context is never used on a device and serves as the pattern
// every adapter's context is copied from.
#include "driver/linux/usb_context.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace {

ftdi_context* pattern = nullptr;

}  // namespace

libusb_context* process_usb_context() {
    if (pattern == nullptr) {
        // A thread libusb starts here starts with its creator's signal mask. With every signal blocked
        // there, a signal sent to the process always reaches the main thread, which holds termination
        // back while an adapter is open.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before);
        // Applies to every context started from now on, so to the one ftdi_new starts.
        libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY);
        pattern = ftdi_new();
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    return pattern != nullptr ? pattern->usb_ctx : nullptr;
}

libusb_device_handle* wrap_device_node(int fd) {
    libusb_context* context = process_usb_context();
    libusb_device_handle* handle = nullptr;
    if (context == nullptr || libusb_wrap_sys_device(context, fd, &handle) != 0) return nullptr;
    return handle;
}

ftdi_context* new_ftdi_context() {
    if (process_usb_context() == nullptr) return nullptr;
    auto* ftdi = static_cast<ftdi_context*>(std::malloc(sizeof(ftdi_context)));
    if (ftdi == nullptr) return nullptr;
    *ftdi = *pattern;
    // The copy must own its buffers, since ftdi_free frees them. libftdi1's EEPROM structure is opaque
    // and only its EEPROM decoder uses it, which refuses a context without one.
    ftdi->readbuffer = nullptr;
    ftdi->eeprom = nullptr;
    if (ftdi_read_data_set_chunksize(ftdi, pattern->readbuffer_chunksize) != 0) {
        free_ftdi_context(ftdi);
        return nullptr;
    }
    return ftdi;
}

void free_ftdi_context(ftdi_context* ftdi) {
    ftdi->usb_dev = nullptr;
    ftdi->usb_ctx = nullptr;
    ftdi_free(ftdi);
}
