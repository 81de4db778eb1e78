// The real cbusctl, built on libusb and libftdi1, run as a child process against emulated FT-X
// adapters: what the user sees (stdout, exit status) and what the adapter and the target see
// (requests, their timing, pin levels, the EEPROM image, the tty, the port resets).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

// A customised image: flags, pin options, I2C settings, CBUS4..6, user area and strings that a
// rewrite must carry over untouched; CBUS0 and CBUS3 not in I/O mode.
ftx::eeprom_image rich_image() {
    ftx::image_strings strings;
    strings.manufacturer = "ACME Tools";
    strings.product = "Target Link 3";
    strings.serial = "ACME0042";
    ftx::eeprom_image image = ftx::factory_image(strings);
    image[0x00] = 0x0D;
    image[0x0A] = static_cast<uint8_t>(image[0x0A] | 0x03);
    image[0x0C] = 0x56;
    const uint8_t i2c[] = {0x42, 0x34, 0x12, 0x78, 0x56};
    std::copy(std::begin(i2c), std::end(i2c), image.begin() + 0x14);
    image[0x1E] = 0x11;
    image[0x1F] = 0x0C;
    image[0x20] = 0x0D;
    for (std::size_t i = 0x24; i < 0x80; ++i) image[i] = static_cast<uint8_t>(i * 13 + 1);
    ftx::set_checksum(&image);
    return image;
}

class usb : public ::testing::Test {
protected:
    ftx::emulator emulator;
};

TEST_F(usb, no_adapter_fails_to_open) {
    const ftx::run_result r = cbusctl({});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, cannot_open);
}

TEST_F(usb, one_adapter_reports_the_com_port_of_its_tty) {
    emulator.add_adapter(adapter_on(2, 7, ftx::io_mode_image()));
    const ftx::run_result r = cbusctl({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM7\n");
}

TEST_F(usb, an_adapter_without_tty_has_no_com_port_to_report) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image());
    a.tty_bound = false;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "");
}

// Added in the opposite order of their ports: the listing follows the ports.
class two_adapters : public usb {
protected:
    void SetUp() override {
        ftx::image_strings second;
        second.product = "FT231X USB UART";
        second.serial = "DK0SECND";
        emulator.add_adapter(adapter_on(4, 1, ftx::io_mode_image(second)));
        emulator.add_adapter(adapter_on(3, 0, ftx::io_mode_image()));
    }
};

TEST_F(two_adapters, are_listed_in_port_order_and_the_run_ends) {
    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output,
              "More than one device detected.  Use option -d to select device to use:\n"
              "-d0: ID=0x4036015 Serial=DK0AB1CD Description=FT230X Basic UART Port=COM0\n"
              "-d1: ID=0x4036015 Serial=DK0SECND Description=FT231X USB UART Port=COM1\n");
    EXPECT_TRUE(select(emulator.log(), is_bitmode).empty()) << "no pins driven without a choice";
}

TEST_F(two_adapters, d1_drives_the_second_in_port_order) {
    const ftx::run_result r = cbusctl({"-d1", "-r"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM1\n");
    const std::vector<log_entry> bitmodes = select(emulator.log(), is_bitmode);
    ASSERT_FALSE(bitmodes.empty());
    for (const log_entry& e : bitmodes) EXPECT_EQ(e.adapter, 0) << "the adapter on port 4 was added first";
}

struct sequence_case {
    const char* option;
    std::vector<uint16_t> patterns;       // wValue = mode << 8 | mask
    std::vector<pins_state> target_sees;  // pin levels in order, the release last
};

void PrintTo(const sequence_case& c, std::ostream* os) { *os << c.option; }

class pin_sequence : public usb, public ::testing::WithParamInterface<sequence_case> {};

TEST_P(pin_sequence, drives_the_patterns_10_ms_apart_and_releases_the_pins) {
    const sequence_case& c = GetParam();
    const ftx::eeprom_image image = ftx::io_mode_image();
    emulator.add_adapter(adapter_on(1, 3, image));
    const ftx::run_result r = cbusctl({c.option});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM3\n");

    const std::vector<log_entry> log = emulator.log();
    const std::vector<log_entry> bitmodes = select(log, is_bitmode);
    std::vector<uint16_t> expected = c.patterns;
    // Released by the sequence, which leaves nothing for the run to do before the close.
    expected.insert(expected.end(), {0x2000, 0x0000});
    EXPECT_EQ(values(bitmodes), expected);
    for (std::size_t i = 1; i < bitmodes.size() && i <= c.patterns.size(); ++i) {
        EXPECT_GE(bitmodes[i].t_ms - bitmodes[i - 1].t_ms, 10.0) << "before bit-mode request " << i;
    }

    const std::vector<log_entry> pins = select(log, is_pins);
    EXPECT_EQ(levels(pins), c.target_sees);
    for (std::size_t i = 1; i < pins.size(); ++i) {
        EXPECT_GE(pins[i].t_ms - pins[i - 1].t_ms, 10.0) << "level " << i - 1 << " held too briefly";
    }

    EXPECT_TRUE(select(log, is_eeprom_write).empty());
    EXPECT_EQ(emulator.eeprom(0), image);
    EXPECT_EQ(emulator.port_resets(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    usb, pin_sequence,
    ::testing::Values(
        sequence_case{"-b", {0x2091, 0x2099, 0x2098},
                      {{level::low, level::high}, {level::high, level::high},
                       {level::high, level::low}, {level::released, level::released}}},
        sequence_case{"-r", {0x2080, 0x2088, 0x2088},
                      {{level::low, level::released}, {level::high, level::released},
                       {level::released, level::released}}}),
    [](const ::testing::TestParamInfo<sequence_case>& p) {
        return std::string(p.param.option + 1);
    });

TEST_F(usb, the_baud_rate_is_115200) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    ASSERT_EQ(cbusctl({"-b"}).status, 0);
    std::vector<log_entry> bauds;
    for (const log_entry& e : emulator.log())
        if (e.what == event::control && e.request_type == 0x40 && e.request == 0x03) bauds.push_back(e);
    ASSERT_EQ(bauds.size(), 1u);
    EXPECT_EQ(bauds[0].value, 0x001A);
}

class baud_after_reset : public usb, public ::testing::WithParamInterface<bool> {};

// The rewrite's port reset puts the serial side back to the chip's default rate: the reopened adapter
// is set to 115200 again before its pins are driven, whether the reset kept its address or not.
TEST_P(baud_after_reset, is_115200_again_before_the_pins_move) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.reset_in_place = GetParam();
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});
    emulator.settle();
    ASSERT_EQ(r.status, 0) << r.output << r.error;
    EXPECT_EQ(emulator.port_resets(0), 1);
    EXPECT_EQ(emulator.baud_value(0), 0x001A) << "the serial side is left at the chip's default rate";
    const std::vector<log_entry> log = emulator.log();
    const auto reset = std::find_if(log.begin(), log.end(), [](const log_entry& e) { return e.what == event::port_reset; });
    const auto baud = std::find_if(reset, log.end(), [](const log_entry& e) {
        return e.what == event::control && e.request_type == 0x40 && e.request == 0x03;
    });
    const auto pattern = std::find_if(reset, log.end(), is_pins);
    ASSERT_NE(baud, log.end());
    EXPECT_LT(baud - log.begin(), pattern - log.begin()) << "the pins moved before the baud rate was set";
    EXPECT_EQ(target_saw(log, 0), bootloader_seen);
}

INSTANTIATE_TEST_SUITE_P(usb, baud_after_reset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "reset_in_place" : "reenumerated");
                         });

TEST_F(usb, rewrites_only_the_two_pin_options_resets_and_drives_the_reopened_adapter) {
    const ftx::eeprom_image before = rich_image();
    emulator.add_adapter(adapter_on(2, 4, before));
    const int first_devnum = emulator.devnum(0);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 0);
    // The serial driver binds again after the reset with the lowest free number: ttyUSB0.
    EXPECT_EQ(r.output, configured + "COM0\n");

    const ftx::eeprom_image after = emulator.eeprom(0);
    std::set<std::size_t> changed;
    for (std::size_t i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) changed.insert(i);
    EXPECT_EQ(changed, (std::set<std::size_t>{0x1A, 0x1D, 0xFE, 0xFF}));
    EXPECT_EQ(after[0x1A], ftx::cbus_io_mode);
    EXPECT_EQ(after[0x1D], ftx::cbus_io_mode);
    EXPECT_EQ(ftx::checksum(after), after[0xFE] | (after[0xFF] << 8));

    const std::vector<log_entry> log = emulator.log();
    for (const log_entry& e : select(log, is_eeprom_write))
        EXPECT_FALSE(e.index >= 0x40 && e.index < 0x50) << "factory word " << e.index << " written";

    EXPECT_EQ(emulator.port_resets(0), 1);
    const auto reset = std::find_if(log.begin(), log.end(),
                                    [](const log_entry& e) { return e.what == event::port_reset; });
    ASSERT_NE(reset, log.end());
    const std::vector<log_entry> bitmodes = select(log, is_bitmode);
    ASSERT_FALSE(bitmodes.empty());
    for (const log_entry& e : bitmodes) {
        EXPECT_GT(e.t_ms, reset->t_ms);
        EXPECT_NE(e.devnum, first_devnum) << "driven through the node of before the reset";
    }
    const std::vector<log_entry> pins = select(log, is_pins);
    ASSERT_FALSE(pins.empty()) << "the pins never followed: driven before the new functions took effect";
    EXPECT_GT(pins.front().t_ms, reset->t_ms);
    EXPECT_EQ(levels(pins).front(), (pins_state{level::low, level::high}));

    emulator.settle();
    EXPECT_TRUE(select(log, takes_tty_away).empty()) << "the EEPROM is written with the tty bound";
    EXPECT_TRUE(emulator.tty_present(0)) << "the serial driver binds again after re-enumeration";
}

// Without a udev daemon (many containers) nobody tells libusb that the adapter came back from its
// port reset: the run still finds it and drives it, from a fresh look at the bus.
TEST_F(usb, an_adapter_back_without_hotplug_events_is_still_found_and_driven) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.hotplug_events = false;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, configured + "COM0\n");
    EXPECT_EQ(emulator.port_resets(0), 1);
    const std::vector<log_entry> pins = select(emulator.log(), is_pins);
    ASSERT_EQ(pins.size(), 4u);
    EXPECT_EQ(levels(pins).front(), (pins_state{level::low, level::high}));
    EXPECT_EQ(levels(pins).back(), (pins_state{level::released, level::released}));
}

// Back at its socket before it takes requests, as a device just announced may be: the wait after the
// port reset lasts until the adapter answers, and the run drives it then, without a dot.
TEST_F(usb, an_adapter_that_answers_late_after_its_reset_is_waited_for_and_driven) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.answers_after_ms = 400;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});
    emulator.settle();
    EXPECT_EQ(r.status, 0) << r.output << r.error;
    EXPECT_EQ(r.output, configured + "COM0\n");
    EXPECT_EQ(emulator.port_resets(0), 1);
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
}

// Away for longer than the driver's own wait after the port reset: the first reopen attempt fails
// through the real libraries, a dot, and the second one drives the adapter that came back.
TEST_F(usb, an_adapter_slow_to_come_back_costs_a_dot_and_is_driven_after_it) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image());
    a.reenumerate_gap_ms = 2500;
    emulator.add_adapter(a);
    const int first_devnum = emulator.devnum(0);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n.\nCOM0\n");
    const std::vector<log_entry> bitmodes = select(emulator.log(), is_bitmode);
    ASSERT_FALSE(bitmodes.empty());
    for (const log_entry& e : bitmodes) EXPECT_NE(e.devnum, first_devnum);
    const std::vector<log_entry> pins = select(emulator.log(), is_pins);
    ASSERT_FALSE(pins.empty()) << "the target never saw its pins move";
    EXPECT_EQ(levels(pins).front(), (pins_state{level::low, level::high}));
}

TEST_F(usb, a_second_run_finds_the_adapter_in_io_mode_and_writes_nothing) {
    emulator.add_adapter(adapter_on(1, 0, ftx::factory_image()));
    ASSERT_EQ(cbusctl({"-b"}).status, 0);
    emulator.settle();
    const std::size_t writes = select(emulator.log(), is_eeprom_write).size();
    ASSERT_GT(writes, 0u);

    const ftx::run_result again = cbusctl({"-r"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.output, "COM0\n");
    EXPECT_EQ(select(emulator.log(), is_eeprom_write).size(), writes);
    EXPECT_EQ(emulator.port_resets(0), 1);
}

struct refused_write_case {
    const char* name;
    bool bad_checksum;
    bool writes_stick;
    int fail_write_at;       // the n-th word write stalls (0: none does)
    int failing_word = -1;   // the word address that write carries
};

void PrintTo(const refused_write_case& c, std::ostream* os) { *os << c.name; }

class refused_write : public usb, public ::testing::WithParamInterface<refused_write_case> {};

// Whatever goes wrong, the EEPROM ends exactly as it was: a half-written image would make every
// later run fail, or succeed without the pins following.
TEST_P(refused_write, ends_with_status_4_the_image_as_before_and_no_reset_or_pins) {
    const refused_write_case& c = GetParam();
    ftx::eeprom_image image = rich_image();
    if (c.bad_checksum) image[0xFE] = static_cast<uint8_t>(image[0xFE] ^ 0x01);
    ftx::adapter_options a = adapter_on(1, 0, image);
    a.writes_stick = c.writes_stick;
    a.fail_write_at = c.fail_write_at;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({"-b"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.output, cannot_write);
    EXPECT_EQ(emulator.eeprom(0), image);
    EXPECT_EQ(emulator.port_resets(0), 0);
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    const std::vector<log_entry> log = emulator.log();
    const std::vector<log_entry> writes = select(log, is_eeprom_write);
    if (c.bad_checksum) {
        EXPECT_TRUE(writes.empty()) << "wrote over a bad checksum";
        EXPECT_FALSE(r.error.empty()) << "standard error says nothing of the bad checksum";
    }
    if (c.fail_write_at > 0) {
        ASSERT_GE(writes.size(), static_cast<std::size_t>(c.fail_write_at));
        EXPECT_EQ(writes[c.fail_write_at - 1].index, c.failing_word);
        EXPECT_NE(writes[c.fail_write_at - 1].status, 0);
    }
    EXPECT_TRUE(select(log, is_pins).empty());
    EXPECT_FALSE(emulator.drives_pins(0));
    // No port cycle follows: a write that was tried leaves the latency the adapter reported (16 ms).
    const std::vector<log_entry> latencies = select(log, is_set_latency);
    if (c.bad_checksum) {
        EXPECT_TRUE(latencies.empty());
    } else {
        ASSERT_FALSE(latencies.empty());
        EXPECT_EQ(latencies.back().value, 16);
    }
}

// The rewrite changes word 0x0D (CBUS0), word 0x0E (CBUS3) and the checksum word 0x7F, in that order.
INSTANTIATE_TEST_SUITE_P(usb, refused_write,
                         ::testing::Values(refused_write_case{"bad_checksum", true, true, 0},
                                           refused_write_case{"write_does_not_stick", false, false, 0},
                                           refused_write_case{"first_word_stalls", false, true, 1, 0x0D},
                                           refused_write_case{"second_word_stalls", false, true, 2, 0x0E},
                                           refused_write_case{"checksum_word_stalls", false, true, 3, 0x7F}),
                         [](const ::testing::TestParamInfo<refused_write_case>& p) {
                             return std::string(p.param.name);
                         });

// The run is held inside its first bit-mode request, so "during" is a real moment of the run.
class held_run : public usb {
protected:
    void SetUp() override {
        ftx::adapter_options a = adapter_on(1, 2, ftx::io_mode_image());
        a.hold_request = set_bitmode;
        emulator.add_adapter(a);
    }
    // Starts `cbusctl -b` and waits until it is held; false (and the run finished) if it never is.
    bool start_held(ftx::child* c) {
        *c = ftx::start({CBUSCTL_PATH, "-b"});
        if (emulator.wait_held(20000)) return true;
        emulator.release_held();
        ftx::finish(*c);
        return false;
    }
};

TEST_F(held_run, the_tty_stays_bound_before_during_and_after) {
    EXPECT_TRUE(emulator.tty_present(0));
    ftx::child c;
    ASSERT_TRUE(start_held(&c)) << "no bit-mode request arrived";
    EXPECT_TRUE(emulator.tty_present(0));
    emulator.release_held();
    const ftx::run_result r = ftx::finish(c);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM2\n");
    EXPECT_TRUE(emulator.tty_present(0));
    EXPECT_TRUE(select(emulator.log(), takes_tty_away).empty());
}

TEST_F(held_run, a_second_run_at_the_same_time_is_refused) {
    ftx::child first;
    ASSERT_TRUE(start_held(&first)) << "no bit-mode request arrived";
    const ftx::run_result second = cbusctl({"-r"});
    emulator.release_held();
    const ftx::run_result r = ftx::finish(first);
    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.output, cannot_open);
    EXPECT_EQ(r.status, 0);
    const std::vector<uint16_t> bitmodes = values(select(emulator.log(), is_bitmode));
    ASSERT_FALSE(bitmodes.empty());
    EXPECT_EQ(bitmodes.front(), 0x2091)
        << "the refused run must not have driven the pins";
}

struct access_case {
    const char* name;
    int node_mode;
    int status;
    std::string output;
};

void PrintTo(const access_case& c, std::ostream* os) { *os << c.name; }

class node_access : public usb, public ::testing::WithParamInterface<access_case> {};

// Run as an unprivileged user (root opens whatever the mode), as on a desktop without the udev rule.
TEST_P(node_access, decides_whether_the_adapter_opens) {
    const access_case& c = GetParam();
    ftx::adapter_options a = adapter_on(1, 5, ftx::io_mode_image());
    a.node_mode = c.node_mode;
    emulator.add_adapter(a);
    ftx::run_options unprivileged;
    unprivileged.unprivileged = true;
    unprivileged.root_dir = emulator.root_dir();
    const ftx::run_result r = cbusctl({"-r"}, unprivileged);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.output);
}

INSTANTIATE_TEST_SUITE_P(usb, node_access,
                         ::testing::Values(access_case{"granted_by_udev_rule", 0666, 0, "COM5\n"},
                                           access_case{"no_rights", 0000, 3, cannot_open}),
                         [](const ::testing::TestParamInfo<access_case>& p) {
                             return std::string(p.param.name);
                         });

}  // namespace

int main(int argc, char* argv[]) {
    ftx::ensure_preloaded(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // Backups of the emulated adapters go to a state folder of this process, not the user's.
    char state[] = "/tmp/cbusctl-usb-tests-state-XXXXXX";
    if (mkdtemp(state) == nullptr) return 1;
    setenv("XDG_STATE_HOME", state, 1);
    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(state);
    return status;
}
