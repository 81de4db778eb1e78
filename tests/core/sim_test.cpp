// Tests of the simulated driver itself: the scenario file, enumeration over its timeline, and the
// violations it must catch, since every end-to-end check of handle discipline relies on them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/ft_driver.h"
#include "os/sleep.h"
#include "harness.h"

namespace {

using harness::outcome;

// Feeds one scenario text through the parser and checks where its directives land. Directives
// after an "adapter" line apply to that adapter until the next "adapter" line, while fail_call,
// fail and enumeration_failure stand before the first one and fill the scenario itself.
TEST(SimScenario, FileDirectivesBuildTheAdapters) {
    const char* text =
        "# two adapters\n"
        "fail_call 9\n"
        "fail FT_Purge 2   # comment after a directive\n"
        "fail ft_listed_com_port 3\n"
        "enumeration_failure no_device_tree\n"
        "adapter\n"
        "id 0x6015\n"
        "serial \"FT 1\\\"x\\x41\"\n"
        "description Board\n"
        "port 5\n"
        "opens no\n"
        "eeprom_read fail\n"
        "eeprom_program fail\n"
        "program_sticks no\n"
        "record 09 00 00 00 aa\n"
        "record bb\n"
        "cbus3 1\n"
        "text manufacturer \"Acme\\x00junk\"\n"
        "plug 500\n"
        "unplug 900\n"
        "order 3\n"
        "cycle_away never\n"
        "cycle_order 7\n"
        "member FT234XD\n"
        "cycle_port 9\n"
        "open_failure in_use\n"
        "list_delay 250\n"
        "cbus_pins 0x08\n"
        "adapter\n"
        "port none\n"
        "cycle_away 2500\n";
    sim::scenario s;
    std::string error;
    ASSERT_TRUE(sim::parse_scenario(text, &s, &error)) << error;
    EXPECT_EQ(s.fail_call, 9u);
    EXPECT_EQ(s.enumeration_failure, 4u);
    // Faults keep the order of the file. The size is asserted, not expected, because the lines
    // below index the vector and would read past its end if a fault were missing.
    ASSERT_EQ(s.faults.size(), 2u);
    EXPECT_EQ(s.faults[1].op, "ft_listed_com_port");
    EXPECT_EQ(s.faults[0].op, "FT_Purge");
    EXPECT_EQ(s.faults[0].nth, 2u);
    ASSERT_EQ(s.adapters.size(), 2u);
    const sim::adapter& a = s.adapters[0];
    EXPECT_EQ(a.id, 0x6015u);
    // Quoted values take escapes: \" gives a quote and \x41 gives the letter A, so the space and
    // the quote both survive in the serial.
    EXPECT_EQ(a.serial, "FT 1\"xA");
    EXPECT_EQ(a.description, "Board");
    EXPECT_EQ(a.port, 5);
    EXPECT_FALSE(a.opens);
    EXPECT_FALSE(a.eeprom_read_works);
    EXPECT_FALSE(a.eeprom_program_works);
    EXPECT_FALSE(a.program_sticks);
    // A second record directive continues where the first stopped. The first line fills bytes 0 to
    // 4 and ends with aa, so bb lands in byte 5, and byte 6 still holds the value of the default
    // adapter.
    EXPECT_EQ(a.record[4], 0xaa);
    EXPECT_EQ(a.record[5], 0xbb);
    EXPECT_EQ(a.record[6], sim::default_adapter(0).record[6]);
    EXPECT_EQ(a.record[25], 1);
    EXPECT_EQ(a.record[22], 8);
    // The \x00 escape puts a real NUL inside the text. Building both strings with the length 9 (4
    // + 1 + 4) compares the bytes after the NUL too; a plain C string comparison would stop at
    // "Acme".
    EXPECT_EQ(std::string(a.texts[0].data(), 9), std::string("Acme\0junk", 9));
    EXPECT_EQ(std::string(a.texts[2].data()), "Board");  // follows the description
    EXPECT_EQ(std::string(a.texts[3].data()), "FT 1\"xA");
    ASSERT_EQ(a.timeline.size(), 2u);
    EXPECT_EQ(a.timeline[1].at_ms, 900u);
    EXPECT_FALSE(a.timeline[1].present);
    EXPECT_EQ(a.order, 3);
    // The word never is stored as -1, which keeps it apart from a real delay such as the 2500 of
    // the second adapter. The port uses the same value for none.
    EXPECT_EQ(a.cycle_away_ms, -1);
    EXPECT_EQ(a.cycle_order, 7);
    EXPECT_EQ(a.member, "FT234XD");
    EXPECT_EQ(a.cycle_port, 9);
    EXPECT_EQ(a.open_failure, 3u);
    EXPECT_FALSE(a.opens);
    EXPECT_EQ(a.list_delay_ms, 250u);
    EXPECT_EQ(a.cbus_pins, 0x08);
    EXPECT_EQ(s.adapters[1].cbus_pins, 0xFF);  // unknown unless scripted
    // The second adapter sets no serial, so it gets the default for its position: index 1 gives
    // SIM1.
    EXPECT_EQ(s.adapters[1].serial, "SIM1");
    EXPECT_EQ(s.adapters[1].port, -1);
    EXPECT_EQ(s.adapters[1].cycle_away_ms, 2500);
}

// Each text holds one mistake that must make parsing fail with a message starting with "line ".
// Among them are a lone hex digit, which is only half a byte, a fault name without its FT_ prefix,
// and a fail_call of 0, since calls are counted from 1.
TEST(SimScenario, MistakesNameTheirLine) {
    const std::string bad[] = {
        "serial X\n",  // before any adapter
        "adapter\nport five\n",
        "adapter\nserial " + std::string(127, 'S') + "\n",  // a string descriptor holds 126 at most
        "adapter\nrecord 0\n",
        "adapter\nrecord " + std::string(2 * 57, '0') + "\n",  // 57 bytes
        "adapter\ntext serial \"open\n",
        "adapter\ntext serial_number x\n",
        "adapter\nopens maybe\n",
        "adapter\ncbus_pins 0x100\n",
        "adapter\nmember FT230X_and_more_than_15\n",
        "adapter\ncycle_port COM3\n",
        "adapter\nopen_failure busy\n",
        "enumeration_failure unknown\n",
        "fail Purge 1\n",
        "fail_call 0\n",
    };
    for (const std::string& text : bad) {
        sim::scenario s;
        std::string error;
        EXPECT_FALSE(sim::parse_scenario(text, &s, &error)) << text;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test. The line number after the prefix is not compared.
        EXPECT_EQ(error.rfind("line ", 0), 0u) << text << " -> " << error;
    }
}

// What a program that never sets a scenario in code gets: scenario and trace from the environment.
TEST(SimDriver, ScenarioAndTraceFilesFromTheEnvironment) {
    std::string dir = ::testing::TempDir();
    std::string scenario_path = dir + "/cbusctl-sim-scenario.txt";
    std::string trace_path = dir + "/cbusctl-sim-trace.txt";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // and closed before the child is started.
    std::ofstream(scenario_path) << "adapter\nserial FILE1\nport 12\nfail FT_SetBaudRate 1\n";
    // fork copies whatever still sits in the stdout buffer, and the child's exit would flush that
    // copy, so pending test output would appear twice without this.
    std::fflush(stdout);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The variables are set in the child only, and before its first driver call, so the test
        // process and the tests after this one keep their environment.
        setenv("CBUSCTL_SIM_SCENARIO", scenario_path.c_str(), 1);
        setenv("CBUSCTL_SIM_TRACE", trace_path.c_str(), 1);
        uint32_t count = 0;
        FT_HANDLE handle = nullptr;
        int32_t port = 0;
        FT_CreateDeviceInfoList(&count);
        FT_Open(0, &handle);
        FT_GetComPortNumber(handle, &port);
        FT_SetBaudRate(handle, 9600);
        os_sleep_ms(25);
        // The driver reports the open handle while the process exits, as the violation with
        // op=exit in the expected trace. An exit that skips the exit handlers and static
        // destructors, such as _exit, could not be relied on for that line.
        std::exit(0);  // the handle is left open on purpose
    }
    int status = 0;
    // The trace is complete only once the child has ended, so the wait has to come before the file
    // is read.
    waitpid(child, &status, 0);
    std::ifstream file(trace_path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The whole file is compared, so an extra line or a changed field fails. Time is simulated:
    // the calls take none and stay at t=0, and the sleep of 25 ms moves the clock, which puts the
    // exit violation at t=25. Sleeps are traced but get no call number. Status 4 on FT_SetBaudRate
    // comes from the scripted fault on its first call.
    EXPECT_EQ(text,
              "FT_CreateDeviceInfoList t=0 call=1 status=0 count=1 stdout=-1\n"
              "FT_Open t=0 call=2 index=0 status=0 handle=1 adapter=0 stdout=-1\n"
              "FT_GetComPortNumber t=0 call=3 handle=1 status=0 port=12 stdout=-1\n"
              "FT_SetBaudRate t=0 call=4 handle=1 baud=9600 status=4 stdout=-1\n"
              "os_sleep_ms t=0 ms=25 stdout=-1\n"
              "violation t=25 kind=left_open op=exit handle=1 stdout=-1\n");
    std::remove(scenario_path.c_str());
    std::remove(trace_path.c_str());
}

TEST(SimDriver, MisuseOfHandlesIsRecorded) {
    struct {
        const char* name;
        int (*body)();
        const char* violations;  // kinds, in order
    } cases[] = {
        {"null handle", [] { return static_cast<int>(FT_SetBitMode(nullptr, 0, 0)); }, "closed_handle"},
        {"closed handle",
         [] {
             FT_HANDLE h = nullptr;
             FT_Open(0, &h);
             FT_Close(h);
             // Both calls use the closed handle and record the same kind, so the order in which
             // the compiler evaluates the sum does not matter.
             return static_cast<int>(FT_Purge(h, 3) + FT_Close(h));
         },
         "closed_handle closed_handle"},
        {"second open",
         [] {
             FT_HANDLE a = nullptr, b = nullptr;
             FT_Open(0, &a);
             // The violation is opening while another handle is still open. Closing both
             // afterwards adds no further one, so exactly one kind is expected.
             FT_Open(1, &b);
             FT_Close(a);
             FT_Close(b);
             return 0;
         },
         "second_open"},
        {"left open",
         [] {
             FT_HANDLE h = nullptr;
             FT_Open(1, &h);
             return 0;
         },
         "left_open"},
        {"bad record",
         [] {
             FT_HANDLE h = nullptr;
             FT_Open(0, &h);
             ft_eeprom_x_series record{};
             char texts[4][64];
             // The record is passed zeroed, with nothing filled in beforehand. The driver must
             // refuse that with a nonzero status as well as record it.
             FT_STATUS status = FT_EEPROM_Read(h, &record, sizeof record, texts[0], texts[1], texts[2], texts[3]);
             FT_Close(h);
             return static_cast<int>(status);
         },
         "bad_record"},
        {"clean use",
         [] {
             FT_HANDLE h = nullptr;
             FT_Open(0, &h);
             FT_Close(h);
             FT_Open(1, &h);
             FT_Close(h);
             return 0;
         },
         ""},
    };
    for (const auto& c : cases) {
        // Each case runs in a child of its own, so handles and violations of one case cannot reach
        // the next, and the check at exit happens once per case.
        outcome o = harness::run_child(harness::adapters(2), c.body);
        std::string kinds;
        for (const auto& v : harness::of(o.trace, "violation")) kinds += (kinds.empty() ? "" : " ") + v.str("kind");
        EXPECT_EQ(kinds, c.violations) << c.name << "\n" << harness::dump(o.trace);
        // The bodies of "left open" and "second open" return 0 whatever the driver said, so their
        // status proves nothing and only their violations are checked.
        if (*c.violations != '\0' && std::string(c.name) != "left open" && std::string(c.name) != "second open") {
            EXPECT_NE(o.status, 0) << c.name;  // the misused call failed
        }
    }
}

// Gives the serial at an index of the list built by the last FT_CreateDeviceInfoList, or "-" when
// the lookup fails, so a bad index shows up in the compared text. The bounded length copes with a
// serial that fills the buffer without a terminator.
std::string serial_at(uint32_t index) {
    uint32_t id = 0;
    char serial[16] = {}, description[64] = {};
    if (FT_GetDeviceInfoDetail(index, nullptr, nullptr, &id, nullptr, serial, description, nullptr) != FT_OK) return "-";
    return std::string(serial, strnlen(serial, sizeof serial));
}

// The enumeration seen at each step, written to stdout by the child: "count:serial,serial ...".
std::string enumeration() {
    uint32_t count = 0;
    // This call rebuilds the list that serial_at reads, so it has to come first. Two default
    // adapters give "2:SIM0,SIM1", and none would give "0:".
    FT_CreateDeviceInfoList(&count);
    std::string text = std::to_string(count) + ":";
    for (uint32_t i = 0; i < count; ++i) text += (i ? "," : "") + serial_at(i);
    return text;
}

// Follows indexes as adapters come and go. SIM0 is cycled at 0 ms and returns at 1500; SIM2 is
// present from 1000 to 3000. The enumerations at 0 (before and after the cycle), 1000, 1500 and
// 3000 ms therefore list SIM0 and SIM1, SIM1 alone, SIM1 and SIM2, all three, then SIM0 and SIM1.
// Changes count from their exact millisecond.
TEST(SimDriver, PortCycleAndTimelineShiftIndexes) {
    sim::scenario s = harness::adapters(3);
    s.adapters[0].cycle_away_ms = 1500;
    s.adapters[2].timeline = {{1000, true}, {3000, false}};
    outcome o = harness::run_child(s, [] {
        FT_HANDLE h = nullptr;
        std::string seen = enumeration();
        FT_Open(0, &h);
        FT_CyclePort(h);
        seen += " " + enumeration();
        // The old handle is stale even once the adapter is back; only its close works.
        int32_t port = 0;
        FT_STATUS stale = FT_GetComPortNumber(h, &port);
        FT_Close(h);
        os_sleep_ms(1000);
        seen += " " + enumeration();
        os_sleep_ms(500);
        seen += " " + enumeration();
        // Index 0 means SIM0 again only because the enumeration just before was made after its
        // return. At 1000 ms the same index meant SIM1.
        FT_Open(0, &h);
        FT_STATUS fresh = FT_GetComPortNumber(h, &port);
        FT_Close(h);
        os_sleep_ms(1500);
        seen += " " + enumeration();
        // The body runs in a child process, so variables set there never reach the test. Standard
        // output carries the result back.
        std::printf("%s stale=%u fresh=%u port=%d", seen.c_str(), static_cast<unsigned>(stale),
                    static_cast<unsigned>(fresh), static_cast<int>(port));
        return 0;
    });
    EXPECT_EQ(o.out, "2:SIM0,SIM1 1:SIM1 2:SIM1,SIM2 3:SIM0,SIM1,SIM2 2:SIM0,SIM1 stale=4 fresh=0 port=7");
    EXPECT_EQ(harness::violations(o.trace), "");
}

TEST(SimDriver, PortCycleCanMoveTheAdapter) {
    sim::scenario s = harness::adapters(2);
    // The new order takes effect with the cycle and sorts SIM0 behind SIM1. No sleep is needed
    // before enumerating, as this adapter has no time away scripted.
    s.adapters[0].cycle_order = 9;
    outcome o = harness::run_child(s, [] {
        FT_HANDLE h = nullptr;
        FT_Open(0, &h);
        FT_CyclePort(h);
        FT_Close(h);
        std::printf("%s", enumeration().c_str());
        return 0;
    });
    EXPECT_EQ(o.out, "2:SIM1,SIM0");
}

TEST(SimDriver, OpenByLocationOrSerialAndADepartingAdapter) {
    sim::scenario s = harness::adapters(3);
    s.adapters[1].serial = "TWIN";
    s.adapters[2].serial = "TWIN";
    s.adapters[0].cycle_leave_ms = 30;
    s.adapters[0].cycle_away_ms = 100;
    outcome o = harness::run_child(s, [] {
        // Tries one open and sums it up as a word: "fail" with the status, "COM" with the port, or
        // "stale" when the open works but the handle does not. It closes what it opened, so the
        // calls below never hold two handles at once.
        auto opened = [](void* arg, uint32_t flags) {
            FT_HANDLE h = nullptr;
            FT_STATUS status = FT_OpenEx(arg, flags, &h);
            if (status != FT_OK) return "fail" + std::to_string(status);
            int32_t port = -1;
            bool alive = FT_GetComPortNumber(h, &port) == FT_OK;
            FT_Close(h);
            return alive ? "COM" + std::to_string(port) : std::string("stale");
        };
        // For an open by location the number itself travels in the pointer argument; nothing is
        // stored at that address.
        auto at = [](uintptr_t location) { return reinterpret_cast<void*>(location); };
        char twin[] = "TWIN", sim0[] = "SIM0", prefix[] = "SIM";
        // Location 3 is the third adapter, on COM9, and location 9 does not exist. TWIN fails
        // because two adapters share it, and "SIM" because a serial must match in full, not just
        // at its start.
        std::string seen = opened(at(3), ft_open_by_location) + " " + opened(at(9), ft_open_by_location) + " " +
                           opened(sim0, ft_open_by_serial_number) + " " + opened(twin, ft_open_by_serial_number) +
                           " " + opened(prefix, ft_open_by_serial_number);
        // Cycled: for 30 ms the adapter is still listed and opens, but its handle is dead at once.
        FT_HANDLE h = nullptr;
        FT_OpenEx(at(1), ft_open_by_location, &h);
        FT_CyclePort(h);
        FT_Close(h);
        seen += " " + enumeration() + " " + opened(at(1), ft_open_by_location);
        os_sleep_ms(30);
        seen += " " + enumeration();
        os_sleep_ms(100);
        seen += " " + enumeration() + " " + opened(at(1), ft_open_by_location);
        std::printf("%s", seen.c_str());
        return 0;
    });
    EXPECT_EQ(o.out, "COM9 fail2 COM7 fail2 fail2 3:SIM0,TWIN,TWIN stale 2:TWIN,TWIN 3:SIM0,TWIN,TWIN COM7")
        << harness::dump(o.trace);
}

TEST(SimDriver, PinsFollowTheMaskOnlyInTheFunctionsTheChipRuns) {
    sim::scenario s = harness::adapters(1);
    s.adapters[0].running_cbus3 = 5;  // EEPROM says I/O mode, the chip has not been reset since
    s.adapters[0].cycle_reloads = true;
    outcome o = harness::run_child(s, [] {
        std::string seen;
        // Sets a mask, then reads the pins back. The high four bits of the mask choose outputs and
        // the low four their levels: 0x91 drives CBUS3 low and CBUS0 high. Starting pins at 0xFF
        // keeps a failed read from passing for one of the expected values.
        auto levels = [&seen](FT_HANDLE h, uint8_t mask) {
            FT_SetBitMode(h, mask, ft_bitmode_cbus_bitbang);
            uint8_t pins = 0xFF;
            FT_GetBitMode(h, &pins);
            char text[8];
            std::snprintf(text, sizeof text, "%02x ", pins);
            seen += text;
        };
        FT_HANDLE h = nullptr;
        FT_Open(0, &h);
        levels(h, 0x91);
        levels(h, 0x00);
        // With cycle_reloads set, the cycle makes the chip take up the CBUS3 function from its
        // EEPROM. It also kills the handle, hence the close and the new open before the next mask.
        FT_CyclePort(h);
        FT_Close(h);
        FT_Open(0, &h);
        levels(h, 0x91);
        levels(h, 0x98);
        FT_SetBitMode(h, 0x98, ft_bitmode_reset);
        uint8_t pins = 0;
        FT_GetBitMode(h, &pins);
        FT_Close(h);
        std::printf("%s%02x", seen.c_str(), pins);
        return 0;
    });
    // Before the reset only BOOT follows; afterwards both; in the normal mode neither.
    EXPECT_EQ(o.out, "0f 0e 07 0e 0e");
    // What the target sees after each call, as the trace tells the tests.
    std::string drive;
    for (const auto& e : harness::of(o.trace, "FT_SetBitMode")) drive += e.str("reset") + e.str("boot") + " ";
    // Each pair is reset then boot, with z for a line that is not driven. Mask 0x91 gives z1
    // before the cycle, as CBUS3 is not yet under control, and 01 after it; 0x98 gives 10.
    EXPECT_EQ(drive, "z1 zz 01 10 zz ");
}

TEST(SimDriver, RealClockModeStampsMicrosecondsAndSleepsMoveNothing) {
    outcome o = harness::run_child(harness::adapters(1), [] {
        // Set inside the child before its first driver call, so the other tests stay on the
        // simulated clock.
        setenv("CBUSCTL_SIM_CLOCK", "real", 1);
        uint32_t count = 0;
        FT_CreateDeviceInfoList(&count);
        os_sleep_ms(60000);
        FT_CreateDeviceInfoList(&count);
        return 0;
    });
    ASSERT_EQ(o.trace.size(), 3u);
    for (const auto& e : o.trace) EXPECT_TRUE(e.has("us")) << e.op;
    // Entry 2 is the second enumeration, after the sleep. On the simulated clock it would be
    // stamped 60000 or later; a smaller time shows that the sleep neither waited nor moved the
    // clock.
    EXPECT_LT(o.trace[2].num("t"), 60000);
}

}  // namespace
