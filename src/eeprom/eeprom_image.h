// What an EEPROM backup holds and what a restore takes from it: the two forms a backup is kept in,
// the CBUS0..CBUS3 functions and serial number found in either, the check of a backup against the
// adapter's EEPROM now, and the names of the backup files. Pure functions over bytes and names: no
// file, no adapter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "driver/ft_driver.h"

typedef std::vector<uint8_t> eeprom_bytes;
typedef std::array<uint8_t, 4> cbus_functions;  // CBUS0..CBUS3 function options

// The forms of a backup:
// - image: the FT-X EEPROM's 256 bytes as ft_read_eeprom_image gives them (other FTDI tools read
//   such a file too);
// - record: record_form_magic, then the 56-byte X-series record and its four 64-byte texts
//   (manufacturer, manufacturer ID, description, serial number) as FT_EEPROM_Read fills them, where
//   the driver reads only the record.
enum class eeprom_form { not_x_series, image, record };

constexpr std::size_t record_form_magic_size = 16;
constexpr char record_form_magic[record_form_magic_size + 1] = "cbusctl X record";
constexpr std::size_t record_form_size =
    record_form_magic_size + sizeof(ft_eeprom_x_series) + 4 * ft_eeprom_text_size;

// The record form of a record and its four texts (each ft_eeprom_text_size bytes).
eeprom_bytes record_form(const ft_eeprom_x_series& record, const char* const texts[4]);

struct eeprom_facts {
    eeprom_form form = eeprom_form::not_x_series;
    cbus_functions cbus{};
    std::string serial;  // as the EEPROM holds it, also where the chip is told not to report it
};

// An image is exactly 256 bytes with the FT-X checksum right; a record form exactly its size, with the
// magic and device type 9. Anything else is not_x_series, and its other facts are empty.
eeprom_facts facts_of(const eeprom_bytes& bytes);

enum class backup_verdict {
    usable,
    not_x_series,     // the backup is no X-series EEPROM in either form
    another_adapter,  // its serial number is not the one the adapter's EEPROM holds
};

struct backup_check {
    backup_verdict verdict = backup_verdict::not_x_series;
    cbus_functions cbus{};        // the functions to put back
    bool already_there = false;   // the EEPROM holds them already: nothing to write
    bool others_differ = false;   // bytes beyond CBUS0..CBUS3 and the checksum changed since the backup
    bool other_form = false;      // kept in the other form: only functions and serial were compared
};

// Checks `backup` against `now`, the adapter's EEPROM as read now (either form, one facts_of takes).
backup_check check_backup(const eeprom_bytes& backup, const eeprom_bytes& now);

// The part of a backup file's name that names the adapter: its serial number, or "_usb-" and its USB
// path when it has none. Bytes other than ASCII letters, digits, "-" and "." become "_" and two hex
// digits, so that the name is a file name everywhere and no two adapters share it.
std::string backup_key(const std::string& serial, const std::string& usb_path);

// "<key>_<timestamp>.eeprom", and for attempt n > 0 (a name already taken) "<key>_<timestamp>-<n>.eeprom".
std::string backup_file_name(const std::string& key, const std::string& timestamp, int attempt);

// Whether `names` holds a backup file of `key`, and the oldest one (by the time in its name).
bool oldest_backup(const std::vector<std::string>& names, const std::string& key, std::string* oldest);
