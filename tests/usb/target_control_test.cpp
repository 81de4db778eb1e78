// Status 0 only when the target moved: the real cbusctl against chips whose running pin functions
// are not what their EEPROM says, and runs interrupted by signals or a reader that went away. Each
// case is judged by the levels the target saw and what is left on the adapter afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

const std::string restarted = "Pins CBUS3 and CBUS0 did not follow: adapter restarted\\.\n\\.*\n";

class target_control : public ::testing::Test {
protected:
    ftx::emulator emulator;
};

// Images a chip may still run while its EEPROM already says I/O mode, so that nothing is written and
// only what the chip runs decides.
ftx::eeprom_image running_with(uint8_t cbus0, uint8_t cbus3) {
    ftx::eeprom_image image = ftx::factory_image();
    image[ftx::cbus0_byte] = cbus0;
    image[ftx::cbus3_byte] = cbus3;
    ftx::set_checksum(&image);
    return image;
}

const ftx::eeprom_image old_functions = ftx::factory_image();
const ftx::eeprom_image only_reset_pin_io =
    running_with(ftx::factory_cbus_functions[0], ftx::cbus_io_mode);

struct follow_case {
    const char* name;
    const char* option;
    ftx::eeprom_image running;
    bool reset_reloads;
    int status;
    std::string output;  // a pattern
    int port_resets;
    std::vector<pins_state> target_sees;
};

void PrintTo(const follow_case& c, std::ostream* os) { *os << c.name; }

class pins_follow : public target_control, public ::testing::WithParamInterface<follow_case> {};

TEST_P(pins_follow, decides_restart_and_status_by_what_the_pins_read) {
    const follow_case& c = GetParam();
    const ftx::eeprom_image eeprom = ftx::io_mode_image();
    ftx::adapter_options a = adapter_on(1, 0, eeprom);
    a.running = c.running;
    a.reset_reloads = c.reset_reloads;
    emulator.add_adapter(a);

    const ftx::run_result r = cbusctl({c.option});
    emulator.settle();
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(matches(r.output, c.output));
    EXPECT_EQ(emulator.port_resets(0), c.port_resets);
    const std::vector<log_entry> log = emulator.log();
    EXPECT_EQ(target_saw(log, 0), c.target_sees);
    EXPECT_FALSE(emulator.drives_pins(0)) << "the run left a pin driven";
    EXPECT_TRUE(select(log, is_eeprom_write).empty());
    EXPECT_EQ(emulator.eeprom(0), eeprom);
    EXPECT_TRUE(diagnostics_prefixed(r.error));
}

// Bootloader and reset drive CBUS3 low first; a pin running SLEEP# reads high, one running TXDEN low.
// With only CBUS3 in I/O mode, -r follows (CBUS0 is not driven) and -b does not: before its restart
// the target sees RESET pulled low for one step.
INSTANTIATE_TEST_SUITE_P(
    usb, pins_follow,
    ::testing::Values(
        follow_case{"b_chip_runs_old_functions", "-b", old_functions, true, 0, restarted + "COM0\n", 1,
                    bootloader_seen},
        follow_case{"r_chip_runs_old_functions", "-r", old_functions, true, 0, restarted + "COM0\n", 1,
                    reset_seen},
        follow_case{"r_only_its_pin_in_io_mode", "-r", only_reset_pin_io, true, 0, "COM0\n", 0, reset_seen},
        follow_case{"b_boot_pin_not_in_io_mode", "-b", only_reset_pin_io, true, 0, restarted + "COM0\n", 1,
                    {{level::low, level::released}, {level::released, level::released},
                     bootloader_seen[0], bootloader_seen[1], bootloader_seen[2], bootloader_seen[3]}},
        follow_case{"b_port_reset_does_not_reload", "-b", old_functions, false, 4,
                    restarted + "Can not drive CBUS pins\\.\n", 1, {}}),
    [](const ::testing::TestParamInfo<follow_case>& p) { return std::string(p.param.name); });

// A named run whose chip keeps its old functions after the rewrite's port reset is restarted once more:
// beside another adapter, its name still chooses the adapter on that second reopen, so the run ends
// with status 4 and the replug advice, never in the listing of a run without a name.
TEST_F(target_control, a_named_run_keeps_its_name_through_the_rewrite_and_the_restart) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image(with_serial("DK0NAMED")));
    a.reset_reloads = false;
    emulator.add_adapter(a);
    emulator.add_adapter(adapter_on(2, 1, ftx::io_mode_image(with_serial("DK0BESIDE"))));
    const ftx::run_result r = cbusctl({"-sDK0NAMED", "-b"});
    emulator.settle();
    EXPECT_EQ(r.status, 4) << r.output << r.error;
    EXPECT_TRUE(matches(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'\\.\n\\.*\n" + restarted +
                                      "Can not drive CBUS pins\\.\n"));
    EXPECT_NE(r.error.find("unplug it and plug it in again"), std::string::npos) << r.error;
    EXPECT_EQ(emulator.port_resets(0), 2);
    const std::vector<log_entry> log = emulator.log();
    EXPECT_TRUE(target_saw(log, 1).empty());
    EXPECT_EQ(requests_to(log, 1, is_bitmode), 0u);
    EXPECT_FALSE(emulator.drives_pins(0));
}

// ---- Signals and a closed stdout ----

class signalled : public target_control, public ::testing::WithParamInterface<int> {};

// The run is held inside its first pattern request (the target sees RESET low, BOOT high) while the
// signal arrives. The sequence must still run to its release; only then may the process die of it.
TEST_P(signalled, run_finishes_its_sequence_releases_and_then_dies_of_the_signal) {
    const int signal_number = GetParam();
    ftx::adapter_options a = adapter_on(1, 2, ftx::io_mode_image());
    a.hold_request = set_bitmode;
    a.hold_value = 0x2091;
    emulator.add_adapter(a);

    // A sanitized build's own handlers of the fault signals would end the run with their report
    // instead of the signal's default action: the run gets what a plain build has.
    const char* old_options = std::getenv("ASAN_OPTIONS");
    const std::string kept = old_options != nullptr ? old_options : "";
    setenv("ASAN_OPTIONS", (kept + ":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0").c_str(), 1);
    ftx::child run = start_cbusctl({"-b"});
    if (old_options != nullptr) {
        setenv("ASAN_OPTIONS", kept.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
    const bool held = emulator.wait_held(20000);
    const bool delivered = held && ftx::deliver_signal(run, signal_number);
    emulator.release_held();
    const ftx::run_result r = ftx::finish(run);
    ASSERT_TRUE(held) << "the first pattern never arrived";
    ASSERT_TRUE(delivered);

    EXPECT_EQ(r.status, 1000 + signal_number);
    EXPECT_EQ(r.output, "") << "the COM line is printed after the signal took effect";
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
    EXPECT_FALSE(emulator.drives_pins(0));
}

// Termination requests, and the fault signals as `kill -SEGV` and the like send them from outside.
INSTANTIATE_TEST_SUITE_P(usb, signalled,
                         ::testing::Values(SIGTERM, SIGINT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
                                           SIGSYS),
                         [](const ::testing::TestParamInfo<int>& p) { return "SIG" + std::string(sigabbrev_np(p.param)); });

class stopped : public target_control, public ::testing::WithParamInterface<int> {};

// Ctrl-Z (SIGTSTP), or a background job touching its terminal (SIGTTIN, SIGTTOU), while the first
// pattern is on the pins: the sequence runs to its release and only then does the job stop, so the
// target is not held in reset while it is stopped. Continued, the run ends as usual.
TEST_P(stopped, job_stops_only_after_the_sequence_released_the_pins) {
    const int signal_number = GetParam();
    ftx::adapter_options a = adapter_on(1, 2, ftx::io_mode_image());
    a.hold_request = set_bitmode;
    a.hold_value = 0x2091;
    emulator.add_adapter(a);

    ftx::run_options options;
    options.own_process_group = true;
    ftx::child run = start_cbusctl({"-b"}, options);
    const bool held = emulator.wait_held(20000);
    const bool delivered = held && ftx::deliver_signal(run, signal_number);
    emulator.release_held();
    const bool stopped_now = ftx::wait_stopped(run, 10000);
    const std::vector<pins_state> while_stopped = target_saw(emulator.log(), 0);
    const bool driven_while_stopped = emulator.drives_pins(0);
    kill(run.pid, SIGCONT);
    const ftx::run_result r = ftx::finish(run);
    ASSERT_TRUE(held) << "the first pattern never arrived";
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(stopped_now) << "the job never stopped";

    EXPECT_EQ(while_stopped, bootloader_seen) << "what the target saw while the job was stopped";
    EXPECT_FALSE(driven_while_stopped);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, "COM2\n");
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
}

INSTANTIATE_TEST_SUITE_P(usb, stopped, ::testing::Values(SIGTSTP, SIGTTIN, SIGTTOU),
                         [](const ::testing::TestParamInfo<int>& p) { return "SIG" + std::string(sigabbrev_np(p.param)); });

// The rewrite's message goes out before the pins are driven: with nobody reading, that write must
// not end the run.
TEST_F(target_control, a_closed_stdout_does_not_stop_the_rewrite_or_the_sequence) {
    emulator.add_adapter(adapter_on(1, 0, ftx::factory_image()));
    ftx::run_options options;
    options.close_stdout = true;
    const ftx::run_result r = cbusctl({"-b"}, options);
    emulator.settle();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
    EXPECT_EQ(emulator.eeprom(0)[ftx::cbus0_byte], ftx::cbus_io_mode);
    EXPECT_EQ(emulator.eeprom(0)[ftx::cbus3_byte], ftx::cbus_io_mode);
    EXPECT_FALSE(emulator.drives_pins(0));
}

}  // namespace
