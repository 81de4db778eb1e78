// Runs the real cbusctl.exe as a child process against the stand-in FTD2XX.dll (the simulated driver
// as a DLL) and hands back what a user and the adapter would see: the output with CRLF made LF, the
// exit status and the driver's call trace.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Folders beside the test program, each with its own copy of cbusctl.exe (made by the build).
enum class layout {
    dll_beside,         // the stand-in FTD2XX.dll next to the program
    no_dll,             // no FTD2XX.dll next to the program
    incomplete_dll,     // a stand-in that lacks FT_CyclePort next to the program
    decoy_beside,       // a complete DLL that never finds an adapter next to the program
    probe_beside,       // the stand-in and cbusctl_probe.dll (any DLL) next to the program
};

// One line of the driver's trace: the operation and its key=value fields.
struct trace_event {
    std::string op;
    std::map<std::string, std::string> fields;

    const std::string& operator[](const std::string& key) const;
    int64_t number(const std::string& key) const;  // decimal or 0x hexadecimal
};

struct run_result {
    std::string output;  // standard output, CRLF made LF
    std::string errors;  // standard error, CRLF made LF, but the lines in `kept`
    // The lines that name a new EEPROM backup, apart: many tests rewrite an adapter for other reasons.
    std::string kept;
    int32_t status = 0;  // the process exit code as the signed value the program returned
    std::vector<trace_event> trace;
};

struct run_options {
    layout folder = layout::dll_beside;
    std::string scenario;           // contents of the scenario file
    std::vector<std::string> args;  // after the program name
    std::wstring current_directory; // empty: the test program's folder
    // More variables for the run. Without LOCALAPPDATA among them, the run keeps its EEPROM backups
    // in a folder of its own.
    std::vector<std::pair<std::string, std::string>> environment;
    bool stdout_to_file = false;    // standard output into a file rather than a pipe
};

run_result run_cbusctl(const run_options& options);

// Folder of the test program and of a layout, each with a trailing backslash.
std::wstring test_folder();
std::wstring layout_folder(layout folder);

// The system folder, with a trailing backslash.
std::wstring system_folder();

// True when both files exist and hold the same bytes.
bool same_contents(const std::wstring& path, const std::wstring& other);

// The events of one operation, in order.
std::vector<trace_event> events_of(const std::vector<trace_event>& trace, const std::string& op);

// "mask/mode" of every FT_SetBitMode call, e.g. "0x91/0x20".
std::vector<std::string> bit_mode_calls(const std::vector<trace_event>& trace);
