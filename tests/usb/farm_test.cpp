// A test farm on one host, with the real cbusctl: runs started together on their own adapters, named by
// serial number or port, never refuse or disturb each other; long serial numbers name their adapter
// whole; the port printed after a port reset is the one the adapter has then; the wait after a reset
// holds its bound whatever the neighbours do; buses, hubs and lingering sysfs entries.
#include <gtest/gtest.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

class farm : public ::testing::Test {
protected:
    ftx::emulator emulator;
};

std::vector<log_entry> since(const std::vector<log_entry>& log, std::size_t from) {
    return std::vector<log_entry>(log.begin() + static_cast<long>(from), log.end());
}

inline bool is_string_request(const log_entry& e) {
    return e.what == event::control && e.request_type == 0x80 && e.request == 0x06 && (e.value >> 8) == 3;
}

// ---- Parallel runs, each on its own adapter ----

// Serial numbers of 19 characters; adapters 0 and 1 share their first 15.
std::string farm_serial(int i) { return i == 1 ? "FARM-ADAPTER-00X-Q" : "FARM-ADAPTER-00" + std::to_string(i) + "-LONG"; }

// Eight adapters on ports 1..8 with ttyUSB3..10, named in turn by serial number, COMn and
// /dev/ttyUSBn, all started together with a listing beside them; three rounds. Every run ends with
// status 0 and its own port, and each target sees exactly one bootloader sequence per round.
TEST_F(farm, parallel_runs_on_their_own_adapters_never_refuse_or_disturb_each_other) {
    constexpr int adapters = 8;
    for (int i = 0; i < adapters; ++i) {
        emulator.add_adapter(adapter_on(i + 1, i + 3, ftx::io_mode_image(with_serial(farm_serial(i)))));
    }
    for (int round = 0; round < 3; ++round) {
        const std::size_t from = emulator.log().size();
        std::vector<ftx::child> runs;
        for (int i = 0; i < adapters; ++i) {
            const std::string tty = std::to_string(i + 3);
            const std::string name = i % 3 == 0 ? "-s" + farm_serial(i) : i % 3 == 1 ? "-pCOM" + tty : "-p/dev/ttyUSB" + tty;
            runs.push_back(start_cbusctl({name, "-b"}));
        }
        ftx::child listing = start_cbusctl({"-l"});
        for (int i = 0; i < adapters; ++i) {
            const ftx::run_result r = ftx::finish(runs[static_cast<std::size_t>(i)]);
            EXPECT_EQ(r.status, 0) << "round " << round << ", adapter " << i << ": " << r.output << r.error;
            EXPECT_EQ(r.output, "COM" + std::to_string(i + 3) + "\n") << "round " << round << ", adapter " << i;
        }
        const ftx::run_result l = ftx::finish(listing);
        EXPECT_EQ(l.status, 0);
        EXPECT_EQ(std::count(l.output.begin(), l.output.end(), '\n'), adapters) << l.output;
        for (int i = 0; i < adapters; ++i) {
            EXPECT_NE(l.output.find("Port=COM" + std::to_string(i + 3) + "\n"), std::string::npos) << l.output;
        }
        const std::vector<log_entry> log = since(emulator.log(), from);
        for (int i = 0; i < adapters; ++i) {
            EXPECT_EQ(target_saw(log, i), bootloader_seen) << "round " << round << ", adapter " << i;
        }
    }
}

// The first run holds the adapter (its first pattern held on the pins) while the second names it too.
TEST_F(farm, a_second_run_on_the_same_adapter_is_refused_and_the_first_goes_through) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image(with_serial(farm_serial(0))));
    a.hold_request = set_bitmode;
    emulator.add_adapter(a);
    emulator.add_adapter(adapter_on(2, 1, ftx::io_mode_image(with_serial(farm_serial(2)))));
    ftx::child first = start_cbusctl({"-s" + farm_serial(0), "-b"});
    ASSERT_TRUE(emulator.wait_held(20000));
    const ftx::run_result second = cbusctl({"-pCOM0", "-r"});
    const ftx::run_result beside = cbusctl({"-s" + farm_serial(2), "-r"});
    const ftx::run_result listing = cbusctl({"-l"});
    emulator.release_held();
    const ftx::run_result r = ftx::finish(first);

    EXPECT_EQ(second.status, 3);
    EXPECT_EQ(second.output, cannot_open);
    EXPECT_EQ(beside.status, 0) << beside.output << beside.error;
    EXPECT_EQ(beside.output, "COM1\n");
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output, "-d0: ID=0x4036015 Serial=FARM-ADAPTER-000-LONG Description=FT230X Basic UART Port=COM0\n"
                              "-d1: ID=0x4036015 Serial=FARM-ADAPTER-002-LONG Description=FT230X Basic UART Port=COM1\n")
        << "the adapter in use is listed with its port";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM0\n");
    const std::vector<log_entry> log = emulator.log();
    EXPECT_EQ(target_saw(log, 0), bootloader_seen);
    EXPECT_EQ(target_saw(log, 1), reset_seen);
}

// ---- Serial numbers longer than 15 characters ----

struct long_serial_case {
    const char* name;
    std::string option;
    int status;
    int driven;  // -1: none
};

void PrintTo(const long_serial_case& c, std::ostream* os) { *os << c.name; }

class long_serial : public farm, public ::testing::WithParamInterface<long_serial_case> {};

// Two adapters whose serial numbers share their first 15 characters: each is named by its whole serial
// number, and the shared prefix names neither.
TEST_P(long_serial, names_its_adapter_whole) {
    const long_serial_case& c = GetParam();
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image(with_serial("ABCDEFGHIJKLMNO-ONE"))));
    emulator.add_adapter(adapter_on(2, 1, ftx::io_mode_image(with_serial("ABCDEFGHIJKLMNO-TWO"))));
    const ftx::run_result r = cbusctl({c.option, "-r"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.output, c.driven < 0 ? cannot_open : "COM" + std::to_string(c.driven) + "\n");
    const std::vector<log_entry> log = emulator.log();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(target_saw(log, i), i == c.driven ? reset_seen : std::vector<pins_state>{}) << "adapter " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(usb, long_serial,
                         ::testing::Values(long_serial_case{"first", "-sABCDEFGHIJKLMNO-ONE", 0, 0},
                                           long_serial_case{"second", "-sABCDEFGHIJKLMNO-TWO", 0, 1},
                                           long_serial_case{"shared_15_characters", "-sABCDEFGHIJKLMNO", 3, -1},
                                           long_serial_case{"sixteen_characters", "-sABCDEFGHIJKLMNO-", 3, -1}),
                         [](const ::testing::TestParamInfo<long_serial_case>& p) { return std::string(p.param.name); });

// ---- The port printed after a port reset ----

struct port_after_reset_case {
    const char* name;
    bool in_place;     // the reset keeps the address (else the adapter re-enumerates)
    int linger_ms;     // the old sysfs entry stays this long after a re-enumerating reset
    int rebind_ms;     // the serial driver binds again this late after a reset in place
    bool held;         // a terminal holds ttyUSB0 open through the run
};

void PrintTo(const port_after_reset_case& c, std::ostream* os) { *os << c.name; }

class port_after_reset : public farm, public ::testing::WithParamInterface<port_after_reset_case> {};

// A rewrite resets the adapter at ttyUSB0. With a terminal holding ttyUSB0 the adapter comes back as
// ttyUSB1, and that is what the run prints; without one it is ttyUSB0 again, however late it binds.
TEST_P(port_after_reset, is_the_port_the_adapter_has_after_it) {
    const port_after_reset_case& c = GetParam();
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image(with_serial("DK0RESET")));
    a.reset_in_place = c.in_place;
    a.sysfs_linger_ms = c.linger_ms;
    a.tty_rebind_ms = c.rebind_ms;
    emulator.add_adapter(a);
    if (c.held) {
        ASSERT_EQ(emulator.hold_tty(0), 0);
    }
    const ftx::run_result r = cbusctl({"-b"});
    emulator.settle();

    const int tty = c.held ? 1 : 0;
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, configured + "COM" + std::to_string(tty) + "\n");
    EXPECT_EQ(emulator.tty(0), tty);
    EXPECT_EQ(emulator.port_resets(0), 1);
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    // The wait is for the adapter under a new device number: the old one, while its entry lingers,
    // is a device that left and gets no request.
    if (!c.in_place) {
        const std::vector<log_entry> log = emulator.log();
        const auto reset = std::find_if(log.begin(), log.end(), [](const log_entry& e) { return e.what == event::port_reset; });
        ASSERT_NE(reset, log.end());
        const int old_number = reset->devnum;
        // Opening a node (libusb asks it for its connection) or sending it a request.
        const auto reaches = [](unsigned long ioctl) {
            return ioctl == USBDEVFS_CONNECTINFO || ioctl == USBDEVFS_SUBMITURB;
        };
        EXPECT_TRUE(std::none_of(reset, log.end(), [&](const log_entry& e) {
            return e.devnum == old_number && e.what == event::other_ioctl && reaches(e.ioctl);
        })) << "the device number the adapter had before its reset was opened or sent a request";
    }
}

INSTANTIATE_TEST_SUITE_P(
    usb, port_after_reset,
    ::testing::Values(port_after_reset_case{"in_place", true, 0, 10, false},
                      port_after_reset_case{"in_place_old_tty_held", true, 0, 10, true},
                      port_after_reset_case{"in_place_tty_binds_late", true, 0, 400, false},
                      port_after_reset_case{"in_place_tty_binds_late_old_tty_held", true, 0, 400, true},
                      port_after_reset_case{"reenumerated", false, 0, 0, false},
                      port_after_reset_case{"reenumerated_old_tty_held", false, 0, 0, true},
                      port_after_reset_case{"reenumerated_old_entry_lingers", false, 300, 0, false},
                      port_after_reset_case{"reenumerated_old_entry_lingers_old_tty_held", false, 300, 0, true}),
    [](const ::testing::TestParamInfo<port_after_reset_case>& p) { return std::string(p.param.name); });

// While the rewritten adapter is away, another one is plugged in and takes ttyUSB0; the rewritten one
// comes back as ttyUSB1, and the run names that port, not the newcomer's.
TEST_F(farm, the_port_printed_is_not_the_one_another_adapter_took_meanwhile) {
    ftx::adapter_options a = adapter_on(2, 0, ftx::factory_image(with_serial("DK0AWAY0")));
    // Away until plugged in again below, however slowly a busy machine lets the test go on.
    a.reenumerate_gap_ms = -1;
    emulator.add_adapter(a);
    ftx::child run = start_cbusctl({"-sDK0AWAY0", "-b"});
    ASSERT_TRUE(emulator.wait_event(0, event::removed, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The newcomer's tty binds once the old one is gone whole.
    ftx::adapter_options newcomer = adapter_on(1, -1, ftx::io_mode_image(with_serial("DK0NEW00")));
    emulator.add_adapter(newcomer);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    emulator.plug_in(0);
    const ftx::run_result r = ftx::finish(run);
    emulator.settle();

    EXPECT_EQ(emulator.tty(1), 0);
    EXPECT_EQ(emulator.tty(0), 1);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_TRUE(matches(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'\\.\n\\.*\nCOM1\n"));
    const std::vector<log_entry> log = emulator.log();
    EXPECT_EQ(target_saw(log, 0), bootloader_seen);
    EXPECT_TRUE(target_saw(log, 1).empty());
    EXPECT_EQ(requests_to(log, 1, is_bitmode), 0u);
}

// A port reset that fails: the chip keeps running its factory functions after the rewrite, so the pins
// never follow. Standard error says the reset failed, and the run ends with status 4, not 0.
TEST_F(farm, a_failed_port_reset_is_reported_and_the_run_does_not_claim_success) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image(with_serial("DK0NORST")));
    a.reset_errno = EIO;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b"});

    EXPECT_EQ(r.status, 4) << r.output << r.error;
    EXPECT_NE(r.error.find("cbusctl: the adapter's USB port could not be reset"), std::string::npos) << r.error;
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    EXPECT_EQ(emulator.present(0), true);
    EXPECT_TRUE(target_saw(emulator.log(), 0).empty()) << "the target saw pins the chip does not drive";
}

// ---- The wait after a reset ----

// The rewritten adapter never comes back. Beside it, an adapter without a serial number whose strings
// sysfs lacks and that answers string requests only after 2 s: its strings are asked for once in the
// whole run, not at every look, so the run ends "Can not open FTDI adapter." within the documented
// bound of about 22 s (2 s of the port reset's own wait, 20 attempts a second apart).
TEST_F(farm, the_wait_for_an_adapter_that_never_returns_keeps_its_bound_beside_a_slow_neighbour) {
    ftx::adapter_options gone = adapter_on(1, 0, ftx::factory_image(with_serial("DK0GONE0")));
    gone.reenumerate_gap_ms = -1;
    ftx::adapter_options slow = adapter_on(2, 1, ftx::io_mode_image(with_serial("")));
    slow.strings_in_sysfs = false;
    slow.string_delay_ms = 2000;
    emulator.add_adapter(gone);
    emulator.add_adapter(slow);
    const ftx::run_result r = cbusctl({"-sDK0GONE0", "-b"});

    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(matches(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'\\.\n"
                                  "\\.{20}Can not open FTDI adapter\\.\n"));
    EXPECT_LT(r.wall_ms, 25000);
    const std::vector<log_entry> log = emulator.log();
    EXPECT_LE(requests_to(log, 1, is_string_request), 2u) << "the neighbour's strings were read at every look";
    EXPECT_GE(requests_to(log, 1, is_string_request), 1u);
    EXPECT_EQ(requests_to(log, 1, is_bitmode), 0u);
    EXPECT_TRUE(target_saw(log, 1).empty());
}

inline bool is_vendor_request(const log_entry& e) { return e.what == event::control && (e.request_type & 0x60) == 0x40; }

struct stranger_case {
    const char* name;
    const char* owner_serial;     // "" none
    const char* stranger_serial;
    uint16_t stranger_product;
    bool strings_in_sysfs;        // both adapters'
    int stays_ms;                 // how long the stranger stays (the port reset's own wait is 2 s)
};

void PrintTo(const stranger_case& c, std::ostream* os) { *os << c.name; }

class stranger_at_the_socket : public farm, public ::testing::WithParamInterface<stranger_case> {};

// While the rewritten adapter is away, another adapter sits at its socket for a while. Where sysfs
// tells it apart (serial number, product), nothing at all is sent to it; where sysfs lacks serial
// numbers, only the standard string requests that tell its own: nothing vendor-specific, and it is never
// taken for the adapter that was at the socket before. The run drives its own adapter once that is back.
TEST_P(stranger_at_the_socket, gets_no_vendor_request_and_the_run_drives_its_own_adapter) {
    const stranger_case& c = GetParam();
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image(with_serial(c.owner_serial)));
    // Away until plugged in again below: never back while the stranger holds its socket, however
    // slowly a busy machine lets the test go on.
    a.reenumerate_gap_ms = -1;
    a.strings_in_sysfs = c.strings_in_sysfs;
    emulator.add_adapter(a);
    ftx::child run = start_cbusctl({"-b"});
    ASSERT_TRUE(emulator.wait_event(0, event::removed, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ftx::eeprom_image image = ftx::io_mode_image(with_serial(c.stranger_serial));
    image[0x04] = static_cast<uint8_t>(c.stranger_product & 0xFF);
    image[0x05] = static_cast<uint8_t>(c.stranger_product >> 8);
    ftx::set_checksum(&image);
    ftx::adapter_options other = adapter_on(1, 5, image);
    other.strings_in_sysfs = c.strings_in_sysfs;
    const int stranger = emulator.add_adapter(other);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.stays_ms));
    emulator.unplug(stranger);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    emulator.plug_in(0);
    const ftx::run_result r = ftx::finish(run);
    emulator.settle();

    EXPECT_EQ(r.status, 0) << r.error;
    // Whether the adapter is back within the port reset's own wait or a reopen attempt later (a dot)
    // depends on how late the run got to its wait on a busy machine.
    EXPECT_TRUE(matches(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'\\.\n\\.*\nCOM0\n"));
    const std::vector<log_entry> log = emulator.log();
    if (c.strings_in_sysfs) {
        EXPECT_EQ(requests_to(log, stranger, is_control), 0u);
    } else {
        EXPECT_GE(requests_to(log, stranger, is_string_request), 1u) << "its serial number was never read";
    }
    EXPECT_EQ(requests_to(log, stranger, is_vendor_request), 0u);
    EXPECT_TRUE(target_saw(log, stranger).empty());
    EXPECT_EQ(target_saw(log, 0), bootloader_seen);
}

INSTANTIATE_TEST_SUITE_P(
    usb, stranger_at_the_socket,
    ::testing::Values(stranger_case{"serials_in_sysfs", "DK0OWNER", "DK0OTHER", 0x6015, true, 1200},
                      stranger_case{"serials_only_over_usb", "DK0OWNER", "DK0OTHER", 0x6015, false, 1200},
                      // Neither has a serial number: only the product tells them apart, in the port
                      // reset's own wait and in the reopen attempts after it.
                      stranger_case{"another_product_without_serials", "", "", 0x6001, true, 1200},
                      stranger_case{"another_product_without_serials_through_reopen_attempts", "", "", 0x6001,
                                    true, 3500}),
    [](const ::testing::TestParamInfo<stranger_case>& p) { return std::string(p.param.name); });

// ---- Buses and hubs ----

// Adapters on two buses at the same port path, and one behind a hub: the listing follows bus and port
// path, and a rewrite on bus 2 finds its own adapter again, not the one at the same path on bus 1.
TEST_F(farm, adapters_on_two_buses_and_behind_a_hub_are_told_apart) {
    ftx::adapter_options bus1 = adapter_on(2, 0, ftx::io_mode_image(with_serial("DK0BUS01")));
    ftx::adapter_options bus2 = adapter_on(2, 1, ftx::factory_image(with_serial("DK0BUS02")));
    bus2.bus = 2;
    ftx::adapter_options hub = adapter_on(2, 2, ftx::io_mode_image(with_serial("DK0HUB12")));
    hub.hub_ports = {1};
    emulator.add_adapter(bus1);
    emulator.add_adapter(bus2);
    emulator.add_adapter(hub);

    const ftx::run_result l = cbusctl({"-l"});
    EXPECT_EQ(l.status, 0);
    EXPECT_EQ(l.output, "-d0: ID=0x4036015 Serial=DK0HUB12 Description=FT230X Basic UART Port=COM2\n"
                        "-d1: ID=0x4036015 Serial=DK0BUS01 Description=FT230X Basic UART Port=COM0\n"
                        "-d2: ID=0x4036015 Serial=DK0BUS02 Description=FT230X Basic UART Port=COM1\n");

    const ftx::run_result rewrite = cbusctl({"-d2", "-b"});
    EXPECT_EQ(rewrite.status, 0) << rewrite.error;
    EXPECT_EQ(rewrite.output, configured + "COM1\n");
    const ftx::run_result behind_hub = cbusctl({"-d0", "-r"});
    EXPECT_EQ(behind_hub.status, 0);
    EXPECT_EQ(behind_hub.output, "COM2\n");
    const std::vector<log_entry> log = emulator.log();
    EXPECT_EQ(target_saw(log, 1), bootloader_seen);
    EXPECT_EQ(target_saw(log, 2), reset_seen);
    EXPECT_TRUE(target_saw(log, 0).empty());
    EXPECT_EQ(emulator.port_resets(0), 0);
}

}  // namespace
