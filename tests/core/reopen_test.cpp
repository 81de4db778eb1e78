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

// Handles that the scenario's adapter `k` was opened as.
std::vector<std::string> handles_of(const outcome& o, long long k) {
    std::vector<std::string> list;
    for (const auto& e : harness::of(o.trace, "FT_Open")) {
        if (!e.failed() && e.num("adapter") == k) list.push_back(e.str("handle"));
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
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, configured + std::string(static_cast<std::size_t>(c.k - 1), '.') + "\nCOM7\n");
        EXPECT_EQ(waits(o).size(), static_cast<std::size_t>(c.k - 1));
        expect_dots_flushed(o);
        // The target is driven once the adapter is back, on the reopened handle.
        auto t0 = std::to_string((c.k - 1) * 1000);
        auto to = [](int ms) { return std::to_string(ms); };
        EXPECT_EQ(harness::pin_levels(o.trace),
                  (std::vector<std::string>{t0 + ":01", to((c.k - 1) * 1000 + 10) + ":11",
                                            to((c.k - 1) * 1000 + 20) + ":10", to((c.k - 1) * 1000 + 30) + ":zz"}));
        EXPECT_EQ(handles_of(o, 0), (std::vector<std::string>{"1", "2"}));
        for (const auto& e : harness::of(o.trace, "FT_SetBitMode")) EXPECT_EQ(e.str("handle"), "2");
        EXPECT_EQ(harness::violations(o.trace), "");
    }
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

TEST(Reopen, SerialCheckDecidesWhetherAnAttemptOpens) {
    struct {
        const char* name;
        std::string eeprom_serial;  // the EEPROM's serial text
        std::string enum_serial;    // what the enumeration reports
        const char* fault;          // injected failure, or null
        unsigned nth;
        int dots;  // 20: never opened, status 1
    } cases[] = {
        {"same serial", "SIM0", "SIM0", nullptr, 0, 0},
        {"detail query fails once", "SIM0", "SIM0", "FT_GetDeviceInfoDetail", 1, 1},
        // The attempt enumerates twice: for the choice of the index, then for the serial check.
        {"choice's enumeration fails", "SIM0", "SIM0", "FT_CreateDeviceInfoList", 2, 0},
        {"check's enumeration fails", "SIM0", "SIM0", "FT_CreateDeviceInfoList", 3, 1},
        {"other serial", "OTHER", "SIM0", nullptr, 0, 20},
        {"empty EEPROM serial", "", "SIM0", nullptr, 0, 0},
        {"empty enumerated serial", "SIM0", "", nullptr, 0, 0},
        {"long serial, 15 reported", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO", nullptr, 0, 0},
        {"16 reported without NUL", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP", nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        sim::scenario s = rewrite(1, 0);
        sim::set_text(&s.adapters[0], 3, c.eeprom_serial);
        s.adapters[0].serial = c.enum_serial;
        if (c.fault != nullptr) s.faults.push_back({c.fault, c.nth});
        outcome o = run(s, {"-b"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        std::string dots(static_cast<std::size_t>(c.dots), '.');
        if (c.dots == 20) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, configured + dots + "Can not open FTDI adapter.\n");
            EXPECT_EQ(harness::of(o.trace, "FT_Open").size(), 1u);  // nothing opened while waiting
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, configured + dots + "\nCOM7\n");
        }
        // The query comes after the choice of the index and before the open, unless a serial is empty.
        bool checked = !c.eeprom_serial.empty();
        EXPECT_EQ(harness::of(o.trace, "FT_GetDeviceInfoDetail").empty(), !checked);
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

TEST(Reopen, ChosenIndexIsTheOnlyOneTriedAndNoOtherAdapterIsDriven) {
    struct {
        const char* name;
        const char* args;
        int64_t order;        // the rewritten adapter's place in the enumeration
        int64_t cycle_order;  // its place once back (-1: the same)
        int dots;
        long long index;
    } cases[] = {
        // Second in the list: while it is away its index does not exist.
        {"-d1, same place", "-b -d1", 5, -1, 3, 1},
        // First in the list: while it is away the other adapter holds index 0 and must be left alone.
        {"-d0, same place", "-b -d0", 0, -1, 3, 0},
        // Back at another index: the other adapter keeps index 0 for good.
        {"-d0, moved", "-r -d0", 0, 5, 20, 0},
    };
    for (const auto& c : cases) {
        sim::scenario s = rewrite(2, 2500);
        s.adapters[0].order = c.order;
        s.adapters[0].cycle_order = c.cycle_order;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        std::string dots(static_cast<std::size_t>(c.dots), '.');
        if (c.dots == 20) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.out, configured + dots + "Can not open FTDI adapter.\n");
        } else {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.out, configured + dots + "\nCOM7\n");
            EXPECT_EQ(handles_of(o, 0), (std::vector<std::string>{"1", "2"}));
        }
        expect_dots_flushed(o);
        EXPECT_TRUE(handles_of(o, 1).empty()) << "the other adapter was opened";
        for (const auto& e : harness::of(o.trace, "FT_Open")) EXPECT_EQ(e.num("index"), c.index);
        for (const auto& e : harness::of(o.trace, "FT_GetDeviceInfoDetail")) EXPECT_EQ(e.num("index"), c.index);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

}  // namespace
