// End-to-end runs of what a user mistyped or forgot: arguments that are no options, names written
// apart from their option, a wiring left out on an adapter set up for another board, and the standard
// error line that says how to go on after every failure a user can fix.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::adapters;
using harness::outcome;
using harness::run;
using harness::words;

const char* const examples =
    "Some examples:\n"
    "cbusctl -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
    "cbusctl -r (hard reset using CBUS as RESET)\n";
const char* const cannot_open = "Can not open FTDI adapter.\n\n";
const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";
const std::string listing_header = "More than one device detected.  Use option -d to select device to use:\n";
const std::vector<std::string> bootloader_seen = {"0:01", "10:11", "20:10", "30:zz"};

std::string context(const outcome& o) {
    return "stdout:\n" + o.out + "\nstderr:\n" + o.err + "\ntrace:\n" + harness::dump(o.trace);
}

// Every argument that begins with "-" and is none of the options is refused as given, with status 2,
// before any adapter is looked at; standard error says how it was likely meant. Options read before
// it change nothing, and "-h", "--help" and "--version" before it end the reading first.
TEST(UnknownOption, EndsTheRunWithStatus2BeforeAnyAdapterIsTouched) {
    const std::string help_lists = "; cbusctl --help lists them\n";
    const struct {
        const char* args;
        const char* refused;  // null: the run is not refused
        std::string err;
    } cases[] = {
        // Options written together.
        {"-br", "-br", "cbusctl: -br is none of cbusctl's options; give each option on its own: -b -r\n"},
        {"-rb", "-rb", "cbusctl: -rb is none of cbusctl's options; give each option on its own: -r -b\n"},
        {"-b -R -Lb", "-Lb", "cbusctl: -Lb is none of cbusctl's options; give each option on its own: -L -b\n"},
        // Long names in another letter case, after one dash, with ":" for "=".
        {"--RESET=CBUS2:high -r", "--RESET=CBUS2:high",
         "cbusctl: --RESET=CBUS2:high is none of cbusctl's options; write it as --reset=CBUS2:high\n"},
        {"--reset:CBUS2 -r", "--reset:CBUS2",
         "cbusctl: --reset:CBUS2 is none of cbusctl's options; write it as --reset=CBUS2\n"},
        {"-reset=CBUS2 -r", "-reset=CBUS2",
         "cbusctl: -reset=CBUS2 is none of cbusctl's options; write it as --reset=CBUS2\n"},
        {"-b --Boot=CBUS1", "--Boot=CBUS1",
         "cbusctl: --Boot=CBUS1 is none of cbusctl's options; write it as --boot=CBUS1\n"},
        {"--Help", "--Help", "cbusctl: --Help is none of cbusctl's options; write it as --help\n"},
        // Options cbusctl does not have.
        {"--list", "--list", std::string("cbusctl: --list is none of cbusctl's options") + help_lists},
        {"-v", "-v", std::string("cbusctl: -v is none of cbusctl's options") + help_lists},
        {"--serial=X -b", "--serial=X", std::string("cbusctl: --serial=X is none of cbusctl's options") + help_lists},
        {"-", "-", std::string("cbusctl: - is none of cbusctl's options") + help_lists},
        {"-bx", "-bx", std::string("cbusctl: -bx is none of cbusctl's options") + help_lists},
        // Read left to right: the first refusal or help ends the reading.
        {"-x -h", "-x", std::string("cbusctl: -x is none of cbusctl's options") + help_lists},
        {"-q -dX", "-q", std::string("cbusctl: -q is none of cbusctl's options") + help_lists},
        {"-h -x", nullptr, ""},
        {"--version -x", nullptr, ""},
        // A word without a dash is still passed over, with its line.
        {"x -y", "-y", std::string("cbusctl: ignoring argument 'x'\ncbusctl: -y is none of cbusctl's options") +
                           help_lists},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(1), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        if (c.refused != nullptr) {
            EXPECT_EQ(o.status, 2);
            EXPECT_EQ(o.out, std::string("Invalid option ") + c.refused + ".\n");
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_NE(o.out.find("cbusctl"), std::string::npos);
        }
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(o.trace.empty());
    }
}

// -s, -p and -d with nothing joined keep their message and status 2; standard error shows the option
// joined with the next argument when that would name an adapter, else with an example.
TEST(NameWrittenApart, StandardErrorShowsItJoined) {
    const struct {
        const char* args;
        const char* out;
        const char* err;  // "": no line
    } cases[] = {
        {"-s FT5XK1AB -b", "Invalid adapter name in option -s.\n",
         "cbusctl: write the serial number right after -s, as in -sFT5XK1AB\n"},
        {"-b -S DK0AB1C1", "Invalid adapter name in option -S.\n",
         "cbusctl: write the serial number right after -S, as in -SDK0AB1C1\n"},
        {"-s", "Invalid adapter name in option -s.\n",
         "cbusctl: write the serial number right after -s, as in -sFT5XK1AB\n"},
        {"-s -b", "Invalid adapter name in option -s.\n",
         "cbusctl: write the serial number right after -s, as in -sFT5XK1AB\n"},
        {"-p COM3 -r", "Invalid adapter name in option -p.\n", "cbusctl: write the port right after -p, as in -pCOM3\n"},
        {"-p /dev/ttyUSB2", "Invalid adapter name in option -p.\n",
         "cbusctl: write the port right after -p, as in -p/dev/ttyUSB2\n"},
        {"-P 3", "Invalid adapter name in option -P.\n", "cbusctl: write the port right after -P, as in -PCOM5\n"},
        {"-d 1 -b", "Invalid adapter index in option -d.\n", "cbusctl: write the index right after -d, as in -d1\n"},
        {"-D x", "Invalid adapter index in option -D.\n", "cbusctl: write the index right after -D, as in -D1\n"},
        // Something joined that is no name: the message alone says what is wrong.
        {"-pCOMx", "Invalid adapter name in option -pCOMx.\n", ""},
        {"-dx 1", "Invalid adapter index in option -dx.\n", ""},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(o.trace.empty());
    }
}

// A refused wiring keeps its message and status; standard error says what makes it unusable.
TEST(InvalidPin, StandardErrorSaysWhatMakesTheWiringUnusable) {
    const std::string unreadable =
        "cbusctl: --reset and --boot take a pin from CBUS0 to CBUS3, optionally with :low or :high, as in "
        "--reset=CBUS2:high (--boot also takes none)\n";
    const std::string no_boot =
        "cbusctl: a board without a BOOT line can only be reset: give -r instead of -b, or name its BOOT pin "
        "with --boot\n";
    const auto shared = [](const char* pin) {
        return std::string("cbusctl: RESET and BOOT can't share CBUS") + pin +
               "; give each line a pin of its own (RESET is on CBUS3 and BOOT on CBUS0 unless --reset and "
               "--boot say otherwise)\n";
    };
    const struct {
        const char* args;
        const char* shown;
        std::string err;
    } cases[] = {
        {"--reset=CBUS4 -b", "--reset=CBUS4", unreadable},
        {"-r --boot=CBUS1:up", "--boot=CBUS1:up", unreadable},
        {"--reset", "--reset", unreadable},
        {"-b --boot=none", "--boot=none", no_boot},
        {"--boot=NONE --reset=CBUS2 -B", "--boot=NONE", no_boot},
        {"--reset=CBUS0 -r", "--reset=CBUS0", shared("0")},
        {"--reset=CBUS1 --boot=CBUS1:low", "--boot=CBUS1:low", shared("1")},
        {"--boot=CBUS3", "--boot=CBUS3", shared("3")},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(1), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 2);
        EXPECT_EQ(o.out, std::string("Invalid pin in option ") + c.shown + ".\n");
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(o.trace.empty());
    }
}

// The adapter's EEPROM: CBUS0..CBUS3 function options, and the functions the chip runs to match.
void set_functions(sim::adapter* a, uint8_t cbus0, uint8_t cbus1, uint8_t cbus2, uint8_t cbus3) {
    a->record[22] = cbus0;
    a->record[23] = cbus1;
    a->record[24] = cbus2;
    a->record[25] = cbus3;
}

// What the target saw on CBUS3..CBUS0 over virtual time, "<t>:<CBUS3><CBUS2><CBUS1><CBUS0>".
std::vector<std::string> pins_over_time(const std::vector<harness::event>& trace) {
    std::vector<std::string> list;
    std::string before = "zzzz";
    for (const harness::event& e : harness::of(trace, "FT_SetBitMode")) {
        if (e.failed() || e.str("pins") == before) continue;
        if (!list.empty() && list.back().rfind(e.str("t") + ":", 0) == 0) list.pop_back();
        list.push_back(e.str("t") + ":" + e.str("pins"));
        before = e.str("pins");
    }
    return list;
}

// An adapter set up for a board wired otherwise (CBUS1 and CBUS2 in I/O mode, CBUS0 and CBUS3 with
// their factory functions), then run without the wiring options: nothing is written, nothing driven,
// and standard error names the pins and both ways out. A wiring given always does what it says.
TEST(ForgottenWiring, IsRefusedUnlessAWiringIsGiven) {
    const std::string refused_err =
        "cbusctl: the adapter already has CBUS1 and CBUS2 in I/O mode, so it was set up for a board wired "
        "otherwise, and nothing was written or driven; give that board's --reset and --boot options, or "
        "--reset=CBUS3 --boot=CBUS0 to set this adapter up for the default wiring\n";
    const std::string refused_out = "Can not write FTDI adapter EEPROM.\n";
    const std::string other_board = "--reset=CBUS2:high --boot=CBUS1 ";
    const struct {
        const char* name;
        std::function<void(sim::adapter*)> setup;
        std::string args;
        int status;
        std::string out;
        std::string err;
        std::size_t programs;
        std::vector<std::string> pins;
    } cases[] = {
        {"forgotten, -b", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, "-b", 4, refused_out, refused_err, 0,
         {}},
        {"forgotten, -r -b", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, "-r -b", 4, refused_out,
         refused_err, 0, {}},
        {"forgotten, one other pin", [](sim::adapter* a) { set_functions(a, 8, 2, 8, 5); }, "-r", 4, refused_out,
         "cbusctl: the adapter already has CBUS2 in I/O mode, so it was set up for a board wired otherwise, and "
         "nothing was written or driven; give that board's --reset and --boot options, or --reset=CBUS3 "
         "--boot=CBUS0 to set this adapter up for the default wiring\n",
         0, {}},
        // No sequence asked for: the EEPROM is not looked at, and the port is reported.
        {"forgotten, no option", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, "", 0, "COM7\n", "", 0, {}},
        // The default wiring given explicitly sets the adapter up for it; CBUS1 and CBUS2 stay as they were.
        {"default given", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, "--reset=CBUS3 --boot=CBUS0 -b",
         0, configured + "\nCOM7\n", "", 1, {"0:0zz1", "10:1zz1", "20:1zz0", "30:zzzz"}},
        {"default given in part", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, "--boot=CBUS0 -b", 0,
         configured + "\nCOM7\n", "", 1, {"0:0zz1", "10:1zz1", "20:1zz0", "30:zzzz"}},
        // The board's own wiring, already set up: driven at once, nothing written.
        {"its own wiring", [](sim::adapter* a) { set_functions(a, 9, 8, 8, 5); }, other_board + "-b", 0, "COM7\n",
         "", 0, {"0:z11z", "10:z01z", "20:z00z", "30:zzzz"}},
        // The default pins already in I/O mode: nothing to rewrite, so nothing to refuse.
        {"all four in I/O mode", [](sim::adapter* a) { set_functions(a, 8, 8, 8, 8); }, "-b", 0, "COM7\n", "", 0,
         {"0:0zz1", "10:1zz1", "20:1zz0", "30:zzzz"}},
        // The other pins with other functions: the usual first run.
        {"factory functions", [](sim::adapter* a) { set_functions(a, 9, 2, 1, 5); }, "-b", 0,
         configured + "\nCOM7\n", "", 1, {"0:0zz1", "10:1zz1", "20:1zz0", "30:zzzz"}},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        c.setup(&s.adapters[0]);
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Program").size(), c.programs);
        EXPECT_TRUE(harness::of(o.trace, "FT_CyclePort").size() == c.programs);
        EXPECT_EQ(pins_over_time(o.trace), c.pins);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// After the listing of several adapters (standard output as always), standard error says how to
// name one; after a name that matches nothing, what was asked and what is attached.
TEST(WayForward, AdapterChoiceFailuresSayHowToNameOne) {
    const char* const several =
        "cbusctl: several adapters are attached and none was named; run cbusctl again with -s<serial> or "
        "-p<port> from the listing\n";
    const struct {
        const char* name;
        std::size_t count;
        std::function<void(sim::scenario*)> setup;
        const char* args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"several", 2, [](sim::scenario*) {}, "-b", 255,
         listing_header + "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                          "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM8\n",
         several},
        {"shared serial", 3, [](sim::scenario* s) { s->adapters[0].serial = s->adapters[2].serial = "TWIN"; },
         "-sTWIN -r", 255,
         listing_header + "-d0: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM7\n"
                          "-d2: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM9\n",
         "cbusctl: several attached adapters have the serial number TWIN; run cbusctl again with -p<port> from "
         "the listing\n"},
        {"serial matching nothing", 2, [](sim::scenario*) {}, "-sNOPE -b", 3, cannot_open,
         "cbusctl: no attached adapter has the serial number NOPE; attached: SIM0 at COM7, SIM1 at COM8\n"},
        {"port matching nothing", 2, [](sim::scenario* s) { s->adapters[1].port = -1; }, "-pttyUSB4 -b", 3,
         cannot_open, "cbusctl: no attached adapter is at port COM4; attached: SIM0 at COM7, SIM1 without a port\n"},
        {"index matching nothing", 2, [](sim::scenario* s) { s->adapters[0].serial = ""; }, "-d2 -r", 3, cannot_open,
         "cbusctl: no attached adapter has the index 2; attached: (no serial number) at COM7, SIM1 at COM8\n"},
        {"serial, none attached", 0, [](sim::scenario*) {}, "-sFT5XK1AB -b", 3, cannot_open,
         "cbusctl: no FTDI adapter is attached; plug one in and run cbusctl again\n"},
        {"index, none attached", 0, [](sim::scenario*) {}, "-d0 -b", 3, cannot_open,
         "cbusctl: no FTDI adapter is attached; plug one in and run cbusctl again\n"},
        // Without a name there was nothing to match: standard output says it all.
        {"none attached, no name", 0, [](sim::scenario*) {}, "-b", 3, cannot_open, ""},
        // An enumeration that failed can't tell what is attached: only its own reason is given.
        {"enumeration failing", 2, [](sim::scenario* s) { s->faults.push_back({"FT_CreateDeviceInfoList", 1}); },
         "-sSIM0 -b", 3, cannot_open, ""},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(c.count);
        c.setup(&s);
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(harness::pin_levels(o.trace).empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// The wait after a port reset gives up: standard error names the adapter it waited for and says to
// replug it, unless the driver told why it could not be opened.
TEST(WayForward, AWaitGivenUpSaysWhatItWaitedForAndToReplug) {
    const struct {
        const char* name;
        std::function<void(sim::adapter*)> setup;
        std::string err;
    } cases[] = {
        {"with a serial number", [](sim::adapter*) {},
         "cbusctl: gave up waiting for the adapter with serial number SIM0 to come back after its USB port "
         "reset; unplug the adapter, plug it in again and run cbusctl again\n"},
        {"without one", [](sim::adapter* a) { a->serial = ""; sim::set_text(a, 3, ""); },
         "cbusctl: gave up waiting for the adapter, which has no serial number, to come back after its USB port "
         "reset; unplug the adapter, plug it in again and run cbusctl again\n"},
        {"restart after pins that did not follow", [](sim::adapter* a) { a->record[25] = 8; a->running_cbus3 = 1; },
         "cbusctl: gave up waiting for the adapter with serial number SIM0 to come back after its USB port "
         "reset; unplug the adapter, plug it in again and run cbusctl again\n"},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.adapters[0].record[25] = 1;
        s.adapters[0].cycle_away_ms = -1;
        c.setup(&s.adapters[0]);
        outcome o = run(s, {"-b"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out.substr(o.out.size() - std::string("Can not open FTDI adapter.\n").size()),
                  "Can not open FTDI adapter.\n");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// A run that went well but has no COM line to print says why on standard error; the run's output and
// status stay as they were.
TEST(WayForward, NoSerialPortIsExplained) {
    const std::string no_port =
        "cbusctl: the adapter has no serial port, so no COM line was printed; likely the ftdi_sio driver is not "
        "bound to it (modprobe ftdi_sio), or another program has claimed its interface\n";
    const struct {
        const char* args;
        int32_t port;
        std::string out;
        std::string err;
    } cases[] = {
        {"", -1, "", no_port},
        {"-b", -1, "", no_port},
        {"-b", 7, "COM7\n", ""},
        {"-l", -1, "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM-1\n", ""},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.adapters[0].port = c.port;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
}

}  // namespace
