// Unit tests of the option parsing: the -d index grammar, the --reset/--boot pin grammar, how
// arguments are read left to right and which wirings are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

std::vector<char*> make_argv(std::vector<std::string>& storage) {
    std::vector<char*> argv;
    for (std::string& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

struct index_case {
    const char* text;
    bool valid;
    int32_t value;
};

TEST(ParseDeviceIndex, AcceptsOnlyDecimalDigitsUpToInt32Max) {
    const index_case cases[] = {
        {"0", true, 0},
        {"7", true, 7},
        {"007", true, 7},
        {"2147483647", true, 2147483647},
        {"0000000000002147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"4294967296", false, 0},  // wraps to 0 in 32 bits
        {"99999999999999999999999", false, 0},
        {"", false, 0},
        {"-1", false, 0},
        {"+1", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1a", false, 0},
        {"0x10", false, 0},
        {"d", false, 0},
    };
    for (const index_case& c : cases) {
        int32_t index = -99;
        EXPECT_EQ(parse_device_index(c.text, &index), c.valid) << '"' << c.text << '"';
        // A rejected text leaves the index as it was.
        EXPECT_EQ(index, c.valid ? c.value : -99) << '"' << c.text << '"';
    }
}

TEST(ParsePortName, AcceptsComAndTtyUsbForms) {
    const index_case cases[] = {
        {"COM5", true, 5},
        {"com12", true, 12},
        {"Com0", true, 0},
        {"ttyUSB5", true, 5},
        {"/dev/ttyUSB17", true, 17},
        {"COM2147483647", true, 2147483647},
        {"COM", false, 0},
        {"COM2147483648", false, 0},
        {"COM-1", false, 0},
        {"COM5x", false, 0},
        {"5", false, 0},
        {"ttyS0", false, 0},
        {"/dev/ttyACM0", false, 0},
        {"dev/ttyUSB1", false, 0},
        {"", false, 0},
    };
    for (const index_case& c : cases) {
        int32_t port = -99;
        EXPECT_EQ(parse_port_name(c.text, &port), c.valid) << '"' << c.text << '"';
        EXPECT_EQ(port, c.valid ? c.value : -99) << '"' << c.text << '"';
    }
}

struct options_case {
    std::vector<std::string> args;
    options_outcome outcome;
    bool bootloader;
    bool reset;
    int32_t index;
    const char* bad;  // expected bad_argument, or null
    adapter_naming naming = adapter_naming::none;
    std::vector<std::string> ignored = {};
};

TEST(ParseOptions, ReadsLeftToRightAndStopsAtHelpOrABadName) {
    const options_case cases[] = {
        {{}, options_outcome::run, false, false, -1, nullptr},
        {{"-b"}, options_outcome::run, true, false, -1, nullptr},
        {{"-B", "-R"}, options_outcome::run, true, true, -1, nullptr},
        {{"-r", "-b", "-r"}, options_outcome::run, true, true, -1, nullptr},
        // Words without a dash are passed over and noted, wherever they stand.
        {{"b", "", "-r", "extra word"}, options_outcome::run, false, true, -1, nullptr, adapter_naming::none,
         {"b", "", "extra word"}},
        // An argument with a dash that is no option ends the reading there, as given.
        {{"-b", "-br", "-r"}, options_outcome::invalid_option, true, false, -1, "-br"},
        {{"-rb"}, options_outcome::invalid_option, false, false, -1, "-rb"},
        {{"-bx"}, options_outcome::invalid_option, false, false, -1, "-bx"},
        {{"-hh"}, options_outcome::invalid_option, false, false, -1, "-hh"},
        {{"--b"}, options_outcome::invalid_option, false, false, -1, "--b"},
        {{"-"}, options_outcome::invalid_option, false, false, -1, "-"},
        // "--" with no command after it is out of place.
        {{"--"}, options_outcome::misplaced_option, false, false, -1, "--"},
        {{"-v"}, options_outcome::invalid_option, false, false, -1, "-v"},
        {{"--list"}, options_outcome::invalid_option, false, false, -1, "--list"},
        {{"--serial=X", "-sX"}, options_outcome::invalid_option, false, false, -1, "--serial=X"},
        {{"x", "-lx", "y", "-h"}, options_outcome::invalid_option, false, false, -1, "-lx", adapter_naming::none,
         {"x"}},
        {{"-x", "-h"}, options_outcome::invalid_option, false, false, -1, "-x"},
        {{"-h", "-x"}, options_outcome::print_examples, false, false, -1, nullptr},
        {{"-d1", "-q", "-d"}, options_outcome::invalid_option, false, false, 1, "-q", adapter_naming::index},
        {{"-d3"}, options_outcome::run, false, false, 3, nullptr, adapter_naming::index},
        {{"-D3"}, options_outcome::run, false, false, 3, nullptr, adapter_naming::index},
        {{"-d3", "-d1"}, options_outcome::run, false, false, 1, nullptr, adapter_naming::index},
        {{"-d3", "-sX"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::serial},
        {{"-SX", "-pCOM3"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::port},
        {{"-Pcom3", "-d2"}, options_outcome::run, false, false, 2, nullptr, adapter_naming::index},
        {{"-l", "-b"}, options_outcome::list, true, false, -1, nullptr},
        {{"-L"}, options_outcome::list, false, false, -1, nullptr},
        {{"--l", "-lx"}, options_outcome::invalid_option, false, false, -1, "--l"},
        {{"-b", "--help", "-dx"}, options_outcome::print_usage, true, false, -1, nullptr},
        {{"--version", "-h"}, options_outcome::print_version, false, false, -1, nullptr},
        {{"--Help", "--version"}, options_outcome::invalid_option, false, false, -1, "--Help"},
        {{"-version"}, options_outcome::invalid_option, false, false, -1, "-version"},
        {{"-s"}, options_outcome::invalid_name, false, false, -1, "-s"},
        {{"-d1", "-P"}, options_outcome::invalid_name, false, false, 1, "-P", adapter_naming::index},
        {{"-pCOMx", "-h"}, options_outcome::invalid_name, false, false, -1, "-pCOMx"},
        {{"-b", "-h"}, options_outcome::print_examples, true, false, -1, nullptr},
        {{"-H", "-dx"}, options_outcome::print_examples, false, false, -1, nullptr},
        {{"-dx", "-h"}, options_outcome::invalid_index, false, false, -1, "-dx"},
        {{"-d2", "-d", "-d5"}, options_outcome::invalid_index, false, false, 2, "-d", adapter_naming::index},
        {{"-r", "-D-1"}, options_outcome::invalid_index, false, true, -1, "-D-1"},
        {{"-d2147483648"}, options_outcome::invalid_index, false, false, -1, "-d2147483648"},
    };
    for (const options_case& c : cases) {
        std::vector<std::string> storage{"cbusctl"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv = make_argv(storage);
        run_request request;
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(parse_options(static_cast<int>(storage.size()), argv.data(), &request), c.outcome) << label;
        EXPECT_EQ(request.bootloader, c.bootloader) << label;
        EXPECT_EQ(request.reset, c.reset) << label;
        EXPECT_EQ(request.device_index, c.index) << label;
        EXPECT_EQ(request.name.kind, c.naming) << label;
        EXPECT_EQ(std::vector<std::string>(request.ignored.begin(), request.ignored.end()), c.ignored) << label;
        if (c.bad == nullptr) {
            EXPECT_EQ(request.bad_argument, nullptr) << label;
        } else {
            ASSERT_NE(request.bad_argument, nullptr) << label;
            EXPECT_STREQ(request.bad_argument, c.bad) << label;
        }
    }
}

TEST(ParseOptions, OnlyResetOrBootMakeTheWiringGiven) {
    const struct {
        std::vector<std::string> args;
        bool given;
    } cases[] = {
        {{}, false},
        {{"-b", "-r", "-sX"}, false},
        {{"--reset=CBUS3"}, true},
        {{"--boot=CBUS0", "-b"}, true},
        {{"--boot=none", "-r"}, true},
        {{"--reset=CBUS3:low", "--boot=CBUS0:high"}, true},
    };
    for (const auto& c : cases) {
        std::vector<std::string> storage{"cbusctl"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv = make_argv(storage);
        run_request request;
        EXPECT_EQ(parse_options(static_cast<int>(storage.size()), argv.data(), &request), options_outcome::run)
            << ::testing::PrintToString(c.args);
        EXPECT_EQ(request.wiring.given, c.given) << ::testing::PrintToString(c.args);
    }
}

// What the hint after a refused argument suggests: its letters as options of their own, or a long
// option written right; nothing for anything else.
TEST(RefusedOption, IsSuggestedApartOrSpelledRight) {
    const struct {
        const char* argument;
        const char* apart;
        const char* right;
    } cases[] = {
        {"-br", "-b -r", ""},
        {"-RB", "-R -B", ""},
        {"-lbh", "-l -b -h", ""},
        {"-bx", "", ""},
        {"-bd1", "", ""},
        {"-", "", ""},
        {"--", "", ""},
        {"--RESET=CBUS2:high", "", "--reset=CBUS2:high"},
        {"--reset:CBUS2", "", "--reset=CBUS2"},
        {"-reset=CBUS2", "", "--reset=CBUS2"},
        {"--Boot:none", "", "--boot=none"},
        {"--HELP", "", "--help"},
        {"-version", "", "--version"},
        {"--help=x", "", ""},     // no value to take
        {"--resets=CBUS2", "", ""},
        {"--list", "", ""},
        {"-v", "", ""},
        {"--reset", "", ""},      // written right already: refused for its missing pin
    };
    for (const auto& c : cases) {
        EXPECT_EQ(options_apart(c.argument), c.apart) << c.argument;
        EXPECT_EQ(option_spelled_right(c.argument), c.right) << c.argument;
    }
}

struct pin_case {
    const char* text;
    bool valid;
    uint8_t pin;
    bool asserted_high;
};

TEST(ParseWiredLine, AcceptsCbus0To3WithAnOptionalLevelInAnyCase) {
    // Parsed with a default level of low; "high" cases show the level word overrides it.
    const pin_case cases[] = {
        {"CBUS0", true, 0, false},
        {"CBUS3", true, 3, false},
        {"cbus2", true, 2, false},
        {"CbUs1:HIGH", true, 1, true},
        {"CBUS1:high", true, 1, true},
        {"CBUS1:Low", true, 1, false},
        {"CBUS4", false, 0, false},   // CBUS4..6 have no I/O mode
        {"CBUS9", false, 0, false},
        {"CBUS03", false, 0, false},
        {"CBUS", false, 0, false},
        {"CBUS-1", false, 0, false},
        {"CBUS 1", false, 0, false},
        {"CBUS1 ", false, 0, false},
        {"CBUS1:", false, 0, false},
        {"CBUS1:hi", false, 0, false},
        {"CBUS1:highx", false, 0, false},
        {"CBUS1:low:high", false, 0, false},
        {"CBUS1=low", false, 0, false},
        {"CBUS1low", false, 0, false},
        {"1", false, 0, false},
        {"C1", false, 0, false},
        {"DBUS1", false, 0, false},
        {"none", false, 0, false},
        {"", false, 0, false},
    };
    for (const pin_case& c : cases) {
        wired_line line = {7, true};
        EXPECT_EQ(parse_wired_line(c.text, false, &line), c.valid) << '"' << c.text << '"';
        // A rejected text leaves the line as it was.
        EXPECT_EQ(line.pin, c.valid ? c.pin : 7) << '"' << c.text << '"';
        EXPECT_EQ(line.asserted_high, c.valid ? c.asserted_high : true) << '"' << c.text << '"';
    }
    wired_line line = {7, false};
    EXPECT_TRUE(parse_wired_line("CBUS2", true, &line));
    EXPECT_TRUE(line.asserted_high) << "without a level word, the default level counts";
}

// A wiring written as "R<pin><l|h> B<pin><l|h>" or "R<pin><l|h> B-" (no BOOT line).
std::string describe(const target_wiring& w) {
    std::string text = "R" + std::to_string(w.reset.pin) + (w.reset.asserted_high ? "h" : "l") + " B";
    return w.has_boot ? text + std::to_string(w.boot.pin) + (w.boot.asserted_high ? "h" : "l") : text + "-";
}

struct wiring_case {
    std::vector<std::string> args;
    options_outcome outcome;
    const char* wiring;  // as describe() writes it; with invalid_pin the wiring read so far
    const char* bad;     // expected bad_argument, or null
    std::vector<std::string> ignored = {};
};

TEST(ParseOptions, ReadsTheWiringAndRefusesUnusableOnes) {
    const wiring_case cases[] = {
        // Defaults, and each option alone with its own default level.
        {{}, options_outcome::run, "R3l B0h", nullptr},
        {{"-b", "-r"}, options_outcome::run, "R3l B0h", nullptr},
        {{"--reset=CBUS2"}, options_outcome::run, "R2l B0h", nullptr},
        {{"--boot=CBUS1"}, options_outcome::run, "R3l B1h", nullptr},
        {{"--reset=cbus2:HIGH", "--boot=Cbus1:low", "-b"}, options_outcome::run, "R2h B1l", nullptr},
        {{"--boot=CBUS3", "--reset=CBUS0:high"}, options_outcome::run, "R0h B3h", nullptr},
        {{"--boot=none", "-r"}, options_outcome::run, "R3l B-", nullptr},
        {{"--boot=NONE", "--reset=CBUS0"}, options_outcome::run, "R0l B-", nullptr},
        // The last of each counts, also over none, and each level word only for its own option.
        {{"--reset=CBUS2:high", "--reset=CBUS1"}, options_outcome::run, "R1l B0h", nullptr},
        {{"--boot=none", "--boot=CBUS2:low", "-b"}, options_outcome::run, "R3l B2l", nullptr},
        {{"-b", "--boot=CBUS2", "--boot=CBUS1"}, options_outcome::run, "R3l B1h", nullptr},
        // Both combine with the other options, in any order.
        {{"-l", "--reset=CBUS1"}, options_outcome::list, "R1l B0h", nullptr},
        {{"-sX", "--boot=CBUS2", "-d1", "-R"}, options_outcome::run, "R3l B2h", nullptr},
        // Only the exact option names are options; any other spelling is refused before the wiring
        // it meant could be passed over.
        {{"-b", "--RESET=CBUS2"}, options_outcome::invalid_option, "R3l B0h", "--RESET=CBUS2"},
        {{"--resets=CBUS2"}, options_outcome::invalid_option, "R3l B0h", "--resets=CBUS2"},
        {{"-reset=CBUS2", "-r"}, options_outcome::invalid_option, "R3l B0h", "-reset=CBUS2"},
        {{"--reset:CBUS2", "-r"}, options_outcome::invalid_option, "R3l B0h", "--reset:CBUS2"},
        {{"--boot:CBUS1"}, options_outcome::invalid_option, "R3l B0h", "--boot:CBUS1"},
        {{"--reset=CBUS2", "--Boot=CBUS1"}, options_outcome::invalid_option, "R2l B0h", "--Boot=CBUS1"},
        // A value that is no pin: refused at once, as given, before later arguments are read.
        {{"--reset=CBUS4"}, options_outcome::invalid_pin, "R3l B0h", "--reset=CBUS4"},
        {{"--reset"}, options_outcome::invalid_pin, "R3l B0h", "--reset"},
        {{"--reset="}, options_outcome::invalid_pin, "R3l B0h", "--reset="},
        {{"--reset=none"}, options_outcome::invalid_pin, "R3l B0h", "--reset=none"},
        {{"--boot=CBUS1:up", "-h"}, options_outcome::invalid_pin, "R3l B0h", "--boot=CBUS1:up"},
        {{"--boot=nothing"}, options_outcome::invalid_pin, "R3l B0h", "--boot=nothing"},
        {{"--boot"}, options_outcome::invalid_pin, "R3l B0h", "--boot"},
        {{"--boot=none:low"}, options_outcome::invalid_pin, "R3l B0h", "--boot=none:low"},
        {{"-h", "--reset=CBUS7"}, options_outcome::print_examples, "R3l B0h", nullptr},
        {{"--help", "-b", "--boot=none"}, options_outcome::print_usage, "R3l B0h", nullptr},
        // Both lines on one pin: the later option given is named, whatever the levels; a lone
        // option on the other line's default pin is named too.
        {{"--reset=CBUS1", "--boot=CBUS1:low"}, options_outcome::invalid_pin, "R1l B1l", "--boot=CBUS1:low"},
        {{"--boot=cbus2", "-r", "--reset=CBUS2:high"}, options_outcome::invalid_pin, "R2h B2h", "--reset=CBUS2:high"},
        {{"--reset=CBUS0"}, options_outcome::invalid_pin, "R0l B0h", "--reset=CBUS0"},
        {{"--boot=CBUS3:low", "-l"}, options_outcome::invalid_pin, "R3l B3l", "--boot=CBUS3:low"},
        {{"--boot=CBUS3", "--reset=CBUS2", "--boot=CBUS2"}, options_outcome::invalid_pin, "R2l B2h", "--boot=CBUS2"},
        // Moving away again before the end is fine: only the options that count are compared.
        {{"--reset=CBUS0", "--boot=CBUS1"}, options_outcome::run, "R0l B1h", nullptr},
        // -b needs a BOOT line: the --boot option is named, as given, wherever -b is.
        {{"-b", "--boot=none"}, options_outcome::invalid_pin, "R3l B-", "--boot=none"},
        {{"--boot=None", "-B"}, options_outcome::invalid_pin, "R3l B-", "--boot=None"},
        {{"--boot=none", "-r", "-b", "--reset=CBUS1"}, options_outcome::invalid_pin, "R1l B-", "--boot=none"},
    };
    for (const wiring_case& c : cases) {
        std::vector<std::string> storage{"cbusctl"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv = make_argv(storage);
        run_request request;
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(parse_options(static_cast<int>(storage.size()), argv.data(), &request), c.outcome) << label;
        EXPECT_EQ(describe(request.wiring), c.wiring) << label;
        EXPECT_EQ(std::vector<std::string>(request.ignored.begin(), request.ignored.end()), c.ignored) << label;
        if (c.bad == nullptr) {
            EXPECT_EQ(request.bad_argument, nullptr) << label;
        } else {
            ASSERT_NE(request.bad_argument, nullptr) << label;
            EXPECT_STREQ(request.bad_argument, c.bad) << label;
        }
    }
}

}  // namespace
