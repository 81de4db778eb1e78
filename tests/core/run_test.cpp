// End-to-end runs of the command line: options, adapter choice, listing, open failures and the COM
// port report, each in a child process against the simulated driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/adapter.h"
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
const char* const listing_header = "More than one device detected.  Use option -d to select device to use:\n";

const std::vector<std::string> calls_and_args = {"index", "count", "port", "mask", "mode"};

std::string context(const outcome& o) { return "stdout:\n" + o.out + "\ntrace:\n" + harness::dump(o.trace); }

TEST(Run, NoOptionOpensReleasesClosesAndPrintsThePort) {
    outcome o = run(adapters(1), {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(harness::violations(o.trace), "");
    std::vector<std::string> expected = {
        "t=0 FT_CreateDeviceInfoList count=1",
        "t=0 FT_Open index=0",
        "t=0 FT_GetComPortNumber port=7",
        "t=0 FT_SetBitMode mask=0x00 mode=0x20",
        "t=0 FT_SetBitMode mask=0x00 mode=0x00",
        "t=0 FT_Close",
    };
    EXPECT_EQ(harness::steps(o.trace, {}, calls_and_args), expected);
}

TEST(Run, OptionsChooseTheSequencesInAFixedOrder) {
    const std::vector<std::string> bootloader = {"0:01", "10:11", "20:10", "30:zz"};
    const std::vector<std::string> both = {"0:01", "10:11", "20:10", "30:zz", "40:0z", "50:1z", "70:zz"};
    struct {
        const char* args;
        std::vector<std::string> levels;  // RESET and BOOT from each time on
    } cases[] = {
        {"", {}},
        {"-bx --b - b -rb -hx", {}},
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

TEST(Run, HelpPrintsTheExamplesAndTouchesNoAdapter) {
    for (const char* args : {"-h", "-H", "-b -h", "-r -d1 -h -b", "-x -h -dx"}) {
        outcome o = run(adapters(2), words(args));
        EXPECT_EQ(o.status, 0) << args;
        EXPECT_EQ(o.out, examples) << args;
        EXPECT_TRUE(o.trace.empty()) << args << "\n" << harness::dump(o.trace);
    }
}

TEST(Run, InvalidIndexIsReportedWithStatus2BeforeAnyAdapterIsTouched) {
    struct {
        std::vector<std::string> args;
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

TEST(Run, ChosenIndexIsOpenedWithoutEnumeration) {
    struct {
        const char* args;
        int status;
        const char* out;
        long long opened;
    } cases[] = {
        {"-d1", 0, "COM8\n", 1},
        {"-D1", 0, "COM8\n", 1},
        {"-d1 -d0", 0, "COM7\n", 0},
        {"-d001", 0, "COM8\n", 1},
        {"-d2", 3, cannot_open, 2},  // absent: no listing
        {"-d2147483647", 3, cannot_open, 2147483647},
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_TRUE(harness::of(o.trace, "FT_CreateDeviceInfoList").empty());
        auto opens = harness::of(o.trace, "FT_Open");
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].num("index"), c.opened);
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
    s.faults.push_back({"FT_GetComPortNumber", 1});
    outcome o = run(s, {});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
}

TEST(Run, NoAdapterOrAFailingEnumerationOpensIndex0) {
    outcome none = run(sim::scenario{}, {});
    EXPECT_EQ(none.status, 3);
    EXPECT_EQ(none.out, cannot_open);
    EXPECT_EQ(harness::steps(none.trace, {}, {"index", "count", "status"}),
              (std::vector<std::string>{"t=0 FT_CreateDeviceInfoList count=0 status=0",
                                        "t=0 FT_Open index=0 status=2"}));

    // With two adapters, a failing enumeration counts as none: no listing, index 0 is used.
    sim::scenario two = adapters(2);
    two.faults.push_back({"FT_CreateDeviceInfoList", 1});
    outcome o = run(two, {"-b"});
    EXPECT_EQ(o.status, 0) << context(o);
    EXPECT_EQ(o.out, "COM7\n");
    EXPECT_EQ(harness::violations(o.trace), "");
}

TEST(Run, SeveralAdaptersAreListedAndTheRunEndsWithMinus1) {
    sim::scenario s = adapters(4);
    s.adapters[0].id = 0x6015;
    s.adapters[0].serial = "FTA1";
    s.adapters[0].description = "Board A";
    s.adapters[0].port = 3;
    s.faults.push_back({"FT_GetDeviceInfoDetail", 2});  // index 1 is left out
    s.adapters[2].serial = "FTC3";
    s.adapters[2].opens = false;
    s.adapters[3].serial = "FTD4";
    s.adapters[3].id = 0;
    s.adapters[3].port = -1;
    const std::vector<std::string> lines = {
        "-d0: ID=0x6015 Serial=FTA1 Description=Board A Port=COM3\n",
        "-d2: ID=0x4036015 Serial=FTC3 Description=FT230X Basic UART Port=COM-1\n",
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
        ASSERT_EQ(details.size(), 4u);
        std::size_t header = std::string(listing_header).size();
        EXPECT_EQ(details[1].num("stdout"), static_cast<long long>(header + lines[0].size()));
        EXPECT_EQ(details[2].num("stdout"), static_cast<long long>(header + lines[0].size()));
        EXPECT_EQ(details[3].num("stdout"), static_cast<long long>(header + lines[0].size() + lines[1].size()));
    }
}

TEST(Run, ListingTerminatesDriverTextsThatFillTheirBuffers) {
    sim::scenario s = adapters(2);
    s.adapters[0].serial = "ABCDEFGHIJKLMNOP";        // 16 bytes, no NUL
    s.adapters[0].description = std::string(64, 'd');  // 64 bytes, no NUL
    outcome o = run(s, {});
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, std::string(listing_header) + "-d0: ID=0x4036015 Serial=ABCDEFGHIJKLMNO Description=" +
                         std::string(63, 'd') + " Port=COM7\n" +
                         "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM8\n");
}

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
