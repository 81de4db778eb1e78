// The help texts. The examples are what -h has always printed, byte for byte: scripts may read them.
#include "cli/usage.h"

#include <cstdio>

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

void print_usage(const char* name) {
    std::printf(
        "Usage: %s [-b] [-r] [-d<index> | -s<serial> | -p<port>]\n"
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
        "  -l          list the attached adapters and drive nothing\n"
        "  -h          print examples\n"
        "  --help      print this text\n"
        "  --version   print the version\n"
        "Of -d, -s and -p the last one counts. Letters may be upper case.\n"
        "\n"
        "Exit status:\n"
        "  0    done\n"
        "  1    the adapter did not come back after its port cycle\n"
        "  2    invalid adapter index or name\n"
        "  3    the adapter could not be opened, or no adapter matches\n"
        "  4    the EEPROM or the pins could not be written\n"
        "  255  several adapters attached and none chosen (-1; cmd.exe sees -1,\n"
        "       which \"if errorlevel 1\" misses: test \"if %%errorlevel%% neq 0\")\n"
        "\n",
        name, name);
    print_examples(name);
}

void print_version() {
    std::printf("cbusctl %s\n", CBUSCTL_VERSION);
    std::fflush(stdout);
}
