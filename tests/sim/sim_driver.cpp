// The simulated driver: the FT_* operations and os_sleep_ms over scripted adapters, a virtual clock,
// injected faults, handle-discipline checks and a trace of every call. Portable C++17 only: the same
// file is built into a stand-in driver DLL.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "driver/ft_driver.h"
#include "os/sleep.h"
#include "sim.h"

namespace sim {
namespace {

// Statuses the operations below share: 1 for a handle that is unknown or already closed, 2 when an
// index, location or serial number finds no adapter, 3 when the adapter is there but refuses the
// open.
constexpr FT_STATUS status_invalid_handle = 1;
constexpr FT_STATUS status_device_not_found = 2;
constexpr FT_STATUS status_device_not_opened = 3;
constexpr FT_STATUS status_io_error = 4;  // injected faults and stale handles

// A handle's value is this base plus its number, so the first open gives 0x5101. The base itself
// and null are never handed out, which lets handle_name and find_handle recognise foreign values
// by range.
constexpr uintptr_t handle_base = 0x5100;

struct presence {
    uint64_t at_ms;
    bool present;
};

// The run-time side of one scripted adapter. The script is a private copy that calls change:
// FT_EEPROM_Program writes its record and texts, FT_CyclePort its port and whether it opens. What
// the record says and what the chip runs are kept apart, since a programmed record takes effect
// only when a port cycle latches it.
struct adapter_state {
    adapter script;
    std::vector<presence> events;  // sorted by time; equal times in the order they happened
    int64_t order = 0;
    unsigned generation = 0;       // bumped by each port cycle: older handles are stale
    uint64_t departing_until = 0;  // a handle opened before this time belongs to the departing device
    std::array<int, 4> running{};  // the CBUS0..CBUS3 functions the chip runs now
    uint8_t bit_mode = 0;          // the last mode and mask the chip took
    uint8_t bit_mask = 0;
    unsigned port_missing = 0;     // asks of its port still to answer -1 after a port cycle
};

// Entries are added by opens and never erased before the next set_scenario, so a number isn't
// reused and a closed handle can still be named in a violation. A pointer into the vector must not
// be kept across an open, which may move the entries.
struct handle_state {
    std::size_t adapter_index;
    unsigned generation;
    uint64_t opened_at;
    bool open;
    bool reported;  // a left_open violation was recorded
};

// Everything the simulation remembers between calls. The two ..._set flags let a scenario or trace
// path given by code win over the environment variables, which ensure_ready reads at the first
// call.
struct state {
    bool ready = false;
    bool scenario_set = false;
    bool trace_path_set = false;
    bool exit_hook = false;
    std::string trace_path;
    std::vector<adapter_state> adapters;
    std::vector<fault> faults;
    unsigned fail_call = 0;
    uint32_t enumeration_failure = 0;
    bool port_usable_while_open = true;
    int command_status = 0;
    uint32_t command_ms = 0;
    ft_open_failure last_open_failure = ft_open_failure_unknown;
    uint64_t clock = 0;
    unsigned calls = 0;
    std::map<std::string, unsigned> op_calls;
    std::vector<handle_state> handles;       // handle k is handles[k-1]
    std::vector<std::size_t> enumerated;     // adapter indexes of the last FT_CreateDeviceInfoList
    bool enumerated_once = false;
    std::vector<std::string> trace;
    stdout_probe probe = nullptr;
    // Real-time mode (CBUSCTL_SIM_CLOCK=real) for a driver library whose caller really sleeps: the
    // clock is the time since the first driver call and sleeps move nothing.
    bool real_clock = false;
    std::chrono::steady_clock::time_point start;
};

// Never destroyed: the exit hook runs after other static objects may be gone.
state& st() {
    static state* s = new state;
    return *s;
}

// Two digits per byte, so "SIM0" becomes 53494d30. Texts go into the trace this way because a
// space, newline or NUL in them would break its space-separated key=value lines.
std::string hex(const void* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string hex_word(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value & 0xffu);
    return text;
}

// One trace line under construction: "<op> t=<ms> key=value ...".
struct line {
    std::ostringstream text;
    // The time is taken here, when the operation starts, not when the line is recorded. Build the
    // line only after begin_call or ensure_ready, which choose the clock mode and load the
    // scenario.
    explicit line(const char* op) {
        state& s = st();
        text << op << " t=";
        if (s.real_clock) {
            // Both figures come from one reading so that they agree: 12345 microseconds give t=12
            // us=12345. The shared clock is moved along too, so the presence checks that follow
            // use the same moment.
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - s.start);
            s.clock = static_cast<uint64_t>(us.count() / 1000);
            text << s.clock << " us=" << us.count();
        } else {
            text << s.clock;
        }
    }
    template <typename T>
    line& add(const char* key, const T& value) {
        text << ' ' << key << '=' << value;
        return *this;
    }
};

// Every line ends with how much standard output had been written when the call was made.
void record(line& l) {
    l.add("stdout", st().probe != nullptr ? st().probe() : -1LL);
    st().trace.push_back(l.text.str());
}

// Adds its line at once, whereas an operation records its own line at its end; in the trace a
// violation therefore stands before the call that caused it.
void violation(const char* kind, const char* op, const std::string& handle = std::string()) {
    line l("violation");
    l.add("kind", kind).add("op", op);
    if (!handle.empty()) l.add("handle", handle);
    record(l);
}

void load_default_scenario();
void at_exit();

// Every entry point that needs a scenario comes through here first. The exit hook is registered
// once, and the environment is read once, by whichever call happens to be first; later calls
// return early. A test that called set_scenario beforehand keeps its scenario.
void ensure_ready() {
    state& s = st();
    if (!s.exit_hook) {
        s.exit_hook = true;
        std::atexit(at_exit);
    }
    if (s.ready) return;
    s.ready = true;
    const char* clock = std::getenv("CBUSCTL_SIM_CLOCK");
    s.real_clock = clock != nullptr && std::string(clock) == "real";
    s.start = std::chrono::steady_clock::now();
    if (!s.trace_path_set) {
        const char* path = std::getenv("CBUSCTL_SIM_TRACE");
        if (path != nullptr) s.trace_path = path;
    }
    if (!s.scenario_set) load_default_scenario();
}

bool present_at(const adapter_state& a, uint64_t t) {
    // Before its first event an adapter is in the opposite state: a first event "present at 1000"
    // means absent until then, and "gone at 1000" means present until then. Without events it is
    // present throughout. An event counts from its own millisecond on, and of several at one time
    // the last decides.
    bool present = a.events.empty() || !a.events.front().present;
    for (const presence& e : a.events) {
        if (e.at_ms > t) break;
        present = e.present;
    }
    return present;
}

void add_event(adapter_state* a, presence e) {
    // upper_bound places a new event behind those of the same time. A port cycle that takes no
    // time adds "gone at 500" and then "present at 500", and the adapter must end up present.
    auto at = std::upper_bound(a->events.begin(), a->events.end(), e.at_ms,
                               [](uint64_t t, const presence& p) { return t < p.at_ms; });
    a->events.insert(at, e);
}

// Adapters present now, in enumeration order.
std::vector<std::size_t> present_adapters() {
    const state& s = st();
    std::vector<std::size_t> list;
    for (std::size_t i = 0; i < s.adapters.size(); ++i) {
        if (present_at(s.adapters[i], s.clock)) list.push_back(i);
    }
    // Order keys may be equal, for instance after a port cycle gives an adapter another one's key;
    // the stable sort then keeps the scenario's sequence, so indexes are repeatable.
    std::stable_sort(list.begin(), list.end(), [&s](std::size_t a, std::size_t b) {
        return s.adapters[a].order < s.adapters[b].order;
    });
    return list;
}

// Counts the call and tells whether a fault is injected into it.
bool begin_call(const char* op) {
    // Has to come before the counting, since loading the default scenario resets the counters.
    ensure_ready();
    state& s = st();
    ++s.calls;
    // Both counters move before any fault is looked up, so failing calls count as well. With
    // fail_call 3 the third FT_* call fails whichever it is, while a fault {"FT_Open", 2} hits the
    // second FT_Open only. The caller turns the answer into a status; nothing is aborted here.
    unsigned nth = ++s.op_calls[op];
    if (s.fail_call != 0 && s.calls == s.fail_call) return true;
    for (const fault& f : s.faults) {
        if (f.op == op && f.nth == nth) return true;
    }
    return false;
}

// Tells whether a fault is injected into this call of one of the driver's own ft_ operations: counted
// per operation only, so that the numbering of the FT_* calls stays the vendor's operations'.
bool injected_extra(const char* op) {
    ensure_ready();
    unsigned nth = ++st().op_calls[op];
    for (const fault& f : st().faults) {
        if (f.op == op && f.nth == nth) return true;
    }
    return false;
}

// The handle's number for the trace, so 0x5102 reads "2"; "0" stands for null and "?" for a value
// that no open in this scenario has returned.
std::string handle_name(FT_HANDLE h) {
    if (h == nullptr) return "0";
    auto value = reinterpret_cast<uintptr_t>(h);
    if (value <= handle_base || value > handle_base + st().handles.size()) return "?";
    return std::to_string(value - handle_base);
}

// Finds closed handles too; open_handle tells the difference.
handle_state* find_handle(FT_HANDLE h) {
    auto value = reinterpret_cast<uintptr_t>(h);
    if (h == nullptr || value <= handle_base || value > handle_base + st().handles.size()) return nullptr;
    return &st().handles[value - handle_base - 1];
}

// The open handle behind `h`, or null after recording a violation.
handle_state* open_handle(FT_HANDLE h, const char* op) {
    handle_state* handle = find_handle(h);
    if (handle == nullptr || !handle->open) {
        violation("closed_handle", op, handle_name(h));
        return nullptr;
    }
    return handle;
}

// False when the adapter behind the handle went away (unplug or port cycle) after it was opened.
bool handle_alive(const handle_state& handle) {
    const adapter_state& a = st().adapters[handle.adapter_index];
    // A port cycle raises the adapter's generation, which makes handles from before it stale even
    // while the device is still listed.
    if (a.generation != handle.generation || !present_at(a, st().clock)) return false;
    // An unplug kills the handle even if the adapter has come back: opened at 100, gone at 200 and
    // back at 300, it is dead at 400. The comparison with opened_at is strict so that a handle
    // opened in the very millisecond of a zero-length cycle, after the return, stays usable.
    for (const presence& e : a.events) {
        if (!e.present && e.at_ms > handle.opened_at && e.at_ms <= st().clock) return false;
    }
    return true;
}

// Status of an operation on a handle: the violation, stale and injected cases.
FT_STATUS handle_status(FT_HANDLE h, const char* op, bool injected, handle_state** out) {
    *out = open_handle(h, op);
    // The checks run from the caller's mistake to the injected fault, so a closed handle gives 1
    // even in a call chosen to fail. A stale handle still comes back through `out`; callers must
    // go by the status and not by the pointer.
    if (*out == nullptr) return status_invalid_handle;
    if (!handle_alive(**out)) return status_io_error;
    return injected ? status_io_error : FT_OK;
}

// Whether another process holds adapter `a` now (the scenario's `held`).
bool held_elsewhere(const adapter_state& a) {
    // The end time is exclusive: with 500 it is held up to 499 and free at 500. A negative value
    // holds for good, and 0 never holds because the clock is unsigned.
    return a.script.held_until_ms < 0 || st().clock < static_cast<uint64_t>(a.script.held_until_ms);
}

// Whether a handle of this process holds adapter number `k`.
bool open_here(std::size_t k) {
    return std::any_of(st().handles.begin(), st().handles.end(),
                       [k](const handle_state& h) { return h.open && h.adapter_index == k; });
}

constexpr uint32_t flag_opened = 1;  // FT_GetDeviceInfoDetail's flags: bit 0, the device is open

constexpr int cbus_drive_0 = 6;  // CBUS function DRIVE_0: the chip holds the pin low
constexpr int cbus_drive_1 = 7;  // CBUS function DRIVE_1: the chip holds the pin high

int running_function(const adapter_state& a, int pin) { return a.running[static_cast<std::size_t>(pin)]; }

// The functions the record holds for CBUS0..CBUS3 (bytes 22..25), which a reset makes the chip run.
void latch_record_functions(adapter_state* a) {
    for (std::size_t pin = 0; pin < 4; ++pin) a->running[pin] = a->script.record[22 + pin];
}

// True when CBUS `pin` follows the bit-bang mask: the chip runs it in I/O mode, is in CBUS bit-bang
// mode, and the mask makes the pin an output.
bool pin_driven(const adapter_state& a, int pin) {
    // The mask's high nibble selects the outputs and its low nibble their levels. 0x91 thus drives
    // CBUS3 low and CBUS0 high and leaves CBUS1 and CBUS2 alone. A pin whose running function
    // isn't I/O mode ignores the mask altogether.
    return a.bit_mode == ft_bitmode_cbus_bitbang && running_function(a, pin) == ft_cbus_io_mode &&
           (a.bit_mask & (0x10 << pin)) != 0;
}

// What the chip puts on CBUS3..CBUS0 (low nibble): a driven pin its mask level, a pin running DRIVE_0
// or DRIVE_1 its fixed level; otherwise CBUS0 reads low (TXDEN idle, or the target's pull-down on
// BOOT) and the others high (SLEEP# awake, pull-ups).
uint8_t pin_levels_of(const adapter_state& a) {
    // Starts from the levels of undriven pins and lets each driven pin replace its own bit. With
    // CBUS0 and CBUS3 in I/O mode, mask 0x91 turns 0x0E into 0x0F at pin 0 and into 0x07 at pin 3.
    uint8_t levels = 0x0E;
    for (int pin = 0; pin < 4; ++pin) {
        const uint8_t bit = static_cast<uint8_t>(1u << pin);
        if (pin_driven(a, pin)) levels = static_cast<uint8_t>((levels & ~bit) | (a.bit_mask & bit));
        else if (running_function(a, pin) == cbus_drive_0) levels = static_cast<uint8_t>(levels & ~bit);
        else if (running_function(a, pin) == cbus_drive_1) levels = static_cast<uint8_t>(levels | bit);
    }
    return levels;
}

// '0' or '1' when the pin is driven, through the mask or by a DRIVE_0/DRIVE_1 function the chip runs;
// 'z' when nothing drives it.
char driven_level(const adapter_state& a, int pin) {
    // The fixed functions need no bit-bang mode, so they are told before the mask is considered. A
    // pin runs one function at a time, so these tests can't contradict pin_driven.
    if (running_function(a, pin) == cbus_drive_0) return '0';
    if (running_function(a, pin) == cbus_drive_1) return '1';
    if (!pin_driven(a, pin)) return 'z';
    return (a.bit_mask & (1u << pin)) != 0 ? '1' : '0';
}

// Fills the whole buffer without a terminating NUL, so a caller that uses the text after a failed
// call gets something plainly different from an answer. Null is accepted because failing calls
// pass their arguments on unchecked.
void fill_junk(char* text, std::size_t size) {
    if (text != nullptr) std::memset(text, '?', size);
}

// Clears the whole buffer first so that nothing of its old content reaches the caller or the
// trace. A text of exactly `size` bytes leaves no NUL, and a longer one is cut.
void copy_text(char* out, std::size_t size, const std::string& text) {
    std::memset(out, 0, size);
    std::memcpy(out, text.data(), std::min(size, text.size()));
}

void load_default_scenario() {
    scenario s;
    bool failed = false;
    const char* path = std::getenv("CBUSCTL_SIM_SCENARIO");
    if (path != nullptr) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        std::string error = "can't read the file";
        if (!file || !parse_scenario(text.str(), &s, &error)) {
            std::fprintf(stderr, "cbusctl_sim: scenario %s: %s\n", path, error.c_str());
            failed = true;
            // The parser may have filled part of the scenario before it met the mistake; dropping
            // it leaves no adapters rather than some of them.
            s = scenario{};
        }
    }
    set_scenario(s);
    // Recorded after set_scenario, which empties the trace and would wipe the violation.
    if (failed) violation("scenario", "load");
}

void write_trace_file() {
    const state& s = st();
    if (s.trace_path.empty()) return;
    // Binary mode keeps the line ends as "\n" on Windows too.
    std::FILE* file = std::fopen(s.trace_path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "cbusctl_sim: can't write trace %s\n", s.trace_path.c_str());
        return;
    }
    for (const std::string& l : s.trace) std::fprintf(file, "%s\n", l.c_str());
    std::fclose(file);
}

void at_exit() {
    // The check adds left_open violations to the trace, so it has to run before the file is
    // written.
    check_at_exit();
    write_trace_file();
}

}  // namespace

adapter default_adapter(std::size_t k) {
    adapter a;
    a.serial = "SIM" + std::to_string(k);
    a.location = static_cast<uint32_t>(k + 1);
    a.usb_path = "1-" + std::to_string(k + 1);
    // Each byte starts with a value of its own (byte 4 is 31), so a byte that is lost or moved
    // when a record is read, changed and written back shows up. The lines below replace the bytes
    // that need a meaning.
    for (std::size_t i = 0; i < record_size; ++i) a.record[i] = static_cast<uint8_t>(7 * i + 3);
    // The first four bytes are the device type as a little-endian number, the same place from
    // which FT_EEPROM_Read takes the type its caller asks for.
    a.record[0] = static_cast<uint8_t>(ft_device_type_x_series);
    a.record[1] = a.record[2] = a.record[3] = 0;
    // Bytes 22 and 25 are CBUS0 and CBUS3. CBUS1 and CBUS2 keep the filler values 164 and 171,
    // which are neither I/O mode nor a DRIVE function, so bit-bang masks don't move those pins
    // until the record is changed and latched.
    a.record[22] = ft_cbus_io_mode;
    a.record[25] = ft_cbus_io_mode;
    set_text(&a, 0, "FTDI");
    set_text(&a, 1, "FT");
    // The texts are copies: changing the adapter's serial or description afterwards leaves them as
    // they are unless set_text is called again.
    set_text(&a, 2, a.description);
    set_text(&a, 3, a.serial);
    return a;
}

void set_text(adapter* a, int which, const std::string& bytes) {
    auto& text = a->texts[static_cast<std::size_t>(which)];
    text.fill('\0');
    // A text of 64 bytes fills the field without a NUL and a longer one is cut, so readers must go
    // by the field's size.
    std::memcpy(text.data(), bytes.data(), std::min(text_size, bytes.size()));
}

// Rebuilds the adapters from the script and clears counters, handles, the enumeration and the
// trace. The trace path, the standard output probe and the clock mode stay as they were, so a test
// sets those once for several scenarios.
void set_scenario(const scenario& s) {
    state& state_now = st();
    state_now.scenario_set = true;
    state_now.adapters.clear();
    for (std::size_t i = 0; i < s.adapters.size(); ++i) {
        adapter_state a;
        a.script = s.adapters[i];
        a.order = a.script.order >= 0 ? a.script.order : static_cast<int64_t>(i);
        // Goes through add_event so that the timeline needn't be sorted in the scenario.
        for (const timeline_event& e : a.script.timeline) add_event(&a, presence{e.at_ms, e.present});
        latch_record_functions(&a);
        const int scripted[4] = {a.script.running_cbus0, a.script.running_cbus1, a.script.running_cbus2,
                                 a.script.running_cbus3};
        // Overrides the functions just latched from the record, pin by pin; -1 keeps the record's.
        // This gives a chip whose record was programmed but which hasn't reset since: it runs the
        // old functions until a port cycle.
        for (std::size_t pin = 0; pin < 4; ++pin) {
            if (scripted[pin] >= 0) a.running[pin] = scripted[pin];
        }
        state_now.adapters.push_back(a);
    }
    state_now.faults = s.faults;
    state_now.enumeration_failure = s.enumeration_failure;
    state_now.port_usable_while_open = s.port_usable_while_open;
    state_now.command_status = s.command_status;
    state_now.command_ms = s.command_ms;
    state_now.last_open_failure = ft_open_failure_unknown;
    state_now.fail_call = s.fail_call;
    state_now.clock = 0;
    state_now.start = std::chrono::steady_clock::now();
    state_now.calls = 0;
    state_now.op_calls.clear();
    state_now.handles.clear();
    state_now.enumerated.clear();
    state_now.enumerated_once = false;
    state_now.trace.clear();
}

// The flag makes ensure_ready leave CBUSCTL_SIM_TRACE alone. A call later in the run still works,
// as the path is used only when the file is written.
void set_trace_path(const std::string& path) {
    st().trace_path = path;
    st().trace_path_set = true;
}

void set_stdout_probe(stdout_probe probe) { st().probe = probe; }

std::vector<std::string> trace_lines() { return st().trace; }

void check_at_exit() {
    for (std::size_t i = 0; i < st().handles.size(); ++i) {
        handle_state& h = st().handles[i];
        if (h.open && !h.reported) {
            // Marked before it is recorded, so a test may call this itself and the exit hook won't
            // report the same handle again.
            h.reported = true;
            violation("left_open", "exit", std::to_string(i + 1));
        }
    }
}

uint64_t now_ms() {
    state& s = st();
    // Before the first driver call the clock mode isn't known and the start time isn't set, so the
    // stored clock is the answer until then.
    if (s.real_clock && s.ready) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - s.start);
        s.clock = static_cast<uint64_t>(ms.count());
    }
    return s.clock;
}

void write_trace() { write_trace_file(); }

}  // namespace sim

using namespace sim;

extern "C" {

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count) {
    bool injected = begin_call("FT_CreateDeviceInfoList");
    line l("FT_CreateDeviceInfoList");
    l.add("call", st().calls);
    // A scripted enumeration failure makes this call fail each time, an injected fault just the
    // chosen one. Only the first sets the reason that ft_last_open_failure tells; an injected one
    // leaves the reason as it was.
    FT_STATUS status = injected || st().enumeration_failure != 0 ? status_io_error : FT_OK;
    if (st().enumeration_failure != 0) st().last_open_failure = static_cast<ft_open_failure>(st().enumeration_failure);
    if (count == nullptr) {
        violation("null_argument", "FT_CreateDeviceInfoList");
        status = status_io_error;
    } else if (status != FT_OK) {
        *count = 7;
    } else {
        // Freezes who is listed and in what order. FT_GetDeviceInfoDetail and the ft_listed_
        // operations index this list until the next successful enumeration, even if an adapter is
        // unplugged in between. A failed enumeration leaves the previous list in place.
        st().enumerated = present_adapters();
        st().enumerated_once = true;
        *count = static_cast<uint32_t>(st().enumerated.size());
        // Slow devices (strings read over USB) make the enumeration take time; it ends after the trace line.
        for (std::size_t k : st().enumerated) {
            // The delays add up: two adapters of 100 and 200 ms move the clock by 300.
            if (!st().real_clock) st().clock += st().adapters[k].script.list_delay_ms;
        }
    }
    l.add("status", status);
    if (status == FT_OK) l.add("count", *count);
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                         uint32_t* location_id, char* serial, char* description,
                                         FT_HANDLE* handle) {
    bool injected = begin_call("FT_GetDeviceInfoDetail");
    line l("FT_GetDeviceInfoDetail");
    l.add("call", st().calls).add("index", index);
    FT_STATUS status = injected ? status_io_error : FT_OK;
    // Only these three outputs are required; flags, type, location and handle may be null and are
    // then skipped.
    if (id == nullptr || serial == nullptr || description == nullptr) {
        violation("null_argument", "FT_GetDeviceInfoDetail");
        status = status_io_error;
    } else if (status == FT_OK && (!st().enumerated_once || index >= st().enumerated.size())) {
        status = status_device_not_found;
    }
    if (status == FT_OK) {
        const std::size_t k = st().enumerated[index];
        const adapter& a = st().adapters[k].script;
        // The vendor's DLL can't tell anything but the type of a device that another process holds.
        const bool held = held_elsewhere(st().adapters[k]);
        const uint32_t listed_location = held ? 0 : a.location;
        *id = held ? 0 : a.id;
        // The vendor's driver cuts a longer serial number to 15 characters and a NUL.
        copy_text(serial, ft_serial_size,
                  held ? std::string() : a.serial.size() > ft_serial_size ? a.serial.substr(0, ft_serial_size - 1) : a.serial);
        copy_text(description, ft_description_size, held ? std::string() : a.description);
        // The open flag is set both for another process's device and for one opened here, but only
        // the former loses its ID, texts and location.
        const uint32_t listed_flags = held || open_here(k) ? flag_opened : 0;
        if (flags != nullptr) *flags = listed_flags;
        if (type != nullptr) *type = a.type;
        if (location_id != nullptr) *location_id = listed_location;
        if (handle != nullptr) *handle = nullptr;
        l.add("status", status);
        l.add("flags", listed_flags).add("id", hex_word(*id)).add("location", hex_word(listed_location));
        l.add("serial", hex(serial, ft_serial_size)).add("description", hex(description, ft_description_size));
    } else {
        // On failure the outputs are overwritten rather than left alone, so a caller that ignores
        // the status doesn't get by on old values.
        if (id != nullptr) *id = 0xdeadbeef;
        fill_junk(serial, ft_serial_size);
        fill_junk(description, ft_description_size);
        l.add("status", status);
    }
    record(l);
    return status;
}

}  // extern "C"

namespace {

// The largest size_t, which can't be an adapter's index.
constexpr std::size_t no_adapter = static_cast<std::size_t>(-1);

// The open shared by FT_Open and FT_OpenEx: adapter `k` (no_adapter: none matched) into `*handle`.
// A device that is still leaving after a port cycle opens, but its handle is stale at once.
FT_STATUS open_adapter_number(const char* op, bool injected, std::size_t k, FT_HANDLE* handle, line& l) {
    state& s = st();
    for (const handle_state& h : s.handles) {
        if (h.open) {
            // Having a second handle open is recorded as a violation, once per call, but doesn't
            // make the open fail: a different adapter still opens.
            violation("second_open", op);
            break;
        }
    }
    FT_STATUS status = injected ? status_io_error : FT_OK;
    // Reset for each open, so a reason never outlives the open it belongs to. An open that fails
    // through an injected fault keeps "unknown".
    s.last_open_failure = ft_open_failure_unknown;
    if (handle == nullptr) {
        violation("null_argument", op);
        status = status_io_error;
    } else if (status == FT_OK) {
        if (k == no_adapter) {
            status = status_device_not_found;
            s.last_open_failure = ft_open_failure_not_found;
        } else {
            // Being in use wins over the scripted reason when both apply.
            bool busy = open_here(k) || held_elsewhere(s.adapters[k]);
            if (!s.adapters[k].script.opens || busy) status = status_device_not_opened;
            if (busy) s.last_open_failure = ft_open_failure_in_use;
            else if (!s.adapters[k].script.opens) s.last_open_failure = static_cast<ft_open_failure>(s.adapters[k].script.open_failure);
            if (status == FT_OK) {
                const adapter_state& a = s.adapters[k];
                // Say a cycle at 1000 with a leave time of 200 raised the generation from 0 to 1.
                // An open at 1100 still reaches the departing device and gets generation 0, so
                // handle_alive refuses it; an open at 1200 or later gets 1.
                unsigned generation = s.clock < a.departing_until ? a.generation - 1 : a.generation;
                s.handles.push_back(handle_state{k, generation, s.clock, true, false});
                *handle = reinterpret_cast<FT_HANDLE>(handle_base + s.handles.size());
            }
        }
    }
    l.add("status", status);
    if (status == FT_OK) l.add("handle", s.handles.size()).add("adapter", s.handles.back().adapter_index);
    record(l);
    return status;
}

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_Open(int32_t index, FT_HANDLE* handle) {
    bool injected = begin_call("FT_Open");
    line l("FT_Open");
    l.add("call", st().calls).add("index", index);
    // The index counts the adapters present at this moment, not those of the last enumeration.
    // After an unplug or a change of order the same index can mean another device than
    // FT_GetDeviceInfoDetail described.
    std::vector<std::size_t> present = present_adapters();
    // The negative case is tested first because the cast would turn it into a huge index.
    std::size_t k = index < 0 || static_cast<std::size_t>(index) >= present.size()
                        ? no_adapter
                        : present[static_cast<std::size_t>(index)];
    return open_adapter_number("FT_Open", injected, k, handle, l);
}

FT_STATUS FT_CALL FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    bool injected = begin_call("FT_OpenEx");
    line l("FT_OpenEx");
    l.add("call", st().calls).add("flags", flags);
    std::size_t k = no_adapter;
    std::vector<std::size_t> present = present_adapters();
    if (flags == ft_open_by_location) {
        // For an open by location the pointer's value is itself the number; it isn't dereferenced.
        auto location = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        l.add("location", hex_word(location));
        for (std::size_t candidate : present) {
            if (st().adapters[candidate].script.location == location && !held_elsewhere(st().adapters[candidate])) {
                k = candidate;
            }
        }
    } else if (flags == ft_open_by_serial_number && arg != nullptr) {
        // The length is bounded, so a serial number that fills its buffer without a NUL isn't read
        // past the end.
        std::string serial(static_cast<const char*>(arg), strnlen(static_cast<const char*>(arg), ft_full_serial_size));
        l.add("serial", hex(serial.data(), serial.size()));
        std::size_t matches = 0;
        for (std::size_t candidate : present) {
            if (st().adapters[candidate].script.serial == serial && !held_elsewhere(st().adapters[candidate])) {
                k = candidate;
                ++matches;
            }
        }
        // Two present adapters with one serial number count as no match, so the open fails with
        // "not found" instead of picking one of them.
        if (matches != 1) k = no_adapter;
    } else {
        // Reached for a null serial number as well as for flags of neither kind. The call carries
        // on with no adapter, so it also ends as "not found".
        violation("null_argument", "FT_OpenEx");
    }
    // The vendor's DLL can't learn a held device's location or serial number: it finds none. A driver
    // over it can still tell from the listing that another program holds a device.
    FT_STATUS status = open_adapter_number("FT_OpenEx", injected, k, handle, l);
    bool held = std::any_of(present.begin(), present.end(),
                            [](std::size_t candidate) { return held_elsewhere(st().adapters[candidate]); });
    // Has to follow the shared open, which has just set the reason to "not found". The status
    // stays 2; only the reason changes, and it changes if any present adapter is held, not
    // necessarily the one asked for.
    if (status == status_device_not_found && held) st().last_open_failure = ft_open_failure_in_use;
    return status;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
    bool injected = begin_call("FT_Close");
    line l("FT_Close");
    l.add("call", st().calls).add("handle", handle_name(handle));
    // Uses open_handle and not handle_status, so a handle whose adapter has gone away still closes
    // with FT_OK. Closing twice is a violation.
    handle_state* h = open_handle(handle, "FT_Close");
    FT_STATUS status = h == nullptr ? status_invalid_handle : (injected ? status_io_error : FT_OK);
    // Closed whatever the status: callers rely on a closed handle being gone.
    if (h != nullptr) h->open = false;
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE handle, int32_t* port) {
    bool injected = begin_call("FT_GetComPortNumber");
    line l("FT_GetComPortNumber");
    l.add("call", st().calls).add("handle", handle_name(handle));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_GetComPortNumber", injected, &h);
    if (port == nullptr) {
        violation("null_argument", "FT_GetComPortNumber");
        status = status_io_error;
    } else {
        *port = status == FT_OK ? st().adapters[h->adapter_index].script.port : 77;
        unsigned& missing = st().adapters[h->adapter_index].port_missing;
        if (status == FT_OK && missing > 0) {
            --missing;
            *port = -1;
        }
    }
    l.add("status", status);
    if (status == FT_OK) l.add("port", *port);
    record(l);
    return status;
}

// Checks the handle and traces the rate; the simulated chip keeps no baud rate, so nothing else
// depends on it.
FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    bool injected = begin_call("FT_SetBaudRate");
    line l("FT_SetBaudRate");
    l.add("call", st().calls).add("handle", handle_name(handle)).add("baud", baud);
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_SetBaudRate", injected, &h);
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    bool injected = begin_call("FT_SetBitMode");
    line l("FT_SetBitMode");
    l.add("call", st().calls).add("handle", handle_name(handle));
    l.add("mask", hex_byte(mask)).add("mode", hex_byte(mode));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_SetBitMode", injected, &h);
    l.add("status", status);
    if (status == FT_OK) {
        adapter_state& a = st().adapters[h->adapter_index];
        // The mode and mask belong to the adapter, not to the handle: they outlast FT_Close and
        // hold until the next successful call or a port cycle. A failed call leaves the pins as
        // they were.
        a.bit_mode = mode;
        a.bit_mask = mask;
        // What the target sees from then on: RESET (CBUS3) and BOOT (CBUS0) of the default wiring,
        // and every pin CBUS3..CBUS0 for any wiring, '0'/'1'/'z'.
        l.add("reset", driven_level(a, 3)).add("boot", driven_level(a, 0));
        std::string pins;
        // Written from CBUS3 down to CBUS0, so mask 0x91 in CBUS bit-bang mode on a default
        // adapter reads "0zz1".
        for (int pin = 3; pin >= 0; --pin) pins += driven_level(a, pin);
        l.add("pins", pins);
    }
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_GetBitMode(FT_HANDLE handle, uint8_t* levels) {
    bool injected = begin_call("FT_GetBitMode");
    line l("FT_GetBitMode");
    l.add("call", st().calls).add("handle", handle_name(handle));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_GetBitMode", injected, &h);
    // The null check comes after the handle's, so a call with both mistakes records both
    // violations. On failure the levels are set to a fixed filler value instead of being left
    // alone.
    if (levels == nullptr) {
        violation("null_argument", "FT_GetBitMode");
        status = status_io_error;
    } else {
        *levels = status == FT_OK ? pin_levels_of(st().adapters[h->adapter_index]) : 0xA5;
    }
    l.add("status", status);
    if (status == FT_OK) l.add("levels", hex_byte(*levels));
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_Purge(FT_HANDLE handle, uint32_t mask) {
    bool injected = begin_call("FT_Purge");
    line l("FT_Purge");
    l.add("call", st().calls).add("handle", handle_name(handle)).add("mask", mask);
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_Purge", injected, &h);
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_EEPROM_Read(FT_HANDLE handle, void* record_out, uint32_t size, char* manufacturer,
                                 char* manufacturer_id, char* description, char* serial) {
    bool injected = begin_call("FT_EEPROM_Read");
    line l("FT_EEPROM_Read");
    l.add("call", st().calls).add("handle", handle_name(handle)).add("size", size);
    uint32_t type = 0;
    // The caller puts the device type into the record before the call, as the vendor's operation
    // expects. It is copied out only if the buffer is large enough, and by memcpy because the
    // buffer has no known alignment.
    if (record_out != nullptr && size >= sizeof type) std::memcpy(&type, record_out, sizeof type);
    l.add("type", type);
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_EEPROM_Read", injected, &h);
    char* texts[4] = {manufacturer, manufacturer_id, description, serial};
    // Argument mistakes replace whatever status the handle gave. The scripted read failure is
    // looked at last and only when the status is still FT_OK, which guarantees that h isn't null
    // there.
    if (record_out == nullptr || std::any_of(texts, texts + 4, [](char* t) { return t == nullptr; })) {
        violation("null_argument", "FT_EEPROM_Read");
        status = status_io_error;
    } else if (size != record_size || type != ft_device_type_x_series) {
        violation("bad_record", "FT_EEPROM_Read");
        status = status_io_error;
    } else if (status == FT_OK && !st().adapters[h->adapter_index].script.eeprom_read_works) {
        status = status_io_error;
    }
    if (status == FT_OK) {
        const adapter& a = st().adapters[h->adapter_index].script;
        std::memcpy(record_out, a.record.data(), record_size);
        // Copies all 64 bytes of each text, so the caller's buffers must be that large; a
        // full-length text arrives without a NUL.
        for (int i = 0; i < 4; ++i) std::memcpy(texts[i], a.texts[static_cast<std::size_t>(i)].data(), text_size);
    } else {
        for (char* text : texts) fill_junk(text, text_size);
    }
    l.add("status", status);
    if (status == FT_OK) {
        l.add("record", hex(record_out, record_size));
        static const char* const names[4] = {"manufacturer", "manufacturer_id", "description", "serial"};
        for (int i = 0; i < 4; ++i) l.add(names[i], hex(texts[i], text_size));
    }
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_EEPROM_Program(FT_HANDLE handle, void* record_in, uint32_t size, char* manufacturer,
                                    char* manufacturer_id, char* description, char* serial) {
    bool injected = begin_call("FT_EEPROM_Program");
    line l("FT_EEPROM_Program");
    l.add("call", st().calls).add("handle", handle_name(handle)).add("size", size);
    char* texts[4] = {manufacturer, manufacturer_id, description, serial};
    static const char* const names[4] = {"manufacturer", "manufacturer_id", "description", "serial"};
    bool complete = record_in != nullptr && std::none_of(texts, texts + 4, [](char* t) { return t == nullptr; });
    // Traced before the checks, so the data of a refused write can be seen too. At most `size`
    // bytes of the record are read, since the caller promises no more, but each text is read at
    // its full 64 bytes.
    if (complete) {
        l.add("record", hex(record_in, std::min<std::size_t>(size, record_size)));
        for (int i = 0; i < 4; ++i) l.add(names[i], hex(texts[i], text_size));
    }
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_EEPROM_Program", injected, &h);
    if (!complete) {
        violation("null_argument", "FT_EEPROM_Program");
        status = status_io_error;
    } else if (size != record_size) {
        violation("bad_record", "FT_EEPROM_Program");
        status = status_io_error;
    } else if (status == FT_OK && !st().adapters[h->adapter_index].script.eeprom_program_works) {
        status = status_io_error;
    }
    // With program_sticks off the call still answers FT_OK and changes nothing, which a caller
    // finds out only by reading the record back.
    if (status == FT_OK && st().adapters[h->adapter_index].script.program_sticks) {
        // Only the stored record changes. The running CBUS functions, and with them the pins, stay
        // as they are until FT_CyclePort latches the record.
        adapter& a = st().adapters[h->adapter_index].script;
        std::memcpy(a.record.data(), record_in, record_size);
        for (int i = 0; i < 4; ++i) std::memcpy(a.texts[static_cast<std::size_t>(i)].data(), texts[i], text_size);
    }
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle) {
    bool injected = begin_call("FT_CyclePort");
    line l("FT_CyclePort");
    l.add("call", st().calls).add("handle", handle_name(handle));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "FT_CyclePort", injected, &h);
    if (status == FT_OK) {
        adapter_state& a = st().adapters[h->adapter_index];
        uint64_t gone = st().clock + static_cast<uint64_t>(a.script.cycle_leave_ms);
        // From here on this handle is stale, along with any other opened earlier on the adapter.
        ++a.generation;
        a.departing_until = gone;
        add_event(&a, presence{gone, false});
        // For a cycle at 1000 with a leave time of 200 and 3000 away, the events are gone at 1200
        // and present at 4200. With -1 only the departure is added, and the adapter stays away
        // unless its timeline brings it back.
        if (a.script.cycle_away_ms >= 0) {
            add_event(&a, presence{gone + static_cast<uint64_t>(a.script.cycle_away_ms), true});
        }
        // Nobody can see the chip again before it is back, so it takes its new state now.
        if (a.script.cycle_reloads) latch_record_functions(&a);
        a.bit_mode = 0;
        a.bit_mask = 0;
        if (a.script.cycle_order >= 0) a.order = a.script.cycle_order;
        // "Unchanged" is -2 here because -1 already means that the adapter has no COM port.
        if (a.script.cycle_port != -2) a.script.port = a.script.cycle_port;
        if (!a.script.cycle_opens) a.script.opens = false;
        // Loads the countdown that FT_GetComPortNumber works off: with 2, the next two successful
        // asks get -1 and the third the real port.
        a.port_missing = a.script.cycle_port_missing;
    }
    l.add("status", status);
    record(l);
    return status;
}

}  // extern "C"

// ---- What the vendor's library lacks ----

ft_open_failure ft_last_open_failure() {
    ensure_ready();
    line l("ft_last_open_failure");
    // Asking doesn't clear the reason, so it can be asked repeatedly. It isn't counted as a driver
    // call either, so it doesn't shift the numbering that faults go by.
    l.add("reason", static_cast<unsigned>(st().last_open_failure));
    record(l);
    return st().last_open_failure;
}

FT_STATUS ft_listed_serial_number(uint32_t index, char* serial) {
    bool injected = injected_extra("ft_listed_serial_number");
    line l("ft_listed_serial_number");
    l.add("index", index);
    FT_STATUS status = injected ? status_io_error : FT_OK;
    if (serial == nullptr) {
        violation("null_argument", "ft_listed_serial_number");
        status = status_io_error;
    } else if (status != FT_OK) {
        fill_junk(serial, ft_full_serial_size);
    } else if (!st().enumerated_once || index >= st().enumerated.size()) {
        status = status_device_not_found;
    } else {
        const adapter_state& a = st().adapters[st().enumerated[index]];
        // Gives the serial number uncut where FT_GetDeviceInfoDetail shortens it, but like that
        // call tells nothing of an adapter that another process holds.
        copy_text(serial, ft_full_serial_size, held_elsewhere(a) ? std::string() : a.script.serial);
    }
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS ft_listed_com_port(uint32_t index, int32_t* port) {
    bool injected = injected_extra("ft_listed_com_port");
    line l("ft_listed_com_port");
    l.add("index", index);
    FT_STATUS status = injected ? status_io_error : FT_OK;
    if (port == nullptr) {
        violation("null_argument", "ft_listed_com_port");
        status = status_io_error;
    } else if (status != FT_OK) {
        *port = 77;
    } else if (!st().enumerated_once || index >= st().enumerated.size()) {
        status = status_device_not_found;
    } else {
        // A held adapter reads as having no port (-1), with status FT_OK.
        const adapter_state& a = st().adapters[st().enumerated[index]];
        *port = held_elsewhere(a) ? -1 : a.script.port;
    }
    l.add("status", status);
    if (status == FT_OK) l.add("port", *port);
    record(l);
    return status;
}

FT_STATUS ft_listed_usb_path(uint32_t index, char* path) {
    bool injected = injected_extra("ft_listed_usb_path");
    line l("ft_listed_usb_path");
    l.add("index", index);
    FT_STATUS status = injected ? status_io_error : FT_OK;
    if (path == nullptr) {
        violation("null_argument", "ft_listed_usb_path");
        status = status_io_error;
    } else if (status != FT_OK) {
        fill_junk(path, ft_usb_path_size);
    } else if (!st().enumerated_once || index >= st().enumerated.size()) {
        status = status_device_not_found;
    } else {
        // Unlike the serial number and the port, the path is told for a held adapter too.
        copy_text(path, ft_usb_path_size, st().adapters[st().enumerated[index]].script.usb_path);
    }
    l.add("status", status);
    record(l);
    return status;
}

// Linux's form: "<bus>-<port>[.<port>...]", numbers 1..255 written without leading zeros, at most
// seven ports.
bool ft_usb_path_canonical(const char* text, char* path) {
    if (text == nullptr || path == nullptr) return false;
    std::string given = text;
    std::size_t dash = given.find('-');
    if (dash == std::string::npos) return false;
    auto number = [](const std::string& digits) {
        // At most three digits keeps std::stoi within range, and refusing a leading '0' rules out
        // both "0" and "01".
        if (digits.empty() || digits.size() > 3 || digits[0] == '0') return false;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
        }
        return std::stoi(digits) <= 255;
    };
    if (!number(given.substr(0, dash))) return false;
    std::size_t ports = 0;
    // The counter goes up per dot, not per port, so it ends one below the number of ports: "1-2.3"
    // leaves 1. Seven ports leave 6, which passes the test below; eight leave 7 and are refused.
    for (std::size_t from = dash + 1;; ++ports) {
        std::size_t dot = given.find('.', from);
        if (!number(given.substr(from, dot == std::string::npos ? std::string::npos : dot - from))) return false;
        if (dot == std::string::npos) break;
        from = dot + 1;
    }
    // The length must stay below the buffer size so that copy_text leaves a NUL. `path` is written
    // only on success.
    if (ports >= 7 || given.size() >= ft_usb_path_size) return false;
    copy_text(path, ft_usb_path_size, given);
    return true;
}

bool ft_port_usable_while_open() {
    // This may be the first call of the process, and the answer comes from the scenario.
    ensure_ready();
    return st().port_usable_while_open;
}

FT_STATUS ft_describe_chip(FT_HANDLE handle, ft_chip* chip) {
    ensure_ready();
    line l("ft_describe_chip");
    l.add("handle", handle_name(handle));
    handle_state* h = nullptr;
    // No fault can be injected here; the call fails only through its handle or a null argument.
    FT_STATUS status = handle_status(handle, "ft_describe_chip", false, &h);
    if (chip == nullptr) {
        violation("null_argument", "ft_describe_chip");
        status = status_io_error;
    } else if (status == FT_OK) {
        *chip = ft_chip{};
        const adapter& a = st().adapters[h->adapter_index].script;
        chip->id = a.id;
        copy_text(chip->member, sizeof chip->member, a.member);
        chip->cbus_pins = a.cbus_pins;
        l.add("id", hex_word(chip->id)).add("cbus_pins", hex_byte(chip->cbus_pins));
        if (!a.member.empty()) l.add("member", hex(a.member.data(), a.member.size()));
    }
    l.add("status", status);
    record(l);
    return status;
}

// The simulated adapters keep the record and its texts, as the vendor's DLL reads them: there is no
// word image to give.
FT_STATUS ft_read_eeprom_image(FT_HANDLE handle, uint8_t* image) {
    ensure_ready();
    line l("ft_read_eeprom_image");
    l.add("handle", handle_name(handle));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "ft_read_eeprom_image", false, &h);
    if (image == nullptr) violation("null_argument", "ft_read_eeprom_image");
    // Only a working handle gets "not supported"; a closed or stale one keeps its own status, so
    // callers can tell the cases apart. The image isn't written in either case.
    if (status == FT_OK) status = 17;  // the vendor's FT_NOT_SUPPORTED
    l.add("status", status);
    record(l);
    return status;
}

FT_STATUS ft_usb_path(FT_HANDLE handle, char* path) {
    ensure_ready();
    line l("ft_usb_path");
    l.add("handle", handle_name(handle));
    handle_state* h = nullptr;
    FT_STATUS status = handle_status(handle, "ft_usb_path", false, &h);
    if (path == nullptr) {
        violation("null_argument", "ft_usb_path");
        status = status_io_error;
    } else if (status == FT_OK) {
        // Built from the location, so the first default adapter gives "sim-0x1". This differs from
        // the "1-1" that ft_listed_usb_path tells for it; the two can't be compared.
        const std::string text = "sim-" + hex_word(st().adapters[h->adapter_index].script.location);
        copy_text(path, ft_usb_path_size, text);
        l.add("path", text);
    }
    l.add("status", status);
    record(l);
    return status;
}

namespace sim {

void sleep_ms(uint32_t ms) {
    ensure_ready();
    line l("os_sleep_ms");
    l.add("ms", ms);
    // Recorded before the clock moves, so t is the time at which the sleep began. In real-time
    // mode the caller does the sleeping and the clock follows by itself.
    record(l);
    if (!st().real_clock) st().clock += ms;
}

void trace_os_call(const char* op) {
    ensure_ready();
    line l(op);
    record(l);
}

int run_command(const std::vector<std::string>& args) {
    ensure_ready();
    line l("os_run_command");
    l.add("args", args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Arguments are written in hex because they may hold spaces: "a b" becomes arg0=612062.
        // The count goes before them, so an empty argument can be told from a missing one.
        l.add(("arg" + std::to_string(i)).c_str(), hex(args[i].data(), args[i].size()));
    }
    l.add("ms", st().command_ms).add("status", st().command_status);
    record(l);
    // The jump passes over any timeline events within the command's run, so adapters may have come
    // or gone, and handles died, by the time it returns.
    if (!st().real_clock) st().clock += st().command_ms;
    return st().command_status;
}

}  // namespace sim
