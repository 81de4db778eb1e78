// Child-process plumbing for the end-to-end tests: scenario and trace files, the environment the
// stand-in DLL reads, standard output through a pipe and the trace parsed into events.
#include "harness.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The build tree's paths and the arguments are ASCII; the stand-in reads its file names as narrow
// strings.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

// The step through unsigned char keeps bytes of 0x80 and above from being sign-extended: 0xE9
// becomes 0x00E9, not 0xFFE9.
std::wstring widen(const std::string& text) {
    std::wstring out;
    for (char c : text) out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return out;
}

std::wstring with_backslash(std::wstring folder) {
    // An empty folder stays empty, because a lone backslash would name the root of the current
    // drive.
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// A file that can't be opened reads as an empty string, with no error. A run that leaves no trace
// file therefore parses into no events.
std::string read_file(const std::wstring& path) {
    std::ifstream file(narrow(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void write_file(const std::wstring& path, const std::string& contents) {
    std::ofstream file(narrow(path), std::ios::binary | std::ios::trunc);
    file << contents;
    // A failed open also leaves the stream in a failed state, so this one check covers it.
    if (!file) throw std::runtime_error("can't write " + narrow(path));
}

std::string crlf_to_lf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a \r directly before a \n is dropped: "a\r\nb\rc" becomes "a\nb\rc".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// The first word of a line is the operation and the later words are key=value pairs:
// "FT_SetBitMode mask=1 mode=2" gives that op with two fields. Events keep the order of the lines,
// and blank lines give none.
std::vector<trace_event> parse_trace(const std::string& text) {
    std::vector<trace_event> events;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        trace_event event;
        if (!(words >> event.op)) continue;
        std::string word;
        while (words >> word) {
            std::size_t equals = word.find('=');
            if (equals == std::string::npos) continue;
            // The split is at the first '=', so "a=b=c" stores "b=c" under "a". A key repeated on
            // one line keeps its last value.
            event.fields[word.substr(0, equals)] = word.substr(equals + 1);
        }
        events.push_back(event);
    }
    return events;
}

// The TRUE in the attributes makes the handle inheritable, which a child needs to use it as a
// standard stream. The caller owns the handle and must close it.
HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("can't open " + narrow(path));
    return file;
}

struct child_output {
    std::string output;
    DWORD exit_code = 0;
};

// Runs `command_line` with standard output into a pipe (or into `output_path` when it is not empty)
// and standard error into `errors_path`.
child_output run_child(std::wstring command_line, const std::wstring& current_directory,
                       const std::wstring& errors_path, const std::wstring& output_path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE output_read = nullptr;
    HANDLE output_write = nullptr;
    if (!output_path.empty()) {
        output_write = inheritable_file(output_path, GENERIC_WRITE, CREATE_ALWAYS);
    } else if (!CreatePipe(&output_read, &output_write, &inherit, 0)) {
        throw std::runtime_error("CreatePipe failed");
    }
    // Both pipe ends are created inheritable, but the read end is the parent's alone. A child
    // holding a copy would keep the pipe open for reading even after the parent had closed its
    // end.
    if (output_read != nullptr) SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    // Reading from NUL reports end of file at once, so a child that reads its input can't hang
    // waiting on the console.
    HANDLE input = inheritable_file(L"NUL", GENERIC_READ, OPEN_EXISTING);
    HANDLE errors = inheritable_file(errors_path, GENERIC_WRITE, CREATE_ALWAYS);

    STARTUPINFOW startup{};
    startup.cb = static_cast<DWORD>(sizeof startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output_write;
    startup.hStdError = errors;
    PROCESS_INFORMATION process{};
    // CreateProcessW may modify the command line in place, hence the by-value parameter and the
    // pointer to its first character. The null environment argument hands the child this process's
    // variables, including those run_cbusctl has just set.
    BOOL started = CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  current_directory.empty() ? nullptr : current_directory.c_str(),
                                  &startup, &process);
    // Only the child may hold the write end now, so the reads below end when it does.
    CloseHandle(output_write);
    CloseHandle(input);
    CloseHandle(errors);
    if (!started) {
        if (output_read != nullptr) CloseHandle(output_read);
        throw std::runtime_error("can't start " + narrow(command_line));
    }

    child_output result;
    if (output_read != nullptr) {
        char buffer[4096];
        DWORD got = 0;
        // The pipe is drained before the wait below. In the other order, a child with more output
        // than the pipe holds would block on its write while the parent waited for it to exit.
        while (ReadFile(output_read, buffer, static_cast<DWORD>(sizeof buffer), &got, nullptr) &&
               got > 0) {
            result.output.append(buffer, got);
        }
        CloseHandle(output_read);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    // Read only after the exit, when the child has finished writing the file.
    if (!output_path.empty()) result.output = read_file(output_path);
    GetExitCodeProcess(process.hProcess, &result.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace

const std::string& trace_event::operator[](const std::string& key) const {
    // Static, so that the returned reference stays valid after the call. Looking up an absent key
    // adds nothing to the event.
    static const std::string missing = "<missing>";
    auto found = fields.find(key);
    return found == fields.end() ? missing : found->second;
}

// Base 0 lets the prefix choose the radix: "12" is 12, "0x10" is 16 and "010" is 8. The whole text
// must be used up, so "12ms" throws, and so does an absent key, whose "<missing>" stops at the
// first character.
int64_t trace_event::number(const std::string& key) const {
    const std::string& text = (*this)[key];
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0') throw std::runtime_error(op + ": no number in " + key);
    return value;
}

// The + 1 keeps the final separator, so callers can append a name directly.
std::wstring test_folder() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

std::wstring layout_folder(layout folder) {
    switch (folder) {
    case layout::dll_beside: return test_folder() + L"dll_beside\\";
    case layout::no_dll: return test_folder() + L"no_dll\\";
    case layout::incomplete_dll: return test_folder() + L"incomplete_dll\\";
    case layout::decoy_beside: return test_folder() + L"decoy_beside\\";
    case layout::probe_beside: return test_folder() + L"probe_beside\\";
    }
    return test_folder();
}

std::wstring system_folder() {
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    return with_backslash(std::wstring(path, length));
}

run_result run_cbusctl(const run_options& options) {
    // With the process id, the counter keeps the files of each run apart: the second run in
    // process 1234 uses the base name 1234_2.
    static int runs = 0;
    std::wstring base = test_folder() + L"runs\\";
    CreateDirectoryW(base.c_str(), nullptr);
    base += std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++runs);
    const std::wstring scenario_path = base + L".scenario";
    const std::wstring trace_path = base + L".trace";
    const std::wstring errors_path = base + L".stderr";
    write_file(scenario_path, options.scenario);
    // Process ids are reused, so an old trace may exist under this name. Without the delete, its
    // events could pass for those of this run.
    DeleteFileW(trace_path.c_str());

    // Read by the stand-in DLL in the child, which inherits this environment.
    SetEnvironmentVariableW(L"CBUSCTL_SIM_SCENARIO", scenario_path.c_str());
    SetEnvironmentVariableW(L"CBUSCTL_SIM_TRACE", trace_path.c_str());
    SetEnvironmentVariableW(L"CBUSCTL_SIM_CLOCK", L"real");
    const std::wstring state = base + L".state";
    CreateDirectoryW(state.c_str(), nullptr);
    SetEnvironmentVariableW(L"LOCALAPPDATA", state.c_str());
    // Applied last, so a test can override the variables set above, such as the clock.
    for (const auto& variable : options.environment) {
        SetEnvironmentVariableA(variable.first.c_str(), variable.second.c_str());
    }

    // The quotes allow for spaces in the folder. Arguments are appended as they are, so one
    // containing spaces must bring its own quotes.
    std::wstring command_line = L"\"" + layout_folder(options.folder) + L"cbusctl.exe\"";
    for (const std::string& arg : options.args) command_line += L" " + widen(arg);

    child_output child = run_child(command_line, options.current_directory, errors_path,
                                   options.stdout_to_file ? base + L".stdout" : std::wstring());
    run_result result;
    result.output = crlf_to_lf(child.output);
    std::istringstream errors(crlf_to_lf(read_file(errors_path)));
    for (std::string line; std::getline(errors, line);) {
        // Lines starting with this text go to `kept`, the others to `errors`. After getline, eof
        // means the last line had no newline, so none is added: "a\nb" stays "a\nb".
        const bool backup = line.rfind("cbusctl: the adapter's EEPROM as it was is kept in ", 0) == 0;
        (backup ? result.kept : result.errors) += line + (errors.eof() ? "" : "\n");
    }
    // The cast restores negative statuses: exit code 0xFFFFFFFF becomes -1.
    result.status = static_cast<int32_t>(child.exit_code);
    result.trace = parse_trace(read_file(trace_path));
    for (const auto& variable : options.environment) {
        // A null value removes the variable, so the next child doesn't inherit it. If it was one
        // of those set at the top, the next run writes it again.
        SetEnvironmentVariableA(variable.first.c_str(), nullptr);
    }
    return result;
}

bool same_contents(const std::wstring& path, const std::wstring& other) {
    std::ifstream a(narrow(path), std::ios::binary);
    std::ifstream b(narrow(other), std::ios::binary);
    // Both files must open first, because read_file returns an empty string for a missing one and
    // two missing files would compare equal.
    return a && b && read_file(path) == read_file(other);
}

std::vector<trace_event> events_of(const std::vector<trace_event>& trace, const std::string& op) {
    std::vector<trace_event> found;
    for (const trace_event& event : trace) {
        if (event.op == op) found.push_back(event);
    }
    return found;
}

// Gives one "mask/mode" string per call, in trace order and with the text as traced: mask=0x0
// mode=0x2 becomes "0x0/0x2". A field that is absent shows as "<missing>".
std::vector<std::string> bit_mode_calls(const std::vector<trace_event>& trace) {
    std::vector<std::string> calls;
    for (const trace_event& event : events_of(trace, "FT_SetBitMode")) {
        calls.push_back(event["mask"] + "/" + event["mode"]);
    }
    return calls;
}
