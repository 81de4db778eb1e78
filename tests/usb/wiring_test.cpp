// Another wiring through the real cbusctl, libusb and libftdi1: RESET on CBUS2 behind an inverting
// transistor (active high), BOOT on CBUS1. Judged by the levels the emulated target saw on all four
// pins and by the EEPROM image the adapter keeps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

const std::vector<std::string> wiring = {"--reset=CBUS2:high", "--boot=CBUS1"};

// What the target saw on CBUS3..CBUS0, one string per change: '0', '1', 'z' released.
std::vector<std::string> cbus_seen(const std::vector<log_entry>& log) {
    std::vector<std::string> seen;
    for (const log_entry& e : select(log, is_pins)) {
        std::string pins;
        for (int pin = 3; pin >= 0; --pin) {
            pins += e.cbus[static_cast<std::size_t>(pin)] == level::released ? 'z'
                    : e.cbus[static_cast<std::size_t>(pin)] == level::high   ? '1'
                                                                             : '0';
        }
        seen.push_back(pins);
    }
    return seen;
}

std::vector<std::string> with(std::vector<std::string> args, const char* request) {
    args.push_back(request);
    return args;
}

TEST(usb_wiring, rewrites_only_the_chosen_pins_then_drives_them_at_their_levels) {
    ftx::emulator emulator;
    emulator.add_adapter(adapter_on(1, 0, ftx::factory_image()));

    const ftx::run_result first = cbusctl(with(wiring, "-b"));
    emulator.settle();
    EXPECT_EQ(first.status, 0) << first.error;
    EXPECT_TRUE(matches(first.output, "Pins CBUS2 and CBUS1 configured as 'IO Mode for CBUS bit-bang'\\.\n\\.*\nCOM0\n"));
    EXPECT_TRUE(diagnostics_prefixed(first.error));
    // CBUS1 and CBUS2 in I/O mode and the checksum over them; CBUS0 and CBUS3 keep TXDEN and SLEEP#.
    ftx::eeprom_image expected = ftx::factory_image();
    expected[ftx::cbus0_byte + 1] = ftx::cbus_io_mode;
    expected[ftx::cbus0_byte + 2] = ftx::cbus_io_mode;
    ftx::set_checksum(&expected);
    EXPECT_EQ(emulator.eeprom(0), expected);
    // RESET (CBUS2) asserted high with BOOT (CBUS1) high, RESET let go, BOOT let go, all released;
    // CBUS0 and CBUS3 are never driven.
    EXPECT_EQ(cbus_seen(emulator.log()), (std::vector<std::string>{"z11z", "z01z", "z00z", "zzzz"}));
    EXPECT_FALSE(emulator.drives_pins(0));

    // The EEPROM is right now: no write, no port reset, and -r moves RESET alone.
    const std::size_t entries_before = emulator.log().size();
    const int resets_before = emulator.port_resets(0);
    const ftx::run_result second = cbusctl(with(wiring, "-r"));
    emulator.settle();
    EXPECT_EQ(second.status, 0) << second.error;
    EXPECT_EQ(second.output, "COM0\n");
    const std::vector<log_entry> log = emulator.log();
    const std::vector<log_entry> later(log.begin() + static_cast<std::ptrdiff_t>(entries_before), log.end());
    EXPECT_TRUE(select(later, is_eeprom_write).empty());
    EXPECT_EQ(emulator.port_resets(0), resets_before);
    EXPECT_EQ(cbus_seen(later), (std::vector<std::string>{"z1zz", "z0zz", "zzzz"}));
    EXPECT_EQ(emulator.eeprom(0), expected);
}

// The board's wiring forgotten on a later run: the EEPROM as the first run left it, read through
// libftdi, shows CBUS1 and CBUS2 in I/O mode, so a plain -b writes nothing and drives nothing.
TEST(usb_wiring, a_plain_run_on_an_adapter_set_up_for_another_wiring_writes_and_drives_nothing) {
    ftx::emulator emulator;
    emulator.add_adapter(adapter_on(1, 0, ftx::factory_image()));
    const ftx::run_result setup = cbusctl(with(wiring, "-r"));
    emulator.settle();
    ASSERT_EQ(setup.status, 0) << setup.error;
    const ftx::eeprom_image set_up = emulator.eeprom(0);
    const std::size_t entries_before = emulator.log().size();
    const int resets_before = emulator.port_resets(0);

    const ftx::run_result forgotten = cbusctl({"-b"});
    emulator.settle();
    EXPECT_EQ(forgotten.status, 4);
    EXPECT_EQ(forgotten.output, "Can not write FTDI adapter EEPROM.\n");
    EXPECT_TRUE(diagnostics_prefixed(forgotten.error));
    EXPECT_NE(forgotten.error.find("CBUS1 and CBUS2 in I/O mode"), std::string::npos) << forgotten.error;
    EXPECT_NE(forgotten.error.find("--reset=CBUS3 --boot=CBUS0"), std::string::npos) << forgotten.error;
    const std::vector<log_entry> log = emulator.log();
    const std::vector<log_entry> later(log.begin() + static_cast<std::ptrdiff_t>(entries_before), log.end());
    EXPECT_TRUE(select(later, is_eeprom_write).empty());
    EXPECT_EQ(emulator.port_resets(0), resets_before);
    for (const std::string& pins : cbus_seen(later)) EXPECT_EQ(pins, "zzzz") << "a pin was driven";
    EXPECT_EQ(emulator.eeprom(0), set_up);
}

}  // namespace
