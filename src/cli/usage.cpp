// The help texts. The examples are what -h has always printed, byte for byte: scripts may read them.
#include "cli/usage.h"

#include <cstdio>
#include <cstring>

#ifndef CBUSCTL_VERSION
#error "the build defines CBUSCTL_VERSION"
#endif

void print_examples(const char* name) {
    std::printf(
        "Some examples:\n"
        "%s -b (activate bootloader using CBUS3 as RESET and CBUS0 as BOOT)\n"
        "%s -r (hard reset using CBUS as RESET)\n",
        name, name);
    std::fflush(stdout);
}

namespace {

// The width of "Usage: <name> ", so that a continued synopsis line starts under the first option.
int usage_indent(const char* name) { return static_cast<int>(std::strlen("Usage: ") + std::strlen(name) + 1); }

}  // namespace

void print_usage(const char* name) {
    std::printf(
        "Usage: %s [-b] [-r] [-d<index> | -s<serial> | -p<port>]\n"
        "%*s[--reset=CBUS<n>[:low|:high]] [--boot=CBUS<n>[:high|:low]|none]\n"
        "       %s --restore[=<file>] [-d<index> | -s<serial> | -p<port>]\n"
        "       %s -l | -h | --help | --version\n"
        "Drives a target's RESET line (CBUS3) and BOOT line (CBUS0) through an FTDI\n"
        "X-series adapter. Without -b and -r, prints the adapter's COM port.\n"
        "\n"
        "Options:\n"
        "  -b          start the target in its bootloader\n"
        "  -r          hard-reset the target (after the bootloader sequence with -b)\n"
        "  -d<index>   the adapter with that index in the listing; indexes follow the\n"
        "              USB port order and shift when adapters come and go\n"
        "  -s<serial>  the adapter with exactly that serial number\n"
        "  -p<port>    the adapter at that port: COM5 (on Linux also ttyUSB5 or\n"
        "              /dev/ttyUSB5)\n"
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
        "  -l          list the attached adapters and drive nothing\n"
        "  -h          print examples\n"
        "  --help      print this text\n"
        "  --version   print the version\n"
        "Of -d, -s and -p the last one counts, as does the last --reset, --boot and\n"
        "--restore. Letters may be upper case; the names --reset, --boot, --restore,\n"
        "--help and --version are written exactly so. Any other argument that begins\n"
        "with \"-\" ends the run with status 2 before an adapter is opened.\n"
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
        "  2    unknown option, invalid adapter index or name, invalid pin, or\n"
        "       --restore with -b/-r\n"
        "  3    the adapter could not be opened, or no adapter matches\n"
        "  4    the EEPROM or the pins could not be written, the adapter is set up\n"
        "       for another wiring, or no usable backup\n"
        "  255  several adapters attached and none chosen (-1; cmd.exe sees -1,\n"
        "       which \"if errorlevel 1\" misses: test \"if %%errorlevel%% neq 0\")\n"
        "\n",
        name, usage_indent(name), "", name, name);
    print_examples(name);
}

void print_version() {
    std::printf("cbusctl %s\n", CBUSCTL_VERSION);
    std::fflush(stdout);
}
