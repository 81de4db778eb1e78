// cbusctl.exe end to end on Windows: where it finds FTD2XX.dll, and what a user and the adapter see
// (output, exit status, the driver calls and their timing) for the main kinds of run.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

const char* const no_adapter = "";
const char* const one_adapter =
    "adapter\n"
    "port 7\n";
const char* const two_adapters =
    "adapter\n"
    "port 7\n"
    "adapter\n"
    "port 9\n";

const std::string cannot_open = "Can not open FTDI adapter.\n\n";
const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";

void expect_clean(const run_result& run) {
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    EXPECT_EQ(run.errors, "");
}

int64_t gap_us(const trace_event& earlier, const trace_event& later) {
    return later.number("us") - earlier.number("us");
}

// A pin step lasts at least its 10 ms. Half a second, far beyond any scheduling delay, means a
// wrong unit or the one-second pause taken for it.
void expect_pin_step(const trace_event& earlier, const trace_event& later) {
    int64_t gap = gap_us(earlier, later);
    EXPECT_GE(gap, 10000) << earlier.op << " then " << later.op;
    EXPECT_LT(gap, 500000) << earlier.op << " then " << later.op;
}

// Each table's case is named by its `name`, in test names and in failure messages.
template <typename test_case>
std::string case_name(const testing::TestParamInfo<test_case>& param) {
    return param.param.name;
}

// The stand-in DLLs a test may put into the system folder, by the layout folder that holds a copy.
enum class system_dll { none, complete, incomplete };

std::wstring system_dll_source(system_dll dll) {
    return layout_folder(dll == system_dll::incomplete ? layout::incomplete_dll : layout::dll_beside) +
           L"FTD2XX.dll";
}

// True when the system folder holds no FTD2XX.dll. One of ours, left there by an aborted run, is
// removed; any other, such as the vendor's installed driver, is never touched.
bool system_folder_free_of_driver() {
    std::wstring installed = system_folder() + L"FTD2XX.dll";
    if (GetFileAttributesW(installed.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    bool ours = same_contents(installed, system_dll_source(system_dll::complete)) ||
                same_contents(installed, system_dll_source(system_dll::incomplete));
    return ours && DeleteFileW(installed.c_str()) != 0;
}

// Puts a stand-in DLL into the system folder for one test and takes it away afterwards.
struct dll_in_system_folder {
    std::wstring path = system_folder() + L"FTD2XX.dll";
    bool placed = false;

    explicit dll_in_system_folder(system_dll dll) {
        placed = CopyFileW(system_dll_source(dll).c_str(), path.c_str(), TRUE) != 0;
    }
    ~dll_in_system_folder() {
        if (placed) DeleteFileW(path.c_str());
    }
};

// ---- Where the driver DLL comes from ----

struct loading_case {
    const char* name;
    layout folder;
    system_dll in_system_folder;
    bool current_directory_has_dll;
    std::string output;
    int32_t status;
};

void PrintTo(const loading_case& c, std::ostream* out) { *out << c.name; }

class DriverLoading : public testing::TestWithParam<loading_case> {};

TEST_P(DriverLoading, FindsOnlyASystemFolderOrProgramFolderDllWithEveryOperation) {
    const loading_case& c = GetParam();
    if (!system_folder_free_of_driver()) {
        GTEST_SKIP() << "a driver DLL that is not ours is installed in the system folder";
    }
    std::unique_ptr<dll_in_system_folder> system_copy;
    if (c.in_system_folder != system_dll::none) {
        system_copy = std::make_unique<dll_in_system_folder>(c.in_system_folder);
        if (!system_copy->placed) GTEST_SKIP() << "the system folder is not writable here";
    }
    run_options options;
    options.folder = c.folder;
    options.scenario = one_adapter;
    if (c.current_directory_has_dll) options.current_directory = layout_folder(layout::dll_beside);

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    if (c.status != 0) {
        EXPECT_TRUE(run.trace.empty()) << "a driver call reached a DLL that must not be used";
    }
    expect_clean(run);
}

// The decoy beside the program answers "no adapter": a run that reports COM7 used another DLL.
INSTANTIATE_TEST_SUITE_P(
    Folders, DriverLoading,
    testing::Values(
        loading_case{"beside_the_program", layout::dll_beside, system_dll::none, false, "COM7\n", 0},
        loading_case{"nowhere", layout::no_dll, system_dll::none, false, cannot_open, 3},
        loading_case{"only_in_the_current_directory", layout::no_dll, system_dll::none, true,
                     cannot_open, 3},
        loading_case{"beside_but_lacking_an_operation", layout::incomplete_dll, system_dll::none,
                     false, cannot_open, 3},
        loading_case{"only_in_the_system_folder", layout::no_dll, system_dll::complete, false,
                     "COM7\n", 0},
        loading_case{"system_folder_before_the_program_folder", layout::decoy_beside,
                     system_dll::complete, false, "COM7\n", 0},
        loading_case{"system_folder_one_lacking_an_operation", layout::dll_beside,
                     system_dll::incomplete, false, "COM7\n", 0}),
    case_name<loading_case>);

// The DLL the program loads may load helpers of its own by bare name. The program keeps the
// process's DLL search to the system folder before it loads anything, so a DLL of that name beside
// cbusctl.exe (where anyone who can write the program's folder can put one) is never loaded.
TEST(DriverLoading, ABareNameLoadInsideTheProcessSkipsTheProgramFolder) {
    run_options options;
    options.folder = layout::probe_beside;
    options.scenario = one_adapter;
    options.environment = {{"CBUSCTL_STANDIN_PROBE", "cbusctl_probe.dll"}};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, "COM7\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(events_of(run.trace, "probe_not_found").size(), 1u);
    EXPECT_TRUE(events_of(run.trace, "probe_found").empty())
        << "a DLL beside the program was loaded by bare name";
    expect_clean(run);
}

// ---- Runs without pin sequences ----

struct plain_case {
    const char* name;
    const char* scenario;
    std::vector<std::string> args;
    std::string output;
    int32_t status;
    std::string errors = "";  // the way forward on standard error
};

void PrintTo(const plain_case& c, std::ostream* out) { *out << c.name; }

class PlainRun : public testing::TestWithParam<plain_case> {};

TEST_P(PlainRun, PrintsAndEndsAsAUserExpects) {
    const plain_case& c = GetParam();
    run_options options;
    options.scenario = c.scenario;
    options.args = c.args;

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(events_of(run.trace, "FT_EEPROM_Program").empty());
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    EXPECT_EQ(run.errors, c.errors);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PlainRun,
    testing::Values(
        plain_case{"no_adapter", no_adapter, {}, cannot_open, 3},
        plain_case{"one_adapter", one_adapter, {}, "COM7\n", 0},
        plain_case{"two_adapters_listed",
                   two_adapters,
                   {},
                   "More than one device detected.  Use option -d to select device to use:\n"
                   "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                   "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM9\n",
                   -1,
                   "cbusctl: several adapters are attached and none was named; run cbusctl again with "
                   "-s<serial> or -p<port> from the listing\n"},
        plain_case{"two_adapters_second_chosen", two_adapters, {"-d1"}, "COM9\n", 0}),
    case_name<plain_case>);

TEST(PlainRun, OneAdapterIsOpenedReleasedAndClosed) {
    run_options options;
    options.scenario = one_adapter;

    run_result run = run_cbusctl(options);

    EXPECT_EQ(bit_mode_calls(run.trace), (std::vector<std::string>{"0x00/0x20", "0x00/0x00"}));
    ASSERT_EQ(events_of(run.trace, "FT_Close").size(), 1u);
    EXPECT_EQ(run.trace.back().op, "FT_Close");
}

// ---- An adapter that another process holds ----
// The vendor's open is exclusive across processes. A listing in another process holds each adapter
// for a moment when the device keys don't name its port (never under Wine): a run meeting that
// goes through, and so does a listing. A run that holds the adapter holds it for good here.

const std::string held_message =
    "cbusctl: another program holds the adapter: run cbusctl again once it has let go\n";

run_result run_while_held(std::vector<std::string> args, const char* held_ms) {
    run_options options;
    options.scenario = one_adapter;
    options.args = std::move(args);
    options.environment = {{"CBUSCTL_STANDIN_HELD_MS", held_ms}};
    return run_cbusctl(options);
}

TEST(HeldElsewhere, ForAMomentARunStillDrivesItsTarget) {
    run_result run = run_while_held({"-b"}, "100");

    EXPECT_FALSE(events_of(run.trace, "open_refused").empty()) << "the adapter was never held";
    EXPECT_EQ(run.output, "COM7\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(bit_mode_calls(run.trace),
              (std::vector<std::string>{"0x91/0x20", "0x99/0x20", "0x98/0x20", "0x00/0x20",
                                        "0x00/0x00"}));
    expect_clean(run);
}

TEST(HeldElsewhere, ForAMomentAListingStillTellsThePort) {
    run_result run = run_while_held({"-l"}, "100");

    EXPECT_FALSE(events_of(run.trace, "open_refused").empty()) << "the adapter was never held";
    EXPECT_EQ(run.output, "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n");
    EXPECT_EQ(run.status, 0);
    expect_clean(run);
}

TEST(HeldElsewhere, ByAnotherRunTheSecondRunIsRefusedAndSaysWhy) {
    run_result run = run_while_held({"-b"}, "60000");

    EXPECT_EQ(run.output, cannot_open);
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.errors, held_message);
    EXPECT_TRUE(events_of(run.trace, "FT_SetBitMode").empty()) << "pins driven on a held adapter";
}

TEST(HeldElsewhere, ByAnotherRunItIsStillListed) {
    run_result run = run_while_held({"-l"}, "60000");

    const std::string line = "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=";
    EXPECT_EQ(run.output.substr(0, line.size()), line);
    EXPECT_EQ(run.status, 0);
}

// ---- Pin sequences ----

struct sequence_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> patterns;  // the pattern bytes of every sequence, in order
};

void PrintTo(const sequence_case& c, std::ostream* out) { *out << c.name; }

class PinSequence : public testing::TestWithParam<sequence_case> {};

// Each sequence: its three patterns 10 ms apart, 10 ms more, the purge, the release, 10 ms more.
// The sequence's release is the last bit-mode call: the run has nothing left to release.
TEST_P(PinSequence, DrivesThePatternsInOrderTenMillisecondsApart) {
    const sequence_case& c = GetParam();
    run_options options;
    options.scenario = one_adapter;
    options.args = c.args;

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, "COM7\n");
    EXPECT_EQ(run.status, 0);
    expect_clean(run);

    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.patterns.size(); ++i) {
        expected.push_back(c.patterns[i] + "/0x20");
        if (i % 3 == 2) {
            expected.push_back("0x00/0x20");
            expected.push_back("0x00/0x00");
        }
    }
    EXPECT_EQ(bit_mode_calls(run.trace), expected);

    // The first pattern is read back from the pins through the DLL.
    std::vector<trace_event> reads = events_of(run.trace, "FT_GetBitMode");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ(reads[0]["status"], "0");

    // The timing, on the driver's real-time stamps: from each pattern to the next pin change, and
    // from each sequence's release to the driver call after it.
    for (std::size_t i = 0; i + 1 < run.trace.size(); ++i) {
        const trace_event& event = run.trace[i];
        if (event.op != "FT_SetBitMode") continue;
        if (event["mode"] == "0x20" && event["mask"] != "0x00") {
            std::size_t next = i + 1;
            while (next < run.trace.size() && run.trace[next].op != "FT_SetBitMode") ++next;
            ASSERT_LT(next, run.trace.size()) << "no pin change after a pattern";
            expect_pin_step(event, run.trace[next]);
        }
        if (event["mode"] == "0x00" && run.trace[i + 1].op != "FT_Close") {
            expect_pin_step(event, run.trace[i + 1]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, PinSequence,
    testing::Values(sequence_case{"bootloader", {"-b"}, {"0x91", "0x99", "0x98"}},
                    sequence_case{"hard_reset", {"-r"}, {"0x80", "0x88", "0x88"}},
                    sequence_case{"both_reset_given_first",
                                  {"-r", "-b"},
                                  {"0x91", "0x99", "0x98", "0x80", "0x88", "0x88"}}),
    case_name<sequence_case>);

// ---- EEPROM rewrite ----

// The record the program call must write: the one read, with the CBUS3 and CBUS0 options set to
// IO mode (bytes 22 and 25; two hex digits per byte).
std::string with_io_mode(std::string record) {
    record.replace(2 * 22, 2, "08");
    record.replace(2 * 25, 2, "08");
    return record;
}

TEST(EepromRewrite, AdapterBackAtTheSecondAttempt) {
    run_options options;
    // Away for half a second after the port cycle: the first reopen, at once, fails, the second,
    // one second later, finds it back.
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus3 1\n"
        "cycle_away 500\n";
    options.args = {"-b"};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, configured + ".\nCOM7\n");
    EXPECT_EQ(run.status, 0);
    expect_clean(run);

    std::vector<trace_event> reads = events_of(run.trace, "FT_EEPROM_Read");
    std::vector<trace_event> programs = events_of(run.trace, "FT_EEPROM_Program");
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0]["record"], with_io_mode(reads[0]["record"]));
    for (const char* text : {"manufacturer", "manufacturer_id", "description", "serial"}) {
        EXPECT_EQ(programs[0][text], reads[0][text]) << text;
    }
    std::vector<trace_event> cycles = events_of(run.trace, "FT_CyclePort");
    ASSERT_EQ(cycles.size(), 1u);

    // The run's open and the reopen; the first attempt found the adapter still away.
    std::vector<trace_event> opens = events_of(run.trace, "FT_OpenEx");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0]["status"], "0");
    EXPECT_EQ(opens[1]["status"], "0");
    EXPECT_GE(gap_us(cycles[0], opens[1]), 1000000) << "one second between reopen attempts";

    // The patterns go to the reopened handle.
    for (const trace_event& event : events_of(run.trace, "FT_SetBitMode")) {
        if (event["mask"] != "0x00") {
            EXPECT_EQ(event["handle"], opens[1]["handle"]);
        }
    }
}

TEST(EepromRewrite, FailingProgramCallEndsWithStatus4AndTheAdapterClosed) {
    run_options options;
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus0 0\n"
        "eeprom_program fail\n";
    options.args = {"-b"};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, "Can not write FTDI adapter EEPROM.\n");
    EXPECT_EQ(run.status, 4);
    expect_clean(run);  // includes: no handle left open
    EXPECT_TRUE(events_of(run.trace, "FT_CyclePort").empty());
    EXPECT_EQ(bit_mode_calls(run.trace), (std::vector<std::string>{"0x00/0x20", "0x00/0x00"}))
        << "no pattern may be driven with the pins in the wrong function";
}

// ---- The departure after a port cycle ----

// The open calls (by index or by location) after `event`, in order.
std::vector<trace_event> opens_after(const std::vector<trace_event>& trace, const trace_event& event) {
    std::vector<trace_event> opens;
    for (const trace_event& e : trace) {
        if ((e.op == "FT_Open" || e.op == "FT_OpenEx") && e.number("us") > event.number("us")) {
            opens.push_back(e);
        }
    }
    return opens;
}

// The adapter stays listed, and openable, for 300 ms after the cycle, then is away for 500 ms. A
// handle opened in those 300 ms would be useless: no pin would move.
TEST(PortCycle, DepartingAdapterIsNotOpened) {
    run_options options;
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus3 1\n"
        "cycle_leave 300\n"
        "cycle_away 500\n";
    options.args = {"-b"};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.status, 0);
    ASSERT_GE(run.output.size(), configured.size());
    EXPECT_EQ(run.output.substr(0, configured.size()), configured);
    EXPECT_EQ(run.output.substr(run.output.size() - 5), "COM7\n");
    expect_clean(run);

    std::vector<trace_event> cycles = events_of(run.trace, "FT_CyclePort");
    ASSERT_EQ(cycles.size(), 1u);
    std::vector<trace_event> opens = opens_after(run.trace, cycles[0]);
    ASSERT_FALSE(opens.empty()) << "no reopen";
    for (const trace_event& open : opens) {
        if (open["status"] == "0") {
            EXPECT_GE(gap_us(cycles[0], open), 300000) << "opened while it was still leaving";
        }
    }
    // What the target saw: every pattern reached the pins.
    std::vector<std::string> patterns;
    for (const trace_event& event : events_of(run.trace, "FT_SetBitMode")) {
        EXPECT_EQ(event["status"], "0") << event["mask"] << "/" << event["mode"];
        if (event["mask"] != "0x00") patterns.push_back(event["mask"]);
    }
    EXPECT_EQ(patterns, (std::vector<std::string>{"0x91", "0x99", "0x98"}));
}

// An adapter that never leaves the enumeration holds the reopen back for 5 s, not for ever. The
// wait comes after the close has returned: the run has printed its message by then, so it had let
// console events end the process again (it does that right after the close) and is not holding them
// back for those 5 s.
TEST(PortCycle, WaitForTheDepartureEndsAfterFiveSecondsAndFollowsTheClose) {
    run_options options;
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus3 1\n"
        "cycle_leave 60000\n";
    options.args = {"-b"};
    options.stdout_to_file = true;
    options.environment = {{"CBUSCTL_STANDIN_STDOUT_PROBE", "1"}};

    run_result run = run_cbusctl(options);

    std::vector<trace_event> cycles = events_of(run.trace, "FT_CyclePort");
    ASSERT_EQ(cycles.size(), 1u);
    std::vector<trace_event> opens = opens_after(run.trace, cycles[0]);
    ASSERT_FALSE(opens.empty()) << "no reopen";
    // The driver's deadline is on GetTickCount64, which ticks every 10 to 16 ms: it may end up to
    // one tick before 5 s of this finer clock have passed.
    EXPECT_GE(gap_us(cycles[0], opens[0]), 5000000 - 20000);
    EXPECT_LT(gap_us(cycles[0], opens[0]), 7000000);
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";

    // Every look at the list while waiting comes after the message of the close.
    std::size_t enumerations = 0;
    for (const trace_event& event : events_of(run.trace, "FT_CreateDeviceInfoList")) {
        if (event.number("us") < cycles[0].number("us")) continue;
        ++enumerations;
        EXPECT_GE(event.number("stdout"), static_cast<int64_t>(configured.size()))
            << "the adapter list was polled before the close returned";
    }
    EXPECT_GT(enumerations, 10u) << "no wait for the departure";
}

}  // namespace
