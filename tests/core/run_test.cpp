// End-to-end runs of the command line: options, adapter choice, listing, open failures and the COM
// port report, each in a child process against the simulated driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "harness.h"

namespace {

using harness::adapters;
using harness::outcome;
using harness::run;
using harness::words;

// This is the whole output of -h and also the tail of the --help text, so both tests compare
// against it. It holds the default command name; a run started under another name has to spell its
// expected text out.
const char* const examples =
    "Some examples:\n"
    "cbusctl -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
    "cbusctl -r (hard reset using CBUS as RESET)\n";
// Goes with status 3 and ends in an empty line. The failure after a rewrite's wait is a different
// text: the same sentence with a single line break and status 1, so that case writes it out
// instead of using this constant.
const char* const cannot_open = "Can not open FTDI adapter.\n\n";
const char* const listing_header = "More than one device detected.  Use option -d to select device to use:\n";

// The argument names that harness::steps prints after a call. An event shows just those it has, so
// FT_Close appears bare, and a field left out here, such as the adapter of FT_OpenEx, does not
// enter the comparison.
const std::vector<std::string> calls_and_args = {"index", "count", "location", "port", "mask", "mode"};

std::string context(const outcome& o) { return "stdout:\n" + o.out + "\ntrace:\n" + harness::dump(o.trace); }

// Pins down the complete call sequence of the simplest run. The termination calls enclose
// everything from the open to the close, so a change that opens earlier or closes later than they
// allow shows up as a changed order. With no -b or -r the pins are still released: CBUS bit-bang
// mode (0x20) with mask 0x00 makes every pin an input, then mode 0x00 leaves bit-bang.
TEST(Run, NoOptionOpensReleasesClosesAndPrintsThePort) {
    outcome o = run(adapters(1), {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(harness::violations(o.trace), "");
    std::vector<std::string> expected = {
        "t=0 FT_CreateDeviceInfoList count=1",
        "t=0 FT_GetDeviceInfoDetail index=0 location=0x1",
        "t=0 ft_listed_serial_number index=0",
        "t=0 os_defer_termination",
        "t=0 FT_OpenEx location=0x1",
        "t=0 FT_GetComPortNumber port=7",
        "t=0 FT_SetBitMode mask=0x00 mode=0x20",
        "t=0 FT_SetBitMode mask=0x00 mode=0x00",
        "t=0 FT_Close",
        "t=0 os_allow_termination",
    };
    // The empty call list filters nothing out, so an additional call anywhere in the run makes
    // this comparison fail.
    EXPECT_EQ(harness::steps(o.trace, {}, calls_and_args), expected);
}

// The value -1 is the one that stands for no port. The rows 0 and -2 guard against a looser test
// such as "not positive" or "negative": they must still print COM0 and COM-2.
TEST(Run, ComLineIsFlushedAndOnlyMinus1MeansNoPort) {
    struct {
        int32_t port;
        const char* out;
    } cases[] = {{7, "COM7\n"}, {0, "COM0\n"}, {-2, "COM-2\n"}, {-1, ""}};
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.adapters[0].port = c.port;
        // Output the run does not flush itself is lost in this child.
        outcome o = run(s, {"-b"}, harness::ending::drop_buffers);
        EXPECT_EQ(o.status, 0) << c.port;
        EXPECT_EQ(o.out, c.out) << c.port;
    }
}

// FT_SetBaudRate marks where target control begins, so its place among the port queries shows the
// order. The query has to come first on every newly opened handle, because the adapter may return
// from a port cycle under another port number, as in the second row where COM7 becomes COM8.
TEST(Run, PortIsAskedBeforeTargetControlAndAfterEachReconnection) {
    struct {
        const char* name;
        std::function<void(sim::adapter*)> setup;
        std::vector<std::string> asked;
        // The last line of standard output with its line break. The row without a tty expects a
        // bare line break: the one that ends the wait, with no COM line after it.
        const char* last_line;
    } cases[] = {
        {"no reconnection", [](sim::adapter*) {},
         {"t=0 FT_GetComPortNumber", "t=0 FT_SetBaudRate", "t=40 FT_SetBaudRate"}, "COM7\n"},
        // A terminal still holds the old tty: the adapter comes back with another one.
        {"rewrite, another port after it", [](sim::adapter* a) { a->record[22] = 2; a->cycle_port = 8; },
         {"t=0 FT_GetComPortNumber", "t=0 FT_SetBaudRate", "t=0 FT_GetComPortNumber", "t=0 FT_SetBaudRate",
          "t=40 FT_SetBaudRate"}, "COM8\n"},
        // Asked once more before the close: the port can come back later than the adapter.
        {"restart, back without a tty", [](sim::adapter* a) { a->running_cbus3 = 1; a->cycle_port = -1; },
         {"t=0 FT_GetComPortNumber", "t=0 FT_SetBaudRate", "t=0 FT_GetComPortNumber", "t=0 FT_SetBaudRate",
          "t=40 FT_SetBaudRate", "t=80 FT_GetComPortNumber"}, "\n"},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        c.setup(&s.adapters[0]);
        // Both sequences are asked for, so that the trace separates one query per connection from
        // one per sequence: without a reconnection the second FT_SetBaudRate, at 40 ms, has no new
        // query before it.
        outcome o = run(s, {"-b", "-r"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(harness::steps(o.trace, {"FT_GetComPortNumber", "FT_SetBaudRate"}, {}), c.asked);
        ASSERT_FALSE(o.out.empty());
        // Searching from size() - 2 skips the final line break and finds the one before it. Output
        // ending in "\n\nCOM8\n" thus yields "COM8\n". For "COM7\n" alone rfind returns npos, and
        // npos + 1 wraps to 0, which takes the whole text.
        EXPECT_EQ(o.out.substr(o.out.rfind('\n', o.out.size() - 2) + 1), c.last_line);
    }
}

// An argument without a leading dash is skipped with a notice, unlike a malformed option, which
// ends the run with status 2. The empty argument counts as well and is shown as ''. The -b in the
// middle must still drive its full sequence.
TEST(Run, IgnoredArgumentsGetALineOnStandardErrorAndChangeNothing) {
    outcome o = run(adapters(1), {"br", "-b", "", "x"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(o.err, "cbusctl: ignoring argument 'br'\ncbusctl: ignoring argument ''\n"
                     "cbusctl: ignoring argument 'x'\n");
    EXPECT_EQ(harness::pin_levels(o.trace), (std::vector<std::string>{"0:01", "10:11", "20:10", "30:zz"}));
    // The counterpart run: with nothing to ignore, standard error stays empty, so the lines above
    // come from the ignored arguments alone.
    outcome quiet = run(adapters(1), {"-b"});
    EXPECT_EQ(quiet.err, "");
}

// Beside -l, -h, --help and --version too, an argument that is none of the options gets its line on
// standard error, and what the option prints and its status stay the same.
TEST(Run, IgnoredArgumentsBesideOptionsThatDriveNothingAreReportedToo) {
    const std::string listing = "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n";
    struct {
        const char* args;
        std::string out;  // empty: the usage text, checked by its first line
        std::string err;
    } cases[] = {
        {"-l x", listing, "cbusctl: ignoring argument 'x'\n"},
        {"br -l b", listing, "cbusctl: ignoring argument 'br'\ncbusctl: ignoring argument 'b'\n"},
        {"zz -h", examples, "cbusctl: ignoring argument 'zz'\n"},
        {"q --help", "", "cbusctl: ignoring argument 'q'\n"},
        {"v --version", "cbusctl " CBUSCTL_VERSION "\n", "cbusctl: ignoring argument 'v'\n"},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(1), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        if (c.out.empty()) {
            // With position 0, rfind can match at the very start and nowhere else, so a result of
            // 0 means that the text begins with this prefix.
            EXPECT_EQ(o.out.rfind("Usage: cbusctl ", 0), 0u);
        } else {
            EXPECT_EQ(o.out, c.out);
        }
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(harness::of(o.trace, "FT_SetBitMode").empty());
    }
}

TEST(Run, OptionsChooseTheSequencesInAFixedOrder) {
    // An entry is the time in ms, then the level of RESET and of BOOT, with z for a pin that is
    // not driven. Here RESET is low with BOOT high at 0, RESET rises at 10 while BOOT is still
    // high, BOOT falls at 20, and both are released at 30.
    const std::vector<std::string> bootloader = {"0:01", "10:11", "20:10", "30:zz"};
    // The bootloader sequence followed by the hard reset, whose own times 0, 10 and 30 are shifted
    // by 40: it starts 10 ms after the first sequence let go of the pins. The rows below expect
    // this order however the options are arranged or repeated.
    const std::vector<std::string> both = {"0:01", "10:11", "20:10", "30:zz", "40:0z", "50:1z", "70:zz"};
    struct {
        const char* args;
        std::vector<std::string> levels;  // RESET and BOOT from each time on
    } cases[] = {
        {"", {}},
        {"b r x", {}},
        {"-b", bootloader},
        {"-B", bootloader},
        {"-b -b", bootloader},
        {"-r", {"0:0z", "10:1z", "30:zz"}},
        {"-R", {"0:0z", "10:1z", "30:zz"}},
        {"-b -r", both},
        {"-r -b", both},
        {"-R -b -r -B", both},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(1), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "COM7\n");
        EXPECT_EQ(harness::pin_levels(o.trace), c.levels);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// The -h takes effect where it stands, before anything after it is judged: in "x -h -dx -q" the
// bad index is not reported. The other way round, "-d_ -h" in the invalid index test ends with
// status 2. Options before it, even -l, are dropped without a driver call.
TEST(Run, HelpPrintsTheExamplesAndTouchesNoAdapter) {
    for (const char* args : {"-h", "-H", "-b -h", "-r -d1 -h -b", "x -h -dx -q", "-l -h"}) {
        outcome o = run(adapters(2), words(args));
        EXPECT_EQ(o.status, 0) << args;
        EXPECT_EQ(o.out, examples) << args;
        EXPECT_TRUE(o.trace.empty()) << args << "\n" << harness::dump(o.trace);
    }
    // The examples name the command as it was invoked.
    outcome o = run(adapters(1), {"-h"}, harness::ending::exit, "/opt/tools/cbusctl-2");
    EXPECT_EQ(o.out, "Some examples:\n"
                     "/opt/tools/cbusctl-2 -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
                     "/opt/tools/cbusctl-2 -r (hard reset using CBUS as RESET)\n");
}

TEST(Run, UsageAndVersionTouchNoAdapter) {
    outcome usage = run(adapters(2), {"-b", "--help", "-r"});
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.out.rfind("Usage: cbusctl [-b] [-r] [-d<index> | -s<serial> | -p<port> | -u<usb path>]\n", 0), 0u) << usage.out;
    // Every option and every exit status is there, and the examples close the text.
    for (const char* part : {"  -b ", "  -r ", "  -d<index> ", "  -s<serial> ", "  -p<port> ", "  -l ", "  -h ",
                             "  --help ", "  --version ", "\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  255 "}) {
        EXPECT_NE(usage.out.find(part), std::string::npos) << part;
    }
    // Compares the tail of the usage text, as long as the examples are, so nothing may be printed
    // after them.
    EXPECT_EQ(usage.out.substr(usage.out.size() - std::string(examples).size()), examples);
    EXPECT_TRUE(usage.trace.empty()) << harness::dump(usage.trace);

    // With drop_buffers, output that the run has not flushed is lost, so this also checks that
    // --version flushes before it ends.
    outcome version = run(adapters(2), {"--version"}, harness::ending::drop_buffers);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "cbusctl " CBUSCTL_VERSION "\n");
    EXPECT_TRUE(version.trace.empty());
    // Only the exact long forms count; any other is refused.
    outcome other = run(adapters(1), {"--HELP", "--versions"});
    // The first refused option ends the run: --versions is just as wrong but gets no line of its
    // own.
    EXPECT_EQ(other.status, 2);
    EXPECT_EQ(other.out, "Invalid option --HELP.\n");
    EXPECT_TRUE(other.trace.empty());
}

// An index is made of decimal digits and nothing else: no sign, blank, hex prefix or trailing
// character. The largest accepted value is 2147483647, so 2147483648 is refused here, while
// -d2147483647 passes the parser in ChosenIndexIsOpenedByItsLocation and fails later with status 3
// for want of such an adapter.
TEST(Run, InvalidIndexIsReportedWithStatus2BeforeAnyAdapterIsTouched) {
    struct {
        // A list and not a string for words(), because "-d 1" contains a blank that has to stay
        // inside one argument.
        std::vector<std::string> args;
        // The option as it was typed, with its upper or lower case letter. With several arguments
        // it is the one at fault: in "-b -d1 -d" the valid -d1 does not make up for the bare -d.
        const char* shown;
    } cases[] = {
        {{"-d"}, "-d"},
        {{"-D"}, "-D"},
        {{"-d-1"}, "-d-1"},
        {{"-D+1"}, "-D+1"},
        {{"-dx"}, "-dx"},
        {{"-d1x"}, "-d1x"},
        {{"-d 1"}, "-d 1"},
        {{"-d0x10"}, "-d0x10"},
        {{"-d2147483648"}, "-d2147483648"},
        {{"-d99999999999999999999"}, "-d99999999999999999999"},
        {{"-dd1"}, "-dd1"},
        {{"-b", "-d1", "-d"}, "-d"},
        {{"-d_", "-h"}, "-d_"},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, 2) << label;
        EXPECT_EQ(o.out, std::string("Invalid adapter index in option ") + c.shown + ".\n") << label;
        EXPECT_TRUE(o.trace.empty()) << label << "\n" << harness::dump(o.trace);
    }
}

// A serial number must not be empty, and a port must be COM, ttyUSB or /dev/ttyUSB followed by
// digits. A bare number, another tty family or a number above 2147483647 is refused.
TEST(Run, InvalidNameIsReportedWithStatus2BeforeAnyAdapterIsTouched) {
    for (const char* arg : {"-s", "-S", "-p", "-P", "-pCOM", "-p/dev/ttyUSB", "-pCOMx", "-p5", "-pCOM-1",
                            "-pttyS0", "-pCOM2147483648"}) {
        // The valid -d0 after the bad name would win if names were judged at the end; the bad one
        // has to stop the run first.
        outcome o = run(adapters(2), {"-b", arg, "-d0"});
        EXPECT_EQ(o.status, 2) << arg;
        EXPECT_EQ(o.out, std::string("Invalid adapter name in option ") + arg + ".\n") << arg;
        EXPECT_TRUE(o.trace.empty()) << arg << "\n" << harness::dump(o.trace);
    }
}

// Four adapters; the one a name picks is driven, and no other adapter's pins move.
TEST(Run, SerialNumberOrPortPicksTheAdapter) {
    // In these scenarios adapter k has the serial number SIMk and port 7 + k, so SIM2 and COM9 are
    // the same adapter. Ports match regardless of case, and ttyUSB9 means the same port as COM9;
    // serial numbers must match in case too, which is why -ssim1 finds nothing.
    struct {
        const char* args;
        int status;
        const char* out;
        long long driven;  // scenario adapter whose pins move; -1: none
    } cases[] = {
        {"-sSIM2 -b", 0, "COM9\n", 2},
        {"-SSIM3 -b", 0, "COM10\n", 3},
        {"-pCOM8 -b", 0, "COM8\n", 1},
        {"-Pcom10 -b", 0, "COM10\n", 3},
        {"-pttyUSB9 -b", 0, "COM9\n", 2},
        {"-p/dev/ttyUSB7 -b", 0, "COM7\n", 0},
        {"-d0 -sSIM1 -b", 0, "COM8\n", 1},     // the last name counts
        {"-sSIM1 -pCOM9 -b", 0, "COM9\n", 2},
        {"-pCOM9 -d3 -b", 0, "COM10\n", 3},
        {"-sSIM -b", 3, cannot_open, -1},       // exactly that serial number, no prefix
        {"-ssim1 -b", 3, cannot_open, -1},
        {"-sSIM12 -b", 3, cannot_open, -1},
        {"-pCOM11 -b", 3, cannot_open, -1},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(4), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        // Collects the adapters whose open succeeded, in order. Comparing the whole list catches a
        // second adapter being opened as well as a wrong one.
        std::vector<std::string> moved;
        for (const auto& e : harness::of(o.trace, "FT_OpenEx")) {
            if (!e.failed()) moved.push_back(e.str("adapter"));
        }
        EXPECT_EQ(moved, c.driven < 0 ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(c.driven)});
        // Both sides are truth values: the pin record is empty exactly when the row expects no
        // adapter to be driven.
        EXPECT_EQ(harness::pin_levels(o.trace).empty(), c.driven < 0);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// -s compares the whole serial number, however long, never a part of it; the listing shows it whole.
TEST(Run, SerialNumbersAreComparedWhole) {
    sim::scenario s = adapters(3);
    s.adapters[0].serial = "FT-LONG-SERIAL-0001";  // 19 characters, the first 15 shared
    // The third serial number is precisely the part that the first two share. A comparison cut
    // short after 15 characters would make all three equal, and a prefix match would find several
    // for "FT-LONG-SERIAL-"; either way the run would end in a listing instead of COM9.
    s.adapters[1].serial = "FT-LONG-SERIAL-0002";
    s.adapters[2].serial = "FT-LONG-SERIAL-";
    struct {
        const char* args;
        int status;
        std::string out;
        long long driven;  // scenario adapter whose pins move; -1: none
    } cases[] = {
        {"-sFT-LONG-SERIAL-0002 -b", 0, "COM8\n", 1},
        {"-sFT-LONG-SERIAL-0001 -r", 0, "COM7\n", 0},
        {"-sFT-LONG-SERIAL- -b", 0, "COM9\n", 2},  // exactly that one, not the two it begins
        {"-sFT-LONG-SERIAL-000 -b", 3, cannot_open, -1},
        {"-sFT-LONG-SERIAL-00020 -b", 3, cannot_open, -1},
        {"-l", 0,
         "-d0: ID=0x4036015 Serial=FT-LONG-SERIAL-0001 Description=FT230X Basic UART Port=COM7\n"
         "-d1: ID=0x4036015 Serial=FT-LONG-SERIAL-0002 Description=FT230X Basic UART Port=COM8\n"
         "-d2: ID=0x4036015 Serial=FT-LONG-SERIAL- Description=FT230X Basic UART Port=COM9\n",
         -1},
    };
    for (const auto& c : cases) {
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        std::vector<std::string> opened;
        // Failed opens count here too, so a name that matches nothing must not even lead to an
        // attempt.
        for (const auto& e : harness::of(o.trace, "FT_OpenEx")) opened.push_back(e.str("adapter"));
        EXPECT_EQ(opened, c.driven < 0 ? std::vector<std::string>{} : std::vector<std::string>{std::to_string(c.driven)});
        EXPECT_EQ(harness::pin_levels(o.trace).empty(), c.driven < 0);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
    // A long serial number keeps its adapter through the rewrite's port cycle.
    s.adapters[1].record[22] = 1;
    outcome o = run(s, {"-sFT-LONG-SERIAL-0002", "-b"});
    EXPECT_EQ(o.status, 0) << context(o);
    // The empty line is the line break that ends the wait. No dot comes before it because the
    // adapter is found again at the first attempt.
    EXPECT_EQ(o.out, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n\nCOM8\n");
}

// The listing and -p read every adapter's port from the enumeration: they open no adapter but the one
// chosen, so runs on other adapters are never refused, and one held by another run is listed too.
TEST(Run, ListingAndPortNamesOpenNoOtherAdapter) {
    // Counts calls instead of output. An open on an adapter that was not chosen could collide with
    // another run that is using it, so -l, the listing without options and an unmatched port must
    // get by with one enumeration and no open.
    struct {
        const char* args;
        int status;
        std::size_t opens;
        std::size_t enumerations;
    } cases[] = {
        {"-l", 0, 0, 1},
        {"", 255, 0, 1},
        {"-pCOM9 -b", 0, 1, 1},
        {"-pttyUSB8", 0, 1, 1},
        {"-pCOM12 -b", 3, 0, 1},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(4);
        // Adapter 3 refuses to be opened in every row, yet the listings must still show it with
        // its port, which proves that the port was not read through a handle.
        s.adapters[3].opens = false;  // another run holds it
        s.adapters[3].open_failure = 3;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        // Refused opens are included in both counts, so an attempt on the held adapter would show
        // even though it fails.
        EXPECT_EQ(harness::of(o.trace, "FT_Open").size() + harness::of(o.trace, "FT_OpenEx").size(), c.opens);
        EXPECT_EQ(harness::of(o.trace, "FT_CreateDeviceInfoList").size(), c.enumerations);
        EXPECT_EQ(harness::of(o.trace, "FT_GetComPortNumber").size(), c.opens);
        // A listing prints COM-1 for an adapter whose port is unknown, so finding it here would
        // mean that the held adapter's port had been lost.
        EXPECT_EQ(o.out.find("COM-1"), std::string::npos) << "a held adapter is listed with its port";
        EXPECT_EQ(harness::violations(o.trace), "");
    }
    // The adapter another run holds: -p names it, the open is refused and standard error says why.
    sim::scenario s = adapters(4);
    s.adapters[3].opens = false;
    s.adapters[3].open_failure = 3;
    outcome o = run(s, {"-pCOM10", "-b"});
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(o.out, cannot_open);
    EXPECT_EQ(o.err, "cbusctl: another program holds the adapter: run cbusctl again once it has let go\n");
}

// The listing leaves out SIM1 in between but keeps the numbers of the full enumeration, -d0 and
// -d2, so that a number read from it can be given back to -d unchanged.
TEST(Run, SharedSerialNumberListsOnlyThoseAdapters) {
    sim::scenario s = adapters(3);
    s.adapters[0].serial = "TWIN";
    s.adapters[2].serial = "TWIN";
    outcome o = run(s, {"-sTWIN", "-b"});
    EXPECT_EQ(o.status, 255) << context(o);
    EXPECT_EQ(o.out, std::string(listing_header) +
                         "-d0: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM7\n"
                         "-d2: ID=0x4036015 Serial=TWIN Description=FT230X Basic UART Port=COM9\n");
    EXPECT_TRUE(harness::pin_levels(o.trace).empty());
    EXPECT_EQ(harness::violations(o.trace), "");
}

// A listing request overrides -b and -r and is not narrowed by -d1. With no adapter attached it
// prints nothing and still ends with status 0, whereas a run that wants to open one ends with
// status 3.
TEST(Run, ListPrintsEveryAdapterAndDrivesNothing) {
    struct {
        std::size_t count;
        const char* args;
        std::string out;
    } cases[] = {
        {0, "-l", ""},
        {1, "-l -b", "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"},
        {3, "-r -L -d1", "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                         "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM8\n"
                         "-d2: ID=0x4036015 Serial=SIM2 Description=FT230X Basic UART Port=COM9\n"},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(c.count), words(c.args), harness::ending::drop_buffers);
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(harness::of(o.trace, "FT_SetBitMode").empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// In these scenarios index k sits at location k + 1, so -d1 must open 0x2. Leading zeros do not
// make the number octal or invalid: 001 is 1. An absent index fails without offering the listing,
// although two adapters are attached.
TEST(Run, ChosenIndexIsOpenedByItsLocation) {
    struct {
        const char* args;
        int status;
        const char* out;
        const char* location;  // opened; null: nothing opened
    } cases[] = {
        {"-d1", 0, "COM8\n", "0x2"},
        {"-D1", 0, "COM8\n", "0x2"},
        {"-d1 -d0", 0, "COM7\n", "0x1"},
        {"-d001", 0, "COM8\n", "0x2"},
        {"-d2", 3, cannot_open, nullptr},  // absent: no listing
        {"-d2147483647", 3, cannot_open, nullptr},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        auto opens = harness::of(o.trace, "FT_OpenEx");
        // An ASSERT and not an EXPECT, because the next step reads opens[0].
        ASSERT_EQ(opens.size(), c.location != nullptr ? 1u : 0u);
        if (c.location != nullptr) {
            EXPECT_EQ(opens[0].str("location"), c.location);
        }
        // Opening by index is ruled out: indexes can shift as adapters come and go, while the
        // location stays with the socket.
        EXPECT_TRUE(harness::of(o.trace, "FT_Open").empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Run, AdapterWithoutComPortPrintsNothing) {
    sim::scenario s = adapters(1);
    s.adapters[0].port = -1;
    for (const char* args : {"", "-b"}) {
        outcome o = run(s, words(args));
        EXPECT_EQ(o.status, 0) << args;
        EXPECT_EQ(o.out, "") << args;
    }
    // A failing port query counts as no port, whatever the driver left in the output.
    s = adapters(1);
    // The number says which call of that name fails, counted from 1; later calls work again.
    s.faults.push_back({"FT_GetComPortNumber", 1});
    outcome o = run(s, {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
}

// In all rows the run must stop before any pin is touched. Even -d0 does not fall back to opening
// by bare index when the enumeration fails, since nothing then tells which adapter that index
// means.
TEST(Run, NoAdapterOrNoWayToTellWhichOneFailsToOpen) {
    struct {
        const char* name;
        std::size_t count;
        const char* fault;
        const char* args;
    } cases[] = {
        {"no adapter", 0, nullptr, ""},
        {"no adapter, -b", 0, nullptr, "-b"},
        // An adapter that can't be identified is not driven: it could be any of those attached.
        {"failing enumeration, two adapters", 2, "FT_CreateDeviceInfoList", "-b"},
        {"failing enumeration, -d0", 2, "FT_CreateDeviceInfoList", "-d0 -b"},
        {"failing detail query", 1, "FT_GetDeviceInfoDetail", "-b"},
        {"failing open", 1, "FT_OpenEx", "-b"},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(c.count);
        if (c.fault != nullptr) s.faults.push_back({c.fault, 1});
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, 3);
        EXPECT_EQ(o.out, cannot_open);
        EXPECT_TRUE(harness::of(o.trace, "FT_SetBitMode").empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// Why an open or the enumeration failed goes to standard error in one line when the driver can tell;
// standard output and the status stay what they always were.
TEST(Run, OpenFailuresSayWhyOnStandardError) {
    const std::string permission =
        "cbusctl: no permission to open the adapter's USB device: install the udev rule "
        "packaging/60-cbusctl.rules and replug the adapter; users without a seat (ssh, CI) also need to be in "
        "the plugdev group\n";
    const std::string in_use = "cbusctl: another program holds the adapter: run cbusctl again once it has let go\n";
    const std::string no_tree =
        "cbusctl: the USB device tree (/sys/bus/usb) can not be read: a container needs /sys and /dev/bus/usb "
        "from its host\n";
    // For an open, failure 2 leads to the permission text and 3 to the one about another program;
    // enumeration failure 4 leads to the device tree text. With no reason set, standard error
    // stays empty. The -l row keeps status 0 with empty output, so there the line on standard
    // error is the sole difference from having no adapter attached.
    struct {
        const char* name;
        const char* args;
        std::function<void(sim::scenario*)> setup;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"no permission", "-b", [](sim::scenario* s) { s->adapters[0].open_failure = 2; s->adapters[0].opens = false; },
         3, cannot_open, permission},
        {"held by another program", "", [](sim::scenario* s) { s->adapters[0].open_failure = 3; s->adapters[0].opens = false; },
         3, cannot_open, in_use},
        {"reason unknown", "-b", [](sim::scenario* s) { s->adapters[0].opens = false; }, 3, cannot_open, ""},
        {"no device tree", "-r", [](sim::scenario* s) { s->enumeration_failure = 4; }, 3, cannot_open, no_tree},
        {"no device tree, named by serial", "-sSIM0 -r", [](sim::scenario* s) { s->enumeration_failure = 4; }, 3, cannot_open, no_tree},
        {"no device tree, listing", "-l", [](sim::scenario* s) { s->enumeration_failure = 4; }, 0, "", no_tree},
        {"enumeration failing without a reason", "-b", [](sim::scenario* s) { s->faults.push_back({"FT_CreateDeviceInfoList", 1}); },
         3, cannot_open, ""},
        {"no adapter matches", "-sSIM9 -b", [](sim::scenario*) {}, 3, cannot_open,
         "cbusctl: no attached adapter has the serial number SIM9; attached: SIM0 at COM7\n"},
        // The port reset brings the adapter back with a device node the user may not open.
        {"back without permission", "-b",
         [](sim::scenario* s) {
             s->adapters[0].record[22] = 1;
             // The first adapter never returns; the copy made below takes over its location and
             // serial number. The copy is attached from 500 ms on, so the attempt at 0 ms finds
             // nothing and those from 1000 ms on are refused. All 20 dots appear, yet the reason
             // is expected just once.
             s->adapters[0].cycle_away_ms = -1;
             sim::adapter back = s->adapters[0];
             back.timeline = {{500, true}};
             back.open_failure = 2;
             back.opens = false;
             s->adapters.push_back(back);
         },
         1, std::string("Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n") + std::string(20, '.') +
                "Can not open FTDI adapter.\n",
         permission},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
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

TEST(Run, AFailedPortResetIsReported) {
    sim::scenario s = adapters(1);
    s.adapters[0].record[22] = 1;
    // The first port cycle fails and the second succeeds. The output therefore holds two messages,
    // one for the rewrite and one for the restart after the pin check, each followed by an empty
    // line, before the port.
    s.faults.push_back({"FT_CyclePort", 1});
    outcome o = run(s, {"-b"});
    // The chip kept its functions: the pin check restarts it, and that port reset works.
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n\n"
                     "Pins CBUS3 and CBUS0 did not follow: adapter restarted.\n\nCOM7\n");
    EXPECT_EQ(o.err, "cbusctl: the adapter's USB port could not be reset; until it is unplugged and plugged in "
                     "again it may keep its old pin functions\n");
    // The target went through the bootloader sequence once, after the restart.
    std::vector<std::string> seen;
    // Cuts the time off each entry, turning "10:11" into "11", because the checks before the
    // restart may drive the pins as well and shift the times.
    for (const std::string& step : harness::pin_levels(o.trace)) seen.push_back(step.substr(step.find(':') + 1));
    // Needed before end() - 4 is formed below. Just the last four entries are compared, so
    // whatever the pin check did earlier does not matter.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), (std::vector<std::string>{"01", "11", "10", "zz"}));
}

// The run's status of -1 arrives as 255, since a parent process sees the low eight bits. Neither
// an adapter whose details can't be read nor one held elsewhere may stop the listing.
TEST(Run, SeveralAdaptersAreListedAndTheRunEndsWithMinus1) {
    sim::scenario s = adapters(4);
    s.adapters[0].id = 0x403ABCD;
    s.adapters[0].serial = "FTA1";
    s.adapters[0].description = "Board A";
    s.adapters[0].port = 3;
    s.faults.push_back({"FT_GetDeviceInfoDetail", 2});  // index 1 is left out
    s.adapters[2].serial = "FTC3";
    s.adapters[2].opens = false;  // held by another run: listed with its port all the same
    s.adapters[3].serial = "FTD4";
    s.adapters[3].id = 0;
    // The listing shows a missing port as COM-1, while a run on such an adapter prints no COM line
    // at all.
    s.adapters[3].port = -1;
    const std::vector<std::string> lines = {
        "-d0: ID=0x403abcd Serial=FTA1 Description=Board A Port=COM3\n",
        "-d2: ID=0x4036015 Serial=FTC3 Description=FT230X Basic UART Port=COM9\n",
        "-d3: ID=0x0 Serial=FTD4 Description=FT230X Basic UART Port=COM-1\n",
    };
    for (const char* args : {"", "-b -r"}) {
        outcome o = run(s, words(args));
        SCOPED_TRACE(std::string("args: ") + args + "\n" + context(o));
        EXPECT_EQ(o.status, 255);
        EXPECT_EQ(o.out, listing_header + lines[0] + lines[1] + lines[2]);
        EXPECT_TRUE(harness::of(o.trace, "FT_SetBitMode").empty());
        EXPECT_EQ(harness::violations(o.trace), "");
        // Each line has reached stdout before the next adapter is queried.
        auto details = harness::of(o.trace, "FT_GetDeviceInfoDetail");
        // The failed query for index 1 is counted too. The ASSERT protects the fixed indexes used
        // below.
        ASSERT_EQ(details.size(), 4u);
        std::size_t header = std::string(listing_header).size();
        EXPECT_EQ(details[1].num("stdout"), static_cast<long long>(header + lines[0].size()));
        // The same amount as for the query before, because index 1 produced no line. The first
        // line has 60 characters and the second 70, so the output stands at header + 60 here and
        // at header + 130 for the last query.
        EXPECT_EQ(details[2].num("stdout"), static_cast<long long>(header + lines[0].size()));
        EXPECT_EQ(details[3].num("stdout"), static_cast<long long>(header + lines[0].size() + lines[1].size()));
    }
}

TEST(Run, ListingTerminatesDriverTextsThatFillTheirBuffers) {
    sim::scenario s = adapters(2);
    // The text fills its field to the last byte, so the listing must give that byte up for the
    // terminator: 15 of the 16 characters remain, and 63 of the 64 in the description below.
    s.adapters[0].serial = "ABCDEFGHIJKLMNOP";        // 16 bytes, no NUL
    s.adapters[0].description = std::string(64, 'd');  // 64 bytes, no NUL
    // Without the whole serial number, the listing falls back to FT_GetDeviceInfoDetail's.
    s.faults.push_back({"ft_listed_serial_number", 1});
    outcome o = run(s, {});
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, std::string(listing_header) + "-d0: ID=0x4036015 Serial=ABCDEFGHIJKLMNO Description=" +
                         std::string(63, 'd') + " Port=COM7\n" +
                         "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM8\n");
}

TEST(Run, ListingShowsBytesOutsidePrintableAsciiAsQuestionMarks) {
    sim::scenario s = adapters(2);
    // A serial number that would clear the screen if a terminal received it raw. The escape byte,
    // 0x7f and 0x80 each become a question mark, while the printable "[2J" stays.
    s.adapters[0].serial = "A\x1b[2J\x7f\x80";
    // The replacement works by byte and not by character: the two bytes of the UTF-8 letter and
    // the 0x01 after it give three question marks. The length 12 covers 4 letters, the tab, 4
    // letters and these 3 bytes.
    s.adapters[1].description = std::string("Desk\tUART\xc3\xa9\x01", 12);
    for (const char* args : {"", "-l"}) {
        outcome o = run(s, words(args));
        std::string lines = "-d0: ID=0x4036015 Serial=A?[2J?? Description=FT230X Basic UART Port=COM7\n"
                            "-d1: ID=0x4036015 Serial=SIM1 Description=Desk?UART??? Port=COM8\n";
        // Two adapters without an option bring up the header as well, whereas -l prints the lines
        // alone.
        EXPECT_EQ(o.out, *args == '\0' ? listing_header + lines : lines) << args;
    }
}

// Calls the exit path directly, without a command line. The text has no line break and is not
// flushed by the caller, so it reaches the output only if close_and_exit sees to it. That call
// also ends the child, which is why the lambda promises an int but has no return statement.
TEST(Run, CloseAndExitWithNoAdapterOpenMakesNoDriverCallAndFlushes) {
    outcome o = harness::run_child(adapters(1), []() -> int {
        std::printf("pending");
        close_and_exit(5);
    });
    EXPECT_EQ(o.status, 5);
    EXPECT_EQ(o.out, "pending");
    EXPECT_TRUE(o.trace.empty()) << harness::dump(o.trace);
}

}  // namespace
