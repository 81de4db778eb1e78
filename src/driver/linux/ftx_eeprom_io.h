// The FT-X EEPROM over USB: the word requests on an open adapter, and the write of a patched image
// that is undone when it fails. The image format itself is ftx_eeprom.h's.
#pragma once

#include <cstddef>
#include <cstdint>

#include <ftdi.h>

#include "driver/ftx_eeprom.h"

// Request 0x90: the word at `address`.
bool read_eeprom_word(ftdi_context* ftdi, std::size_t address, uint16_t* value);

// Every word of the image, by request 0x90.
bool read_eeprom_image(ftdi_context* ftdi, ftx_eeprom_image* image);

// Makes the EEPROM, which holds `current`, hold `patched`: writes the words that differ (request 0x91)
// in address order, so the checksum word comes last, then reads them back. True when every changed
// word reads back as written (also when none differs).
//
// On failure the EEPROM is left as it was whenever the adapter still answers: the words written so
// far, and the one whose write failed, are written back with their old values in reverse order and
// read back. Only when that undo fails too (the adapter was unplugged or stopped taking writes) may
// the EEPROM hold a mix of old and new words; then a line on standard error says so. An adapter that
// took every word and left before the read-back was done holds the new image: nothing is undone,
// false is returned, and a line on standard error says that its new functions take effect once it is
// plugged in again.
bool write_changed_words(ftdi_context* ftdi, const ftx_eeprom_image& current,
                         const ftx_eeprom_image& patched);
