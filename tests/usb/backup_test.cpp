// The EEPROM backup before a rewrite and --restore, through the real libraries against emulated FT-X
// adapters: the backup holds the 256 bytes as they were, and a restore gives them back byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;
namespace fs = std::filesystem;

const std::string restored = "Pins CBUS0 to CBUS3 restored to their earlier functions.\n\n";

// A board maker's image: LEDs on CBUS1 and CBUS2, power control on CBUS0, their own strings, user
// area and drive settings; CBUS3 SLEEP#.
ftx::eeprom_image board_image(const std::string& serial = "BRD00017") {
    ftx::image_strings strings;
    strings.manufacturer = "Board Works";
    strings.product = "Debug Probe 2";
    strings.serial = serial;
    ftx::eeprom_image image = ftx::factory_image(strings);
    image[0x00] = 0x09;
    image[0x0C] = 0x44;
    image[0x1A] = ftx::cbus_pwren;
    image[0x1B] = ftx::cbus_txled;
    image[0x1C] = ftx::cbus_rxled;
    image[0x1E] = 0x0A;
    for (std::size_t i = 0x24; i < 0x80; ++i) image[i] = static_cast<uint8_t>(i * 29 + 5);
    ftx::set_checksum(&image);
    return image;
}

std::string bytes_of(const ftx::eeprom_image& image) { return std::string(image.begin(), image.end()); }

std::string read_file(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary);
    file << bytes;
}

class backup : public ::testing::Test {
protected:
    ftx::emulator emulator;
    fs::path home;
    fs::path folder;
    std::string outer_state;

    void SetUp() override {
        if (const char* state = std::getenv("XDG_STATE_HOME")) outer_state = state;
        char pattern[] = "/tmp/cbusctl-usb-state-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        home = pattern;
        folder = home / "cbusctl";
        setenv("XDG_STATE_HOME", home.c_str(), 1);
    }
    void TearDown() override {
        setenv("XDG_STATE_HOME", outer_state.c_str(), 1);
        for (const fs::path& p : {home, folder}) {
            if (fs::exists(p)) fs::permissions(p, fs::perms::owner_all);
        }
        fs::remove_all(home);
    }

    std::vector<fs::path> files() const {
        std::vector<fs::path> found;
        if (!fs::exists(folder)) return found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path());
        return found;
    }

    std::size_t eeprom_writes() const { return select(emulator.log(), is_eeprom_write).size(); }
};

TEST_F(backup, holds_the_256_bytes_as_they_were_before_the_rewrite) {
    const ftx::eeprom_image before = board_image();
    emulator.add_adapter(adapter_on(2, 4, before));
    const ftx::run_result r = cbusctl({"-b"});
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, configured + "COM0\n");
    ASSERT_EQ(files().size(), 1u);
    const fs::path kept = files()[0];
    EXPECT_TRUE(matches(kept.filename().string(), "BRD00017_[0-9]{8}T[0-9]{6}Z\\.eeprom"));
    EXPECT_EQ(read_file(kept), bytes_of(before));
    struct stat status;
    ASSERT_EQ(stat(kept.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(r.error, "cbusctl: the adapter's EEPROM as it was is kept in " + kept.string() +
                           "; cbusctl --restore puts its pin functions back\n");
    EXPECT_NE(emulator.eeprom(0), before) << "and the rewrite happened";
}

TEST_F(backup, no_file_when_nothing_is_rewritten) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    for (const char* option : {"-b", "-r"}) {
        const ftx::run_result r = cbusctl({option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.error, "");
    }
    EXPECT_EQ(eeprom_writes(), 0u);
    EXPECT_FALSE(fs::exists(folder));
}

// The round trip a user makes: -b on a board's adapter, later --restore gives the board its pin
// functions back, and the next -b rewrites it again without touching the first backup.
TEST_F(backup, restore_gives_the_image_back_byte_for_byte_and_later_rewrites_keep_the_first_backup) {
    const ftx::eeprom_image before = board_image();
    emulator.add_adapter(adapter_on(1, 0, before));
    ASSERT_EQ(cbusctl({"-b"}).status, 0);
    emulator.settle();
    const std::size_t pin_changes = select(emulator.log(), is_pins).size();
    const std::size_t first_run = emulator.log().size();

    const ftx::run_result r = cbusctl({"--restore"});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, restored + "COM0\n");
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(emulator.eeprom(0), before) << "byte for byte";
    EXPECT_EQ(emulator.port_resets(0), 2) << "the restored functions take effect";
    emulator.settle();
    EXPECT_EQ(select(emulator.log(), is_pins).size(), pin_changes) << "the restore drives no pin";
    const std::vector<log_entry> log = emulator.log();
    const std::vector<log_entry> restore_run(log.begin() + static_cast<long>(first_run), log.end());
    for (const log_entry& e : select(restore_run, is_bitmode)) {
        EXPECT_EQ(e.value & 0xF0, 0) << "a pin made an output";
    }

    ASSERT_EQ(files().size(), 1u);
    const fs::path first = files()[0];
    const ftx::run_result again = cbusctl({"-b"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, configured + "COM0\n");
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(files(), std::vector<fs::path>{first});
    EXPECT_EQ(read_file(first), bytes_of(before));
}

// Two boards on one host: each adapter keeps its own backup, and --restore with a name puts back
// only the named one; an adapter without a serial number is known by its USB path.
TEST_F(backup, each_adapter_has_its_own_backup_and_restore_touches_only_the_named_one) {
    const ftx::eeprom_image first = board_image("BRD00017");
    const ftx::eeprom_image anonymous = board_image("");
    emulator.add_adapter(adapter_on(2, 0, first));
    emulator.add_adapter(adapter_on(3, 1, anonymous));
    ASSERT_EQ(cbusctl({"-sBRD00017", "-b"}).status, 0);
    ASSERT_EQ(cbusctl({"-d1", "-b"}).status, 0);
    std::vector<std::string> names;
    for (const fs::path& p : files()) names.push_back(p.filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(matches(names[0], "BRD00017_[0-9T]+Z\\.eeprom"));
    EXPECT_TRUE(matches(names[1], "_usb-1-3_[0-9T]+Z\\.eeprom"));
    emulator.settle();
    const ftx::eeprom_image first_rewritten = emulator.eeprom(0);
    ASSERT_NE(first_rewritten, first);

    const ftx::run_result r = cbusctl({"-d1", "--restore"});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(emulator.eeprom(1), anonymous);
    EXPECT_EQ(emulator.eeprom(0), first_rewritten) << "the other adapter is left alone";
    EXPECT_EQ(emulator.port_resets(0), 1);
}

struct refusal_case {
    const char* name;
    std::string file;  // written into the state home as "given"; empty: --restore alone
    const char* error;
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.name; }

class refused_restore : public backup, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(refused_restore, writes_nothing_and_ends_with_status_4) {
    const refusal_case& c = GetParam();
    const ftx::eeprom_image now = ftx::io_mode_image(with_serial("BRD00017"));
    emulator.add_adapter(adapter_on(1, 0, now));
    std::vector<std::string> args = {"--restore"};
    if (!c.file.empty()) {
        write_file(home / "given", c.file);
        args = {"--restore=" + (home / "given").string()};
    }
    const ftx::run_result r = cbusctl(args);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, "");
    EXPECT_TRUE(matches(r.error, c.error));
    EXPECT_EQ(eeprom_writes(), 0u);
    EXPECT_EQ(emulator.port_resets(0), 0);
    EXPECT_EQ(emulator.eeprom(0), now);
}

ftx::eeprom_image with_bad_checksum(ftx::eeprom_image image) {
    image[0xFE] ^= 0x01;
    return image;
}

INSTANTIATE_TEST_SUITE_P(
    usb, refused_restore,
    ::testing::Values(
        refusal_case{"no_backup", "", "cbusctl: no backup of this adapter \\(BRD00017\\) in .*; nothing written\n"},
        refusal_case{"another_adapters_backup", bytes_of(board_image("BRD00018")),
                     "cbusctl: .*/given is the backup of the adapter with serial number 'BRD00018', not of this "
                     "one \\('BRD00017'\\); nothing written\n"},
        refusal_case{"not_an_image", std::string(256, '\x5A'),
                     "cbusctl: .*/given is no EEPROM of an FTDI X-series chip as cbusctl keeps one; nothing written\n"},
        refusal_case{"image_with_a_wrong_checksum", bytes_of(with_bad_checksum(board_image())),
                     "cbusctl: .*/given is no EEPROM of an FTDI X-series chip as cbusctl keeps one; nothing written\n"},
        refusal_case{"an_ft232r_image_size", std::string(128, '\0'),
                     "cbusctl: .*/given is no EEPROM of an FTDI X-series chip as cbusctl keeps one; nothing written\n"}),
    [](const ::testing::TestParamInfo<refusal_case>& p) { return std::string(p.param.name); });

// An EEPROM whose checksum is wrong is not written, and not kept either: the chip runs its factory
// defaults with it, and a backup of it would stand, as the adapter's first, in the way of the one taken
// once a good image is back on it.
TEST_F(backup, none_of_an_eeprom_whose_checksum_is_wrong_so_the_good_image_later_is_the_one_kept) {
    const ftx::eeprom_image good = board_image();
    emulator.add_adapter(adapter_on(2, 4, with_bad_checksum(good)));
    const ftx::run_result refused = cbusctl({"-r"});
    EXPECT_EQ(refused.status, 4);
    EXPECT_EQ(refused.output, cannot_write);
    EXPECT_EQ(refused.error.find("is kept in"), std::string::npos) << refused.error;
    EXPECT_EQ(refused.error.rfind("cbusctl: the adapter's EEPROM checksum is wrong", 0), 0u) << refused.error;
    EXPECT_TRUE(files().empty());

    emulator.unplug(0);
    emulator.add_adapter(adapter_on(2, 4, good));
    const ftx::run_result r = cbusctl({"-r"});
    ASSERT_EQ(r.status, 0) << r.error;
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(read_file(files()[0]), bytes_of(good));
}

TEST_F(backup, a_backup_of_an_eeprom_changed_since_gives_only_its_pin_functions) {
    ftx::eeprom_image now = ftx::io_mode_image(with_serial("BRD00017"));
    now[0x50] = 0x77;  // factory area: someone's tool changed more than the pins
    ftx::set_checksum(&now);
    emulator.add_adapter(adapter_on(1, 0, now));
    const ftx::eeprom_image kept = board_image();
    write_file(home / "given", bytes_of(kept));
    const ftx::run_result r = cbusctl({"--restore=" + (home / "given").string()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, restored + "COM0\n");
    EXPECT_TRUE(matches(r.error,
                        "cbusctl: the adapter's EEPROM has changed since .*/given was kept; only its CBUS0 to "
                        "CBUS3 functions are put back\n"
                        "cbusctl: the adapter's EEPROM as it was is kept in .*\n"));
    ftx::eeprom_image expected = now;
    std::copy(kept.begin() + ftx::cbus0_byte, kept.begin() + ftx::cbus3_byte + 1, expected.begin() + ftx::cbus0_byte);
    ftx::set_checksum(&expected);
    EXPECT_EQ(emulator.eeprom(0), expected);
    ASSERT_EQ(files().size(), 1u);
    EXPECT_EQ(read_file(files()[0]), bytes_of(now)) << "the restore is a first rewrite: what it replaced is kept";
}

// An unprivileged user whose state folder is read-only: a line on standard error, and the rewrite
// and the sequence happen as without backups.
TEST_F(backup, a_read_only_state_folder_costs_a_line_and_the_run_goes_on) {
    ftx::adapter_options a = adapter_on(1, 5, ftx::factory_image());
    a.node_mode = 0666;  // what the udev rule gives
    // The testbed is opened up for the unprivileged user once: the adapter keeps its node.
    a.reset_in_place = true;
    emulator.add_adapter(a);
    fs::create_directory(folder);
    const fs::perms read_only = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    for (const fs::path& p : {home, folder}) fs::permissions(p, read_only);
    ftx::run_options options;
    options.unprivileged = true;
    options.root_dir = emulator.root_dir();
    const ftx::run_result r = cbusctl({"-b"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, configured + "COM0\n");
    EXPECT_TRUE(matches(r.error, "cbusctl: could not keep a backup of the adapter's EEPROM \\(.*Permission "
                                 "denied\\); its pin functions are rewritten all the same\n"));
    EXPECT_TRUE(files().empty());
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
}

}  // namespace
