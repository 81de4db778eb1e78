// FT-X EEPROM image helpers: layout, strings and checksum.
#include "ftx_eeprom.h"

namespace ftx {

namespace {

constexpr uint8_t serial_enable_bit = 0x08;  // byte 0x0A
constexpr std::size_t strings_start = 0xA0;

uint16_t word_at(const eeprom_image& image, std::size_t word) {
    return static_cast<uint16_t>(image[2 * word] | (image[2 * word + 1] << 8));
}

// Writes one string descriptor at `*at` and its (offset, length) pair at `pair_byte`.
void put_string(eeprom_image* image, std::size_t pair_byte, std::size_t* at, const std::string& s) {
    const std::size_t length = 2 + 2 * s.size();
    (*image)[pair_byte] = static_cast<uint8_t>(*at);
    (*image)[pair_byte + 1] = static_cast<uint8_t>(length);
    (*image)[*at] = static_cast<uint8_t>(length);
    (*image)[*at + 1] = 0x03;
    for (std::size_t i = 0; i < s.size(); ++i) {
        (*image)[*at + 2 + 2 * i] = static_cast<uint8_t>(s[i]);
        (*image)[*at + 3 + 2 * i] = 0;
    }
    *at += length;
}

std::string string_at(const eeprom_image& image, std::size_t pair_byte) {
    const std::size_t offset = image[pair_byte];
    const std::size_t length = image[pair_byte + 1];
    std::string s;
    if (length < 2 || offset + length > checksum_byte) return s;
    for (std::size_t i = offset + 2; i + 1 < offset + length; i += 2) s += static_cast<char>(image[i]);
    return s;
}

}  // namespace

uint16_t checksum(const eeprom_image& image) {
    uint16_t crc = 0xAAAA;
    auto add = [&crc](uint16_t word) {
        crc = static_cast<uint16_t>(crc ^ word);
        crc = static_cast<uint16_t>((crc << 1) | (crc >> 15));
    };
    for (std::size_t w = 0x00; w <= 0x11; ++w) add(word_at(image, w));
    for (std::size_t w = 0x40; w <= 0x7E; ++w) add(word_at(image, w));
    return crc;
}

bool checksum_ok(const eeprom_image& image) {
    return checksum(image) == (image[checksum_byte] | (image[checksum_byte + 1] << 8));
}

void set_checksum(eeprom_image* image) {
    const uint16_t crc = checksum(*image);
    (*image)[checksum_byte] = static_cast<uint8_t>(crc & 0xFF);
    (*image)[checksum_byte + 1] = static_cast<uint8_t>(crc >> 8);
}

eeprom_image factory_image(const image_strings& strings) {
    eeprom_image image{};
    image[0x02] = 0x03;  // vendor 0x0403
    image[0x03] = 0x04;
    image[0x04] = 0x15;  // product 0x6015
    image[0x05] = 0x60;
    image[0x07] = 0x10;  // bcdDevice 0x1000
    image[0x08] = 0x80;  // bus powered
    image[0x09] = 0x2D;  // 90 mA
    image[0x0A] = strings.serial.empty() ? 0x00 : serial_enable_bit;
    for (std::size_t pin = 0; pin < factory_cbus_functions.size(); ++pin)
        image[cbus0_byte + pin] = factory_cbus_functions[pin];
    image[cbus0_byte + 4] = 0x00;
    image[cbus0_byte + 5] = 0x00;
    image[cbus0_byte + 6] = 0x00;
    // The factory area carries the part's own calibration; only the checksum covers it here.
    for (std::size_t i = 0x80; i < 0xA0; ++i) image[i] = static_cast<uint8_t>(0x35 + 7 * i);
    std::size_t at = strings_start;
    put_string(&image, 0x0E, &at, strings.manufacturer);
    put_string(&image, 0x10, &at, strings.product);
    put_string(&image, 0x12, &at, strings.serial);
    set_checksum(&image);
    return image;
}

eeprom_image io_mode_image(const image_strings& strings) {
    eeprom_image image = factory_image(strings);
    image[cbus0_byte] = cbus_io_mode;
    image[cbus3_byte] = cbus_io_mode;
    set_checksum(&image);
    return image;
}

std::string manufacturer_of(const eeprom_image& image) { return string_at(image, 0x0E); }
std::string product_of(const eeprom_image& image) { return string_at(image, 0x10); }
std::string serial_of(const eeprom_image& image) {
    if (!(image[0x0A] & serial_enable_bit)) return std::string();
    return string_at(image, 0x12);
}

eeprom_image with_cbus(eeprom_image image, uint8_t cbus0, uint8_t cbus3) {
    image[cbus0_byte] = cbus0;
    image[cbus3_byte] = cbus3;
    set_checksum(&image);
    return image;
}

eeprom_image with_product(eeprom_image image, uint16_t product_id, uint16_t bcd_device) {
    image[0x04] = static_cast<uint8_t>(product_id & 0xFF);
    image[0x05] = static_cast<uint8_t>(product_id >> 8);
    image[0x06] = static_cast<uint8_t>(bcd_device & 0xFF);
    image[0x07] = static_cast<uint8_t>(bcd_device >> 8);
    set_checksum(&image);
    return image;
}

}  // namespace ftx
