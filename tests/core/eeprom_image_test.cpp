// The pure logic of EEPROM backups: the two forms, the check of a backup against the adapter's EEPROM
// now, and the backup file names.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "driver/ftx_eeprom.h"
#include "eeprom/eeprom_image.h"

namespace {

// An FT-X image with its serial number descriptor at 0xA0, CBUS0..CBUS3 `cbus`, a filled user area and
// a right checksum.
eeprom_bytes image(const std::string& serial, cbus_functions cbus = {9, 2, 1, 5}) {
    eeprom_bytes bytes(256, 0);
    bytes[0x02] = 0x03;
    bytes[0x03] = 0x04;
    bytes[0x04] = 0x15;
    bytes[0x05] = 0x60;
    for (std::size_t i = 0x24; i < 0x80; ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    bytes[0x12] = 0xA0;
    bytes[0x13] = static_cast<uint8_t>(2 + 2 * serial.size());
    bytes[0xA0] = bytes[0x13];
    bytes[0xA1] = 0x03;
    for (std::size_t i = 0; i < serial.size(); ++i) bytes[0xA2 + 2 * i] = static_cast<uint8_t>(serial[i]);
    std::memcpy(&bytes[0x1A], cbus.data(), cbus.size());
    ftx_eeprom_image words{};
    for (std::size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    const uint16_t checksum = ftx_eeprom_checksum(words);
    bytes[0xFE] = static_cast<uint8_t>(checksum & 0xFF);
    bytes[0xFF] = static_cast<uint8_t>(checksum >> 8);
    return bytes;
}

eeprom_bytes record(const std::string& serial, cbus_functions cbus = {9, 2, 1, 5}, uint8_t other = 0x33) {
    ft_eeprom_x_series r{};
    r.device_type = ft_device_type_x_series;
    std::memset(r.other_0, other, sizeof r.other_0);
    r.cbus0 = cbus[0];
    r.cbus1 = cbus[1];
    r.cbus2 = cbus[2];
    r.cbus3 = cbus[3];
    char texts[4][ft_eeprom_text_size] = {"FTDI", "FT", "FT230X Basic UART", ""};
    std::strncpy(texts[3], serial.c_str(), ft_eeprom_text_size - 1);
    const char* const pointers[4] = {texts[0], texts[1], texts[2], texts[3]};
    return record_form(r, pointers);
}

TEST(EepromImage, FactsOfEitherForm) {
    const eeprom_facts from_image = facts_of(image("DK0AB1CD", {9, 2, 1, 5}));
    EXPECT_EQ(from_image.form, eeprom_form::image);
    EXPECT_EQ(from_image.cbus, (cbus_functions{9, 2, 1, 5}));
    EXPECT_EQ(from_image.serial, "DK0AB1CD");

    const eeprom_bytes kept = record("FT1ABC", {8, 3, 4, 8});
    EXPECT_EQ(kept.size(), record_form_size);
    const eeprom_facts from_record = facts_of(kept);
    EXPECT_EQ(from_record.form, eeprom_form::record);
    EXPECT_EQ(from_record.cbus, (cbus_functions{8, 3, 4, 8}));
    EXPECT_EQ(from_record.serial, "FT1ABC");
}

TEST(EepromImage, AnythingElseIsNoXSeriesEeprom) {
    eeprom_bytes bad_checksum = image("A");
    bad_checksum[0xFE] ^= 1;
    eeprom_bytes changed_without_checksum = image("A");
    changed_without_checksum[0x1A] = 8;
    eeprom_bytes other_type = record("A");
    other_type[record_form_magic_size] = 5;  // an FT232R record
    eeprom_bytes no_magic = record("A");
    no_magic[0] = 'C';
    eeprom_bytes short_image = image("A");
    short_image.pop_back();
    eeprom_bytes long_record = record("A");
    long_record.push_back(0);
    const eeprom_bytes cases[] = {bad_checksum, changed_without_checksum, other_type, no_magic,
                                  short_image, long_record, eeprom_bytes(128, 0xFF), eeprom_bytes{}};
    for (const eeprom_bytes& bytes : cases) {
        EXPECT_EQ(facts_of(bytes).form, eeprom_form::not_x_series) << bytes.size();
        EXPECT_EQ(check_backup(bytes, image("A")).verdict, backup_verdict::not_x_series) << bytes.size();
    }
}

TEST(EepromImage, BackupCheckedAgainstTheEepromNow) {
    const eeprom_bytes factory = image("ACME0042", {9, 2, 1, 5});
    const eeprom_bytes rewritten = image("ACME0042", {8, 2, 1, 8});
    eeprom_bytes changed_since = rewritten;
    changed_since[0x30] ^= 0xFF;  // user area: not in the checksum
    struct {
        const char* name;
        eeprom_bytes backup;
        eeprom_bytes now;
        backup_verdict verdict;
        bool already_there;
        bool others_differ;
        bool other_form;
    } cases[] = {
        {"image after a rewrite", factory, rewritten, backup_verdict::usable, false, false, false},
        {"nothing changed since", factory, factory, backup_verdict::usable, true, false, false},
        {"user area changed since", factory, changed_since, backup_verdict::usable, false, true, false},
        {"record after a rewrite", record("S1"), record("S1", {8, 2, 1, 8}), backup_verdict::usable, false, false, false},
        {"record changed since", record("S1"), record("S1", {8, 2, 1, 8}, 0x34), backup_verdict::usable, false, true, false},
        {"image kept, record now", image("S1"), record("S1", {8, 2, 1, 8}), backup_verdict::usable, false, false, true},
        {"another adapter's image", image("ACME0043"), rewritten, backup_verdict::another_adapter, false, false, false},
        {"another adapter's record", record("S2"), record("S1"), backup_verdict::another_adapter, false, false, false},
        {"serial number absent now", image("S1"), image(""), backup_verdict::another_adapter, false, false, false},
    };
    for (const auto& c : cases) {
        const backup_check check = check_backup(c.backup, c.now);
        EXPECT_EQ(check.verdict, c.verdict) << c.name;
        if (c.verdict != backup_verdict::usable) continue;
        EXPECT_EQ(check.cbus, facts_of(c.backup).cbus) << c.name;
        EXPECT_EQ(check.already_there, c.already_there) << c.name;
        EXPECT_EQ(check.others_differ, c.others_differ) << c.name;
        EXPECT_EQ(check.other_form, c.other_form) << c.name;
    }
}

TEST(EepromImage, KeysNameEachAdapterApartAsAFileName) {
    EXPECT_EQ(backup_key("DK0AB1CD", "1-2.3"), "DK0AB1CD");
    EXPECT_EQ(backup_key("", "1-2.3"), "_usb-1-2.3");
    EXPECT_EQ(backup_key("", "0x1a2"), "_usb-0x1a2");
    EXPECT_EQ(backup_key("A/B C_", ""), "A_2FB_20C_5F");
    EXPECT_EQ(backup_key("..", ""), "..");
    EXPECT_EQ(backup_key("\xC3\xA9", ""), "_C3_A9");
    // Distinct serial numbers never share a key: the escape character is escaped too.
    EXPECT_NE(backup_key("A_2F", ""), backup_key("A/", ""));
    EXPECT_NE(backup_key("usb-1-2", ""), backup_key("", "1-2")) << "a serial number that looks like a path";
}

TEST(EepromImage, OldestBackupOfAKeyByTheTimeInItsName) {
    const std::vector<std::string> names = {
        backup_file_name("S1", "20261217T070100Z", 0),
        backup_file_name("S1", "20250101T000000Z", 2),
        backup_file_name("S1", "20250101T000000Z", 1),
        backup_file_name("S1", "20261217T070100Z", 0) + ".Ab12Cd",  // a temporary file left by a crash
        backup_file_name("S1_5F", "20240101T000000Z", 0),            // serial "S1_"
        backup_file_name("S", "20230101T000000Z", 0),
        "S1_2023.eeprom",
        "S1_20230101T000000Z-.eeprom",
        "S1_20230101T000000Zx.eeprom",
        "notes.txt",
    };
    EXPECT_EQ(names[1], "S1_20250101T000000Z-2.eeprom");
    std::string oldest;
    ASSERT_TRUE(oldest_backup(names, "S1", &oldest));
    EXPECT_EQ(oldest, "S1_20250101T000000Z-1.eeprom");
    ASSERT_TRUE(oldest_backup(names, "S", &oldest));
    EXPECT_EQ(oldest, "S_20230101T000000Z.eeprom");
    EXPECT_FALSE(oldest_backup(names, "S2", &oldest));
    EXPECT_FALSE(oldest_backup({}, "S1", &oldest));
}

}  // namespace
