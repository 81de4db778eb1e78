// The help texts. The examples are what -h has always printed, byte for byte: scripts may read them.
#include "cli/usage.h"

#include <cstdio>
#include <cstring>

#ifndef CBUSCTL_VERSION
#error "the build defines CBUSCTL_VERSION"
#endif

// Serves two callers: -h prints this text alone, and print_usage ends with it, so a change here
// shows in the --help output too. `name` must not be null; cbusctl_run passes "cbusctl" when
// argv[0] is missing.
void print_examples(const char* name) {
    // The name is an argument for each %s, not part of the format, so a percent sign in the
    // invoked path is printed as it stands.
    std::printf(
        "Some examples:\n"
        "%s -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
        "%s -r (hard reset using CBUS as RESET)\n",
        name, name);
    // When standard output is a pipe or a file, the text can sit in the buffer until a flush. This
    // one also pushes out what print_usage wrote before its call.
    std::fflush(stdout);
}

namespace {

// The width of "Usage: <name> ", so that a continued synopsis line starts under the first option.
int usage_indent(const char* name) { return static_cast<int>(std::strlen("Usage: ") + std::strlen(name) + 1); }

}  // namespace

// The text is written by hand, not built from option_table, so a new option, a changed default
// wiring or another exit status has to be entered here as well. `name` must not be null, since
// usage_indent measures it with strlen.
void print_usage(const char* name) {
    // The seven arguments follow the conversions in order: the name, two pairs of a width and ""
    // for the two %*s, then the name twice more. Each %*s pads the empty text to that width, which
    // printf requires to be an int. With "cbusctl" it is 7 + 7 + 1 = 15 spaces, so "[--reset"
    // starts right under "[-b]". A synopsis line added or moved needs its arguments added or moved
    // too. A literal percent sign is doubled, as in %%errorlevel%%, or printf would take it for a
    // conversion.
    std::printf(
        "Usage: %s [-b] [-r] [-d<index> | -s<serial> | -p<port> | -u<usb path>]\n"
        "%*s[--reset=CBUS<n>[:low|:high]] [--boot=CBUS<n>[:high|:low]|none]\n"
        "%*s[-- COMMAND [ARGS...]]\n"
        "       %s --restore[=<file>] [the adapter named as above]\n"
        "       %s -l [--json] | -h | --help | --version\n"
        "Drives a target's RESET line (CBUS3) and BOOT line (CBUS0) through an FTDI\n"
        "X-series adapter. Without -b and -r, prints the adapter's COM port.\n"
        "\n"
        "Options:\n"
        "  -b          start the target in its bootloader\n"
        "  -r          hard-reset the target (after the bootloader sequence with -b)\n"
        "  -d<index>   the adapter with that index in the listing; indexes follow the\n"
        "              USB port order and shift when adapters come and go\n"
        "  -s<serial>  the adapter with exactly that serial number\n"
        "  -p<port>    the adapter at that port: COM5 (on Linux also ttyUSB5,\n"
        "              /dev/ttyUSB5 or a link to it, such as /dev/serial/by-id/...)\n"
        "  -u<usb path>\n"
        "              the adapter at that USB port: on Linux 1-1.2 (bus-port.port),\n"
        "              on Windows the location that -l --json shows\n"
        "  --reset=CBUS<n>[:low|:high]\n"
        "              the pin wired to RESET, n 0 to 3, and the level that holds\n"
        "              the target in reset (default CBUS3:low)\n"
        "  --boot=CBUS<n>[:high|:low]\n"
        "              the pin wired to BOOT and the level that selects the\n"
        "              bootloader (default CBUS0:high)\n"
        "  --boot=none the target has no BOOT line: -r only\n"
        "  --restore   put back the CBUS0 to CBUS3 functions the adapter had before\n"
        "              cbusctl first rewrote its EEPROM (its oldest backup); not\n"
        "              with -b or -r\n"
        "  --restore=<file>\n"
        "              the same from that backup file\n"
        "  -- COMMAND [ARGS...]\n"
        "              run COMMAND after -b and before -r (the reset whatever its\n"
        "              status), each {port} in ARGS made the adapter's port\n"
        "              (/dev/ttyUSB5, COM5); its status is the run's when not 0\n"
        "  -l          list the attached adapters and drive nothing\n"
        "  --json      with -l: the listing as one JSON array\n"
        "  -h          print examples\n"
        "  --help      print this text\n"
        "  --version   print the version\n"
        "Of -d, -s, -p and -u the last one counts, as does the last --reset, --boot\n"
        "and --restore. Letters may be upper case; the names --reset, --boot,\n"
        "--restore, --json, --help and --version are written exactly so. Any other\n"
        "argument that begins with \"-\" before -- ends the run with status 2 before\n"
        "an adapter is opened.\n"
        "Without --reset and --boot, an adapter that already has CBUS1 or CBUS2 in\n"
        "I/O mode is set up for another board: when CBUS3 and CBUS0 would need a\n"
        "rewrite, nothing is written or driven (status 4). Give that board's options,\n"
        "or --reset=CBUS3 --boot=CBUS0 to set the adapter up for the default wiring.\n"
        "Before it first rewrites an adapter's EEPROM, cbusctl keeps it in\n"
        "~/.local/state/cbusctl/ ($XDG_STATE_HOME/cbusctl/; on Windows\n"
        "%%LOCALAPPDATA%%\\cbusctl\\).\n"
        "\n"
        "Exit status:\n"
        "  0    done\n"
        "  1    the adapter did not come back after its port cycle\n"
        "  2    unknown option, invalid adapter index or name, invalid pin, misplaced\n"
        "       -- or --json, or --restore with -b/-r\n"
        "  3    the adapter could not be opened, or no adapter matches\n"
        "  4    the EEPROM or the pins could not be written, the adapter is set up\n"
        "       for another wiring, or no usable backup\n"
        "  any  with -- COMMAND: the command's status when not 0 (128 + signal when\n"
        "       a signal ended it, 127 when it could not be started)\n"
        "  255  several adapters attached and none chosen (-1; cmd.exe sees -1,\n"
        "       which \"if errorlevel 1\" misses: test \"if %%errorlevel%% neq 0\")\n"
        "\n",
        name, usage_indent(name), "", usage_indent(name), "", name, name);
    // Comes last because its flush is the only one for the whole help text; without this call,
    // print_usage would need its own.
    print_examples(name);
}

// Takes no name, unlike the other two: the line begins with the fixed word "cbusctl" however the
// program was invoked.
void print_version() {
    // CBUSCTL_VERSION has to be defined as a quoted string, as %s reads it as text. The #error
    // above catches only a missing definition, not an unquoted one.
    std::printf("cbusctl %s\n", CBUSCTL_VERSION);
    std::fflush(stdout);
}
