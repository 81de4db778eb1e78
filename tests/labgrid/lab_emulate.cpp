// lab-emulate: runs a command (a labgrid client) against emulated FT-X adapters plugged in where a
// lab's hubs put them, each with the udev properties a real udev gives a USB device (ID_SERIAL_SHORT,
// ID_PATH, ID_VENDOR_ID, ...), so that labgrid's udev matching finds them; afterwards writes every
// CBUS pin change each adapter's target saw. The command's output and exit status pass through.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ftx_emulator.h"
#include "harness.h"

namespace {

const char* usage =
    "usage: lab-emulate [--adapter SERIAL@PATH[:bad-checksum]]... [--pins FILE] -- COMMAND [ARGS...]\n"
    "  --adapter  plug in an adapter with that serial number at USB port path PATH (bus-port[.port...],\n"
    "             hubs in between as needed), its EEPROM with the default RESET and BOOT pins (CBUS3,\n"
    "             CBUS0) in I/O mode; :bad-checksum gives it a factory EEPROM whose checksum is wrong\n"
    "  --pins     write '<serial> <CBUS0><CBUS1><CBUS2><CBUS3>' (0, 1, Z released) per pin change, in\n"
    "             the order the adapters saw them\n";

// One --adapter argument once parsed: "A1@1-1.2" becomes serial "A1", bus 1 and ports {1, 2}. The
// rest of the program relies on ports holding at least one number, which parse_path checks before
// it returns true.
struct plugged_adapter {
    std::string serial;
    int bus = 1;
    std::vector<int> ports;  // hub ports from the root down, the adapter's own port last
    bool bad_checksum = false;
};

struct options {
    std::vector<plugged_adapter> adapters;
    std::string pins_file;
    std::vector<std::string> command;
};

// "1-1.2" as bus 1 and ports {1, 2}; false when malformed.
bool parse_path(const std::string& text, plugged_adapter* a) {
    if (text.find_first_not_of("0123456789-.") != std::string::npos) return false;
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    a->bus = std::stoi(text.substr(0, dash));
    std::size_t from = dash + 1;
    while (from < text.size()) {
        std::size_t end = text.find('.', from);
        if (end == std::string::npos) end = text.size();
        // An empty port number, as in "1-1..2", ends here, before std::stoi could be handed an
        // empty string and throw.
        if (end == from) return false;
        a->ports.push_back(std::stoi(text.substr(from, end - from)));
        from = end + 1;
    }
    return !a->ports.empty() && a->bus > 0;
}

bool parse_adapter(std::string text, plugged_adapter* a) {
    const std::string flag = ":bad-checksum";
    // The suffix has to go before parse_path sees the text, because its character check refuses
    // ':' and letters. The size comparison comes first so that the subtraction can't wrap on a
    // text shorter than the flag.
    if (text.size() > flag.size() && text.compare(text.size() - flag.size(), flag.size(), flag) == 0) {
        a->bad_checksum = true;
        text.resize(text.size() - flag.size());
    }
    // The first '@' ends the serial number, so a serial can't contain one; an empty serial is
    // refused.
    const std::size_t at = text.find('@');
    if (at == std::string::npos || at == 0) return false;
    a->serial = text.substr(0, at);
    return parse_path(text.substr(at + 1), a);
}

bool parse(int argc, char* argv[], options* o) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const bool has_value = i + 1 < argc;
        // A fresh value for each argument: parse_path appends to ports, and what a failed parse
        // leaves half filled is dropped with it.
        plugged_adapter a;
        if (std::strcmp(argv[i], "--adapter") == 0 && has_value && parse_adapter(argv[i + 1], &a)) {
            o->adapters.push_back(a);
            ++i;
        } else if (std::strcmp(argv[i], "--pins") == 0 && has_value) {
            o->pins_file = argv[++i];
        } else {
            return false;
        }
    }
    // The extra increment steps over "--". Without a "--" the loop above ended at argc, so nothing
    // is collected and the empty command makes the parse fail.
    for (++i; i < argc; ++i) o->command.push_back(argv[i]);
    return !o->command.empty();
}

std::string sysfs_name(const plugged_adapter& a) {
    std::string name = std::to_string(a.bus) + "-";
    for (std::size_t i = 0; i < a.ports.size(); ++i) name += (i ? "." : "") + std::to_string(a.ports[i]);
    return name;
}

// What udev's usb_id and path_id builtins add to a USB device, as far as labgrid reads them.
// umockdev keeps a device's properties in its uevent file.
void add_udev_properties(const ftx::emulator& emulator, const plugged_adapter& a) {
    const std::string name = sysfs_name(a);
    // Appending keeps the properties already in the file. The device's directory comes from the
    // emulator, so this runs after add_adapter. For "1-1.2" the ID_PATH written below ends in
    // "usb-0:1.2", the name without its bus.
    std::ofstream uevent(emulator.root_dir() + "/sys/bus/usb/devices/" + name + "/uevent", std::ios::app);
    uevent << "ID_VENDOR_ID=0403\nID_MODEL_ID=6015\nID_SERIAL_SHORT=" << a.serial
           << "\nID_SERIAL=FTDI_FT230X_Basic_UART_" << a.serial
           << "\nID_PATH=pci-0000:00:14.0-usb-0:" << name.substr(name.find('-') + 1) << "\n";
}

char level_digit(ftx::level l) {
    return l == ftx::level::low ? '0' : l == ftx::level::high ? '1' : 'Z';
}

void write_pins(const std::vector<ftx::log_entry>& log, const options& o) {
    std::FILE* f = std::fopen(o.pins_file.c_str(), "w");
    if (f == nullptr) {
        std::perror(o.pins_file.c_str());
        return;
    }
    for (const ftx::log_entry& e : log) {
        if (e.what != ftx::event::pins) continue;
        // The log names an adapter by number, which is used as an index into the options; this
        // holds because main adds the adapters in the order of the command line.
        std::fprintf(f, "%s %c%c%c%c\n", o.adapters[static_cast<std::size_t>(e.adapter)].serial.c_str(),
                     level_digit(e.cbus[0]), level_digit(e.cbus[1]), level_digit(e.cbus[2]),
                     level_digit(e.cbus[3]));
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char* argv[]) {
    ftx::ensure_preloaded(argc, argv);
    options o;
    if (!parse(argc, argv, &o)) {
        std::fputs(usage, stderr);
        return 2;
    }
    ftx::emulator emulator;
    for (const plugged_adapter& wanted : o.adapters) {
        ftx::image_strings strings;
        strings.serial = wanted.serial;
        ftx::adapter_options a;
        if (wanted.bad_checksum) {
            a.eeprom = ftx::factory_image(strings);
            // XOR with a nonzero value changes the byte whatever it was (0x12 becomes 0x48), so it
            // can't match the factory image's checksum byte any more.
            a.eeprom[ftx::checksum_byte] ^= 0x5A;
        } else {
            a.eeprom = ftx::io_mode_image(strings);
        }
        a.bus = wanted.bus;
        // The last port is the adapter's own and those before it are hubs: {1, 2} gives hub_ports
        // {1} and port 2, while a single port gives no hubs.
        a.hub_ports.assign(wanted.ports.begin(), wanted.ports.end() - 1);
        a.port = wanted.ports.back();
        a.tty = -1;
        emulator.add_adapter(a);
        add_udev_properties(emulator, wanted);
    }
    const ftx::run_result r = ftx::run(o.command);
    emulator.settle();
    // The output is passed on only after the command has ended, first all of its standard output
    // and then its standard error, so their interleaving isn't kept.
    std::fputs(r.output.c_str(), stdout);
    std::fputs(r.error.c_str(), stderr);
    if (!o.pins_file.empty()) write_pins(emulator.log(), o);
    return r.status;
}
