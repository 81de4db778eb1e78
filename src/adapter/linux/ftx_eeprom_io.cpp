// FT-X EEPROM word requests, and the patching write with its undo.
#include "adapter/linux/ftx_eeprom_io.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <libusb.h>

namespace {

// Request 0x91; libftdi1's own word writer refuses FT-X chips.
bool write_eeprom_word(ftdi_context* ftdi, std::size_t address, uint16_t value) {
    return libusb_control_transfer(ftdi->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST,
                                   value, static_cast<uint16_t>(address), nullptr, 0,
                                   static_cast<unsigned>(ftdi->usb_write_timeout)) == 0;
}

// The requests libftdi1's own EEPROM writer sends first (a chip reset, a modem status poll, latency
// 0x77), which is the write sequence proven on real adapters.
bool prepare_eeprom_write(ftdi_context* ftdi) {
    unsigned short modem_status = 0;
    return ftdi_usb_reset(ftdi) == 0 && ftdi_poll_modem_status(ftdi, &modem_status) == 0 &&
           ftdi_set_latency_timer(ftdi, 0x77) == 0;
}

// Writes `image`'s words at `addresses` in that order until a write fails; the number written.
std::size_t write_words(ftdi_context* ftdi, const ftx_eeprom_image& image,
                        const std::vector<std::size_t>& addresses) {
    std::size_t written = 0;
    while (written < addresses.size() &&
           write_eeprom_word(ftdi, addresses[written], image[addresses[written]])) {
        ++written;
    }
    return written;
}

bool words_read_back(ftdi_context* ftdi, const ftx_eeprom_image& image,
                     const std::vector<std::size_t>& addresses) {
    for (std::size_t address : addresses) {
        uint16_t value = 0;
        if (!read_eeprom_word(ftdi, address, &value) || value != image[address]) return false;
    }
    return true;
}

// Puts `current`'s values back into the words at `tried`, last tried first. A write that fails is
// passed over: the read-back decides, since a failed write may still have left the old value.
bool undo_words(ftdi_context* ftdi, const ftx_eeprom_image& current, std::vector<std::size_t> tried) {
    std::reverse(tried.begin(), tried.end());
    for (std::size_t address : tried) write_eeprom_word(ftdi, address, current[address]);
    return words_read_back(ftdi, current, tried);
}

}  // namespace

bool read_eeprom_word(ftdi_context* ftdi, std::size_t address, uint16_t* value) {
    unsigned short word = 0;
    if (ftdi_read_eeprom_location(ftdi, static_cast<int>(address), &word) != 0) return false;
    *value = word;
    return true;
}

bool read_eeprom_image(ftdi_context* ftdi, ftx_eeprom_image* image) {
    for (std::size_t address = 0; address < image->size(); ++address) {
        if (!read_eeprom_word(ftdi, address, &(*image)[address])) return false;
    }
    return true;
}

bool write_changed_words(ftdi_context* ftdi, const ftx_eeprom_image& current,
                         const ftx_eeprom_image& patched) {
    std::vector<std::size_t> changed;
    for (std::size_t address = 0; address < patched.size(); ++address) {
        if (patched[address] != current[address]) changed.push_back(address);
    }
    if (changed.empty()) return true;
    // The port cycle after a rewrite undoes the preamble's latency; no cycle follows a failed write,
    // so it puts back the latency the user's serial side had.
    unsigned char latency = 0;
    if (ftdi_get_latency_timer(ftdi, &latency) != 0) return false;
    if (prepare_eeprom_write(ftdi)) {
        std::size_t written = write_words(ftdi, patched, changed);
        if (written == changed.size() && words_read_back(ftdi, patched, changed)) return true;
        // The word whose write failed is undone too: its write may have taken effect all the same.
        std::size_t tried = std::min(written + 1, changed.size());
        std::vector<std::size_t> undo(changed.begin(), changed.begin() + static_cast<long>(tried));
        if (!undo_words(ftdi, current, undo)) {
            std::fputs("cbusctl: the EEPROM write failed and could not be undone; the adapter may run "
                       "its factory defaults until its EEPROM is restored.\n",
                       stderr);
        }
    }
    ftdi_set_latency_timer(ftdi, latency);
    return false;
}
