// Which adapter the real cbusctl drives when several are attached, some look alike and others come
// and go: the reopen after a rewrite keeps to the same physical adapter, -s and -p name an adapter
// whatever the indexes, -l lists them; and what the command line shows on stdout and standard error.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

class naming : public ::testing::Test {
protected:
    ftx::emulator emulator;
};

// ---- After a rewrite the reopen finds the same adapter, not whatever took its index ----

struct wrong_board_case {
    const char* name;
    const char* other_serial;     // serial of the I/O-mode adapter beside the rewritten one ("" none)
    bool other_plugged_meanwhile;  // plugged in at a lower port while the rewritten one is away
};

void PrintTo(const wrong_board_case& c, std::ostream* os) { *os << c.name; }

class wrong_board : public naming, public ::testing::WithParamInterface<wrong_board_case> {};

// Adapter 0 has the factory functions and stays away 3 s after its port reset, longer than the
// driver's own wait; meanwhile the other adapter holds index 0. Only adapter 0 may move.
TEST_P(wrong_board, the_rewritten_adapter_is_driven_and_the_other_never_moves) {
    const wrong_board_case& c = GetParam();
    const std::string serial = "DK0AB1CD";
    ftx::adapter_options rewritten = adapter_on(c.other_plugged_meanwhile ? 2 : 1, 0,
                                                ftx::factory_image(with_serial(serial)));
    rewritten.reenumerate_gap_ms = 3000;
    const ftx::adapter_options other = adapter_on(c.other_plugged_meanwhile ? 1 : 2, 1,
                                                  ftx::io_mode_image(with_serial(c.other_serial)));
    emulator.add_adapter(rewritten);
    if (!c.other_plugged_meanwhile) emulator.add_adapter(other);

    ftx::child run = start_cbusctl({"-d0", "-b"});
    if (c.other_plugged_meanwhile) {
        ASSERT_TRUE(emulator.wait_event(0, event::removed, 20000)) << "adapter 0 never left the bus";
        // Well inside the 3 s gap, once the emulator has taken adapter 0's devices away.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        emulator.add_adapter(other);
    }
    const ftx::run_result r = ftx::finish(run);

    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(matches(r.output, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'\\.\n"
                                  "\\.*\nCOM0\n"));
    const std::vector<log_entry> log = emulator.log();
    EXPECT_EQ(target_saw(log, 0), bootloader_seen);
    EXPECT_TRUE(target_saw(log, 1).empty()) << "the other adapter's target was driven";
    EXPECT_EQ(requests_to(log, 1, is_bitmode), 0u);
    EXPECT_EQ(emulator.port_resets(0), 1);
    EXPECT_TRUE(diagnostics_prefixed(r.error));
}

INSTANTIATE_TEST_SUITE_P(usb, wrong_board,
                         ::testing::Values(wrong_board_case{"other_has_no_serial", "", false},
                                           wrong_board_case{"other_has_the_same_serial", "DK0AB1CD", false},
                                           wrong_board_case{"other_plugged_in_meanwhile", "", true}),
                         [](const ::testing::TestParamInfo<wrong_board_case>& p) {
                             return std::string(p.param.name);
                         });

// ---- -s and -p among four adapters ----

// Serials SER0..SER3 on ports 1..4 with ttyUSB10..13, so that no index equals a port number.
class four_adapters : public naming {
protected:
    void SetUp() override {
        for (int i = 0; i < 4; ++i) {
            emulator.add_adapter(adapter_on(i + 1, 10 + i, ftx::io_mode_image(with_serial("SER" + std::to_string(i)))));
        }
    }
};

struct naming_case {
    const char* name;
    std::vector<std::string> args;
    int away;     // adapter unplugged before the run, -1 none
    int driven;   // the adapter whose target must see the reset sequence
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.name; }

class named_adapter : public four_adapters, public ::testing::WithParamInterface<naming_case> {};

TEST_P(named_adapter, is_the_one_driven_and_reported) {
    const naming_case& c = GetParam();
    if (c.away >= 0) emulator.unplug(c.away);
    std::vector<std::string> args = c.args;
    args.push_back("-r");
    const ftx::run_result r = cbusctl(args);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM" + std::to_string(10 + c.driven) + "\n");
    const std::vector<log_entry> log = emulator.log();
    for (int i = 0; i < 4; ++i) {
        if (i == c.driven) {
            EXPECT_EQ(target_saw(log, i), reset_seen);
        } else {
            EXPECT_TRUE(target_saw(log, i).empty()) << "adapter " << i << " was driven";
            EXPECT_EQ(requests_to(log, i, is_bitmode), 0u) << "adapter " << i;
        }
    }
    EXPECT_EQ(r.error, "");
}

INSTANTIATE_TEST_SUITE_P(
    usb, named_adapter,
    ::testing::Values(
        naming_case{"serial", {"-sSER2"}, -1, 2},
        naming_case{"serial_upper_case_option", {"-SSER1"}, -1, 1},
        naming_case{"port_as_listed", {"-pCOM13"}, -1, 3},
        naming_case{"port_as_device_path", {"-P/dev/ttyUSB10"}, -1, 0},
        naming_case{"port_as_tty_name", {"-pttyUSB11"}, -1, 1},
        naming_case{"serial_after_index_counts", {"-d0", "-sSER3"}, -1, 3},
        naming_case{"index_after_port_counts", {"-pCOM13", "-d1"}, -1, 1},
        naming_case{"port_after_serial_counts", {"-sSER0", "-pCOM12"}, -1, 2},
        naming_case{"serial_while_a_lower_adapter_is_away", {"-sSER2"}, 0, 2},
        naming_case{"port_while_a_lower_adapter_is_away", {"-pCOM13"}, 1, 3}),
    [](const ::testing::TestParamInfo<naming_case>& p) { return std::string(p.param.name); });

class unmatched_name : public four_adapters, public ::testing::WithParamInterface<const char*> {};

// Names are compared whole: a prefix or another case names nothing.
TEST_P(unmatched_name, opens_nothing_and_ends_with_status_3) {
    const ftx::run_result r = cbusctl({GetParam(), "-b"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, cannot_open);
    EXPECT_TRUE(select(emulator.log(), is_pins).empty());
    EXPECT_TRUE(select(emulator.log(), is_bitmode).empty());
}

INSTANTIATE_TEST_SUITE_P(usb, unmatched_name,
                         ::testing::Values("-sNOPE", "-sSER", "-sser1", "-sSER10", "-pCOM99", "-pCOM1",
                                           "-p/dev/ttyUSB99", "-pttyUSB1"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = std::to_string(p.index) + "_";
                             for (const char* ch = p.param + 1; *ch; ++ch)
                                 name += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
                             return name;
                         });

TEST_F(naming, twin_serials_list_only_the_twins_with_their_indexes_and_drive_nothing) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image(with_serial("TWIN"))));
    emulator.add_adapter(adapter_on(2, 1, ftx::io_mode_image(with_serial("OTHER"))));
    emulator.add_adapter(adapter_on(3, 2, ftx::io_mode_image(with_serial("TWIN"))));
    const ftx::run_result r = cbusctl({"-sTWIN", "-b"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, several +
                            "-d0: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM0\n"
                            "-d2: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM2\n");
    EXPECT_TRUE(select(emulator.log(), is_pins).empty());
    EXPECT_TRUE(select(emulator.log(), is_bitmode).empty());
}

// ---- -l ----

struct listing_case {
    const char* name;
    const char* option;
    int adapters;
};

void PrintTo(const listing_case& c, std::ostream* os) { *os << c.name; }

class listing : public naming, public ::testing::WithParamInterface<listing_case> {};

// Added in reverse port order: the listing follows the ports, as the indexes do.
TEST_P(listing, prints_every_adapter_without_header_and_drives_nothing) {
    const listing_case& c = GetParam();
    std::string expected;
    for (int i = c.adapters - 1; i >= 0; --i) {
        emulator.add_adapter(adapter_on(i + 1, 20 + i, ftx::io_mode_image(with_serial("LST" + std::to_string(i)))));
    }
    for (int i = 0; i < c.adapters; ++i) {
        expected += "-d" + std::to_string(i) + ": ID=0x4036015 Serial=LST" + std::to_string(i) +
                    " Description=FT230X Basic UART Port=COM" + std::to_string(20 + i) + "\n";
    }
    const ftx::run_result r = cbusctl({c.option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expected);
    EXPECT_TRUE(select(emulator.log(), is_bitmode).empty());
    EXPECT_TRUE(select(emulator.log(), is_pins).empty());
}

INSTANTIATE_TEST_SUITE_P(usb, listing,
                         ::testing::Values(listing_case{"none", "-l", 0}, listing_case{"one", "-L", 1},
                                           listing_case{"three", "-l", 3}),
                         [](const ::testing::TestParamInfo<listing_case>& p) {
                             return std::string(p.param.name);
                         });

// A device's strings are outside input: control bytes never reach the terminal.
TEST_F(naming, the_listing_shows_bytes_outside_printable_ascii_as_question_marks) {
    ftx::image_strings strings;
    strings.serial = "AB\x1b[2JC";
    strings.product = "FT230X\x7f" "Basic\x01";
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image(strings)));
    const ftx::run_result r = cbusctl({"-l"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "-d0: ID=0x4036015 Serial=AB?[2JC Description=FT230X?Basic? Port=COM0\n");
}

// ---- Arguments the command does not know, and runs that touch no adapter ----

struct ignored_case {
    const char* name;
    std::vector<std::string> args;
    std::string error;
    std::vector<pins_state> target_sees;
};

void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

class ignored_argument : public naming, public ::testing::WithParamInterface<ignored_case> {};

TEST_P(ignored_argument, gets_a_line_on_standard_error_and_changes_nothing_else) {
    const ignored_case& c = GetParam();
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    const ftx::run_result r = cbusctl(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "COM0\n");
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(target_saw(emulator.log(), 0), c.target_sees);
}

INSTANTIATE_TEST_SUITE_P(
    usb, ignored_argument,
    ::testing::Values(
        ignored_case{"a_word", {"br"}, "cbusctl: ignoring argument 'br'\n", {}},
        ignored_case{"several_beside_an_option",
                     {"x", "-r", "extra word"},
                     "cbusctl: ignoring argument 'x'\ncbusctl: ignoring argument 'extra word'\n",
                     reset_seen}),
    [](const ::testing::TestParamInfo<ignored_case>& p) { return std::string(p.param.name); });

struct untouched_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string output;  // exact; empty: any usage text that names every option
};

void PrintTo(const untouched_case& c, std::ostream* os) { *os << c.name; }

class no_adapter_touched : public naming, public ::testing::WithParamInterface<untouched_case> {};

TEST_P(no_adapter_touched, by_the_run) {
    const untouched_case& c = GetParam();
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image()));
    const ftx::run_result r = cbusctl(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.output.empty()) {
        for (const char* option : {"-b", "-r", "-d", "-s", "-p", "-l", "-h"})
            EXPECT_NE(r.output.find(option), std::string::npos) << option << " missing from:\n" << r.output;
    } else {
        EXPECT_EQ(r.output, c.output);
    }
    EXPECT_TRUE(select(emulator.log(), is_control).empty()) << "a request reached the adapter";
    EXPECT_TRUE(diagnostics_prefixed(r.error));
}

INSTANTIATE_TEST_SUITE_P(
    usb, no_adapter_touched,
    ::testing::Values(
        untouched_case{"joined_options", {"-br"}, 2, "Invalid option -br.\n"},
        untouched_case{"unknown_option_beside_one", {"-r", "-x"}, 2, "Invalid option -x.\n"},
        untouched_case{"empty_serial", {"-s", "-b"}, 2, "Invalid adapter name in option -s.\n"},
        untouched_case{"empty_port_upper_case", {"-r", "-P"}, 2, "Invalid adapter name in option -P.\n"},
        untouched_case{"help", {"--help", "-b"}, 0, ""},
        untouched_case{"version", {"-b", "--version"}, 0, std::string("cbusctl ") + CBUSCTL_VERSION + "\n"}),
    [](const ::testing::TestParamInfo<untouched_case>& p) { return std::string(p.param.name); });

}  // namespace
