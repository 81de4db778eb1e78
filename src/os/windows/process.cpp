// The bracket's command on Windows: CreateProcess with a command line quoted so that the C runtime's
// argument parsing gives the command back each argument as it was given (no shell), found as
// CreateProcess finds a program, PATH included. Console events meanwhile reach the command, which
// shares cbusctl's console; cbusctl's own handler lets them pass it by until the command has ended.
#include "os/process.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// One argument as the C runtime's parser reads it back: in quotes when it is empty or holds blanks or
// quotes; backslashes doubled only before a quote and before the closing quote.
void append_quoted(const char* argument, std::string* line) {
    std::string text = argument;
    if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string::npos) {
        *line += text;
        return;
    }
    *line += '"';
    std::size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        *line += std::string(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        *line += c;
    }
    *line += std::string(backslashes * 2, '\\');
    *line += '"';
}

// Handled here, so that cbusctl outlives the command and does its after-step.
BOOL WINAPI let_the_command_have_it(DWORD /*event*/) { return TRUE; }

HANDLE inheritable(DWORD which) {
    HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

}  // namespace

int os_run_command(char* const argv[]) {
    std::string line;
    for (char* const* argument = argv; *argument != nullptr; ++argument) {
        if (argument != argv) line += ' ';
        append_quoted(*argument, &line);
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    std::fflush(nullptr);
    SetConsoleCtrlHandler(let_the_command_have_it, TRUE);
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        DWORD error = GetLastError();
        SetConsoleCtrlHandler(let_the_command_have_it, FALSE);
        char why[256] = {};
        if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, why,
                           sizeof why, nullptr) == 0) {
            std::snprintf(why, sizeof why, "error %lu", static_cast<unsigned long>(error));
        }
        // The system's text ends with a line break of its own.
        for (std::size_t i = 0; why[i] != '\0'; ++i) {
            if (why[i] == '\r' || why[i] == '\n') why[i] = '\0';
        }
        std::fprintf(stderr, "cbusctl: can not start the command %s: %s\n", argv[0], why);
        return os_command_not_started;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (!GetExitCodeProcess(process.hProcess, &code)) code = 1;
    CloseHandle(process.hProcess);
    SetConsoleCtrlHandler(let_the_command_have_it, FALSE);
    return static_cast<int>(code);
}
