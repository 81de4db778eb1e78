// The FT-X EEPROM image as the Linux driver patches it: 128 little-endian words, their checksum and
// the bytes that hold the functions of CBUS0..CBUS3. Plain data only, no USB.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr std::size_t ftx_eeprom_word_count = 128;
constexpr std::size_t ftx_checksum_address = 0x7F;

// CBUS0..CBUS3 functions are image bytes 0x1A..0x1D, i.e. the two words at these addresses.
constexpr std::size_t ftx_cbus_count = 4;
constexpr std::size_t ftx_cbus_word_address = 0x0D;
constexpr std::size_t ftx_cbus_word_count = 2;

typedef std::array<uint16_t, ftx_eeprom_word_count> ftx_eeprom_image;
typedef std::array<uint8_t, ftx_cbus_count> ftx_cbus_functions;

// The checksum the chip expects in word 0x7F: words 0x00..0x11 and 0x40..0x7E, each XORed into a
// value that starts at 0xAAAA and is rotated left by one bit after every word. The user area
// 0x12..0x3F is not covered.
uint16_t ftx_eeprom_checksum(const ftx_eeprom_image& image);

// CBUS0..CBUS3 functions held by the two words from ftx_cbus_word_address on.
ftx_cbus_functions ftx_cbus_functions_of(uint16_t cbus01_word, uint16_t cbus23_word);

// `image` with CBUS0..CBUS3 set to `functions` and its checksum recomputed; every other byte as it was.
ftx_eeprom_image ftx_with_cbus_functions(const ftx_eeprom_image& image,
                                         const ftx_cbus_functions& functions);
