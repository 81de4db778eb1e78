// The forms of an EEPROM backup, the check of a backup against the adapter now, and backup file names.
#include "eeprom/eeprom_image.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/ftx_eeprom.h"

namespace {

// Image bytes: CBUS0..CBUS3 functions, the serial number's descriptor (offset, length), the checksum.
constexpr std::size_t image_cbus_byte = 2 * ftx_cbus_word_address;
// The offset is in this byte and the length in the next one, 0x13; image_string counts both in
// bytes from the start of the image.
constexpr std::size_t image_serial_pair_byte = 0x12;
constexpr std::size_t image_checksum_byte = 2 * ftx_checksum_address;

// These offsets follow the order in which record_form writes its parts, so the two change
// together. With a 56-byte record and 64-byte texts, the texts start at 16 + 56 = 72 and the
// serial number, the fourth text, at 72 + 3 * 64 = 264.
constexpr std::size_t record_offset = record_form_magic_size;
constexpr std::size_t record_cbus_byte = record_offset + offsetof(ft_eeprom_x_series, cbus0);
constexpr std::size_t record_texts_offset = record_offset + sizeof(ft_eeprom_x_series);
constexpr std::size_t record_serial_offset = record_texts_offset + 3 * ft_eeprom_text_size;

const char backup_extension[] = ".eeprom";
constexpr std::size_t timestamp_size = 16;  // YYYYMMDDTHHMMSSZ

// Low byte first: bytes 0x34, 0x12 give the word 0x1234. The loop does not check the size of
// `bytes`; facts_of has done that before image_facts gets here.
ftx_eeprom_image words_of(const eeprom_bytes& bytes) {
    ftx_eeprom_image words{};
    for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return words;
}

// Encodes one 16-bit unit in one to three bytes: 0xE9 becomes 0xC3 0xA9.
void append_utf8(std::string* text, uint16_t unit) {
    if (unit < 0x80) {
        *text += static_cast<char>(unit);
    } else if (unit < 0x800) {
        *text += static_cast<char>(0xC0 | (unit >> 6));
        *text += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        *text += static_cast<char>(0xE0 | (unit >> 12));
        *text += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        *text += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// The string descriptor whose (offset, length) pair is at `pair_byte`, UTF-16 as UTF-8; empty when
// the pair points outside the strings' room.
std::string image_string(const eeprom_bytes& image, std::size_t pair_byte) {
    const std::size_t offset = image[pair_byte];
    const std::size_t length = image[pair_byte + 1];
    std::string text;
    // The length includes the descriptor's two header bytes, so 2 is a valid, empty string. Offset
    // and length are single bytes held in size_t, so their sum can't wrap, and a string may end
    // right where the checksum begins.
    if (length < 2 || offset + length > image_checksum_byte) return text;
    // Characters start after the header: offset 0xA0 with length 10 gives four, from 0xA2 to 0xA9.
    // An odd last byte is left out.
    for (std::size_t i = offset + 2; i + 1 < offset + length; i += 2) {
        append_utf8(&text, static_cast<uint16_t>(image[i] | (image[i + 1] << 8)));
    }
    return text;
}

eeprom_facts image_facts(const eeprom_bytes& bytes) {
    eeprom_facts facts;
    const ftx_eeprom_image words = words_of(bytes);
    // The checksum comes before any other fact, so a damaged image yields the default not_x_series
    // with no functions and no serial number.
    if (ftx_eeprom_checksum(words) != words[ftx_checksum_address]) return facts;
    facts.form = eeprom_form::image;
    std::memcpy(facts.cbus.data(), &bytes[image_cbus_byte], facts.cbus.size());
    facts.serial = image_string(bytes, image_serial_pair_byte);
    return facts;
}

eeprom_facts record_facts(const eeprom_bytes& bytes) {
    eeprom_facts facts;
    uint32_t device_type = 0;
    // Copied out because the type's bytes need not be aligned in the buffer for a uint32_t.
    // Reading it ahead of the magic check is within bounds, as facts_of has matched the exact
    // size.
    std::memcpy(&device_type, &bytes[record_offset], sizeof device_type);
    if (std::memcmp(bytes.data(), record_form_magic, record_form_magic_size) != 0 ||
        device_type != ft_device_type_x_series) {
        return facts;
    }
    facts.form = eeprom_form::record;
    std::memcpy(facts.cbus.data(), &bytes[record_cbus_byte], facts.cbus.size());
    const char* serial = reinterpret_cast<const char*>(&bytes[record_serial_offset]);
    // A serial number that fills its room has no terminator. This text is the last in the buffer,
    // so the limit also keeps the scan from running past the end.
    facts.serial.assign(serial, strnlen(serial, ft_eeprom_text_size));
    return facts;
}

// True when `a` and `b`, of one form, differ beyond the CBUS0..CBUS3 functions and the checksum.
bool others_differ(const eeprom_bytes& a, const eeprom_bytes& b, eeprom_form form) {
    // Indexing `b` by the size of `a` relies on both having the same form, since each form has one
    // fixed size.
    const std::size_t cbus = form == eeprom_form::image ? image_cbus_byte : record_cbus_byte;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The checksum changes whenever the functions do, so comparing it would report a
        // difference after every rewrite of them. The record form has no checksum to pass over.
        bool checksum = form == eeprom_form::image && i >= image_checksum_byte;
        if (i >= cbus && i < cbus + 4) continue;
        if (!checksum && a[i] != b[i]) return true;
    }
    return false;
}

bool is_digits(const std::string& text, std::size_t from, std::size_t count) {
    if (from + count > text.size()) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    return true;
}

// For a backup file name of `key`: its timestamp and attempt number; false for any other name.
bool backup_time_of(const std::string& name, const std::string& key, std::string* timestamp, long* attempt) {
    const std::size_t extension = sizeof backup_extension - 1;
    const std::size_t start = key.size() + 1;
    // The length test comes first because the indexing and the subtraction below depend on it. The
    // "_" after the key stops key "AB" from matching the files of "ABC".
    if (name.size() < start + timestamp_size + extension || name.compare(0, key.size(), key) != 0 ||
        name[key.size()] != '_' || name.compare(name.size() - extension, extension, backup_extension) != 0) {
        return false;
    }
    if (!is_digits(name, start, 8) || name[start + 8] != 'T' || !is_digits(name, start + 9, 6) ||
        name[start + 15] != 'Z') {
        return false;
    }
    const std::size_t rest = start + timestamp_size;
    // What lies between the timestamp and the extension: nothing for attempt 0, otherwise "-" and
    // one to five digits, which fit a long.
    const std::size_t rest_size = name.size() - extension - rest;
    *attempt = 0;
    if (rest_size != 0) {
        const bool number = name[rest] == '-' && rest_size >= 2 && rest_size <= 6;
        if (!number || !is_digits(name, rest + 1, rest_size - 1)) {
            return false;
        }
        *attempt = std::strtol(name.c_str() + rest + 1, nullptr, 10);
    }
    *timestamp = name.substr(start, timestamp_size);
    return true;
}

}  // namespace

eeprom_bytes record_form(const ft_eeprom_x_series& record, const char* const texts[4]) {
    // Laid out in one buffer of the final size: growing it piece by piece trips a false array-bounds
    // warning of GCC 12 at -O3.
    eeprom_bytes bytes(record_form_size);
    uint8_t* at = bytes.data();
    std::memcpy(at, record_form_magic, record_form_magic_size);
    at += record_form_magic_size;
    std::memcpy(at, &record, sizeof record);
    at += sizeof record;
    // Each text is copied with its full room, including what follows its terminator, so every
    // pointer must have ft_eeprom_text_size readable bytes.
    for (int i = 0; i < 4; ++i, at += ft_eeprom_text_size) std::memcpy(at, texts[i], ft_eeprom_text_size);
    return bytes;
}

// The size alone picks the form, and it is what lets the readers above use fixed offsets
// unchecked. Empty input matches neither size and gives the default facts.
eeprom_facts facts_of(const eeprom_bytes& bytes) {
    if (bytes.size() == ft_eeprom_image_size) return image_facts(bytes);
    if (bytes.size() == record_form_size) return record_facts(bytes);
    return eeprom_facts{};
}

// The fields after the verdict are filled in just for a usable backup; on the early returns they
// keep their defaults. Two empty serial numbers compare equal.
backup_check check_backup(const eeprom_bytes& backup, const eeprom_bytes& now) {
    backup_check check;
    const eeprom_facts kept = facts_of(backup);
    const eeprom_facts current = facts_of(now);
    if (kept.form == eeprom_form::not_x_series || current.form == eeprom_form::not_x_series) return check;
    if (kept.serial != current.serial) {
        check.verdict = backup_verdict::another_adapter;
        return check;
    }
    check.verdict = backup_verdict::usable;
    check.cbus = kept.cbus;
    check.already_there = kept.cbus == current.cbus;
    check.other_form = kept.form != current.form;
    // The byte comparison runs just for equal forms. With other_form set, a false here means that
    // the rest was not compared.
    check.others_differ = !check.other_form && others_differ(backup, now, kept.form);
    return check;
}

std::string backup_key(const std::string& serial, const std::string& usb_path) {
    // An escape is "_" and two upper-case hex digits, so no serial number's key starts with "_usb".
    std::string key = serial.empty() ? "_usb-" : "";
    // The unsigned type keeps bytes from 0x80 up at two hex digits in "%02X". As "_" is itself
    // escaped, different serial numbers can't give the same key: "A_1" becomes "A_5F1", and "A 1"
    // becomes "A_201".
    for (unsigned char c : serial.empty() ? usb_path : serial) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool plain = letter || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (plain) {
            key += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "_%02X", c);
            key += escaped;
        }
    }
    return key;
}

// backup_time_of has to parse what is built here, so a change to this pattern needs the same
// change there, or earlier backups are no longer found.
std::string backup_file_name(const std::string& key, const std::string& timestamp, int attempt) {
    std::string name = key + "_" + timestamp;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name + backup_extension;
}

// The order of `names` doesn't matter, and `oldest` is left as it was when no name fits the key.
bool oldest_backup(const std::vector<std::string>& names, const std::string& key, std::string* oldest) {
    bool found = false;
    std::string best_time;
    long best_attempt = 0;
    for (const std::string& name : names) {
        std::string timestamp;
        long attempt = 0;
        if (!backup_time_of(name, key, &timestamp, &attempt)) continue;
        // Timestamps have one width with the largest unit first, so comparing them as text
        // compares the times. Attempts are compared as numbers, which puts "-2" before "-10"; text
        // order would reverse them.
        if (!found || timestamp < best_time || (timestamp == best_time && attempt < best_attempt)) {
            found = true;
            best_time = timestamp;
            best_attempt = attempt;
            *oldest = name;
        }
    }
    return found;
}
