// FT-X EEPROM images for the emulated adapters: a factory-like image, string descriptors laid out
// as the chip reads them, and the checksum the chip (and every FTDI driver) checks.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ftx {

using eeprom_image = std::array<uint8_t, 256>;

constexpr std::size_t cbus0_byte = 0x1A;  // CBUS0..CBUS6 function bytes follow one another
constexpr std::size_t cbus3_byte = 0x1D;
constexpr std::size_t checksum_byte = 0xFE;
constexpr uint8_t cbus_io_mode = 8;
// CBUS function options of the FT-X, as far as the emulated pins tell them apart.
constexpr uint8_t cbus_tristate = 0, cbus_txled = 1, cbus_rxled = 2, cbus_pwren = 4, cbus_sleep = 5,
                  cbus_drive_0 = 6, cbus_drive_1 = 7, cbus_txden = 9;
// What an FT230X leaves the factory with on CBUS0..CBUS3, and runs when its image's checksum is wrong.
constexpr std::array<uint8_t, 4> factory_cbus_functions = {cbus_txden, cbus_rxled, cbus_txled, cbus_sleep};

struct image_strings {
    std::string manufacturer = "FTDI";
    std::string product = "FT230X Basic UART";
    std::string serial = "DK0AB1CD";  // empty: serial number disabled (iSerialNumber 0)
};

// Start 0xAAAA; over words 0x00..0x11 and 0x40..0x7E: crc ^= word, then rotate left by one bit.
uint16_t checksum(const eeprom_image& image);
bool checksum_ok(const eeprom_image& image);  // the stored checksum matches
void set_checksum(eeprom_image* image);

// An image as the part leaves the factory: CBUS0..CBUS3 with their default (non I/O) functions.
eeprom_image factory_image(const image_strings& strings = image_strings{});

// `factory_image` with CBUS0 and CBUS3 already in I/O mode.
eeprom_image io_mode_image(const image_strings& strings = image_strings{});

// `image` with CBUS3 (and CBUS0) given `cbus3` (`cbus0`) and its checksum set again.
eeprom_image with_cbus(eeprom_image image, uint8_t cbus0, uint8_t cbus3);

// `image` presenting another product ID and bcdDevice (another FTDI family: 0x6001 with 0x0600 is an
// FT232R), checksum set again. The chip still answers as the emulated FT-X does.
eeprom_image with_product(eeprom_image image, uint16_t product_id, uint16_t bcd_device);

// Strings as the chip serves them from the image: empty when the descriptor is absent.
std::string manufacturer_of(const eeprom_image& image);
std::string product_of(const eeprom_image& image);
std::string serial_of(const eeprom_image& image);  // empty when serial numbers are disabled

}  // namespace ftx
