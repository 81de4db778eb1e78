// What real chips and hosts can do that a well-behaved adapter never does, run against the real
// cbusctl: word writes that fail after the word was stored, an adapter unplugged in or right after
// the EEPROM write, pins with fixed functions, pin reads that fail, other FTDI products, and nodes
// the user may not open. Judged by what the EEPROM, the target and standard error show.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

const std::string undo_failed = "could not be undone";

class real_silicon : public ::testing::Test {
protected:
    ftx::emulator emulator;
};

// The words a rewrite of a factory image changes, in the order it writes them: CBUS0's word, CBUS3's
// word, the checksum word.
const std::vector<uint16_t> rewritten_words = {0x0D, 0x0E, 0x7F};

uint16_t word_at(const ftx::eeprom_image& image, uint16_t address) {
    return static_cast<uint16_t>(image[2u * address] | (image[2u * address + 1] << 8));
}

std::vector<uint16_t> addresses(const std::vector<log_entry>& writes) {
    std::vector<uint16_t> v;
    for (const log_entry& e : writes) v.push_back(e.index);
    return v;
}

class stored_then_stalled : public real_silicon, public ::testing::WithParamInterface<int> {};

// The failing write stored its word: the undo must put that word back too, and take the words back
// last written first, so that the EEPROM never holds a new checksum beside an old CBUS word.
TEST_P(stored_then_stalled, is_undone_with_the_words_before_it_last_first) {
    const int failing = GetParam();
    const ftx::eeprom_image image = ftx::factory_image();
    ftx::adapter_options a = adapter_on(1, 0, image);
    a.fail_write_at = failing;
    a.failed_write_stores = true;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, cannot_write);
    EXPECT_EQ(emulator.eeprom(0), image);
    EXPECT_EQ(r.error.find(undo_failed), std::string::npos) << r.error;
    EXPECT_TRUE(diagnostics_prefixed(r.error));

    const std::vector<log_entry> writes = select(emulator.log(), is_eeprom_write);
    const std::vector<uint16_t> tried(rewritten_words.begin(), rewritten_words.begin() + failing);
    std::vector<uint16_t> expected = tried;
    expected.insert(expected.end(), tried.rbegin(), tried.rend());
    EXPECT_EQ(addresses(writes), expected);
    for (std::size_t i = tried.size(); i < writes.size(); ++i)
        EXPECT_EQ(writes[i].value, word_at(image, writes[i].index)) << "undo write " << i;
    EXPECT_TRUE(select(emulator.log(), is_pins).empty());
    EXPECT_EQ(emulator.port_resets(0), 0);
}

INSTANTIATE_TEST_SUITE_P(usb, stored_then_stalled, ::testing::Values(1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& p) {
                             return "word_" + std::to_string(p.param) + "_of_3";
                         });

// Unplugged right after taking the last word: the EEPROM holds the new image, so nothing is undone
// and standard error says what is true: it takes effect at the next plug-in.
TEST_F(real_silicon, unplugged_right_after_the_last_word_keeps_the_new_image_and_says_so) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.unplug_after_write = 3;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, cannot_write);
    const ftx::eeprom_image now = emulator.eeprom(0);
    EXPECT_EQ(now[ftx::cbus0_byte], ftx::cbus_io_mode);
    EXPECT_EQ(now[ftx::cbus3_byte], ftx::cbus_io_mode);
    EXPECT_TRUE(ftx::checksum_ok(now));
    EXPECT_EQ(r.error.find(undo_failed), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("plugged in again"), std::string::npos) << r.error;
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    EXPECT_EQ(select(emulator.log(), is_eeprom_write).size(), 3u);
    EXPECT_TRUE(select(emulator.log(), is_pins).empty());
}

// Unplugged in the middle of the write: the old words can't be put back, and only then does standard
// error say so.
TEST_F(real_silicon, unplugged_in_the_middle_of_the_write_says_it_could_not_be_undone) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.unplug_after_write = 1;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, cannot_write);
    EXPECT_NE(r.error.find(undo_failed), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("plugged in again"), std::string::npos) << r.error;
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    EXPECT_FALSE(ftx::checksum_ok(emulator.eeprom(0))) << "the emulated write was not cut short";
}

// What the Linux driver alone reports (tests/usb/driver_probe.cpp): key -> value.
std::map<std::string, std::string> probe_driver(const ftx::run_options& options = {}) {
    const ftx::run_result r = ftx::run({DRIVER_PROBE_PATH}, options);
    std::map<std::string, std::string> said;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) said[line.substr(0, equals)] = line.substr(equals + 1);
    }
    said["status"] = std::to_string(r.status);
    return said;
}

// The driver's reasons, as ft_driver.h numbers them.
const std::string not_found = "1", no_permission = "2", in_use = "3", no_device_tree = "4";

ftx::run_options as_nobody(const ftx::emulator& emulator) {
    ftx::run_options o;
    o.unprivileged = true;
    o.root_dir = emulator.root_dir();
    return o;
}

TEST_F(real_silicon, an_open_without_access_to_the_node_is_no_permission) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.node_mode = 0000;
    emulator.add_adapter(a);
    std::map<std::string, std::string> said = probe_driver(as_nobody(emulator));
    EXPECT_EQ(said["count"], "1");
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], no_permission);
}

TEST_F(real_silicon, an_open_of_an_adapter_another_run_holds_is_in_use) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.hold_request = set_bitmode;
    emulator.add_adapter(a);
    ftx::child holder = start_cbusctl({"-b"});
    ASSERT_TRUE(emulator.wait_held(20000)) << "the holding run never drove the pins";
    std::map<std::string, std::string> said = probe_driver();
    emulator.release_held();
    EXPECT_EQ(ftx::finish(holder).status, 0);
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], in_use);
}

// A host with its USB tree but no adapter on it (the emulated root hub stays after the unplug).
TEST_F(real_silicon, a_listing_with_no_adapter_is_not_found) {
    emulator.unplug(emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image())));
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["listed"], "0");
    EXPECT_EQ(said["count"], "0");
    EXPECT_EQ(said["list_failure"], not_found);
}

// A container without sysfs: no USB device tree to list from.
TEST_F(real_silicon, a_listing_without_sysfs_is_no_device_tree) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    std::filesystem::remove_all(emulator.root_dir() + "/sys/bus/usb");
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_NE(said["listed"], "0");
    EXPECT_EQ(said["count"], "0");
    EXPECT_EQ(said["list_failure"], no_device_tree);
    const ftx::run_result r = cbusctl({"-r"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, cannot_open);
}

// A container given sysfs but not /dev/bus/usb: the adapter is listed, its node is nowhere.
TEST_F(real_silicon, an_open_without_the_usbfs_tree_is_no_device_tree) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    std::filesystem::remove_all(emulator.root_dir() + "/dev/bus/usb");
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["count"], "1");
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], no_device_tree);
}

}  // namespace
