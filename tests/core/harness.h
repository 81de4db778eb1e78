// Runs the real run sequence of cbusctl in a child process against the simulated driver and hands
// back what a user and a target would see: standard output, exit status, and the driver trace.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sim.h"

namespace harness {

// One trace line: the operation and its key=value fields.
struct event {
    std::string op;
    std::map<std::string, std::string> fields;

    bool has(const std::string& key) const { return fields.count(key) != 0; }
    const std::string& str(const std::string& key) const;
    long long num(const std::string& key) const;  // decimal or 0x hexadecimal
    bool is_call() const { return op.rfind("FT_", 0) == 0; }
    bool failed() const { return is_call() && num("status") != 0; }
};

struct outcome {
    int status = -1000;  // the exit status as a shell sees it (0..255)
    std::string out;     // every byte written to standard output
    std::string err;     // every byte written to standard error but the lines in `kept`
    // The lines that name a new EEPROM backup, apart: most tests rewrite an adapter for other reasons.
    std::string kept;
    std::vector<event> trace;
};

// How the child ends once `body` returns.
enum class ending {
    exit,          // std::exit(body()): what ends a real process, buffered output written out
    drop_buffers,  // _exit(body()) after the trace is written: output the core did not flush is lost
};

// Runs `body` in a child with stdout and stderr going to files, the scenario set and the trace
// recorded, so everything that ends a real process ends it the same way.
outcome run_child(const sim::scenario& scenario, const std::function<int()>& body,
                  ending how = ending::exit);

// cbusctl_run with argv = {program, args...}.
outcome run(const sim::scenario& scenario, const std::vector<std::string>& args,
            ending how = ending::exit, const std::string& program = "cbusctl");

// Splits "-b -r" into {"-b", "-r"}.
std::vector<std::string> words(const std::string& text);

std::vector<event> parse_trace(const std::string& text);

// The events named `op`.
std::vector<event> of(const std::vector<event>& trace, const std::string& op);

// Violation lines rendered one per line; empty when the driver was used correctly.
std::string violations(const std::vector<event>& trace);

// The trace rendered back to text, for failure messages.
std::string dump(const std::vector<event>& trace);

// Renders each event as "t=<t> <op> <key>=<value>..." with only the keys listed (when present),
// skipping events whose op is not in `ops` (all when empty).
std::vector<std::string> steps(const std::vector<event>& trace, const std::vector<std::string>& ops,
                               const std::vector<std::string>& keys);

// What the target sees: RESET (CBUS3) and BOOT (CBUS0) over virtual time, '0'/'1' when driven,
// 'z' when not, as the simulator reports it after each FT_SetBitMode that succeeded (a pin follows
// the mask only while the chip runs it in I/O mode). One entry per time at which the
// levels changed, e.g. "0:01" for RESET low and BOOT high from t=0.
std::vector<std::string> pin_levels(const std::vector<event>& trace);

// A scenario of `count` default adapters (CBUS pins already in I/O mode), adapter k with port 7+k.
sim::scenario adapters(std::size_t count);

std::string hex_of(const std::string& bytes);

}  // namespace harness
