// Unit tests of the option parsing: the -d index grammar and how arguments are read left to right.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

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
        {{"-bx", "--b", "-", "b", "", "-rb", "-hh"}, options_outcome::run, false, false, -1, nullptr,
         adapter_naming::none, {"-bx", "--b", "-", "b", "", "-rb", "-hh"}},
        {{"-d3"}, options_outcome::run, false, false, 3, nullptr, adapter_naming::index},
        {{"-D3"}, options_outcome::run, false, false, 3, nullptr, adapter_naming::index},
        {{"-d3", "-d1"}, options_outcome::run, false, false, 1, nullptr, adapter_naming::index},
        {{"-d3", "-sX"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::serial},
        {{"-SX", "-pCOM3"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::port},
        {{"-Pcom3", "-d2"}, options_outcome::run, false, false, 2, nullptr, adapter_naming::index},
        {{"-l", "-b"}, options_outcome::list, true, false, -1, nullptr},
        {{"-L"}, options_outcome::list, false, false, -1, nullptr},
        {{"-lx", "--l"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::none, {"-lx", "--l"}},
        {{"-b", "--help", "-dx"}, options_outcome::print_usage, true, false, -1, nullptr},
        {{"--version", "-h"}, options_outcome::print_version, false, false, -1, nullptr},
        {{"--Help", "-version"}, options_outcome::run, false, false, -1, nullptr, adapter_naming::none,
         {"--Help", "-version"}},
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
        std::vector<char*> argv;
        for (std::string& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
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

}  // namespace
