// os_run_command for programs linked with the simulated driver: the command is traced with its
// arguments and plays the scenario's command_status and command_ms on the virtual clock.
#include "os/process.h"
#include "sim.h"

int os_run_command(char* const argv[]) {
    std::vector<std::string> args;
    for (char* const* argument = argv; *argument != nullptr; ++argument) args.emplace_back(*argument);
    return sim::run_command(args);
}
