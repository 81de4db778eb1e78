// Control side of the simulated driver: scripted adapters, fault injection, the virtual clock and
// the call trace. The driver side is the FT_* operations of driver/ft_driver.h and os_sleep_ms.
// File formats: tests/sim/README.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

constexpr std::size_t record_size = 56;
constexpr std::size_t text_size = 64;

struct timeline_event {
    uint64_t at_ms;
    bool present;
};

struct adapter {
    uint32_t id = 0x04036015;
    // The whole serial number, up to 126 bytes, as ft_listed_serial_number reports it.
    // FT_GetDeviceInfoDetail gives up to 16 bytes of it (exactly 16 leave no NUL), a longer one cut to
    // 15 and a NUL as the vendor's driver does.
    std::string serial;
    std::string description = "FT230X Basic UART";  // up to 64 bytes (64 leave no NUL)
    int32_t port = -1;         // -1: no COM port
    int32_t cycle_port = -2;   // its port once it is back from a port cycle; -2: unchanged
    uint32_t list_delay_ms = 0;  // each FT_CreateDeviceInfoList takes this long while it is present
    bool opens = true;
    bool eeprom_read_works = true;
    bool eeprom_program_works = true;
    bool program_sticks = true;
    std::array<uint8_t, record_size> record{};
    // manufacturer, manufacturer ID, description, serial; zero padded.
    std::array<std::array<char, text_size>, 4> texts{};
    std::vector<timeline_event> timeline;  // empty: present from 0 on
    int64_t order = -1;                    // -1: its position in the scenario
    int64_t cycle_away_ms = 0;             // -1: never back after FT_CyclePort
    int64_t cycle_order = -1;              // -1: keeps its order key
    uint32_t location = 0;                 // location ID; default_adapter(k) gives k + 1
    // The CBUS0..CBUS3 functions the chip runs, latched from the record at power-up and at each port
    // cycle that reloads the configuration; -1: what the record says at the start.
    int running_cbus0 = -1;
    int running_cbus1 = -1;
    int running_cbus2 = -1;
    int running_cbus3 = -1;
    bool cycle_reloads = true;             // a port cycle latches the record's functions
    int64_t cycle_leave_ms = 0;            // after FT_CyclePort it stays listed this long, then goes
    // Why an open of it fails, as ft_last_open_failure tells it (ft_open_failure values); opens
    // no with 0 (unknown) by default. Setting it to another value makes the opens fail.
    uint32_t open_failure = 0;
    std::string member;                    // what ft_describe_chip tells of the X-series member; empty: nothing
    uint8_t cbus_pins = 0xFF;              // the CBUS pins ft_describe_chip reports (bit n: CBUSn); 0xFF: unknown
    uint32_t type = 9;                     // FT_GetDeviceInfoDetail's type field: 9 FT_DEVICE_X_SERIES
    // Another process holds it until this time (ms on the clock; -1: for good; 0: never): as the vendor's
    // DLL lists such a device, FT_GetDeviceInfoDetail sets flag bit 0 and fills no ID, serial number,
    // description or location; FT_Open refuses it (3), FT_OpenEx finds it by neither (2).
    int64_t held_until_ms = 0;
    bool cycle_opens = true;               // false: once back from a port cycle its opens are refused (3)
    unsigned cycle_port_missing = 0;       // once back from a port cycle, this many asks of its port answer -1
    std::string usb_path;                  // ft_listed_usb_path; default_adapter(k) gives "1-<k+1>"
};

// An adapter with the defaults of the scenario file for adapter number `k`: serial "SIM<k>", the
// default record (CBUS options already 8) and texts matching its serial and description.
adapter default_adapter(std::size_t k);

// Sets one of the four EEPROM texts (0 manufacturer .. 3 serial) from bytes; zero padded.
void set_text(adapter* a, int which, const std::string& bytes);

struct fault {
    std::string op;  // e.g. "FT_SetBitMode"
    unsigned nth;    // from 1
};

struct scenario {
    std::vector<adapter> adapters;
    std::vector<fault> faults;
    unsigned fail_call = 0;  // 0: none
    // Every FT_CreateDeviceInfoList fails, and ft_last_open_failure tells this reason
    // (ft_open_failure values); 0: enumerations work.
    uint32_t enumeration_failure = 0;
    // ft_port_usable_while_open: false plays the Windows driver, whose open excludes the COM port.
    bool port_usable_while_open = true;
    // The command of a bracket (os_run_command): its exit status and how long it runs.
    int command_status = 0;
    uint32_t command_ms = 0;
};

// Parses the scenario file format; false with a message naming the line on a mistake.
bool parse_scenario(const std::string& text, scenario* out, std::string* error);

// Starts afresh with `s`: virtual clock 0, no handle open, empty trace, call counters 0.
void set_scenario(const scenario& s);

// Where the trace goes when the process ends (overrides CBUSCTL_SIM_TRACE).
void set_trace_path(const std::string& path);

// Tells how many bytes the process has written to standard output; os_sleep_ms records it.
using stdout_probe = long long (*)();
void set_stdout_probe(stdout_probe probe);

// The trace so far, one line per event.
std::vector<std::string> trace_lines();

// The end-of-process check (handles still open) without ending the process.
void check_at_exit();

// Writes the trace file now, as the end of the process would.
void write_trace();

uint64_t now_ms();

// The simulated sleep behind os_sleep_ms: traced, then the virtual clock moves by `ms` (nothing moves
// in real-time mode).
void sleep_ms(uint32_t ms);

// Records a call of an operating-system operation without arguments (the termination bracket).
void trace_os_call(const char* op);

// The simulated command of a bracket: traced with its arguments, runs command_ms on the virtual clock
// and ends with command_status.
int run_command(const std::vector<std::string>& args);

}  // namespace sim
