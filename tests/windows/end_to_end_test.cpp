// cbusctl.exe end to end on Windows: where it finds FTD2XX.dll, and what a user and the adapter see
// (output, exit status, the driver calls and their timing) for the main kinds of run.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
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

// True when the system folder holds no FTD2XX.dll. One of ours, left there by an aborted run, is
// removed; any other, such as the vendor's installed driver, is never touched.
bool system_folder_free_of_driver() {
    std::wstring installed = system_folder() + L"FTD2XX.dll";
    if (GetFileAttributesW(installed.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
    std::wstring ours = layout_folder(layout::dll_beside) + L"FTD2XX.dll";
    return same_contents(installed, ours) && DeleteFileW(installed.c_str()) != 0;
}

// Puts the complete stand-in DLL into the system folder for one test and takes it away afterwards.
struct dll_in_system_folder {
    std::wstring path = system_folder() + L"FTD2XX.dll";
    bool placed = false;

    dll_in_system_folder() {
        std::wstring source = layout_folder(layout::dll_beside) + L"FTD2XX.dll";
        placed = CopyFileW(source.c_str(), path.c_str(), TRUE) != 0;
    }
    ~dll_in_system_folder() {
        if (placed) DeleteFileW(path.c_str());
    }
};

// ---- Where the driver DLL comes from ----

struct loading_case {
    const char* name;
    layout folder;
    bool dll_in_system;
    bool current_directory_has_dll;
    std::string output;
    int32_t status;
};

void PrintTo(const loading_case& c, std::ostream* out) { *out << c.name; }

class DriverLoading : public testing::TestWithParam<loading_case> {};

TEST_P(DriverLoading, FindsOnlyAProgramFolderOrSystemFolderDllWithEveryOperation) {
    const loading_case& c = GetParam();
    if (!system_folder_free_of_driver()) {
        GTEST_SKIP() << "a driver DLL that is not ours is installed in the system folder";
    }
    std::unique_ptr<dll_in_system_folder> system_dll;
    if (c.dll_in_system) {
        system_dll = std::make_unique<dll_in_system_folder>();
        if (!system_dll->placed) GTEST_SKIP() << "the system folder is not writable here";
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

INSTANTIATE_TEST_SUITE_P(
    Folders, DriverLoading,
    testing::Values(
        loading_case{"beside_the_program", layout::dll_beside, false, false, "COM7\n", 0},
        loading_case{"nowhere", layout::no_dll, false, false, cannot_open, 3},
        loading_case{"only_in_the_current_directory", layout::no_dll, false, true, cannot_open, 3},
        loading_case{"beside_but_lacking_an_operation", layout::incomplete_dll, false, false,
                     cannot_open, 3},
        loading_case{"only_in_the_system_folder", layout::no_dll, true, false, "COM7\n", 0},
        loading_case{"incomplete_beside_complete_in_system_folder", layout::incomplete_dll, true,
                     false, "COM7\n", 0}),
    case_name<loading_case>);

// ---- Runs without pin sequences ----

struct plain_case {
    const char* name;
    const char* scenario;
    std::vector<std::string> args;
    std::string output;
    int32_t status;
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
    expect_clean(run);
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
                   -1},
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

// ---- Pin sequences ----

struct sequence_case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> patterns;  // the pattern bytes of every sequence, in order
};

void PrintTo(const sequence_case& c, std::ostream* out) { *out << c.name; }

class PinSequence : public testing::TestWithParam<sequence_case> {};

// Each sequence: its three patterns 10 ms apart, 10 ms more, the purge, the release, 10 ms more;
// then the run's own release.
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
    expected.push_back("0x00/0x20");
    expected.push_back("0x00/0x00");
    EXPECT_EQ(bit_mode_calls(run.trace), expected);

    // The timing, on the driver's real-time stamps: from each pattern to the next driver call, and
    // from each sequence's release to the call after it.
    for (std::size_t i = 0; i + 1 < run.trace.size(); ++i) {
        const trace_event& event = run.trace[i];
        bool pattern = event.op == "FT_SetBitMode" && event["mode"] == "0x20" &&
                       event["mask"] != "0x00";
        bool sequence_release = event.op == "FT_SetBitMode" && event["mode"] == "0x00" &&
                                i + 1 < run.trace.size() && run.trace[i + 1].op != "FT_Close";
        if (pattern || sequence_release) expect_pin_step(event, run.trace[i + 1]);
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
    std::vector<trace_event> opens = events_of(run.trace, "FT_Open");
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

}  // namespace
