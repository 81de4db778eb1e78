// FT-X EEPROM word requests, and the patching write with its undo.
#include "driver/linux/ftx_eeprom_io.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <libusb.h>

namespace {

// How a word request ended. An adapter that left the bus answers nothing more: no undo can reach it.
enum word_status { word_ok, word_failed, adapter_gone };

word_status status_of_transfer(int result, int expected_length) {
    if (result == expected_length) return word_ok;
    return result == LIBUSB_ERROR_NO_DEVICE ? adapter_gone : word_failed;
}

// Request 0x91; libftdi1's own word writer refuses FT-X chips.
word_status write_eeprom_word(ftdi_context* ftdi, std::size_t address, uint16_t value) {
    return status_of_transfer(
        libusb_control_transfer(ftdi->usb_dev, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST,
                                value, static_cast<uint16_t>(address), nullptr, 0,
                                static_cast<unsigned>(ftdi->usb_write_timeout)),
        0);
}

// Request 0x90, two bytes in, little-endian (what libftdi1's ftdi_read_eeprom_location sends, with
// the transfer's own result kept).
word_status read_word_request(ftdi_context* ftdi, std::size_t address, uint16_t* value) {
    unsigned char bytes[2] = {0, 0};
    word_status status = status_of_transfer(
        libusb_control_transfer(ftdi->usb_dev, FTDI_DEVICE_IN_REQTYPE, SIO_READ_EEPROM_REQUEST, 0,
                                static_cast<uint16_t>(address), bytes, sizeof bytes,
                                static_cast<unsigned>(ftdi->usb_read_timeout)),
        static_cast<int>(sizeof bytes));
    if (status == word_ok) *value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return status;
}

// The requests libftdi1's own EEPROM writer sends first (a chip reset, a modem status poll, latency
// 0x77), which is the write sequence proven on real adapters.
bool prepare_eeprom_write(ftdi_context* ftdi) {
    unsigned short modem_status = 0;
    return ftdi_usb_reset(ftdi) == 0 && ftdi_poll_modem_status(ftdi, &modem_status) == 0 &&
           ftdi_set_latency_timer(ftdi, 0x77) == 0;
}

// Writes `image`'s words at `addresses` in that order until a write fails; the number written, and in
// `failure` how the failing write ended (word_ok when none failed).
std::size_t write_words(ftdi_context* ftdi, const ftx_eeprom_image& image,
                        const std::vector<std::size_t>& addresses, word_status* failure) {
    std::size_t written = 0;
    *failure = word_ok;
    while (written < addresses.size()) {
        *failure = write_eeprom_word(ftdi, addresses[written], image[addresses[written]]);
        if (*failure != word_ok) break;
        ++written;
    }
    return written;
}

// word_ok when every word at `addresses` reads back as `image` has it; a word that reads otherwise
// is word_failed.
word_status words_read_back(ftdi_context* ftdi, const ftx_eeprom_image& image,
                            const std::vector<std::size_t>& addresses) {
    for (std::size_t address : addresses) {
        uint16_t value = 0;
        word_status status = read_word_request(ftdi, address, &value);
        if (status != word_ok) return status;
        if (value != image[address]) return word_failed;
    }
    return word_ok;
}

// Puts `current`'s values back into the words at `tried` (in the order they were written), last
// tried first: the new words left are then always the first ones of the write, a state an interrupted
// write leaves as well, so the checksum word never holds its new value beside an old CBUS word. A
// write that fails is passed over: the read-back decides, since a failed write may still have left
// the old value.
bool undo_words(ftdi_context* ftdi, const ftx_eeprom_image& current, std::vector<std::size_t> tried) {
    std::reverse(tried.begin(), tried.end());
    for (std::size_t address : tried) write_eeprom_word(ftdi, address, current[address]);
    return words_read_back(ftdi, current, tried) == word_ok;
}

const char undo_failed_message[] =
    "cbusctl: the EEPROM write failed and could not be undone; the adapter may run its factory "
    "defaults until its EEPROM is restored.\n";

// The adapter left before it took any word: its EEPROM is as it was.
const char gone_before_write_message[] =
    "cbusctl: the adapter left the bus before any EEPROM word was written; its EEPROM is unchanged.\n";

// Every word was taken; only the read-back was cut short. Nothing is to be undone: the image is the
// one asked for, and the chip loads it when it powers up again.
const char gone_after_write_message[] =
    "cbusctl: the adapter took every EEPROM word, then left the bus before they could be read back; "
    "its new pin functions take effect when it is plugged in again: then run cbusctl again.\n";

}  // namespace

bool read_eeprom_word(ftdi_context* ftdi, std::size_t address, uint16_t* value) {
    return read_word_request(ftdi, address, value) == word_ok;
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
        word_status failure = word_ok;
        std::size_t written = write_words(ftdi, patched, changed, &failure);
        if (written == changed.size()) {
            word_status read_back = words_read_back(ftdi, patched, changed);
            if (read_back == word_ok) return true;
            if (read_back == adapter_gone) {
                std::fputs(gone_after_write_message, stderr);
                return false;
            }
        }
        // The word whose write failed is undone too: its write may have taken effect all the same,
        // unless the adapter had left the bus before it.
        std::size_t tried = std::min(written + (failure == adapter_gone ? 0 : 1), changed.size());
        std::vector<std::size_t> undo(changed.begin(), changed.begin() + static_cast<long>(tried));
        if (tried == 0) {
            std::fputs(gone_before_write_message, stderr);
        } else if (!undo_words(ftdi, current, undo)) {
            std::fputs(undo_failed_message, stderr);
        }
    }
    ftdi_set_latency_timer(ftdi, latency);
    return false;
}
