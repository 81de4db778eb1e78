// The fault matrix: every driver call of a run made to fail in turn, for each request and EEPROM
// state, with the invariants every run must keep whatever fails: the implied exit status, no handle
// left open or used after its close, the pins released before the close, a bounded wait.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using harness::event;
using harness::outcome;

enum class adapter_state { io_mode, rewrite_back, rewrite_never_back, stale_functions, two_attached };

const char* name_of(adapter_state s) {
    switch (s) {
    case adapter_state::io_mode: return "EEPROM in I/O mode";
    case adapter_state::rewrite_back: return "rewrite, back after 1.5 s";
    case adapter_state::rewrite_never_back: return "rewrite, never back";
    case adapter_state::stale_functions: return "EEPROM in I/O mode, chip not yet reset";
    case adapter_state::two_attached: return "two adapters, no -d";
    }
    return "?";
}

sim::scenario scenario_of(adapter_state state) {
    sim::scenario s = harness::adapters(state == adapter_state::two_attached ? 2 : 1);
    if (state == adapter_state::rewrite_back || state == adapter_state::rewrite_never_back) {
        s.adapters[0].record[22] = 1;
        s.adapters[0].cycle_away_ms = state == adapter_state::rewrite_back ? 1500 : -1;
    }
    if (state == adapter_state::stale_functions) {
        s.adapters[0].running_cbus3 = 5;
        s.adapters[0].cycle_away_ms = 1500;
    }
    return s;
}

bool is_pattern(const event& e) { return e.op == "FT_SetBitMode" && e.num("mode") == 0x20 && e.num("mask") != 0; }

// How many calls of `failed`'s operation the trace has up to and including it.
int nth_of_op(const std::vector<event>& trace, const event& failed) {
    int n = 0;
    for (const event& e : trace) {
        if (e.op == failed.op) ++n;
        if (&e == &failed) break;
    }
    return n;
}

// The exit status a run must end with when `failed` is the one call that fails. The rewrite states
// need CBUS0 rewritten, which only the bootloader sequence drives; the stale state needs the chip
// reset before CBUS3, which both sequences drive, follows.
int implied_status(adapter_state state, const std::string& request, const std::vector<event>& trace,
                   const event& failed, int baseline) {
    const std::string& op = failed.op;
    if (op == "FT_EEPROM_Program" || is_pattern(failed)) return 4;
    // The enumeration, detail query and open that find the run's adapter: without them it can't be
    // told which adapter to drive. With two adapters only a failing enumeration hides the second one.
    bool finding = state == adapter_state::two_attached
                       ? op == "FT_CreateDeviceInfoList" && failed.num("call") == 1
                       : (op == "FT_CreateDeviceInfoList" || op == "FT_GetDeviceInfoDetail" || op == "FT_OpenEx") &&
                             failed.num("call") <= 3;
    if (finding) return 3;
    bool first_drives_boot = request.rfind("-b", 0) == 0;
    bool rewrite = state == adapter_state::rewrite_back || state == adapter_state::rewrite_never_back;
    bool first_of_op = nth_of_op(trace, failed) == 1;
    // Without the first read nothing is rewritten: the pin check finds BOOT not following, and the
    // restart runs the whole sequence again, EEPROM check included, so the rewrite happens then.
    if (rewrite && op == "FT_EEPROM_Read" && first_of_op) {
        if (!first_drives_boot) return 0;
        return state == adapter_state::rewrite_back ? 0 : 1;
    }
    // Without the first port cycle the adapter never leaves: a reset alone needs nothing rewritten.
    if (rewrite && op == "FT_CyclePort" && first_of_op && !first_drives_boot) return 0;
    // The restart's port cycle is the only one: without it the chip keeps its functions.
    if (state == adapter_state::stale_functions && op == "FT_CyclePort") return 4;
    // Everything else is made up for: a failed attempt by the next one, a failed release by its
    // second try, a failed pin read by its second try.
    return baseline;
}

// Every call on a handle happens inside the termination bracket, and every bracket is closed.
std::string check_bracket(const std::vector<event>& trace) {
    bool open = false;
    for (const event& e : trace) {
        if (e.op == "os_defer_termination") {
            if (open) return "bracket opened twice";
            open = true;
        } else if (e.op == "os_allow_termination") {
            if (!open) return "bracket closed twice";
            open = false;
        } else if (e.is_call() && e.has("handle") && !open) {
            return e.op + " outside the bracket";
        }
    }
    return open ? "bracket left open" : "";
}

// Every handle that had a pattern byte applied gets both release calls after its last pattern byte
// and before its close. Returns what is wrong, empty when nothing is.
std::string check_release(const std::vector<event>& trace) {
    std::map<std::string, int> state;  // handle -> 0 no pattern, 1 pattern pending, 2 half released
    for (const event& e : trace) {
        if (!e.has("handle")) continue;
        const std::string& h = e.str("handle");
        if (is_pattern(e)) {
            state[h] = 1;
        } else if (e.op == "FT_SetBitMode" && e.num("mask") == 0 && e.num("mode") == 0x20 && state[h] == 1) {
            state[h] = 2;
        } else if (e.op == "FT_SetBitMode" && e.num("mode") == 0 && state[h] == 2) {
            state[h] = 0;
        } else if (e.op == "FT_Close" && state[h] != 0) {
            return "handle " + h + " closed with its pins driven";
        }
    }
    return "";
}

std::string check_output(const outcome& o, const event& failed) {
    auto ends_with = [&o](const std::string& tail) {
        return o.out.size() >= tail.size() && o.out.compare(o.out.size() - tail.size(), tail.size(), tail) == 0;
    };
    switch (o.status) {
    case 0:
        if (failed.op == "FT_GetComPortNumber" && o.out.find("COM") == std::string::npos) return "";
        return ends_with("COM7\n") ? "" : "no COM line";
    case 1: return ends_with(std::string(20, '.') + "Can not open FTDI adapter.\n") ? "" : "no 20 dots and message";
    case 3: return o.out == "Can not open FTDI adapter.\n\n" ? "" : "not the open message";
    case 4:
        return ends_with("Can not write FTDI adapter EEPROM.\n") || ends_with("Can not drive CBUS pins.\n")
                   ? ""
                   : "no write message";
    case 255: return o.out.find("More than one device detected.") != std::string::npos ? "" : "no listing";
    }
    return "unexpected status";
}

TEST(FaultMatrix, EveryFailingCallKeepsTheInvariants) {
    const char* const requests[] = {"", "-b", "-r", "-b -r"};
    const adapter_state states[] = {adapter_state::io_mode, adapter_state::rewrite_back,
                                    adapter_state::rewrite_never_back, adapter_state::stale_functions,
                                    adapter_state::two_attached};
    std::map<int, int> by_status;
    int cases = 0;
    for (const char* request : requests) {
        for (adapter_state state : states) {
            // The status 1 path does not depend on the sequence: two requests are enough for it.
            if (state == adapter_state::rewrite_never_back && std::string(request) != "-r" &&
                std::string(request) != "-b -r") {
                continue;
            }
            sim::scenario s = scenario_of(state);
            outcome baseline = harness::run(s, harness::words(request));
            std::string label = std::string("request \"") + request + "\", " + name_of(state);
            ASSERT_EQ(harness::violations(baseline.trace), "") << label;
            unsigned calls = 0;
            for (const event& e : baseline.trace) calls += e.is_call() ? 1 : 0;
            bool two_sequences = std::string(request) == "-b -r";
            ASSERT_EQ(check_bracket(baseline.trace), "") << label;

            for (unsigned k = 1; k <= calls; ++k) {
                s.fail_call = k;
                outcome o = harness::run(s, harness::words(request));
                ++cases;
                ++by_status[o.status];
                const event* failed = nullptr;
                for (const event& e : o.trace) {
                    if (e.is_call() && e.num("call") == k) failed = &e;
                }
                ASSERT_NE(failed, nullptr) << label << ", call " << k;
                SCOPED_TRACE(label + ", failing call " + std::to_string(k) + " (" + failed->op + ")\nstdout:\n" + o.out +
                             "\ntrace:\n" + harness::dump(o.trace));
                EXPECT_EQ(failed->num("status"), 4);
                EXPECT_EQ(o.status, implied_status(state, request, o.trace, *failed, baseline.status) & 0xff);
                EXPECT_EQ(check_output(o, *failed), "");
                EXPECT_EQ(harness::violations(o.trace), "");
                EXPECT_EQ(check_release(o.trace), "");
                EXPECT_EQ(check_bracket(o.trace), "");

                // A pattern byte that failed is the last one applied.
                if (is_pattern(*failed)) {
                    bool after = false;
                    for (const event& e : o.trace) {
                        if (after) {
                            EXPECT_FALSE(is_pattern(e)) << "pattern byte after the failure";
                        }
                        if (&e == failed) after = true;
                    }
                }
                // The waits are bounded: at most 20 pauses of 1 s per port cycle, plus 40 ms per
                // sequence and one more for a restart.
                long long cycles = 0, pauses = 0, waited = 0;
                for (const event& e : o.trace) {
                    if (e.op == "FT_CyclePort") ++cycles;
                    if (e.op == "os_sleep_ms") {
                        pauses += e.num("ms") == 1000 ? 1 : 0;
                        waited += e.num("ms");
                    }
                }
                EXPECT_LE(pauses, 20 * cycles);
                EXPECT_LE(waited, 20000 * cycles + (two_sequences ? 80 : 40) + 40);
            }
        }
    }
    std::string summary = std::to_string(cases) + " fault cases;";
    for (const auto& s : by_status) summary += " status " + std::to_string(s.first) + ": " + std::to_string(s.second);
    std::printf("%s\n", summary.c_str());
    RecordProperty("fault_cases", cases);
}

}  // namespace
