// End-to-end runs with other wirings (--reset, --boot) against the simulated driver: refused
// wirings touch no adapter; chosen wirings drive the chosen pins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::adapters;
using harness::outcome;
using harness::run;

TEST(WiringRun, InvalidPinIsReportedWithStatus2BeforeAnyAdapterIsTouched) {
    struct {
        std::vector<std::string> args;
        const char* shown;
    } cases[] = {
        {{"-b", "--reset=CBUS4"}, "--reset=CBUS4"},
        {{"-r", "--reset=DBUS1"}, "--reset=DBUS1"},
        {{"-r", "--reset"}, "--reset"},
        {{"--boot=CBUS1:maybe", "-b"}, "--boot=CBUS1:maybe"},
        {{"-r", "--reset=CBUS0"}, "--reset=CBUS0"},                       // BOOT stays on CBUS0
        {{"--reset=CBUS2", "--boot=CBUS2:low"}, "--boot=CBUS2:low"},      // no -b or -r: still refused
        {{"-b", "--boot=none"}, "--boot=none"},
        {{"--boot=NONE", "-B", "-d0"}, "--boot=NONE"},
        {{"-l", "--boot=CBUS3"}, "--boot=CBUS3"},                         // before the listing too
    };
    for (const auto& c : cases) {
        outcome o = run(adapters(2), c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(o.status, 2) << label;
        EXPECT_EQ(o.out, std::string("Invalid pin in option ") + c.shown + ".\n") << label;
        EXPECT_TRUE(o.trace.empty()) << label << "\n" << harness::dump(o.trace);
    }
}

}  // namespace
