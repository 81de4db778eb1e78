// End-to-end runs of the wait for the adapter after an EEPROM rewrite: dots, the serial check,
// adapters that come and go meanwhile, and the bounded number of attempts, on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::outcome;
using harness::run;
using harness::words;

const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";
const std::string listing_header = "More than one device detected.  Use option -d to select device to use:\n";

std::string context(const outcome& o) { return "stdout:\n" + o.out + "\ntrace:\n" + harness::dump(o.trace); }

// `count` adapters; adapter 0 needs the rewrite and is away `away_ms` after its port cycle (-1: for good).
sim::scenario rewrite(std::size_t count, int64_t away_ms) {
    sim::scenario s = harness::adapters(count);
    s.adapters[0].record[25] = 1;
    s.adapters[0].cycle_away_ms = away_ms;
    return s;
}

std::vector<harness::event> waits(const outcome& o) {
    std::vector<harness::event> list;
    for (const auto& e : harness::of(o.trace, "os_sleep_ms")) {
        if (e.num("ms") == 1000) list.push_back(e);
    }
    return list;
}

// Each dot is on standard output before the next pause begins: at the i-th pause, the message and
// i dots have been written, nothing less.
void expect_dots_flushed(const outcome& o) {
    auto pauses = waits(o);
    for (std::size_t i = 0; i < pauses.size(); ++i) {
        EXPECT_EQ(pauses[i].num("stdout"), static_cast<long long>(configured.size() + i)) << "pause " << i;
    }
}

// Handles that the scenario's adapter `k` was opened as, by index or by identity.
std::vector<std::string> handles_of(const outcome& o, long long k) {
    std::vector<std::string> list;
    for (const auto& e : o.trace) {
        if ((e.op == "FT_Open" || e.op == "FT_OpenEx") && !e.failed() && e.num("adapter") == k) {
            list.push_back(e.str("handle"));
        }
    }
    return list;
}

std::vector<harness::event> opens(const outcome& o) {
    std::vector<harness::event> list;
    for (const auto& e : o.trace) {
        if (e.op == "FT_Open" || e.op == "FT_OpenEx") list.push_back(e);
    }
    return list;
}

TEST(Reopen, AdapterBackAtAttemptK) {
    struct {
        int k;
        int64_t away_ms;
    } cases[] = {{1, 0}, {2, 1000}, {2, 999}, {5, 4000}, {20, 19000}};
    for (const auto& c : cases) {
        outcome o = run(rewrite(1, c.away_ms), {"-b"});
        SCOPED_TRACE("k=" + std::to_string(c.k) + " away=" + std::to_string(c.away_ms) + "\n" + context(o));
        std::string dots(static_cast<std::size_t>(c.k - 1), '.');
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, configured + dots + "\nCOM7\n");
        EXPECT_EQ(waits(o).size(), static_cast<std::size_t>(c.k - 1));
        expect_dots_flushed(o);
        // The target is driven once the adapter is back, on the reopened handle.
        auto t0 = std::to_string((c.k - 1) * 1000);
        auto to = [](int ms) { return std::to_string(ms); };
        EXPECT_EQ(harness::pin_levels(o.trace),
                  (std::vector<std::string>{t0 + ":01", to((c.k - 1) * 1000 + 10) + ":11",
                                            to((c.k - 1) * 1000 + 20) + ":10", to((c.k - 1) * 1000 + 30) + ":zz"}));
        EXPECT_EQ(handles_of(o, 0), (std::vector<std::string>{"1", "2"}));
        auto patterns = harness::of(o.trace, "FT_SetBitMode");
        for (const auto& e : patterns) EXPECT_EQ(e.str("handle"), "2");
        // The line break that ends the wait is out before the target is driven.
        ASSERT_FALSE(patterns.empty());
        EXPECT_EQ(patterns[0].num("stdout"), static_cast<long long>(configured.size() + dots.size() + 1));
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Reopen, MessageFollowsThePortCycleAndTheClose) {
    outcome o = run(rewrite(1, 0), {"-b"});
    auto steps = harness::steps(o.trace, {"FT_CyclePort", "FT_Close", "FT_CreateDeviceInfoList"}, {"stdout"});
    ASSERT_GE(steps.size(), 4u) << context(o);
    EXPECT_EQ(steps[1], "t=0 FT_CyclePort stdout=0");
    EXPECT_EQ(steps[2], "t=0 FT_Close stdout=0");
    EXPECT_EQ(steps[3], "t=0 FT_CreateDeviceInfoList stdout=" + std::to_string(configured.size()));
}

TEST(Reopen, AdapterNeverBackEndsWithStatus1After20Pauses) {
    for (const char* args : {"-b", "-r -b", "-d0 -r"}) {
        outcome o = run(rewrite(1, -1), words(args));
        SCOPED_TRACE(std::string("args: ") + args + "\n" + context(o));
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, configured + std::string(20, '.') + "Can not open FTDI adapter.\n");
        EXPECT_EQ(waits(o).size(), 20u);
        EXPECT_EQ(harness::of(o.trace, "os_sleep_ms").size(), 20u);
        expect_dots_flushed(o);
        EXPECT_EQ(o.trace.back().op, "os_sleep_ms");
        EXPECT_EQ(o.trace.back().num("t") + o.trace.back().num("ms"), 20000);
        EXPECT_EQ(handles_of(o, 0), (std::vector<std::string>{"1"}));
        EXPECT_TRUE(harness::pin_levels(o.trace).empty());
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Reopen, OnlyTheSameSocketAndSerialNumberCount) {
    struct {
        const char* name;
        std::string serial;        // the rewritten adapter's serial number
        std::string back_serial;   // what it reports once back (another board in the same socket)
        const char* fault;         // injected failure, or null
        unsigned nth;
        int dots;  // 20: never opened, status 1
    } cases[] = {
        {"same socket and serial", "SIM0", "SIM0", nullptr, 0, 0},
        {"no serial number: the socket decides", "", "", nullptr, 0, 0},
        // The first attempt's enumeration or detail query fails: a dot, then the next attempt.
        {"enumeration fails once", "SIM0", "SIM0", "FT_CreateDeviceInfoList", 2, 1},
        {"detail query fails once", "SIM0", "SIM0", "FT_GetDeviceInfoDetail", 2, 1},
        {"open fails once", "SIM0", "SIM0", "FT_OpenEx", 2, 1},
        {"another board in the socket", "SIM0", "OTHER", nullptr, 0, 20},
        {"a board without serial in the socket", "SIM0", "", nullptr, 0, 20},
        {"16 reported without NUL", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", nullptr, 0, 0},
        {"19 characters, back", "FT-LONG-SERIAL-0001", "FT-LONG-SERIAL-0001", nullptr, 0, 0},
        {"another board sharing the first 15 characters", "FT-LONG-SERIAL-0001", "FT-LONG-SERIAL-0009", nullptr, 0, 20},
    };
    for (const auto& c : cases) {
        sim::scenario s = rewrite(1, 0);
        s.adapters[0].serial = c.serial;
        if (c.fault != nullptr) s.faults.push_back({c.fault, c.nth});
        // The board swap: a second scripted adapter at the same location takes over once the first
        // has gone for good.
        if (c.back_serial != c.serial) {
            s.adapters[0].cycle_away_ms = -1;
            sim::adapter swapped = s.adapters[0];
            swapped.serial = c.back_serial;
            swapped.record[25] = 8;
            swapped.timeline = {{1, true}};
            s.adapters.push_back(swapped);
        }
        outcome o = run(s, {"-b"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        std::string dots(static_cast<std::size_t>(c.dots), '.');
        if (c.dots == 20) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, configured + dots + "Can not open FTDI adapter.\n");
            EXPECT_EQ(opens(o).size(), 1u);  // nothing opened while waiting
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, configured + dots + "\nCOM7\n");
            EXPECT_EQ(harness::pin_levels(o.trace).size(), 4u);
        }
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// An adapter that the driver knows by neither location nor serial number could be any adapter
// attached: the reopen takes one only while it is the one attached, and only when it was the one
// attached at the start (else the one seen alone may be the other while this one is still away).
TEST(Reopen, AnAdapterKnownByNeitherLocationNorSerialIsTakenOnlyWhenAlone) {
    struct {
        const char* name;
        std::size_t count;
        int64_t second_from;  // when the second adapter is attached; -1: from the start
        int status;
        std::string out;
    } cases[] = {
        {"alone", 1, 0, 0, configured + ".\nCOM7\n"},
        {"a second one attached", 2, -1, 1, configured + std::string(20, '.') + "Can not open FTDI adapter.\n"},
        {"a second one attached while it is away", 2, 200, 1, configured + std::string(20, '.') + "Can not open FTDI adapter.\n"},
        {"a second one attached after it is back", 2, 5000, 0, configured + ".\nCOM7\n"},
    };
    for (const auto& c : cases) {
        sim::scenario s = rewrite(c.count, 1000);
        for (sim::adapter& a : s.adapters) {
            a.location = 0;
            a.serial = "";
        }
        if (c.count == 2 && c.second_from >= 0) s.adapters[1].timeline = {{static_cast<uint64_t>(c.second_from), true}};
        outcome o = run(s, {"-d0", "-b"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        // Only the adapter itself is ever opened: the one attached at the start, then again when alone.
        for (const auto& e : opens(o)) {
            if (!e.failed()) {
                EXPECT_EQ(e.num("adapter"), 0);
            }
        }
        EXPECT_EQ(handles_of(o, 1), std::vector<std::string>{});
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

// The wait is a deadline 20 s after its first attempt, whatever each attempt costs: next to a
// neighbour whose enumeration takes 3 s, the run still gives up 20 s after the port cycle, plus at most
// the one attempt under way.
TEST(Reopen, WaitEndsAtItsDeadlineNextToASlowNeighbour) {
    for (uint32_t delay : {0u, 300u, 3000u, 25000u}) {
        sim::scenario s = rewrite(2, -1);
        s.adapters[1].serial = "";
        s.adapters[1].list_delay_ms = delay;
        outcome o = run(s, {"-sSIM0", "-b"});
        SCOPED_TRACE("enumeration takes " + std::to_string(delay) + " ms\n" + context(o));
        EXPECT_EQ(o.status, 1);
        ASSERT_GE(o.out.size(), configured.size());
        const std::string tail = o.out.substr(configured.size());
        EXPECT_EQ(tail.substr(tail.find_first_not_of('.')), "Can not open FTDI adapter.\n");
        auto cycles = harness::of(o.trace, "FT_CyclePort");
        ASSERT_EQ(cycles.size(), 1u);
        const long long start = cycles[0].num("t");
        // Each attempt starts with an enumeration; the dots count the failed attempts.
        long long attempts = 0, last_start = 0;
        for (const auto& e : harness::of(o.trace, "FT_CreateDeviceInfoList")) {
            if (e.num("call") < cycles[0].num("call")) continue;
            ++attempts;
            last_start = e.num("t");
        }
        EXPECT_EQ(static_cast<long long>(tail.find_first_not_of('.')), attempts);
        EXPECT_LT(last_start, start + 20000) << "no attempt starts after the deadline";
        const auto& last = o.trace.back();
        long long end = last.num("t") + (last.op == "os_sleep_ms" ? last.num("ms") : 0);
        EXPECT_LE(end, start + 20000 + static_cast<long long>(delay)) << "the wait overran its deadline";
        if (delay == 0) {
            EXPECT_EQ(attempts, 20);
        }
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Reopen, SecondAdapterAppearingWhileWaitingEndsInTheListing) {
    sim::scenario s = rewrite(2, 2500);
    s.adapters[1].timeline = {{1500, true}};
    outcome o = run(s, {"-b"});
    EXPECT_EQ(o.status, 255) << context(o);
    EXPECT_EQ(o.out, configured + "..." + listing_header +
                         "-d0: ID=0x4036015 Serial=SIM0 Description=FT230X Basic UART Port=COM7\n"
                         "-d1: ID=0x4036015 Serial=SIM1 Description=FT230X Basic UART Port=COM8\n");
    EXPECT_TRUE(harness::pin_levels(o.trace).empty());
    EXPECT_EQ(harness::violations(o.trace), "");
}

const std::vector<std::string> boot_after_wait = {"3000:01", "3010:11", "3020:10", "3030:zz"};

// Adapter 0 needs the rewrite and stays away 2.5 s; adapter 1 is a look-alike already in I/O mode.
// Whatever index, serial number or port named adapter 0, and wherever the look-alike moves meanwhile,
// only adapter 0 is opened again and only its pins move.
TEST(Reopen, LookAlikesAreNeverOpenedNorDriven) {
    struct {
        const char* name;
        const char* args;
        const char* lookalike_serial;
        int64_t order;        // adapter 0's place in the enumeration
        int64_t cycle_order;  // its place once back (-1: the same)
        std::vector<std::string> levels;
    } cases[] = {
        {"-d0, look-alike without serial takes index 0", "-d0 -b", "", 0, -1, boot_after_wait},
        {"-d0, twin serial takes index 0", "-d0 -b", "SIM0", 0, -1, boot_after_wait},
        {"-d1, look-alike keeps index 0", "-d1 -r", "", 5, -1, {"3000:0z", "3010:1z", "3030:zz"}},
        {"-d0, back at another index", "-d0 -b", "", 0, 5, boot_after_wait},
        {"-pcom7, twin serial", "-pcom7 -b", "SIM0", 0, -1, boot_after_wait},
        {"-pCOM7, back at another index", "-pCOM7 -b", "", 0, 5, boot_after_wait},
        {"-sSIM0, look-alike without serial", "-sSIM0 -b", "", 0, -1, boot_after_wait},
    };
    for (const auto& c : cases) {
        sim::scenario s = rewrite(2, 2500);
        s.adapters[0].order = c.order;
        s.adapters[0].cycle_order = c.cycle_order;
        s.adapters[1].serial = c.lookalike_serial;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, configured + "...\nCOM7\n");
        expect_dots_flushed(o);
        const auto opened = handles_of(o, 0);
        const auto bitmodes = harness::of(o.trace, "FT_SetBitMode");
        ASSERT_FALSE(opened.empty()) << "adapter 0 was never opened";
        ASSERT_FALSE(bitmodes.empty()) << "no pin was ever driven";
        EXPECT_EQ(opened.back(), bitmodes.front().str("handle"));
        for (const auto& e : harness::of(o.trace, "FT_OpenEx")) EXPECT_EQ(e.num("adapter"), 0);
        EXPECT_EQ(harness::pin_levels(o.trace), c.levels);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Reopen, NamedAdapterIsWaitedForWhileOthersComeAndGo) {
    sim::scenario s = rewrite(2, 2500);
    s.adapters.push_back(sim::default_adapter(2));
    s.adapters[2].timeline = {{1500, true}};  // a third adapter arrives during the wait
    s.adapters[1].timeline = {{0, true}, {500, false}};  // another one leaves
    for (const char* args : {"-sSIM0 -b", "-d0 -b"}) {
        outcome o = run(s, words(args));
        SCOPED_TRACE(std::string(args) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, configured + "...\nCOM7\n");
        EXPECT_EQ(handles_of(o, 0).size(), 2u);
        EXPECT_EQ(harness::pin_levels(o.trace), boot_after_wait);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

}  // namespace
