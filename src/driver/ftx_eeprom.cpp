// Checksum and CBUS function bytes of the FT-X EEPROM image.
#include "driver/ftx_eeprom.h"

namespace {

constexpr std::size_t user_area_first = 0x12;
// Exclusive end: word 0x40 is summed again.
constexpr std::size_t user_area_end = 0x40;

uint16_t low_byte(uint16_t word) { return static_cast<uint16_t>(word & 0xFF); }
uint16_t high_byte(uint16_t word) { return static_cast<uint16_t>(word >> 8); }
uint16_t word_of(uint8_t low, uint8_t high) { return static_cast<uint16_t>(low | (high << 8)); }

}  // namespace

uint16_t ftx_eeprom_checksum(const ftx_eeprom_image& image) {
    uint16_t crc = 0xAAAA;
    for (std::size_t address = 0; address < ftx_checksum_address; ++address) {
        // A skipped word causes no rotation either, so the value after word 0x11 goes unchanged
        // into word 0x40.
        if (address >= user_area_first && address < user_area_end) continue;
        crc = static_cast<uint16_t>(crc ^ image[address]);
        // The shift is done in int, and the cast drops bit 16: 0xAAAA with a zero word gives
        // 0x15555, kept as 0x5555.
        crc = static_cast<uint16_t>((crc << 1) | (crc >> 15));
    }
    return crc;
}

ftx_cbus_functions ftx_cbus_functions_of(uint16_t cbus01_word, uint16_t cbus23_word) {
    return {static_cast<uint8_t>(low_byte(cbus01_word)), static_cast<uint8_t>(high_byte(cbus01_word)),
            static_cast<uint8_t>(low_byte(cbus23_word)), static_cast<uint8_t>(high_byte(cbus23_word))};
}

ftx_eeprom_image ftx_with_cbus_functions(const ftx_eeprom_image& image,
                                         const ftx_cbus_functions& functions) {
    ftx_eeprom_image patched = image;
    // The lower-numbered pin takes the low byte: functions 1, 2, 3, 4 give words 0x0201 and
    // 0x0403.
    patched[ftx_cbus_word_address] = word_of(functions[0], functions[1]);
    patched[ftx_cbus_word_address + 1] = word_of(functions[2], functions[3]);
    // Must follow both CBUS writes, as the sum covers those words; the old checksum still in the
    // copy is not summed.
    patched[ftx_checksum_address] = ftx_eeprom_checksum(patched);
    return patched;
}
