// What real chips and hosts can do that a well-behaved adapter never does, run against the real
// cbusctl: word writes that fail after the word was stored, an adapter unplugged in or right after
// the EEPROM write, pins with fixed functions, pin reads that fail, other FTDI products, and nodes
// the user may not open. Judged by what the EEPROM, the target and standard error show.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

// ---- An adapter that leaves the bus at other moments ----

struct unplugged_case {
    const char* name;
    bool factory;         // the EEPROM needs the rewrite (else it is in I/O mode already)
    int request;          // the vendor request after whose answer the adapter leaves
    int value;            // its wValue, -1 any
    std::string output;
    std::string error;    // a line standard error must carry, "" none
    std::vector<pins_state> target_sees;
};

void PrintTo(const unplugged_case& c, std::ostream* os) { *os << c.name; }

class unplugged : public real_silicon, public ::testing::WithParamInterface<unplugged_case> {};

// Whatever the moment, the run ends at once with status 4 and only says what is true: no restart for
// a device that is gone, no failed undo where no word was written, no pins that may still be driven
// where no pattern was sent or the adapter is gone.
TEST_P(unplugged, ends_at_once_with_status_4_and_true_messages) {
    const unplugged_case& c = GetParam();
    const ftx::eeprom_image image = c.factory ? ftx::factory_image() : ftx::io_mode_image();
    ftx::adapter_options a = adapter_on(1, 0, image);
    a.unplug_after_request = c.request;
    a.unplug_after_value = c.value;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 4) << r.output << r.error;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.error.find(undo_failed), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("may still be driven"), std::string::npos) << r.error;
    if (!c.error.empty()) {
        EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    }
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    EXPECT_EQ(emulator.port_resets(0), 0);
    EXPECT_EQ(emulator.eeprom(0), image);
    EXPECT_EQ(target_saw(emulator.log(), 0), c.target_sees);
}

INSTANTIATE_TEST_SUITE_P(
    usb, unplugged,
    ::testing::Values(
        unplugged_case{"right_after_the_first_pattern", false, set_bitmode, 0x2091, cannot_drive, "",
                       {{level::low, level::high}, {level::released, level::released}}},
        unplugged_case{"after_the_write_preamble_before_any_word", true, 0x09, -1, cannot_write,
                       "cbusctl: the adapter left the bus before any EEPROM word was written; its EEPROM is unchanged.",
                       {}},
        unplugged_case{"during_the_eeprom_read", true, 0x90, -1, cannot_drive, "", {}}),
    [](const ::testing::TestParamInfo<unplugged_case>& p) { return std::string(p.param.name); });

// What the Linux driver alone reports (tests/usb/driver_probe.cpp): key -> value.
std::map<std::string, std::string> said_by_probe(const ftx::run_result& r) {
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

std::map<std::string, std::string> probe_driver(const ftx::run_options& options = {}) {
    return said_by_probe(ftx::run({DRIVER_PROBE_PATH}, options));
}

// The driver's reasons, as ft_driver.h numbers them.
const std::string not_found = "1", no_permission = "2", in_use = "3", no_device_tree = "4";

// The one line on standard error that tells why the run could not open an adapter; "" for none.
std::string open_failure_line(const ftx::run_result& r) {
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, cannot_open);
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    EXPECT_LE(std::count(r.error.begin(), r.error.end(), '\n'), 1) << r.error;
    return r.error;
}

bool says(const std::string& text, const std::string& words) {
    return text.find(words) != std::string::npos;
}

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
    const std::string line = open_failure_line(cbusctl({"-r"}, as_nobody(emulator)));
    EXPECT_TRUE(says(line, "no permission")) << line;
    EXPECT_TRUE(says(line, "60-cbusctl.rules") && says(line, "plugdev")) << "no way forward: " << line;
}

TEST_F(real_silicon, an_open_of_an_adapter_another_run_holds_is_in_use) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.hold_request = set_bitmode;
    emulator.add_adapter(a);
    ftx::child holder = start_cbusctl({"-b"});
    ASSERT_TRUE(emulator.wait_held(20000)) << "the holding run never drove the pins";
    std::map<std::string, std::string> said = probe_driver();
    const ftx::run_result second = cbusctl({"-r"});
    emulator.release_held();
    EXPECT_EQ(ftx::finish(holder).status, 0);
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], in_use);
    const std::string line = open_failure_line(second);
    EXPECT_TRUE(says(line, "another program holds the adapter")) << line;
}

// A host with its USB tree but no adapter on it (the emulated root hub stays after the unplug).
TEST_F(real_silicon, a_listing_with_no_adapter_is_not_found) {
    emulator.unplug(emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image())));
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["listed"], "0");
    EXPECT_EQ(said["count"], "0");
    EXPECT_EQ(said["list_failure"], not_found);
    EXPECT_EQ(open_failure_line(cbusctl({"-r"})), "") << "no adapter is all there is to say";
}

// A container without sysfs: no USB device tree to list from.
TEST_F(real_silicon, a_listing_without_sysfs_is_no_device_tree) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    std::filesystem::remove_all(emulator.root_dir() + "/sys/bus/usb");
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_NE(said["listed"], "0");
    EXPECT_EQ(said["count"], "0");
    EXPECT_EQ(said["list_failure"], no_device_tree);
    const std::string line = open_failure_line(cbusctl({"-r"}));
    EXPECT_TRUE(says(line, "USB device tree")) << line;
}

// A container given sysfs but not /dev/bus/usb: the adapter is listed, its node is nowhere.
TEST_F(real_silicon, an_open_without_the_usbfs_tree_is_no_device_tree) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    std::filesystem::remove_all(emulator.root_dir() + "/dev/bus/usb");
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["count"], "1");
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], no_device_tree);
    const std::string line = open_failure_line(cbusctl({"-r"}));
    EXPECT_TRUE(says(line, "USB device tree")) << line;
}

// ---- Pins with fixed functions and pin reads that fail ----

const std::string still_old_functions =
    "cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, then run "
    "cbusctl again";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool reset_ever(const std::vector<pins_state>& seen, level l) {
    return std::any_of(seen.begin(), seen.end(), [l](const pins_state& p) { return p.reset == l; });
}

struct fixed_pin_case {
    const char* name;
    uint8_t cbus3;        // what the EEPROM gives CBUS3 before the rewrite
    bool reset_reloads;
    int status;
    level stuck;          // the level RESET keeps all through a failed run
};

void PrintTo(const fixed_pin_case& c, std::ostream* os) { *os << c.name; }

class fixed_reset_pin : public real_silicon, public ::testing::WithParamInterface<fixed_pin_case> {};

// CBUS3 runs DRIVE_0 or DRIVE_1: the first pattern alone can't tell (DRIVE_0 reads the low the
// sequence starts with), the pin must be seen at its other level too. A chip whose reset does not
// reload its functions keeps the fixed level: status 4, the hint to replug, and RESET never moved.
TEST_P(fixed_reset_pin, is_caught_at_its_other_level) {
    const fixed_pin_case& c = GetParam();
    ftx::adapter_options a =
        adapter_on(1, 0, ftx::with_cbus(ftx::factory_image(), ftx::factory_cbus_functions[0], c.cbus3));
    a.reset_reloads = c.reset_reloads;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-r"});
    emulator.settle();
    EXPECT_EQ(r.status, c.status);
    const std::vector<pins_state> seen = target_saw(emulator.log(), 0);
    EXPECT_FALSE(emulator.drives_pins(0)) << "the run left a pin driven";
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    if (c.status == 0) {
        ASSERT_GE(seen.size(), reset_seen.size());
        EXPECT_EQ(std::vector<pins_state>(seen.end() - static_cast<long>(reset_seen.size()), seen.end()),
                  reset_seen);
        EXPECT_EQ(r.error.find(still_old_functions), std::string::npos) << r.error;
    } else {
        EXPECT_TRUE(ends_with(r.output, cannot_drive));
        EXPECT_NE(r.error.find(still_old_functions), std::string::npos) << r.error;
        ASSERT_FALSE(seen.empty());
        for (const pins_state& p : seen) {
            if (p.reset != level::released) {
                EXPECT_EQ(p.reset, c.stuck) << p;
            }
        }
        const level other = c.stuck == level::low ? level::high : level::low;
        EXPECT_FALSE(reset_ever(seen, other)) << "the target saw RESET move";
    }
}

INSTANTIATE_TEST_SUITE_P(
    usb, fixed_reset_pin,
    ::testing::Values(fixed_pin_case{"drive_0_kept_after_reset", ftx::cbus_drive_0, false, 4, level::low},
                      fixed_pin_case{"drive_1_kept_after_reset", ftx::cbus_drive_1, false, 4, level::high},
                      fixed_pin_case{"drive_0_reloaded_by_reset", ftx::cbus_drive_0, true, 0, level::low}),
    [](const ::testing::TestParamInfo<fixed_pin_case>& p) { return std::string(p.param.name); });

// Every pin read fails: nothing tells that the pins moved, so the run must not end with status 0.
TEST_F(real_silicon, pin_reads_that_always_fail_end_with_status_4_and_pins_released) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.fail_pin_reads = -1;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});
    emulator.settle();
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(ends_with(r.output, cannot_drive));
    EXPECT_FALSE(emulator.drives_pins(0));
    const std::vector<pins_state> seen = target_saw(emulator.log(), 0);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (pins_state{level::released, level::released}));
}

// One failed read is tried again: the run goes on without a restart.
TEST_F(real_silicon, a_pin_read_that_fails_once_is_tried_again) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.fail_pin_reads = 1;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM0\n");
    EXPECT_EQ(emulator.port_resets(0), 0);
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
}

// ---- Other FTDI families under the same vendor ID ----

bool is_eeprom_request(const log_entry& e) {
    return e.what == event::control && (e.request == 0x90 || e.request == 0x91);
}

struct family_case {
    const char* name;
    uint16_t product_id;
    uint16_t bcd_device;
};

void PrintTo(const family_case& c, std::ostream* os) { *os << c.name; }

class other_family : public real_silicon, public ::testing::WithParamInterface<family_case> {};

// Their EEPROMs have other layouts: an X-series word request there could corrupt them. The pins
// still decide the status as for any adapter, and every pin ends released.
TEST_P(other_family, gets_no_eeprom_request) {
    const family_case& c = GetParam();
    emulator.add_adapter(
        adapter_on(1, 0, ftx::with_product(ftx::factory_image(), c.product_id, c.bcd_device)));
    const ftx::run_result r = cbusctl({"-r"});
    emulator.settle();
    const std::vector<log_entry> log = emulator.log();
    EXPECT_TRUE(select(log, is_eeprom_request).empty()) << "an EEPROM request went to a non-X chip";
    EXPECT_FALSE(emulator.drives_pins(0));
    EXPECT_NE(r.status, 0) << "the factory functions can't follow the pins";
    EXPECT_TRUE(diagnostics_prefixed(r.error));

    char id[16];
    std::snprintf(id, sizeof id, "0x403%04x", c.product_id);
    EXPECT_TRUE(says(r.error, std::string("the adapter is ID=") + id)) << "not told what it is: " << r.error;
    EXPECT_TRUE(says(r.error, "X-series")) << "not told what cbusctl needs: " << r.error;
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["id"], id);
    EXPECT_EQ(said["member"], "");
    EXPECT_EQ(said["cbus_pins"], "0xff");
}

INSTANTIATE_TEST_SUITE_P(usb, other_family,
                         ::testing::Values(family_case{"ft232r", 0x6001, 0x0600},
                                           family_case{"ft2232h", 0x6010, 0x0700},
                                           family_case{"ft4232h", 0x6011, 0x0800},
                                           family_case{"ft232h", 0x6014, 0x0900}),
                         [](const ::testing::TestParamInfo<family_case>& p) {
                             return std::string(p.param.name);
                         });

// The adapter a listing saw left the bus, and the kernel gave its device number to another adapter
// plugged in elsewhere (numbers are given again once a bus's count wraps round). An open by the
// listed location finds nothing there, and never reaches the newcomer through the old number.
TEST_F(real_silicon, an_open_by_location_never_reaches_another_adapter_through_a_number_given_again) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    char folder[] = "/tmp/probe-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string go = std::string(folder) + "/go";
    ftx::child probe = ftx::start({DRIVER_PROBE_PATH, go});
    bool listed = false;
    for (int look = 0; look < 2000 && !listed; ++look) {
        listed = std::filesystem::exists(go + ".listed");
        if (!listed) usleep(10000);
    }
    ASSERT_TRUE(listed) << "the probe never listed";
    const int number = emulator.devnum(0);
    emulator.unplug(0);
    ftx::adapter_options newcomer = adapter_on(2, 1, ftx::io_mode_image());
    newcomer.devnum = number;
    const int other = emulator.add_adapter(newcomer);
    ASSERT_EQ(emulator.devnum(other), number);
    { std::ofstream(go).put('\n'); }
    std::map<std::string, std::string> said = said_by_probe(ftx::finish(probe));
    std::filesystem::remove_all(folder);

    EXPECT_NE(said["location"], "0x0");
    EXPECT_NE(said["opened"], "0");
    EXPECT_EQ(said["open_failure"], not_found);
    EXPECT_TRUE(select(emulator.log(), [&](const log_entry& e) {
                    return e.adapter == other && e.what != event::added;
                }).empty())
        << "the newcomer was reached through the number the listed adapter had";
}

// An FT-X: the ID, and no member or pin set, since nothing the chip reports tells them reliably.
TEST_F(real_silicon, an_x_series_chip_is_described_by_its_id_only) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    std::map<std::string, std::string> said = probe_driver();
    EXPECT_EQ(said["described"], "0");
    EXPECT_EQ(said["id"], "0x4036015");
    EXPECT_EQ(said["member"], "");
    EXPECT_EQ(said["cbus_pins"], "0xff");
}

}  // namespace
