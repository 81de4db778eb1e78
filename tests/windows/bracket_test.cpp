// The bracket on Windows, with cbusctl.exe and a real command (cmd.exe): the command gets COMn and
// cbusctl's output, the adapter is closed around it and opened again at its location for the reset,
// and the command's status is the run's; and the JSON listing with the location that -u takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

const char* const two_adapters =
    "adapter\n"
    "port 7\n"
    "adapter\n"
    "port 9\n";

run_result run_bracket(std::vector<std::string> args) {
    run_options options;
    options.scenario = two_adapters;
    options.args = std::move(args);
    return run_cbusctl(options);
}

TEST(Bracket, TheAdapterIsClosedAroundTheCommandAndOpenedAgainAtItsLocationForTheReset) {
    run_result run = run_bracket({"-d1", "-b", "-r", "--", "cmd.exe", "/c", "echo {port}& exit 5"});
    EXPECT_EQ(run.status, 5);
    // The COM line, then the command's own output of its port.
    EXPECT_EQ(run.output, "COM9\nCOM9\n");
    EXPECT_TRUE(events_of(run.trace, "violation").empty()) << "the driver saw a misuse";
    std::vector<std::string> opens_and_closes;
    for (const trace_event& e : run.trace) {
        if (e.op == "FT_OpenEx") opens_and_closes.push_back("open " + e["location"]);
        if (e.op == "FT_Close") opens_and_closes.push_back("close");
    }
    EXPECT_EQ(opens_and_closes, (std::vector<std::string>{"open 0x2", "close", "open 0x2", "close"}));
    // Bootloader patterns before the close, the reset's after the reopen.
    EXPECT_EQ(bit_mode_calls(run.trace),
              (std::vector<std::string>{"0x91/0x20", "0x99/0x20", "0x98/0x20", "0x00/0x20", "0x00/0x00",
                                        "0x80/0x20", "0x88/0x20", "0x88/0x20", "0x00/0x20", "0x00/0x00"}));
}

TEST(Bracket, WithoutAResetTheAdapterIsNotOpenedAgainAndAMissingCommandEndsWith127) {
    run_result run = run_bracket({"-d0", "-b", "--", "no-such-flash-tool.exe", "{port}"});
    EXPECT_EQ(run.status, 127);
    EXPECT_EQ(run.output, "COM7\n");
    EXPECT_NE(run.errors.find("cbusctl: can not start the command no-such-flash-tool.exe"), std::string::npos)
        << run.errors;
    EXPECT_EQ(events_of(run.trace, "FT_OpenEx").size(), 1u);
    EXPECT_EQ(events_of(run.trace, "FT_Close").size(), 1u);
}

// ---- The JSON listing and naming by location ----

TEST(Scripting, TheJsonListingShowsTheLocationThatMinusUTakesAndNoTty) {
    run_result listing = run_bracket({"-l", "--json"});
    EXPECT_EQ(listing.status, 0);
    EXPECT_EQ(listing.output,
              "[{\"backup\":false,\"description\":\"FT230X Basic UART\",\"held\":false,\"id\":67330069,\"index\":0,"
              "\"port\":\"COM7\",\"serial\":\"SIM0\",\"tty\":null,\"usb_path\":\"0x1\"},"
              "{\"backup\":false,\"description\":\"FT230X Basic UART\",\"held\":false,\"id\":67330069,\"index\":1,"
              "\"port\":\"COM9\",\"serial\":\"SIM1\",\"tty\":null,\"usb_path\":\"0x2\"}]\n");

    run_result named = run_bracket({"-u0X2", "-r"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.output, "COM9\n");
    run_result unknown = run_bracket({"-u0x3", "-r"});
    EXPECT_EQ(unknown.status, 3);
    run_result malformed = run_bracket({"-u1-1.2", "-r"});
    EXPECT_EQ(malformed.status, 2);
    EXPECT_EQ(malformed.output, "Invalid adapter name in option -u1-1.2.\n");
}

}  // namespace
