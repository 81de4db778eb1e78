// End-to-end runs with other wirings (--reset, --boot) against the simulated driver: refused
// wirings touch no adapter; chosen wirings drive the chosen pins at the chosen levels, check and
// rewrite only those pins' EEPROM options and name them; the default wiring stays as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::adapters;
using harness::outcome;
using harness::run;
using harness::words;

std::string context(const outcome& o) { return "stdout:\n" + o.out + "\ntrace:\n" + harness::dump(o.trace); }

// What the target saw on CBUS3..CBUS0 over virtual time, as "<t>:<CBUS3><CBUS2><CBUS1><CBUS0>" with
// '0'/'1' driven and 'z' not, one entry per change (several calls at one instant: the last counts).
std::vector<std::string> pins_over_time(const std::vector<harness::event>& trace) {
    std::vector<std::pair<std::string, std::string>> at;
    for (const harness::event& e : harness::of(trace, "FT_SetBitMode")) {
        if (e.failed()) continue;
        if (!at.empty() && at.back().first == e.str("t")) at.back().second = e.str("pins");
        else at.emplace_back(e.str("t"), e.str("pins"));
    }
    std::vector<std::string> list;
    std::string before = "zzzz";
    for (const auto& step : at) {
        if (step.second != before) list.push_back(step.first + ":" + step.second);
        before = step.second;
    }
    return list;
}

// Four pin characters, CBUS3 first, with `reset` on pin r and `boot` on pin b (' ' leaves it 'z').
std::string pins_with(int r, char reset, int b, char boot) {
    std::string pins = "zzzz";
    if (reset != ' ') pins[static_cast<std::size_t>(3 - r)] = reset;
    if (boot != ' ') pins[static_cast<std::size_t>(3 - b)] = boot;
    return pins;
}

std::string option(const char* name, int pin, bool high) {
    return std::string(name) + "=CBUS" + std::to_string(pin) + (high ? ":high" : ":low");
}

TEST(WiringRun, InvalidPinIsReportedWithStatus2BeforeAnyAdapterIsTouched) {
    struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"-b", "--reset=CBUS4"}, "--reset=CBUS4"},
        {{"-r", "--reset=DBUS1"}, "--reset=DBUS1"},
        {{"-r", "--reset"}, "--reset"},
        {{"--boot=CBUS1:maybe", "-b"}, "--boot=CBUS1:maybe"},
        {{"-r", "--reset=CBUS0"}, "--reset=CBUS0"},                       // BOOT stays on CBUS0
        {{"--reset=CBUS2", "--boot=CBUS2:low"}, "--boot=CBUS2:low"},      // no -b or -r: still refused
        {{"-b", "--boot=none"}, "--boot=none"},
        {{"--boot=NONE", "-B", "-d0"}, "--boot=NONE"},
        {{"-l", "--boot=CBUS3"}, "--boot=CBUS3"},                         // before the listing too
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, 2) << label;
        EXPECT_EQ(o.out, std::string("Invalid pin in option ") + c.shown + ".\n") << label;
        EXPECT_TRUE(o.trace.empty()) << label << "\n" << harness::dump(o.trace);
    }
}

// Every pin pair at every pair of levels: the sequences in the chosen pins and levels, 10 ms steps,
// no other pin moved, and on the simulator's default record (CBUS0 and CBUS3 already in I/O mode,
// CBUS1 and CBUS2 not) a rewrite exactly when the wiring uses CBUS1 or CBUS2, named after its pins.
TEST(WiringRun, EveryWiringDrivesItsPinsAtItsLevels) {
    for (int r = 0; r < 4; ++r) {
        for (int b = 0; b < 4; ++b) {
            if (r == b) continue;
            for (bool reset_high : {false, true}) {
                for (bool boot_high : {false, true}) {
                    const char on = reset_high ? '1' : '0', off = reset_high ? '0' : '1';
                    const char sel = boot_high ? '1' : '0', unsel = boot_high ? '0' : '1';
                    const bool rewrite = r == 1 || r == 2 || b == 1 || b == 2;
                    const std::string configured = rewrite ? "Pins CBUS" + std::to_string(r) + " and CBUS" +
                                                                 std::to_string(b) +
                                                                 " configured as 'IO Mode for CBUS bit-bang'.\n\n"
                                                           : "";
                    const std::vector<std::string> wiring = {option("--reset", r, reset_high),
                                                             option("--boot", b, boot_high)};
                    for (const char* request : {"-b", "-r"}) {
                        std::vector<std::string> args = wiring;
                        args.push_back(request);
                        outcome o = run(adapters(1), args);
                        SCOPED_TRACE(::testing::PrintToString(args) + "\n" + context(o));
                        EXPECT_EQ(o.status, 0);
                        EXPECT_EQ(o.out, configured + "COM7\n");
                        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Program").size(), rewrite ? 1u : 0u);
                        std::vector<std::string> expected;
                        if (std::string(request) == "-b") {
                            expected = {"0:" + pins_with(r, on, b, sel), "10:" + pins_with(r, off, b, sel),
                                        "20:" + pins_with(r, off, b, unsel), "30:zzzz"};
                        } else {
                            expected = {"0:" + pins_with(r, on, b, ' '), "10:" + pins_with(r, off, b, ' '),
                                        "30:zzzz"};
                        }
                        EXPECT_EQ(pins_over_time(o.trace), expected);
                        EXPECT_EQ(harness::violations(o.trace), "");
                    }
                }
            }
        }
    }
}

TEST(WiringRun, WithoutBootLineOnlyResetMovesAndTheMessageNamesOnePin) {
    sim::scenario s = adapters(1);
    s.adapters[0].record[22 + 1] = 2;  // CBUS1 RXLED#, as an FT230X leaves the factory
    outcome o = run(s, words("--boot=none --reset=CBUS1:high -r"));
    SCOPED_TRACE(context(o));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "Pin CBUS1 configured as 'IO Mode for CBUS bit-bang'.\n\nCOM7\n");
    EXPECT_EQ(pins_over_time(o.trace), (std::vector<std::string>{"0:zz1z", "10:zz0z", "30:zzzz"}));
}

// The EEPROM holds the factory functions on all four pins: only the chosen pins' options become 8,
// every other byte of the record and the texts stay as read.
TEST(WiringRun, RewriteChangesOnlyTheChosenPinsOptions) {
    struct {
        const char* args;
        std::vector<int> pins;
        const char* message;
    } cases[] = {
        {"--reset=CBUS2 --boot=CBUS1 -b", {2, 1}, "Pins CBUS2 and CBUS1 configured as 'IO Mode for CBUS bit-bang'.\n"},
        {"--boot=CBUS2:low --reset=CBUS0:high -r", {0, 2}, "Pins CBUS0 and CBUS2 configured as 'IO Mode for CBUS bit-bang'.\n"},
        {"--reset=CBUS3 --boot=none -r", {3}, "Pin CBUS3 configured as 'IO Mode for CBUS bit-bang'.\n"},
        {"--reset=CBUS1 --boot=none -r", {1}, "Pin CBUS1 configured as 'IO Mode for CBUS bit-bang'.\n"},
        {"-b", {3, 0}, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n"},
    };
    const uint8_t factory[4] = {9, 2, 1, 5};  // TXDEN, RXLED#, TXLED#, SLEEP#
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        for (std::size_t pin = 0; pin < 4; ++pin) s.adapters[0].record[22 + pin] = factory[pin];
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.args) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string(c.message) + "\nCOM7\n");
        auto reads = harness::of(o.trace, "FT_EEPROM_Read");
        auto programs = harness::of(o.trace, "FT_EEPROM_Program");
        ASSERT_GE(reads.size(), 1u);
        ASSERT_EQ(programs.size(), 1u);
        std::string expected = reads[0].str("record");
        for (int pin : c.pins) expected.replace(static_cast<std::size_t>(2 * (22 + pin)), 2, "08");
        EXPECT_EQ(programs[0].str("record"), expected);
        for (const char* text : {"manufacturer", "manufacturer_id", "description", "serial"}) {
            EXPECT_EQ(programs[0].str(text), reads[0].str(text)) << text;
        }
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// The EEPROM says I/O mode but the chip still runs another function on a chosen pin: the pin check
// sees it, the restart message names the chosen pins, and the run then drives them.
TEST(WiringRun, PinCheckFollowsTheChosenPins) {
    struct {
        const char* args;
        int stale_pin;  // runs TXLED# although its option is 8
        const char* out;
    } cases[] = {
        {"--reset=CBUS2 --boot=CBUS1 -b", 1, "Pins CBUS2 and CBUS1 did not follow: adapter restarted.\n\nCOM7\n"},
        {"--reset=CBUS2:high --boot=CBUS1 -r", 2, "Pins CBUS2 and CBUS1 did not follow: adapter restarted.\n\nCOM7\n"},
        {"--reset=CBUS1 --boot=none -r", 1, "Pin CBUS1 did not follow: adapter restarted.\n\nCOM7\n"},
        // A pin outside the wiring may run anything: the run does not look at it.
        {"--reset=CBUS2 --boot=CBUS1 -b", 3, "COM7\n"},
        {"-b", 2, "COM7\n"},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        for (std::size_t pin = 0; pin < 4; ++pin) s.adapters[0].record[22 + pin] = 8;
        int* running[4] = {&s.adapters[0].running_cbus0, &s.adapters[0].running_cbus1, &s.adapters[0].running_cbus2,
                           &s.adapters[0].running_cbus3};
        *running[c.stale_pin] = 1;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.args) + " stale CBUS" + std::to_string(c.stale_pin) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(harness::of(o.trace, "FT_EEPROM_Program").empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// Naming the default wiring changes nothing: the same output and the same driver calls at the same
// times, rewrite or not.
TEST(WiringRun, DefaultWiringGivenExplicitlyRunsExactlyAsWithoutOptions) {
    for (const char* request : {"-b", "-r", "-b -r", ""}) {
        for (bool rewrite : {false, true}) {
            sim::scenario s = adapters(1);
            if (rewrite) s.adapters[0].record[25] = 5;
            outcome plain = run(s, words(request));
            outcome named = run(s, words(std::string("--reset=CBUS3:low --boot=cbus0:HIGH ") + request));
            outcome short_form = run(s, words(std::string("--boot=CBUS0 ") + request + " --reset=CBUS3"));
            SCOPED_TRACE(std::string(request) + (rewrite ? " (rewrite)" : ""));
            EXPECT_EQ(named.status, plain.status);
            EXPECT_EQ(named.out, plain.out);
            EXPECT_EQ(harness::dump(named.trace), harness::dump(plain.trace));
            EXPECT_EQ(short_form.out, plain.out);
            EXPECT_EQ(harness::dump(short_form.trace), harness::dump(plain.trace));
        }
    }
}

// The chip check asks for the chosen pins: a member that brings out CBUS1 and CBUS2 but not CBUS3
// takes a rewrite for a wiring on CBUS1 and CBUS2, and one without a chosen pin gets no EEPROM request
// and a standard error line that names the pins the wiring needs.
TEST(WiringRun, ChipCheckAsksForTheChosenPins) {
    struct {
        const char* args;
        uint8_t cbus_pins;  // what the chip brings out
        std::string out;
        std::string err;
        std::size_t eeprom_requests;
    } cases[] = {
        {"--reset=CBUS2 --boot=CBUS1 -b", 0x06,
         "Pins CBUS2 and CBUS1 configured as 'IO Mode for CBUS bit-bang'.\n\nCOM7\n", "", 2},
        {"--reset=CBUS1 --boot=none -r", 0x02, "Pin CBUS1 configured as 'IO Mode for CBUS bit-bang'.\n\nCOM7\n", "",
         2},
        {"--reset=CBUS2 --boot=CBUS1 -b", 0x0B,
         "Pins CBUS2 and CBUS1 did not follow: adapter restarted.\n\nCan not drive CBUS pins.\n",
         "cbusctl: the adapter is ID=0x4036015 FTX, which does not bring out both CBUS1 and CBUS2; cbusctl needs an "
         "FTDI X-series chip (ID=0x4036015) that brings out CBUS1 and CBUS2, and leaves this one's EEPROM alone\n",
         0},
        {"--reset=CBUS2 --boot=none -r", 0x0B,
         "Pin CBUS2 did not follow: adapter restarted.\n\nCan not drive CBUS pins.\n",
         "cbusctl: the adapter is ID=0x4036015 FTX, which does not bring out CBUS2; cbusctl needs an FTDI X-series "
         "chip (ID=0x4036015) that brings out CBUS2, and leaves this one's EEPROM alone\n",
         0},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.adapters[0].member = "FTX";
        s.adapters[0].cbus_pins = c.cbus_pins;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.args) + "\n" + context(o));
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.eeprom_requests != 0 ? 0 : 4);
        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Read").size() + harness::of(o.trace, "FT_EEPROM_Program").size(),
                  c.eeprom_requests);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(WiringRun, ScenarioFileSetsEveryCbusOption) {
    sim::scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario("adapter\ncbus1 2\ncbus2 0x0d\nrunning_cbus1 7\nrunning_cbus2 6\n", &s, &error))
        << error;
    ASSERT_EQ(s.adapters.size(), 1u);
    EXPECT_EQ(s.adapters[0].record[23], 2);
    EXPECT_EQ(s.adapters[0].record[24], 0x0d);
    EXPECT_EQ(s.adapters[0].running_cbus1, 7);
    EXPECT_EQ(s.adapters[0].running_cbus2, 6);
    EXPECT_FALSE(sim::parse_scenario("adapter\ncbus4 8\n", &s, &error));
    EXPECT_FALSE(sim::parse_scenario("adapter\nrunning_cbus4 8\n", &s, &error));
}

}  // namespace
