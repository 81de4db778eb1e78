// The bracket around a command (cbusctl -b -r -- COMMAND {port}), the JSON listing and naming by USB
// port, each run in a child process against the simulated driver, whose command plays a scripted status.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::adapters;
using harness::event;
using harness::outcome;
using harness::run;

std::string context(const outcome& o) {
    return "stdout:\n" + o.out + "\nstderr:\n" + o.err + "\ntrace:\n" + harness::dump(o.trace);
}

// The position of the first event `op` in the trace, -1 when there is none.
long position(const std::vector<event>& trace, const std::string& op) {
    for (std::size_t i = 0; i < trace.size(); ++i) {
        if (trace[i].op == op) return static_cast<long>(i);
    }
    return -1;
}

std::vector<std::string> command_args(const event& command) {
    std::vector<std::string> args;
    for (long long i = 0; i < command.num("args"); ++i) {
        const std::string hex = command.str("arg" + std::to_string(i));
        std::string text;
        for (std::size_t at = 0; at + 1 < hex.size(); at += 2) {
            text += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        }
        args.push_back(text);
    }
    return args;
}

// Levels RESET and BOOT show over the run ("0" driven low, "1" high, "z" released), with the command
// as "cmd" where it ran.
std::vector<std::string> target_timeline(const std::vector<event>& trace) {
    std::vector<std::string> seen;
    std::string before = "zz";
    for (const event& e : trace) {
        if (e.op == "os_run_command") seen.push_back("cmd");
        if (e.op != "FT_SetBitMode" || e.failed()) continue;
        std::string levels = e.str("reset") + e.str("boot");
        if (levels != before) seen.push_back(levels);
        before = levels;
    }
    return seen;
}

const std::vector<std::string> bootloader = {"01", "11", "10", "zz"};
const std::vector<std::string> reset = {"0z", "1z", "zz"};

std::vector<std::string> joined(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Bracket, TargetSeesBootloaderThenCommandThenResetAndCommandGetsThePortWhileTheAdapterStaysOpen) {
    outcome o = run(adapters(1), {"-r", "-b", "--", "flash", "--port={port}", "{port}{port}", "-h"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(harness::violations(o.trace), "");
    EXPECT_EQ(target_timeline(o.trace), joined({bootloader, {"cmd"}, reset})) << context(o);
    const auto commands = harness::of(o.trace, "os_run_command");
    ASSERT_EQ(commands.size(), 1u);
    // Everything after "--" is the command's, even what reads like an option.
    EXPECT_EQ(command_args(commands[0]),
              (std::vector<std::string>{"flash", "--port=/dev/ttyUSB7", "/dev/ttyUSB7/dev/ttyUSB7", "-h"}));
    // The COM line is out before the command starts.
    EXPECT_EQ(commands[0].num("stdout"), 5);
    // The one handle stays open around the command: other runs stay off the adapter.
    EXPECT_EQ(harness::of(o.trace, "FT_OpenEx").size(), 1u);
    EXPECT_GT(position(o.trace, "FT_Close"), position(o.trace, "os_run_command"));
}

TEST(Bracket, WithNeitherSequenceTheCommandJustGetsThePortAndNoPinIsDriven) {
    outcome o = run(adapters(1), {"--", "tool", "{port}"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(target_timeline(o.trace), std::vector<std::string>{"cmd"}) << context(o);
    ASSERT_EQ(harness::of(o.trace, "os_run_command").size(), 1u);
    EXPECT_EQ(command_args(harness::of(o.trace, "os_run_command")[0])[1], "/dev/ttyUSB7");
}

// The command's status decides when it is not 0, and the reset runs whatever it is.
TEST(Bracket, ExitStatusIsTheCommandsAndTheResetRunsAfterAFailure) {
    for (int command_status : {0, 1, 3, 127, 130, 255}) {
        sim::scenario s = adapters(1);
        s.command_status = command_status;
        outcome o = run(s, {"-b", "-r", "--", "flash", "{port}"});
        EXPECT_EQ(o.status, command_status) << context(o);
        EXPECT_EQ(target_timeline(o.trace), joined({bootloader, {"cmd"}, reset})) << "status " << command_status;
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// A reset that fails after a failed command: the command's status still decides; after a command that
// went through, the reset's failure does.
TEST(Bracket, AResetThatFailsAfterTheCommandEndsWithTheCommandsStatusWhenItFailed) {
    struct {
        int command_status;
        int expected;
    } cases[] = {{0, 4}, {2, 2}};
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.command_status = c.command_status;
        // -r alone drives nothing before the command: the reset's first pattern is the first
        // FT_SetBitMode, and it and every release after it fail.
        for (unsigned n = 1; n <= 8; ++n) s.faults.push_back({"FT_SetBitMode", n});
        outcome o = run(s, {"-r", "--", "flash"});
        EXPECT_EQ(o.status, c.expected) << context(o);
        EXPECT_NE(position(o.trace, "os_run_command"), -1);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// Where the driver's open excludes the port (Windows), the adapter is closed around the command and
// opened again by its identity for the reset.
TEST(Bracket, WhereTheOpenExcludesThePortTheAdapterIsClosedAroundTheCommandAndReopenedForTheReset) {
    sim::scenario s = adapters(2);
    s.port_usable_while_open = false;
    s.command_status = 5;
    outcome o = run(s, {"-d1", "-b", "-r", "--", "flash", "{port}"});
    EXPECT_EQ(o.status, 5) << context(o);
    EXPECT_EQ(o.out, "COM8\n");
    EXPECT_EQ(harness::violations(o.trace), "");
    const std::vector<std::string> ops = {"FT_OpenEx", "FT_Close", "os_run_command", "os_defer_termination",
                                          "os_allow_termination"};
    const std::vector<std::string> expected = {
        "os_defer_termination", "FT_OpenEx location=0x2", "FT_Close", "os_allow_termination",
        "os_run_command",       "os_defer_termination",   "FT_OpenEx location=0x2", "FT_Close",
        "os_allow_termination"};
    std::vector<std::string> seen = harness::steps(o.trace, ops, {"location"});
    for (std::string& step : seen) step = step.substr(step.find(' ') + 1);
    EXPECT_EQ(seen, expected) << context(o);
    EXPECT_EQ(target_timeline(o.trace), joined({bootloader, {"cmd"}, reset}));

    // Without a reset there is nothing to reopen for.
    outcome b = run(s, {"-d1", "-b", "--", "flash"});
    EXPECT_EQ(harness::of(b.trace, "FT_OpenEx").size(), 1u) << context(b);
    EXPECT_EQ(harness::violations(b.trace), "");
}

TEST(Bracket, AnAdapterThatDoesNotReopenAfterTheCommandEndsTheRunWithoutTheReset) {
    sim::scenario s = adapters(1);
    s.port_usable_while_open = false;
    // Unplugged while the command runs (the sequence ends at 40 ms).
    s.adapters[0].timeline = {{0, true}, {50, false}};
    s.command_ms = 100;
    outcome o = run(s, {"-b", "-r", "--", "flash"});
    EXPECT_EQ(o.status, 3) << context(o);
    EXPECT_EQ(o.out, "COM7\nCan not open FTDI adapter.\n\n");
    EXPECT_EQ(target_timeline(o.trace), joined({bootloader, {"cmd"}}));
    EXPECT_EQ(harness::violations(o.trace), "");
}

TEST(Bracket, WithoutAPortTheCommandIsNotRunAndNothingIsDriven) {
    sim::scenario s = adapters(1);
    s.adapters[0].port = -1;
    outcome o = run(s, {"-b", "-r", "--", "flash", "{port}"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("cbusctl: the adapter has no serial port"), std::string::npos) << o.err;
    EXPECT_EQ(position(o.trace, "os_run_command"), -1);
    EXPECT_EQ(target_timeline(o.trace), std::vector<std::string>{}) << context(o);
    EXPECT_EQ(harness::violations(o.trace), "");
}

// A reset alone checks the EEPROM before the command: the port the command gets is the one the
// adapter has after the rewrite's port cycle.
TEST(Bracket, ThePortIsTheOneAfterARewriteThatMovedIt) {
    for (const char* sequence : {"-b", "-r"}) {
        sim::scenario s = adapters(1);
        s.adapters[0].record[25] = 1;  // CBUS3 not in I/O mode
        s.adapters[0].cycle_port = 9;
        outcome o = run(s, {sequence, "--", "flash", "{port}"});
        EXPECT_EQ(o.status, 0) << context(o);
        const auto commands = harness::of(o.trace, "os_run_command");
        ASSERT_EQ(commands.size(), 1u) << context(o);
        EXPECT_EQ(command_args(commands[0])[1], "/dev/ttyUSB9") << sequence;
        EXPECT_EQ(o.out.substr(o.out.size() - 5), "COM9\n") << sequence;
        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Program").size(), 1u) << sequence;
        EXPECT_LT(position(o.trace, "FT_EEPROM_Program"), position(o.trace, "os_run_command")) << sequence;
    }
}

TEST(Bracket, MisplacedBracketOptionsAreInvalid) {
    struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"-b", "--"}, "Invalid option --.\n"},
        {{"-l", "--", "true"}, "Invalid option --.\n"},
        {{"--json"}, "Invalid option --json.\n"},
        {{"-b", "--json", "--", "x"}, "Invalid option --json.\n"},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(1), c.args);
        EXPECT_EQ(o.status, 2) << c.out;
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(harness::of(o.trace, "FT_OpenEx").size(), 0u);
        EXPECT_EQ(position(o.trace, "os_run_command"), -1);
    }
    // "--json" after "--" belongs to the command.
    outcome o = run(adapters(1), {"--", "tool", "--json"});
    EXPECT_EQ(o.status, 0) << context(o);
}

// ---- The JSON listing ----

TEST(JsonListing, EveryAdapterWithItsValuesAndHostileTextsEscaped) {
    sim::scenario s = adapters(3);
    s.adapters[0].serial = "A\"B\\C";
    s.adapters[0].description = std::string("tab\tnl\nbell\x07") + "\xff\xfe" + "end";
    s.adapters[1].port = -1;
    s.adapters[1].usb_path = "";
    s.adapters[2].serial = "caf\xc3\xa9";
    s.adapters[2].id = 0x04036001;
    outcome o = run(s, {"--json", "-l"});
    EXPECT_EQ(o.status, 0) << context(o);
    ASSERT_FALSE(o.out.empty());
    EXPECT_EQ(o.out.back(), '\n');
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1);
    const nlohmann::json listing = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_FALSE(listing.is_discarded()) << o.out;
    ASSERT_TRUE(listing.is_array());
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0]["index"], 0);
    EXPECT_EQ(listing[0]["id"], 0x04036015);
    EXPECT_EQ(listing[0]["serial"], "A\"B\\C");
    EXPECT_EQ(listing[0]["description"], "tab\tnl\nbell\x07\xef\xbf\xbd\xef\xbf\xbd" "end");
    EXPECT_EQ(listing[0]["port"], "COM7");
    EXPECT_EQ(listing[0]["tty"], "/dev/ttyUSB7");
    EXPECT_EQ(listing[0]["usb_path"], "1-1");
    EXPECT_EQ(listing[0]["held"], false);
    EXPECT_EQ(listing[1]["index"], 1);
    EXPECT_TRUE(listing[1]["port"].is_null());
    EXPECT_TRUE(listing[1]["tty"].is_null());
    EXPECT_TRUE(listing[1]["usb_path"].is_null());
    EXPECT_EQ(listing[1]["held"], false);
    EXPECT_EQ(listing[2]["serial"], "caf\xc3\xa9");
    EXPECT_EQ(listing[2]["id"], 0x04036001);
    // One enumeration feeds the whole listing.
    EXPECT_EQ(harness::of(o.trace, "FT_CreateDeviceInfoList").size(), 1u);
}

TEST(JsonListing, AnAdapterHeldForGoodIsListedAsHeldAsTheDriverShowsIt) {
    sim::scenario s = adapters(2);
    s.adapters[1].held_until_ms = -1;  // another program holds it for good
    outcome o = run(s, {"-l", "--json"});
    EXPECT_EQ(o.status, 0) << context(o);
    const nlohmann::json listing = nlohmann::json::parse(o.out, nullptr, false);
    ASSERT_TRUE(listing.is_array()) << o.out;
    ASSERT_EQ(listing.size(), 2u) << o.out;
    EXPECT_EQ(listing[0]["held"], false);
    EXPECT_EQ(listing[0]["serial"], "SIM0");
    EXPECT_EQ(listing[1]["held"], true);
    // The vendor's library tells nothing more of an adapter another process holds.
    EXPECT_EQ(listing[1]["serial"], "");
    EXPECT_TRUE(listing[1]["port"].is_null());
}

TEST(JsonListing, NoAdapterIsAnEmptyArray) {
    outcome o = run(adapters(0), {"-l", "--json"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "[]\n");
}

// ---- Naming by USB port ----

TEST(UsbPath, NamesTheAdapterAtThatPortAmongSeveral) {
    sim::scenario s = adapters(3);
    s.adapters[0].usb_path = "1-1.2";
    s.adapters[1].usb_path = "2-1.2";
    s.adapters[2].usb_path = "1-1.3";
    outcome o = run(s, {"-u2-1.2", "-r"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, "COM8\n");
    // The last of -d, -s, -p and -u counts.
    outcome later = run(s, {"-u2-1.2", "-d0", "-r"});
    EXPECT_EQ(later.out, "COM7\n");
    outcome last = run(s, {"-d0", "-sSIM1", "-u1-1.3", "-r"});
    EXPECT_EQ(last.out, "COM9\n");
}

TEST(UsbPath, UnknownPathsCanNotBeOpenedAndMalformedOnesAreInvalid) {
    sim::scenario s = adapters(2);
    s.adapters[0].usb_path = "1-1.2";
    s.adapters[1].usb_path = "";
    for (const char* unknown : {"-u1-1", "-u1-1.2.1", "-u3-1.2"}) {
        outcome o = run(s, {unknown, "-b"});
        EXPECT_EQ(o.status, 3) << unknown;
        EXPECT_EQ(o.out, "Can not open FTDI adapter.\n\n") << unknown;
    }
    for (const char* malformed : {"-u", "-u1", "-u1-", "-u1-0", "-u0-1", "-u1-1..2", "-u1-256", "-ux-1",
                                  "-u1-1.2.3.4.5.6.7.8"}) {
        outcome o = run(s, {malformed, "-b"});
        EXPECT_EQ(o.status, 2) << malformed;
        EXPECT_EQ(o.out, std::string("Invalid adapter name in option ") + malformed + ".\n") << malformed;
        EXPECT_EQ(harness::of(o.trace, "FT_OpenEx").size(), 0u) << malformed;
    }
}

// ---- -p with a path ----

// A path that leads to no tty now names no adapter (a udev link whose adapter is away); one that
// leads to anything but /dev/ttyUSB<n> is no port name. Neither touches an adapter without a tty.
TEST(PortPath, APathLeadingNowhereNamesNoAdapterAndOneLeadingElsewhereIsInvalid) {
    sim::scenario s = adapters(2);
    s.adapters[1].port = -1;
    outcome away = run(s, {"-p/dev/serial/by-id/usb-FTDI_gone-if00-port0", "-b"});
    EXPECT_EQ(away.status, 3) << context(away);
    EXPECT_EQ(away.out, "Can not open FTDI adapter.\n\n");
    EXPECT_EQ(harness::of(away.trace, "FT_OpenEx").size(), 0u);
    for (const char* elsewhere : {"-p/", "-p/proc/self/exe"}) {
        outcome o = run(s, {elsewhere, "-b"});
        EXPECT_EQ(o.status, 2) << elsewhere;
        EXPECT_EQ(o.out, std::string("Invalid adapter name in option ") + elsewhere + ".\n");
    }
}

}  // namespace
