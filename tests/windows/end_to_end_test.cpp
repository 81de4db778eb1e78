// cbusctl.exe end to end on Windows: where it finds FTD2XX.dll, and what a user and the adapter see
// (output, exit status, the driver calls and their timing) for the main kinds of run.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The build tree's paths are ASCII.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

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
    std::vector<std::string> errors;  // what standard error names, in order; none: it stays empty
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
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    if (c.errors.empty()) {
        EXPECT_EQ(run.errors, "");
        return;
    }
    // One line that says which DLL was looked for, where, and what was wrong with each.
    EXPECT_EQ(run.errors.rfind("cbusctl: no usable FTD2XX.dll (", 0), 0u) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    std::size_t at = 0;
    for (const std::string& part : c.errors) {
        std::size_t found = run.errors.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << " in " << run.errors;
        if (found != std::string::npos) at = found + part.size();
    }
}

// Where the program looked, as standard error names it.
std::string system_dll_path() { return narrow(system_folder()) + "FTD2XX.dll"; }
std::string beside_path(layout folder) { return narrow(layout_folder(folder)) + "FTD2XX.dll"; }

// The decoy beside the program answers "no adapter": a run that reports COM7 used another DLL.
INSTANTIATE_TEST_SUITE_P(
    Folders, DriverLoading,
    testing::Values(
        loading_case{"beside_the_program", layout::dll_beside, system_dll::none, false, "COM7\n", 0, {}},
        loading_case{"nowhere", layout::no_dll, system_dll::none, false, cannot_open, 3,
                     {system_dll_path() + " not found", beside_path(layout::no_dll) + " not found"}},
        loading_case{"only_in_the_current_directory", layout::no_dll, system_dll::none, true,
                     cannot_open, 3,
                     {system_dll_path() + " not found", beside_path(layout::no_dll) + " not found"}},
        loading_case{"beside_but_lacking_an_operation", layout::incomplete_dll, system_dll::none,
                     false, cannot_open, 3,
                     {system_dll_path() + " not found",
                      beside_path(layout::incomplete_dll) + " lacks FT_CyclePort"}},
        loading_case{"only_in_the_system_folder", layout::no_dll, system_dll::complete, false,
                     "COM7\n", 0, {}},
        loading_case{"system_folder_before_the_program_folder", layout::decoy_beside,
                     system_dll::complete, false, "COM7\n", 0, {}},
        loading_case{"system_folder_one_lacking_an_operation", layout::dll_beside,
                     system_dll::incomplete, false, "COM7\n", 0, {}}),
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
// The vendor's open is exclusive across processes, and against the adapter's own COM port. While
// another process holds an adapter, the DLL lists it with the open flag and nothing else (no ID,
// serial number, description or location), refuses its open by index as "not opened" and finds it by
// location or serial number not at all. A hold for a moment (another run's listing) is waited out;
// one for good is named on standard error.

const std::string held_message =
    "cbusctl: another program holds the adapter: run cbusctl again once it has let go\n";
const std::string port_held_message =
    "cbusctl: another program holds the adapter: close the one that has COM7 open (a terminal, a "
    "flash tool), or run cbusctl again once it has let go\n";
const std::string held_line = "-d0: ID=0x0 Serial= Description= Port=COM-1\n";
const std::string full_line = "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n";
const std::vector<std::string> bootloader_then_release = {"0x91/0x20", "0x99/0x20", "0x98/0x20",
                                                          "0x00/0x20", "0x00/0x00"};

// Device keys in the registry of Wine's prefix, as FTDI's bus driver makes them: instance
// "FTDIBUS\VID_0403+PID_6015+<serial>A\0000" with its PortName. Removed again afterwards; never
// made where the registry already has FTDIBUS devices (a real driver's).
struct device_keys {
    bool made = false;

    explicit device_keys(const std::vector<std::pair<std::string, int>>& ports) {
        HKEY existing = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, enum_key, 0, KEY_READ, &existing) == ERROR_SUCCESS) {
            RegCloseKey(existing);
            return;
        }
        made = true;
        for (const auto& port : ports) {
            std::wstring instance = std::wstring(enum_key) + L"\\VID_0403+PID_6015+" +
                                    std::wstring(port.first.begin(), port.first.end()) + L"A\\0000";
            set(instance, L"ClassGUID", L"{4d36e978-e325-11ce-bfc1-08002be10318}");
            set(instance + L"\\Device Parameters", L"PortName", L"COM" + std::to_wstring(port.second));
        }
    }
    ~device_keys() {
        if (made) RegDeleteTreeW(HKEY_LOCAL_MACHINE, enum_key);
    }

    static constexpr const wchar_t* enum_key = L"SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

    static void set(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
        HKEY handle = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                            nullptr) != ERROR_SUCCESS) {
            return;
        }
        RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(handle);
    }
};

struct held_case {
    const char* name;
    const char* scenario;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> keys;  // device keys in the registry; none: no keys
    std::string output;
    int32_t status;
    std::string errors;
    bool drives_target;  // the bootloader sequence reached the pins
};

void PrintTo(const held_case& c, std::ostream* out) { *out << c.name; }

class HeldElsewhere : public testing::TestWithParam<held_case> {};

TEST_P(HeldElsewhere, MomentaryHoldsAreWaitedOutLastingOnesNamed) {
    const held_case& c = GetParam();
    std::unique_ptr<device_keys> keys;
    if (!c.keys.empty()) {
        keys = std::make_unique<device_keys>(c.keys);
        if (!keys->made) GTEST_SKIP() << "the registry has FTDIBUS devices of its own";
    }
    run_options options;
    options.scenario = c.scenario;
    options.args = c.args;

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.errors, c.errors);
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    // The run met the hold: the DLL listed an entry as open elsewhere.
    bool held_seen = false;
    for (const trace_event& event : events_of(run.trace, "FT_GetDeviceInfoDetail")) {
        held_seen = held_seen || event["flags"] == "1";
    }
    EXPECT_TRUE(held_seen) << "no entry was listed as held";
    if (c.drives_target) {
        EXPECT_EQ(bit_mode_calls(run.trace), bootloader_then_release);
    } else {
        EXPECT_TRUE(events_of(run.trace, "FT_SetBitMode").empty()) << "pins driven on a held adapter";
    }
}

const char* const held_for_a_moment = "adapter\nport 7\nheld 100\n";
const char* const held_for_good = "adapter\nport 7\nheld always\n";
const char* const second_held_for_good = "adapter\nport 7\nadapter\nport 9\nheld always\n";

INSTANTIATE_TEST_SUITE_P(
    Runs, HeldElsewhere,
    testing::Values(
        held_case{"moment_unnamed", held_for_a_moment, {"-b"}, {}, "COM7\n", 0, "", true},
        held_case{"moment_by_serial", held_for_a_moment, {"-sSIM0", "-b"}, {}, "COM7\n", 0, "", true},
        held_case{"moment_by_port", held_for_a_moment, {"-pCOM7", "-b"}, {}, "COM7\n", 0, "", true},
        held_case{"moment_listing", held_for_a_moment, {"-l"}, {}, full_line, 0, "", false},
        held_case{"for_good_unnamed", held_for_good, {"-b"}, {}, cannot_open, 3, held_message, false},
        held_case{"for_good_by_serial", held_for_good, {"-sSIM0", "-b"}, {}, cannot_open, 3,
                  held_message, false},
        held_case{"for_good_by_port", held_for_good, {"-pCOM7", "-b"}, {}, cannot_open, 3,
                  held_message, false},
        // Without device keys the listing prints what the DLL gave.
        held_case{"for_good_listing", held_for_good, {"-l"}, {}, held_line, 0, held_message, false},
        // With them, the one device no other entry names fills the held entry's serial number and
        // port, and a refused run's standard error names the port to close.
        held_case{"for_good_listing_keys", held_for_good, {"-l"}, {{"SIM0", 7}},
                  "-d0: ID=0x0 Serial=SIM0 Description= Port=COM7\n", 0, held_message, false},
        held_case{"for_good_unnamed_keys", held_for_good, {"-b"}, {{"SIM0", 7}}, cannot_open, 3,
                  port_held_message, false},
        held_case{"for_good_by_serial_keys", held_for_good, {"-sSIM0", "-b"}, {{"SIM0", 7}},
                  cannot_open, 3, port_held_message, false},
        held_case{"for_good_by_port_keys", held_for_good, {"-pCOM7", "-b"}, {{"SIM0", 7}},
                  cannot_open, 3, port_held_message, false},
        held_case{"second_of_two_keys", second_held_for_good, {"-l"}, {{"SIM0", 7}, {"SIM1", 9}},
                  "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                  "-d1: ID=0x0 Serial=SIM1 Description= Port=COM9\n",
                  0, held_message, false},
        // Two devices that no other entry names: either could be the held one.
        held_case{"second_of_two_keys_and_a_stranger", second_held_for_good, {"-l"},
                  {{"SIM0", 7}, {"SIM1", 9}, {"OTHER", 4}},
                  "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                  "-d1: ID=0x0 Serial= Description= Port=COM-1\n",
                  0, held_message, false}),
    case_name<held_case>);

// A run that names an adapter not listed while an entry is held looks again every 10 ms, for 250 ms.
TEST(HeldElsewhereNamed, LooksAgainEveryTenMillisecondsFor250) {
    run_options options;
    options.scenario = held_for_good;
    options.args = {"-sSIM0", "-b"};

    run_result run = run_cbusctl(options);

    ASSERT_EQ(run.status, 3);
    std::vector<trace_event> lists = events_of(run.trace, "FT_CreateDeviceInfoList");
    ASSERT_GE(lists.size(), 2u);
    for (std::size_t i = 1; i < lists.size(); ++i) {
        EXPECT_GE(gap_us(lists[i - 1], lists[i]), 10000) << "enumeration " << i;
    }
    // The deadline is on GetTickCount64, which may end it up to one tick early.
    EXPECT_GE(gap_us(lists.front(), lists.back()), 250000 - 20000);
    EXPECT_LE(lists.size(), 27u) << "more than one look each 10 ms";
}

// ---- The chip check before an EEPROM rewrite ----
// The listing's type field tells an X-series chip also under a product ID of a product's own.

struct chip_case {
    const char* name;
    const char* scenario;
    bool rewritten;
};

void PrintTo(const chip_case& c, std::ostream* out) { *out << c.name; }

class ChipCheck : public testing::TestWithParam<chip_case> {};

TEST_P(ChipCheck, RewritesAnXSeriesChipByIdOrByType) {
    const chip_case& c = GetParam();
    run_options options;
    options.scenario = c.scenario;
    options.args = {"-b"};

    run_result run = run_cbusctl(options);

    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    EXPECT_EQ(events_of(run.trace, "FT_EEPROM_Program").size(), c.rewritten ? 1u : 0u);
    if (c.rewritten) {
        EXPECT_EQ(run.output, configured + ".\nCOM7\n");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
    } else {
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.errors.find("ID=0x4036001, not an FTDI X-series chip"), std::string::npos)
            << run.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chips, ChipCheck,
    testing::Values(
        chip_case{"x_series_product_id", "adapter\nport 7\ncbus3 1\ncycle_away 300\n", true},
        chip_case{"own_product_id_x_series_type",
                  "adapter\nid 0x0403a1b2\nport 7\ncbus3 1\ncycle_away 300\n", true},
        chip_case{"other_family", "adapter\nid 0x04036001\ntype 5\nport 7\ncbus3 1\n", false}),
    case_name<chip_case>);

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

// Windows can give the adapter back its COM port later than its D2XX interface: a port still
// unknown after the reopen is asked again before the close.
TEST(EepromRewrite, PortThatComesBackLateIsAskedAgainBeforeTheClose) {
    run_options options;
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus3 1\n"
        "cycle_away 300\n"
        "cycle_port_missing 1\n";
    options.args = {"-b"};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.output, configured + ".\nCOM7\n");
    EXPECT_EQ(run.status, 0);
    expect_clean(run);
    std::vector<trace_event> asks = events_of(run.trace, "FT_GetComPortNumber");
    ASSERT_EQ(asks.size(), 3u) << "the run's ask, the reopen's and the one before the close";
    EXPECT_EQ(asks[1]["port"], "-1");
    EXPECT_EQ(asks[2]["port"], "7");
    EXPECT_EQ(asks[2]["handle"], events_of(run.trace, "FT_Close").back()["handle"]);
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

// ---- The whole reopen window (a test of its own: it lasts 20 s) ----
// The adapter stays listed for 3 s after its port cycle, is away for 0.3 s, then comes back refusing
// every open as "not opened", as one that Windows is still setting up. The departure wait looks at
// the list a few times a second, the dots come a second apart also after that long first look, and
// the refusals after the cycle are not taken for another program's hold.
TEST(ReopenWindow, DotsASecondApartAfterTheDepartureAndNoHoldAfterACycle) {
    run_options options;
    options.scenario =
        "adapter\n"
        "port 7\n"
        "cbus3 1\n"
        "cycle_leave 3000\n"
        "cycle_away 300\n"
        "cycle_opens no\n";
    options.args = {"-b"};
    options.stdout_to_file = true;
    options.environment = {{"CBUSCTL_STANDIN_STDOUT_PROBE", "1"}};

    run_result run = run_cbusctl(options);

    EXPECT_EQ(run.status, 1);
    const std::string failed = "Can not open FTDI adapter.\n";
    ASSERT_GT(run.output.size(), configured.size() + failed.size());
    std::string dots = run.output.substr(configured.size(),
                                         run.output.size() - configured.size() - failed.size());
    EXPECT_EQ(run.output.substr(0, configured.size()), configured);
    EXPECT_EQ(dots, std::string(dots.size(), '.'));
    EXPECT_EQ(run.output.substr(run.output.size() - failed.size()), failed);
    EXPECT_EQ(run.errors.find("another program"), std::string::npos) << run.errors;
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";

    std::vector<trace_event> cycles = events_of(run.trace, "FT_CyclePort");
    ASSERT_EQ(cycles.size(), 1u);
    bool refused = false;
    for (const trace_event& open : opens_after(run.trace, cycles[0])) {
        refused = refused || open["status"] == "3";
    }
    EXPECT_TRUE(refused) << "no open was refused after the cycle";

    // The looks at the list: during the 3 s departure (before the first dot) a few a second, then
    // one per attempt, each right after its dot.
    // On disk the message's line break is CR LF.
    const int64_t message_bytes = static_cast<int64_t>(configured.size()) + 1;
    std::size_t departure_looks = 0;
    std::vector<int64_t> dot_times;
    int64_t seen = message_bytes;
    for (const trace_event& event : events_of(run.trace, "FT_CreateDeviceInfoList")) {
        if (event.number("us") < cycles[0].number("us")) continue;
        int64_t written = event.number("stdout");
        if (written == message_bytes) ++departure_looks;
        if (written > seen) {
            dot_times.push_back(event.number("us"));
            seen = written;
        }
    }
    EXPECT_GT(departure_looks, 10u) << "no wait for the departure";
    EXPECT_LE(departure_looks, 40u) << "the departure wait looks more than 10 times a second";
    ASSERT_GE(dot_times.size(), 5u);
    for (std::size_t i = 1; i < dot_times.size(); ++i) {
        // A tick of GetTickCount64, which the schedule runs on, may be lost.
        EXPECT_GE(dot_times[i] - dot_times[i - 1], 1000000 - 20000) << "dot " << i;
    }
}

}  // namespace
