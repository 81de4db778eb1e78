// What the end-to-end USB tests share: running the real cbusctl, building emulated adapters, and
// reading the emulator's log as the target saw it (pin levels per adapter) or as the adapter saw it
// (requests).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ftx_emulator.h"
#include "harness.h"

namespace usb_test {

using ftx::event;
using ftx::level;
using ftx::log_entry;

// The emulator logs requests by these numbers, but a number alone does not identify a request: the
// filters below also compare the request type.
constexpr uint8_t write_eeprom = 0x91;
constexpr uint8_t set_bitmode = 0x0B;
const std::string cannot_open = "Can not open FTDI adapter.\n\n";
const std::string cannot_write = "Can not write FTDI adapter EEPROM.\n";
const std::string cannot_drive = "Can not drive CBUS pins.\n";
// The second line break ends the line of progress dots, so this is the text of a run that needed
// none; with one dot the output reads "...bit-bang'.\n.\n".
const std::string configured = "Pins CBUS3 and CBUS0 configured as 'IO Mode for CBUS bit-bang'.\n\n";
const std::string several = "More than one device detected.  Use option -d to select device to use:\n";

inline ftx::run_result cbusctl(const std::vector<std::string>& args, const ftx::run_options& options = {}) {
    std::vector<std::string> argv{CBUSCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return ftx::run(argv, options);
}

// Returns while the command is still running, so that a test can signal it or look at the adapter
// meanwhile; the caller ends with ftx::finish to collect the status and output.
inline ftx::child start_cbusctl(const std::vector<std::string>& args, const ftx::run_options& options = {}) {
    std::vector<std::string> argv{CBUSCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return ftx::start(argv, options);
}

// Fields not set here keep their defaults; a test changes them before add_adapter. A tty of 7 is
// reported as COM7 until a port reset makes the serial driver bind again.
inline ftx::adapter_options adapter_on(int port, int tty, const ftx::eeprom_image& image) {
    ftx::adapter_options a;
    a.port = port;
    a.tty = tty;
    a.eeprom = image;
    return a;
}

inline ftx::image_strings with_serial(const std::string& serial) {
    ftx::image_strings s;
    s.serial = serial;
    return s;
}

// Keeps the log's order, which the tests rely on when they compare neighbouring times or take the
// n-th write. The entries are copies, so the log passed in may be a temporary.
template <typename keep_fn>
std::vector<log_entry> select(const std::vector<log_entry>& log, keep_fn keep) {
    std::vector<log_entry> out;
    std::copy_if(log.begin(), log.end(), std::back_inserter(out), keep);
    return out;
}

// Type 0x40 is a vendor request from host to device, so a request of another type with the same
// number is not counted.
inline bool is_bitmode(const log_entry& e) { return e.what == event::control && e.request == set_bitmode && e.request_type == 0x40; }
inline bool is_eeprom_write(const log_entry& e) { return e.what == event::control && e.request == write_eeprom && e.request_type == 0x40; }
inline bool is_pins(const log_entry& e) { return e.what == event::pins; }
inline bool is_set_latency(const log_entry& e) { return e.what == event::control && e.request == 0x09 && e.request_type == 0x40; }
inline bool takes_tty_away(const log_entry& e) { return e.what == event::claim || e.what == event::detach; }
inline bool is_control(const log_entry& e) { return e.what == event::control; }

// For bit-mode requests the value is mode << 8 | mask: 0x2091 is mode 0x20 with CBUS3 and CBUS0 as
// outputs (9), CBUS3 low and CBUS0 high (1).
inline std::vector<uint16_t> values(const std::vector<log_entry>& entries) {
    std::vector<uint16_t> v;
    for (const log_entry& e : entries) v.push_back(e.value);
    return v;
}

struct pins_state {
    level reset;
    level boot;
    bool operator==(const pins_state& o) const { return reset == o.reset && boot == o.boot; }
};
// Must stay in the namespace of pins_state, where GoogleTest finds it by argument-dependent
// lookup; otherwise a failed comparison prints raw bytes.
inline std::ostream& operator<<(std::ostream& os, const pins_state& p) {
    return os << "RESET=" << ftx::level_name(p.reset) << " BOOT=" << ftx::level_name(p.boot);
}

// Does not check the kind of entry: filter with is_pins first, as target_saw does.
inline std::vector<pins_state> levels(const std::vector<log_entry>& pin_events) {
    std::vector<pins_state> v;
    for (const log_entry& e : pin_events) v.push_back({e.reset, e.boot});
    return v;
}

// The pin levels adapter `adapter`'s target saw, in order.
inline std::vector<pins_state> target_saw(const std::vector<log_entry>& log, int adapter) {
    return levels(select(log, [adapter](const log_entry& e) { return is_pins(e) && e.adapter == adapter; }));
}

inline std::size_t requests_to(const std::vector<log_entry>& log, int adapter, bool (*kind)(const log_entry&)) {
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [&](const log_entry& e) { return e.adapter == adapter && kind(e); }));
}

// What a target sees from each sequence, the release last.
const std::vector<pins_state> bootloader_seen = {{level::low, level::high}, {level::high, level::high},
                                                 {level::high, level::low}, {level::released, level::released}};
// The sequence sends 0x2080, 0x2088 and 0x2088 again; the repeat changes no level, so three
// patterns give two states before the release.
const std::vector<pins_state> reset_seen = {{level::low, level::released}, {level::high, level::released},
                                            {level::released, level::released}};

// Every line on standard error carries the command's prefix.
inline ::testing::AssertionResult diagnostics_prefixed(const std::string& error) {
    std::istringstream lines(error);
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line. A blank
        // line fails too, while empty standard error has no lines and passes.
        if (line.rfind("cbusctl: ", 0) != 0)
            return ::testing::AssertionFailure() << "standard error line without prefix: '" << line << "'";
    }
    // getline accepts a last line without its line break, so the loop alone would let it through.
    if (!error.empty() && error.back() != '\n')
        return ::testing::AssertionFailure() << "standard error does not end with a line break";
    return ::testing::AssertionSuccess();
}

// The pattern must cover the whole text, so literal dots need escaping and extra output fails.
inline ::testing::AssertionResult matches(const std::string& text, const std::string& pattern) {
    if (std::regex_match(text, std::regex(pattern))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text << "' does not match '" << pattern << "'";
}

}  // namespace usb_test
