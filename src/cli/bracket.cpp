// The bracket's run: the sequences before and after the command, the port handed to it, and the exit
// status the command decides.
#include "cli/bracket.h"

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/adapter.h"
#include "os/port_name.h"
#include "os/process.h"
#include "target/cbus_config.h"
#include "target/pin_sequences.h"

namespace {

// The port as the system names it: its device path where there is one, else COM<n>.
std::string port_name(int32_t port) {
    char path[64];
    if (os_tty_path(port, path, sizeof path)) return path;
    return "COM" + std::to_string(port);
}

// The command's arguments with every "{port}" replaced by `port`.
std::vector<std::string> command_with_port(const run_request& request, char* const argv[],
                                           const std::string& port) {
    static const std::string placeholder = "{port}";
    std::vector<std::string> command;
    for (int i = 0; i < request.command_count; ++i) {
        std::string argument = argv[request.command_at + i];
        for (std::size_t at = argument.find(placeholder); at != std::string::npos;
             at = argument.find(placeholder, at + port.size())) {
            argument.replace(at, placeholder.size(), port);
        }
        command.push_back(argument);
    }
    return command;
}

int run_command(std::vector<std::string> command) {
    std::vector<char*> argv;
    for (std::string& argument : command) argv.push_back(&argument[0]);
    argv.push_back(nullptr);
    return os_run_command(argv.data());
}

bool has_port() {
    if (adapter_port() != -1) return true;
    std::fflush(stdout);
    std::fputs("cbusctl: the adapter has no serial port now (no driver has made one for it), so the "
               "command is not run\n",
               stderr);
    return false;
}

void close_if_open() {
    if (adapter_handle != nullptr) close_adapter();
}

}  // namespace

int run_bracket(const run_request& request, char* const argv[]) {
    // Nothing is driven for a command that can't be given its port.
    if (!has_port()) close_and_exit(exit_cannot_open);
    if (request.bootloader) {
        enter_bootloader(request.wiring);
    } else if (request.reset) {
        configure_cbus_io_mode(request.wiring);
    } else {
        release_cbus_pins();
    }
    int status = exit_done;
    if (has_port()) {
        std::printf("COM%d\n", static_cast<int>(adapter_port()));
        std::fflush(stdout);
        const std::string port = port_name(adapter_port());
        if (!ft_port_usable_while_open()) close_adapter();
        status = run_command(command_with_port(request, argv, port));
    } else {
        status = exit_cannot_open;
    }
    // From here on, every end of the run reports the command's failure rather than its own.
    end_runs_with(status);
    if (request.reset) {
        ft_open_failure why = ft_open_failure_unknown;
        if (adapter_handle == nullptr && !reopen_adapter(&why)) {
            std::printf("Can not open FTDI adapter.\n\n");
            std::fflush(stdout);
            report_open_failure(why);
            return status != exit_done ? status : exit_cannot_open;
        }
        hard_reset(request.wiring);
    }
    close_if_open();
    return status;
}
