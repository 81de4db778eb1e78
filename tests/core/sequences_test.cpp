// End-to-end runs of the pin sequences and the EEPROM check: what the pins do over virtual time,
// what is written to the EEPROM, and how a failing EEPROM or pin write ends the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::adapters;
using harness::outcome;
using harness::run;
using harness::words;

const char* const configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n";
const std::vector<std::string> timeline_ops = {"FT_SetBaudRate", "FT_SetBitMode", "FT_GetBitMode", "FT_Purge", "os_sleep_ms",
                                               "FT_CyclePort", "FT_Close"};
const std::vector<std::string> timeline_keys = {"handle", "baud", "mask", "mode", "ms"};

std::string context(const outcome& o) { return "stdout:\n" + o.out + "\ntrace:\n" + harness::dump(o.trace); }

const std::vector<const char*> boot = {"0x91", "0x99", "0x98"};
const std::vector<const char*> reset = {"0x80", "0x88", "0x88"};

// What one sequence does from time t0 on handle h, without its baud rate call. The pins are read back
// after the first and the last pattern of the bootloader sequence (each pin at both its levels), after
// the first two of the reset sequence, each read within its 10 ms step.
std::vector<std::string> pattern_steps(int t0, int h, const std::vector<const char*>& bytes) {
    std::string handle = " handle=" + std::to_string(h);
    std::vector<std::string> list;
    int t = t0;
    const std::vector<bool> read_after = bytes == boot ? std::vector<bool>{true, false, true} : std::vector<bool>{true, true, false};
    for (std::size_t step = 0; step < bytes.size(); ++step) {
        list.push_back("t=" + std::to_string(t) + " FT_SetBitMode" + handle + " mask=" + bytes[step] + " mode=0x20");
        if (read_after[step]) list.push_back("t=" + std::to_string(t) + " FT_GetBitMode" + handle);
        list.push_back("t=" + std::to_string(t) + " os_sleep_ms ms=10");
        t += 10;
    }
    std::string at = "t=" + std::to_string(t);
    list.push_back(at + " FT_Purge" + handle + " mask=3");
    list.push_back(at + " FT_SetBitMode" + handle + " mask=0x00 mode=0x20");
    list.push_back(at + " FT_SetBitMode" + handle + " mask=0x00 mode=0x00");
    list.push_back(at + " os_sleep_ms ms=10");
    return list;
}

std::string baud(int t, int h) { return "t=" + std::to_string(t) + " FT_SetBaudRate handle=" + std::to_string(h) + " baud=115200"; }

// The run's own release and close at time t on handle h.
std::vector<std::string> finish(int t, int h) {
    std::string at = "t=" + std::to_string(t), handle = " handle=" + std::to_string(h);
    return {at + " FT_SetBitMode" + handle + " mask=0x00 mode=0x20", at + " FT_SetBitMode" + handle + " mask=0x00 mode=0x00",
            at + " FT_Close" + handle};
}

// The run's close at time t on handle h after a sequence, which has released the pins itself.
std::vector<std::string> closing(int t, int h) {
    return {"t=" + std::to_string(t) + " FT_Close handle=" + std::to_string(h)};
}

std::vector<std::string> join(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(Sequences, PinTimelineOfEachRequest) {
    // The rewrite cycles handle 1 away at t=0 and reopens the adapter as handle 2 at once; the port
    // reset cleared the baud rate, so it is set again before the pins move.
    const std::vector<std::string> cycle = {"t=0 FT_CyclePort handle=1", "t=0 FT_Close handle=1", baud(0, 2)};
    struct {
        const char* args;
        bool rewrite;
        std::vector<std::string> expected;
    } cases[] = {
        {"-b", false, join({{baud(0, 1)}, pattern_steps(0, 1, boot), closing(40, 1)})},
        {"-r", false, join({{baud(0, 1)}, pattern_steps(0, 1, reset), closing(40, 1)})},
        {"-b -r", false,
         join({{baud(0, 1)}, pattern_steps(0, 1, boot), {baud(40, 1)}, pattern_steps(40, 1, reset), closing(80, 1)})},
        {"-b", true, join({{baud(0, 1)}, cycle, pattern_steps(0, 2, boot), closing(40, 2)})},
        {"-r", true, join({{baud(0, 1)}, cycle, pattern_steps(0, 2, reset), closing(40, 2)})},
        {"-b -r", true,
         join({{baud(0, 1)}, cycle, pattern_steps(0, 2, boot), {baud(40, 2)}, pattern_steps(40, 2, reset),
               closing(80, 2)})},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        if (c.rewrite) s.adapters[0].record[25] = 1;
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + (c.rewrite ? " (rewrite)\n" : "\n") + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string(c.rewrite ? configured : "") + (c.rewrite ? "\n" : "") + "COM7\n");
        EXPECT_EQ(harness::steps(o.trace, timeline_ops, timeline_keys), c.expected);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Sequences, TargetSeesBootThenResetLevels) {
    outcome o = run(adapters(1), {"-r", "-b"});
    // RESET low with BOOT high, RESET high with BOOT high, RESET high with BOOT low, both released;
    // then RESET low 10 ms, high 20 ms, released, BOOT never driven.
    EXPECT_EQ(harness::pin_levels(o.trace),
              (std::vector<std::string>{"0:01", "10:11", "20:10", "30:zz", "40:0z", "50:1z", "70:zz"}));
}

TEST(Eeprom, BothOptionsInIoModeAreLeftAlone) {
    outcome o = run(adapters(1), {"-b", "-r"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "COM7\n");
    auto reads = harness::of(o.trace, "FT_EEPROM_Read");
    ASSERT_EQ(reads.size(), 2u);
    for (const auto& r : reads) {
        EXPECT_EQ(r.num("type"), 9);
        EXPECT_EQ(r.num("size"), 56);
        EXPECT_EQ(r.str("handle"), "1");
    }
    EXPECT_TRUE(harness::of(o.trace, "FT_EEPROM_Program").empty());
    EXPECT_TRUE(harness::of(o.trace, "FT_CyclePort").empty());
    EXPECT_EQ(harness::of(o.trace, "FT_OpenEx").size(), 1u);
}

TEST(Eeprom, RewriteSetsBothOptionsAndKeepsEveryOtherByte) {
    struct {
        int cbus0, cbus3;
    } cases[] = {{1, 8}, {8, 1}, {0, 3}, {8, 0x0d}, {0xff, 0xff}};
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        sim::adapter& a = s.adapters[0];
        a.record[22] = static_cast<uint8_t>(c.cbus0);
        a.record[25] = static_cast<uint8_t>(c.cbus3);
        a.record[23] = 0x08;  // CBUS1 and CBUS2 are not the caller's to change
        a.record[24] = 0x00;
        // Bytes after the terminating NUL belong to the texts too.
        sim::set_text(&a, 0, std::string("Acme\0\x01\x02 left over", 17));
        sim::set_text(&a, 1, "AC");
        sim::set_text(&a, 2, std::string(63, 'x'));
        sim::set_text(&a, 3, std::string("SIM0\0\xff", 6));
        // With CBUS1 in I/O mode only a wiring given on the command line has the EEPROM rewritten.
        outcome o = run(s, {"--reset=CBUS3", "--boot=CBUS0", "-b", "-r"});
        SCOPED_TRACE("cbus0=" + std::to_string(c.cbus0) + " cbus3=" + std::to_string(c.cbus3) + "\n" + context(o));
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, std::string(configured) + "\nCOM7\n");
        auto reads = harness::of(o.trace, "FT_EEPROM_Read");
        auto programs = harness::of(o.trace, "FT_EEPROM_Program");
        ASSERT_EQ(reads.size(), 2u);
        ASSERT_EQ(programs.size(), 1u);
        std::string expected = reads[0].str("record");
        expected.replace(2 * 22, 2, "08");
        expected.replace(2 * 25, 2, "08");
        EXPECT_EQ(programs[0].str("record"), expected);
        EXPECT_EQ(programs[0].num("size"), 56);
        for (const char* text : {"manufacturer", "manufacturer_id", "description", "serial"}) {
            EXPECT_EQ(programs[0].str(text), reads[0].str(text)) << text;
        }
        // The second sequence reads back what was written and leaves it alone.
        EXPECT_EQ(reads[1].str("record"), expected);
        EXPECT_EQ(harness::of(o.trace, "FT_CyclePort").size(), 1u);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Eeprom, RewriteKeepsASerialTextThatFillsItsBuffer) {
    sim::scenario s = adapters(1);
    s.adapters[0].record[22] = 1;
    s.adapters[0].serial = "";  // the enumeration has none, so the reopen does not compare
    sim::set_text(&s.adapters[0], 3, std::string(64, 'S'));
    outcome o = run(s, {"-b"});
    EXPECT_EQ(o.status, 0) << context(o);
    auto reads = harness::of(o.trace, "FT_EEPROM_Read");
    auto programs = harness::of(o.trace, "FT_EEPROM_Program");
    ASSERT_EQ(reads.size(), 1u);
    ASSERT_EQ(programs.size(), 1u);
    EXPECT_EQ(programs[0].str("serial"), reads[0].str("serial"));
}

const std::string restarted = "Pins CBUS3 and CBUS0 did not follow: adapter restarted.\n";
const std::vector<std::string> boot_levels = {"0:01", "10:11", "20:10", "30:zz"};

// The EEPROM is judged by the pins: whatever it says, or whether it can be read at all, the run
// reports success only when the pins followed, restarting the adapter once when they did not.
TEST(PinCheck, StatusZeroOnlyWhenThePinsFollow) {
    struct {
        const char* name;
        const char* args;
        std::function<void(sim::adapter*)> setup;
        int status;
        std::string out;
        std::vector<std::string> levels;
        std::size_t cycles;
    } cases[] = {
        {"EEPROM right, chip not reset since its write", "-b",
         [](sim::adapter* a) { a->running_cbus3 = 5; a->cycle_away_ms = 1500; },
         0, restarted + "..\nCOM7\n", {"2000:01", "2010:11", "2020:10", "2030:zz"}, 1},
        {"only BOOT stale, a reset does not drive BOOT", "-r",
         [](sim::adapter* a) { a->running_cbus0 = 9; },
         0, "COM7\n", {"0:0z", "10:1z", "30:zz"}, 0},
        {"port cycle that does not reload", "-b -r",
         [](sim::adapter* a) { a->running_cbus0 = 9; a->cycle_reloads = false; },
         4, restarted + "\nCan not drive CBUS pins.\n", {}, 1},
        {"write that does not stick", "-b -r",
         [](sim::adapter* a) { a->record[22] = 3; a->program_sticks = false; },
         4, std::string(configured) + "\n" + restarted + "\nCan not drive CBUS pins.\n", {}, 2},
        {"EEPROM unreadable, pins fine", "-b",
         [](sim::adapter* a) { a->eeprom_read_works = false; },
         0, "COM7\n", boot_levels, 0},
        {"EEPROM unreadable, RESET not in I/O mode", "-r",
         [](sim::adapter* a) { a->eeprom_read_works = false; a->record[25] = 1; a->running_cbus3 = 1; },
         4, restarted + "\nCan not drive CBUS pins.\n", {}, 1},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        c.setup(&s.adapters[0]);
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(harness::pin_levels(o.trace), c.levels);
        EXPECT_EQ(harness::of(o.trace, "FT_CyclePort").size(), c.cycles);
        EXPECT_EQ(harness::violations(o.trace), "");
        // Whatever the end, the last thing done to the adapter is the release and the close.
        auto steps = harness::steps(o.trace, {"FT_SetBitMode", "FT_Close"}, {"mask", "mode"});
        ASSERT_GE(steps.size(), 3u);
        EXPECT_EQ(steps[steps.size() - 3].substr(steps[steps.size() - 3].find(' ')), " FT_SetBitMode mask=0x00 mode=0x20");
        EXPECT_EQ(steps.back().substr(steps.back().find(' ')), " FT_Close");
    }
}

TEST(PinCheck, RestartedAdapterIsDrivenOnItsNewHandleAfterTheRelease) {
    sim::scenario s = adapters(1);
    s.adapters[0].running_cbus3 = 5;
    outcome o = run(s, {"-b"});
    EXPECT_EQ(o.status, 0) << context(o);
    std::vector<std::string> expected = {
        baud(0, 1),
        "t=0 FT_SetBitMode handle=1 mask=0x91 mode=0x20",
        "t=0 FT_GetBitMode handle=1",
        "t=0 FT_SetBitMode handle=1 mask=0x00 mode=0x20",
        "t=0 FT_SetBitMode handle=1 mask=0x00 mode=0x00",
        "t=0 FT_CyclePort handle=1",
        "t=0 FT_Close handle=1",
    };
    // The port reset cleared the baud rate: the whole sequence runs again.
    auto rest = join({{baud(0, 2)}, pattern_steps(0, 2, boot), closing(40, 2)});
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(harness::steps(o.trace, timeline_ops, timeline_keys), expected);
    auto reads = harness::of(o.trace, "FT_GetBitMode");
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].str("levels"), "0x0f");  // CBUS3 high: SLEEP# awake, not the driven low
    EXPECT_EQ(reads[1].str("levels"), "0x07");  // RESET low, BOOT high
    EXPECT_EQ(reads[2].str("levels"), "0x0e");  // RESET high, BOOT low
}

const std::string old_functions =
    "cbusctl: the adapter still runs its old pin functions; unplug it and plug it in again, then run cbusctl again\n";

// The levels the target saw, without their times.
std::vector<std::string> levels_only(const outcome& o) {
    std::vector<std::string> list;
    for (const std::string& step : harness::pin_levels(o.trace)) list.push_back(step.substr(step.find(':') + 1));
    return list;
}

// Every driven pin is read back at both its levels: a pin that the chip holds at one level (CBUS
// function DRIVE_0 or DRIVE_1 still running) passes one read but not the other. A read that fails is
// tried once more; failing twice it counts as not following.
TEST(PinCheck, EveryDrivenPinIsSeenAtBothLevels) {
    const int drive_0 = 6, drive_1 = 7;
    const std::vector<std::string> boot_seen = {"01", "11", "10", "zz"}, reset_seen = {"0z", "1z", "zz"};
    struct {
        const char* name;
        const char* args;
        std::function<void(sim::scenario*)> setup;
        int status;
        std::string out;
        std::string err;
        std::size_t cycles;
        std::size_t reads;  // FT_GetBitMode calls
        std::vector<std::string> seen = {};  // with status 0, the last levels the target saw: [the sequence's own]
    } cases[] = {
        {"RESET stuck low, -r: its high read fails", "-r",
         [&](sim::scenario* s) { s->adapters[0].running_cbus3 = drive_0; }, 0, restarted + "\nCOM7\n", "", 1, 4},
        {"RESET stuck low, no reload", "-r",
         [&](sim::scenario* s) { s->adapters[0].running_cbus3 = drive_0; s->adapters[0].cycle_reloads = false; },
         4, restarted + "\nCan not drive CBUS pins.\n", old_functions, 1, 4},
        {"RESET stuck high, -b: its low read fails", "-b",
         [&](sim::scenario* s) { s->adapters[0].running_cbus3 = drive_1; }, 0, restarted + "\nCOM7\n", "", 1, 3},
        {"BOOT stuck high, -b: the last pattern's read fails", "-b",
         [&](sim::scenario* s) { s->adapters[0].running_cbus0 = drive_1; }, 0, restarted + "\nCOM7\n", "", 1, 4},
        {"BOOT stuck high, no reload", "-b",
         [&](sim::scenario* s) { s->adapters[0].running_cbus0 = drive_1; s->adapters[0].cycle_reloads = false; },
         4, restarted + "\nCan not drive CBUS pins.\n", old_functions, 1, 4},
        {"BOOT stuck low, -b: the first read fails", "-b",
         [&](sim::scenario* s) { s->adapters[0].running_cbus0 = drive_0; }, 0, restarted + "\nCOM7\n", "", 1, 3},
        {"BOOT held low, -r does not drive it", "-r",
         [&](sim::scenario* s) { s->adapters[0].running_cbus0 = drive_0; }, 0, "COM7\n", "", 0, 2, {"00", "10", "z0"}},
        {"one read fails, its second try follows", "-b",
         [](sim::scenario* s) { s->faults.push_back({"FT_GetBitMode", 1}); }, 0, "COM7\n", "", 0, 3},
        {"the last read of -b fails twice", "-b",
         [](sim::scenario* s) { s->faults = {{"FT_GetBitMode", 2}, {"FT_GetBitMode", 3}}; }, 0, restarted + "\nCOM7\n", "", 1, 5},
        {"the second read of -r fails twice", "-r",
         [](sim::scenario* s) { s->faults = {{"FT_GetBitMode", 2}, {"FT_GetBitMode", 3}}; }, 0, restarted + "\nCOM7\n", "", 1, 5},
        {"every read fails", "-b",
         [](sim::scenario* s) { for (unsigned n = 1; n <= 4; ++n) s->faults.push_back({"FT_GetBitMode", n}); },
         4, restarted + "\nCan not drive CBUS pins.\n", old_functions, 1, 4},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        c.setup(&s);
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(harness::of(o.trace, "FT_CyclePort").size(), c.cycles);
        EXPECT_EQ(harness::of(o.trace, "FT_GetBitMode").size(), c.reads);
        EXPECT_EQ(harness::violations(o.trace), "");
        // Status 0: the target went through the whole sequence last, RESET released at the end.
        if (c.status == 0) {
            std::vector<std::string> seen = c.seen;
            if (seen.empty()) seen = std::string(c.args) == "-b" ? boot_seen : reset_seen;
            std::vector<std::string> levels = levels_only(o);
            ASSERT_GE(levels.size(), seen.size());
            EXPECT_EQ(std::vector<std::string>(levels.end() - static_cast<long>(seen.size()), levels.end()), seen);
        }
        // After a restart the baud rate is set again with the whole sequence.
        EXPECT_EQ(harness::of(o.trace, "FT_SetBaudRate").size(), 1 + c.cycles);
    }
}

// Only an X-series chip that brings out CBUS0 and CBUS3 gets its EEPROM read or written; any other
// chip is named on standard error and the pins decide, as for any adapter.
TEST(Chip, OnlyAnXSeriesChipWithBothPinsGetsAnEepromRequest) {
    const std::string not_x =
        "cbusctl: the adapter is ID=0x4036001, not an FTDI X-series chip; cbusctl needs an FTDI X-series chip "
        "(ID=0x4036015) that brings out CBUS0 and CBUS3, and leaves this one's EEPROM alone\n";
    const std::string no_pins =
        "cbusctl: the adapter is ID=0x4036015 FT234XD, which does not bring out both CBUS0 and CBUS3; cbusctl "
        "needs an FTDI X-series chip (ID=0x4036015) that brings out CBUS0 and CBUS3, and leaves this one's "
        "EEPROM alone\n";
    struct {
        const char* name;
        const char* args;
        std::function<void(sim::adapter*)> setup;
        int status;
        std::string out;
        std::string err;
        std::size_t eeprom_requests;
    } cases[] = {
        {"another family, pins in I/O mode", "-b -r", [](sim::adapter* a) { a->id = 0x04036001; }, 0, "COM7\n", not_x, 0},
        {"another family, pins not following", "-b",
         [](sim::adapter* a) { a->id = 0x04036001; a->record[22] = 1; a->running_cbus0 = 1; },
         4, restarted + "\nCan not drive CBUS pins.\n", not_x, 0},
        {"another vendor's id", "-r",
         [](sim::adapter* a) { a->id = 0x12346015; a->record[25] = 1; a->running_cbus3 = 1; },
         4, restarted + "\nCan not drive CBUS pins.\n",
         "cbusctl: the adapter is ID=0x12346015, not an FTDI X-series chip; cbusctl needs an FTDI X-series chip "
         "(ID=0x4036015) that brings out CBUS0 and CBUS3, and leaves this one's EEPROM alone\n", 0},
        {"member without CBUS0", "-r",
         [](sim::adapter* a) { a->member = "FT234XD"; a->cbus_pins = 0x08; a->record[25] = 1; },
         4, restarted + "\nCan not drive CBUS pins.\n", no_pins, 0},
        {"member without CBUS3, name with a control byte", "-b",
         [](sim::adapter* a) { a->member = "FT234XD\x1b"; a->cbus_pins = 0x01; },
         0, "COM7\n",
         "cbusctl: the adapter is ID=0x4036015 FT234XD?, which does not bring out both CBUS0 and CBUS3; cbusctl "
         "needs an FTDI X-series chip (ID=0x4036015) that brings out CBUS0 and CBUS3, and leaves this one's "
         "EEPROM alone\n", 0},
        {"member with all four pins", "-b",
         [](sim::adapter* a) { a->member = "FT230X"; a->cbus_pins = 0x0F; a->record[22] = 1; },
         0, std::string(configured) + "\nCOM7\n", "", 2},
        {"member that can't be told", "-b", [](sim::adapter* a) { a->record[22] = 1; },
         0, std::string(configured) + "\nCOM7\n", "", 2},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        c.setup(&s.adapters[0]);
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Read").size() + harness::of(o.trace, "FT_EEPROM_Program").size(),
                  c.eeprom_requests);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Release, AFailedReleaseIsTriedOnceMoreThenReported) {
    const std::string warning = "cbusctl: could not release the CBUS pins: RESET and BOOT may still be driven\n";
    struct {
        const char* name;
        std::vector<unsigned> failing;  // FT_SetBitMode calls that fail; 4 and 5 release the -b sequence
        std::string err;
    } cases[] = {
        {"first try fails", {4}, ""},
        {"normal-mode call fails", {5}, ""},
        {"both tries fail", {4, 7}, warning},
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        for (unsigned n : c.failing) s.faults.push_back({"FT_SetBitMode", n});
        outcome o = run(s, {"-b"});
        SCOPED_TRACE(std::string(c.name) + "\n" + context(o));
        // The target went through its sequence: the result stands.
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "COM7\n");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(harness::pin_levels(o.trace), boot_levels);
    }
}

TEST(Eeprom, FailingProgramEndsWithStatus4AndThePinsReleased) {
    for (const char* args : {"-b", "-r", "-b -r"}) {
        sim::scenario s = adapters(1);
        s.adapters[0].eeprom_program_works = false;
        s.adapters[0].record[22] = 1;
        outcome o = run(s, words(args));
        SCOPED_TRACE(std::string("args: ") + args + "\n" + context(o));
        EXPECT_EQ(o.status, 4);
        EXPECT_EQ(o.out, "Can not write FTDI adapter EEPROM.\n");
        EXPECT_TRUE(harness::of(o.trace, "FT_CyclePort").empty());
        EXPECT_EQ(harness::of(o.trace, "FT_EEPROM_Read").size(), 1u);
        std::vector<std::string> expected = {"t=0 FT_SetBaudRate handle=1 baud=115200"};
        auto end = finish(0, 1);
        expected.insert(expected.end(), end.begin(), end.end());
        EXPECT_EQ(harness::steps(o.trace, timeline_ops, timeline_keys), expected);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

TEST(Sequences, FailingPatternStopsTheRunWithStatus4) {
    struct {
        const char* args;
        unsigned failing;  // which FT_SetBitMode call fails
        std::vector<std::string> levels;
        int t;  // when it fails
    } cases[] = {
        {"-b", 1, {}, 0},
        {"-b", 2, {"0:01", "10:zz"}, 10},
        {"-b -r", 3, {"0:01", "10:11", "20:zz"}, 20},
        {"-r", 3, {"0:0z", "10:1z", "20:zz"}, 20},
        {"-b -r", 6, {"0:01", "10:11", "20:10", "30:zz"}, 40},  // the first byte of the reset
    };
    for (const auto& c : cases) {
        sim::scenario s = adapters(1);
        s.faults.push_back({"FT_SetBitMode", c.failing});
        outcome o = run(s, words(c.args));
        SCOPED_TRACE(std::string("args: ") + c.args + " failing call " + std::to_string(c.failing) + "\n" + context(o));
        EXPECT_EQ(o.status, 4);
        EXPECT_EQ(o.out, "Can not drive CBUS pins.\n");
        EXPECT_EQ(harness::pin_levels(o.trace), c.levels);
        // Straight from the failed byte to the release and the close: no sleep, no purge, no other sequence.
        auto steps = harness::steps(o.trace, timeline_ops, timeline_keys);
        ASSERT_GE(steps.size(), 4u);
        std::vector<std::string> tail(steps.end() - 4, steps.end());
        EXPECT_EQ(tail[0].substr(0, tail[0].find(" handle")), "t=" + std::to_string(c.t) + " FT_SetBitMode");
        auto end = finish(c.t, 1);
        EXPECT_EQ(std::vector<std::string>(tail.begin() + 1, tail.end()), end);
        EXPECT_EQ(harness::of(o.trace, "FT_SetBaudRate").size(), c.failing <= 3 ? 1u : 2u);
        EXPECT_EQ(harness::violations(o.trace), "");
    }
}

}  // namespace
