// ftx-emulate: runs a command against emulated FT-X adapters and reports what the adapter saw:
// the pin timeline (for people, or as a file for the timing diagrams), the request log, or, with
// --bench, the wall time and control transfers of repeated runs. Used by scripts/demo.sh and bench/.
// The timeline names the target's lines after the pins the board wires them to (--reset-pin,
// --boot-pin), which the command is expected to drive.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ftx_emulator.h"
#include "harness.h"

namespace {

const char* usage =
    "usage: ftx-emulate [options] -- COMMAND [ARGS...]\n"
    "  --io-mode          EEPROM already has the RESET and BOOT pins in I/O mode (default: factory\n"
    "                     functions)\n"
    "  --reset-pin N      the target's RESET line is on CBUS<N>, 0..3 (default 3)\n"
    "  --boot-pin N|none  its BOOT line is on CBUS<N>, or it has none (default 0)\n"
    "  --adapters N       plug in N adapters on ports 1..N (default 1)\n"
    "  --show-timeline    after the run, print the pin timeline of adapter 0 as a table\n"
    "  --timeline FILE    write the pin timeline as '<ms> <RESET> <BOOT>' lines (0, 1, Z)\n"
    "  --log FILE         write every request the adapters received\n"
    "  --bench N          run the command N times, print median wall time and transfers per run\n"
    "  --baseline PROGRAM with --bench: between the command's runs, run PROGRAM NODE T as often (NODE\n"
    "                     the adapter's usbfs node, T the command's transfers per run); its median is\n"
    "                     what any client making those transfers pays for the umockdev preload and\n"
    "                     the emulator, and the command's own time beyond the sleeps and that is shown\n"
    "  --farm             start the command once per adapter, all together, each with -s<serial> of\n"
    "                     its adapter appended; print the slowest run's wall time and the failed runs\n"
    "                     (status not 0, or an adapter that did not see one -b or -r sequence)\n"
    "The command's standard output and standard error are passed through, each to its own, and its\n"
    "exit status is ftx-emulate's.\n";

struct options {
    bool io_mode = false;
    int reset_pin = 3;
    int boot_pin = 0;  // -1: no BOOT line
    int adapters = 1;
    bool show_timeline = false;
    std::string timeline_file;
    std::string log_file;
    int bench_runs = 0;
    std::string baseline;
    bool farm = false;
    std::vector<std::string> command;
};

// "0".."3" as that number; "none" as -1 where `none_allowed`; anything else -2.
int pin_number(const char* text, bool none_allowed) {
    if (none_allowed && std::strcmp(text, "none") == 0) return -1;
    if (text[0] >= '0' && text[0] <= '3' && text[1] == '\0') return text[0] - '0';
    return -2;
}

bool parse(int argc, char* argv[], options* o) {
    int i = 1;
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--io-mode") o->io_mode = true;
        else if (a == "--show-timeline") o->show_timeline = true;
        else if (a == "--adapters" && has_value) o->adapters = std::atoi(argv[++i]);
        else if (a == "--timeline" && has_value) o->timeline_file = argv[++i];
        else if (a == "--log" && has_value) o->log_file = argv[++i];
        else if (a == "--bench" && has_value) o->bench_runs = std::atoi(argv[++i]);
        else if (a == "--baseline" && has_value) o->baseline = argv[++i];
        else if (a == "--farm") o->farm = true;
        else if (a == "--reset-pin" && has_value) o->reset_pin = pin_number(argv[++i], false);
        else if (a == "--boot-pin" && has_value) o->boot_pin = pin_number(argv[++i], true);
        else return false;
    }
    for (++i; i < argc; ++i) o->command.push_back(argv[i]);
    const bool pins_ok = o->reset_pin >= 0 && o->boot_pin >= -1 && o->boot_pin != o->reset_pin;
    return !o->command.empty() && o->adapters >= 0 && pins_ok;
}

char pin_digit(ftx::level l) {
    return l == ftx::level::low ? '0' : l == ftx::level::high ? '1' : 'Z';
}

// The level of CBUS`pin` in a pins entry; a line that is not wired stays released.
ftx::level line_level(const ftx::log_entry& e, int pin) {
    return pin < 0 ? ftx::level::released : e.cbus[static_cast<std::size_t>(pin)];
}

const char* event_name(ftx::event e) {
    switch (e) {
    case ftx::event::port_reset: return "port-reset";
    case ftx::event::removed: return "removed";
    case ftx::event::added: return "reopen";
    default: return nullptr;
    }
}

bool is_eeprom_write(const ftx::log_entry& e) {
    return e.what == ftx::event::control && e.request_type == 0x40 && e.request == 0x91;
}

// Machine-readable: times from the first bit-mode request of the run.
void write_timeline(const std::vector<ftx::log_entry>& log, std::size_t from, const std::string& path,
                    const options& o) {
    double origin = 0;
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].what == ftx::event::control && log[i].request == 0x0B && log[i].adapter == 0) {
            origin = log[i].t_ms;
            break;
        }
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    char boot[32] = "no BOOT";
    if (o.boot_pin >= 0) std::snprintf(boot, sizeof boot, "CBUS%d BOOT", o.boot_pin);
    std::fprintf(f, "# <time_ms> <CBUS%d RESET> <%s>: 0 low, 1 high, Z released;\n"
                    "# time from the first bit-mode request; '<time_ms> event <name>' lines mark events\n",
                 o.reset_pin, boot);
    char last[2] = {'Z', 'Z'};
    for (std::size_t i = from; i < log.size(); ++i) {
        const ftx::log_entry& e = log[i];
        if (e.adapter != 0) continue;
        if (e.what == ftx::event::pins) {
            const char now[2] = {pin_digit(line_level(e, o.reset_pin)), pin_digit(line_level(e, o.boot_pin))};
            // A change on a pin that is no line of the target does not show.
            if (now[0] == last[0] && now[1] == last[1]) continue;
            last[0] = now[0];
            last[1] = now[1];
            std::fprintf(f, "%.3f %c %c\n", e.t_ms - origin, now[0], now[1]);
        } else if (is_eeprom_write(e)) {
            std::fprintf(f, "%.3f event eeprom-write\n", e.t_ms - origin);
        } else if (const char* name = event_name(e.what)) {
            std::fprintf(f, "%.3f event %s\n", e.t_ms - origin, name);
        }
    }
    std::fclose(f);
}

// For people: times from the first request of the run, pin levels and the events between them.
// The levels of the target's lines: "RESET=<level>  BOOT=<level>", or RESET alone without BOOT.
void print_levels(double t, ftx::level reset, ftx::level boot, const options& o) {
    if (o.boot_pin < 0) {
        std::printf("%7.1f ms  RESET=%s\n", t, ftx::level_name(reset));
    } else {
        std::printf("%7.1f ms  RESET=%-8s  BOOT=%s\n", t, ftx::level_name(reset), ftx::level_name(boot));
    }
}

void print_timeline(const std::vector<ftx::log_entry>& log, std::size_t from, const options& o) {
    if (from >= log.size()) {
        std::printf("(the adapter received no request)\n");
        return;
    }
    const double origin = log[from].t_ms;
    const std::string reset = "RESET (CBUS" + std::to_string(o.reset_pin) + ")";
    if (o.boot_pin < 0) {
        std::printf("%9s  %s\n", "time", reset.c_str());
    } else {
        std::printf("%9s  %-14s  BOOT (CBUS%d)\n", "time", reset.c_str(), o.boot_pin);
    }
    print_levels(0.0, ftx::level::released, ftx::level::released, o);
    int writes = 0;
    ftx::level last_reset = ftx::level::released;
    ftx::level last_boot = ftx::level::released;
    for (std::size_t i = from; i < log.size(); ++i) {
        const ftx::log_entry& e = log[i];
        if (e.adapter != 0) continue;
        const double t = e.t_ms - origin;
        if (is_eeprom_write(e)) {
            if (writes++ == 0) std::printf("%7.1f ms  (EEPROM being written)\n", t);
            continue;
        }
        switch (e.what) {
        case ftx::event::pins:
            // A change on a pin that is no line of the target does not show.
            if (line_level(e, o.reset_pin) == last_reset && line_level(e, o.boot_pin) == last_boot) break;
            last_reset = line_level(e, o.reset_pin);
            last_boot = line_level(e, o.boot_pin);
            print_levels(t, last_reset, last_boot, o);
            break;
        case ftx::event::port_reset:
            std::printf("%7.1f ms  (USB port reset after %d EEPROM word writes)\n", t, writes);
            break;
        case ftx::event::removed:
            std::printf("%7.1f ms  (adapter off the bus)\n", t);
            break;
        case ftx::event::added:
            std::printf("%7.1f ms  (adapter back as device %03d)\n", t, e.devnum);
            break;
        default:
            break;
        }
    }
}

void write_log(const std::vector<ftx::log_entry>& log, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        return;
    }
    std::fprintf(f, "# ms adapter devnum event bmRequestType bRequest wValue wIndex wLength status\n");
    for (const ftx::log_entry& e : log) {
        std::fprintf(f, "%.3f %d %03d %d 0x%02x 0x%02x 0x%04x 0x%04x %u %d\n", e.t_ms, e.adapter,
                     e.devnum, static_cast<int>(e.what), e.request_type, e.request, e.value, e.index,
                     e.length, e.status);
    }
    std::fclose(f);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int bench(ftx::emulator& emulator, const options& o) {
    std::vector<double> wall;
    std::vector<double> trivial_wall;
    std::vector<double> transfers;
    for (int run = 0; run < o.bench_runs; ++run) {
        const std::size_t before = emulator.log().size();
        const ftx::run_result r = ftx::run(o.command);
        emulator.settle();
        const std::vector<ftx::log_entry> log = emulator.log();
        if (r.status != 0) {
            std::printf("run %d ended with status %d:\n%s", run + 1, r.status, r.output.c_str());
            return 1;
        }
        wall.push_back(r.wall_ms);
        transfers.push_back(static_cast<double>(
            std::count_if(log.begin() + static_cast<long>(before), log.end(),
                          [](const ftx::log_entry& e) { return e.what == ftx::event::control; })));
        if (o.baseline.empty()) continue;
        // Right after the command's run, so that both see the same load.
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", emulator.devnum(0));
        const ftx::run_result trivial =
            ftx::run({o.baseline, node, std::to_string(static_cast<int>(transfers.back()))});
        if (trivial.status != 0) {
            std::printf("%s ended with status %d:\n%s", o.baseline.c_str(), trivial.status, trivial.error.c_str());
            return 1;
        }
        trivial_wall.push_back(trivial.wall_ms);
    }
    const double m = median(wall);
    std::printf("runs:                       %d\n", o.bench_runs);
    std::printf("median wall time:           %.1f ms (min %.1f, max %.1f)\n", m,
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()));
    std::printf("beyond the 40 ms of sleeps: %.1f ms\n", m - 40.0);
    if (!trivial_wall.empty()) {
        const double preload = median(trivial_wall);
        std::printf("preload cost:               %.1f ms (median of a client making as many transfers)\n",
                    preload);
        std::printf("own time:                   %.1f ms (beyond the sleeps and the preload cost)\n",
                    m - 40.0 - preload);
    }
    std::printf("control transfers per run:  %.0f (min %.0f, max %.0f)\n", median(transfers),
                *std::min_element(transfers.begin(), transfers.end()),
                *std::max_element(transfers.begin(), transfers.end()));
    return 0;
}

std::string serial_of_adapter(int i) { return "DK0AB1C" + std::to_string(i); }

// The pin changes a target sees from -b (four) or -r (three), the release last.
bool saw_one_sequence(const std::vector<ftx::log_entry>& log, int adapter) {
    std::vector<ftx::log_entry> pins;
    for (const ftx::log_entry& e : log) {
        if (e.adapter == adapter && e.what == ftx::event::pins) pins.push_back(e);
    }
    const bool released = !pins.empty() && pins.back().reset == ftx::level::released &&
                          pins.back().boot == ftx::level::released;
    return released && (pins.size() == 4 || pins.size() == 3);
}

// CPU time, user and system, of this process and its waited-for children so far.
double cpu_ms() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage used{};
        getrusage(who, &used);
        total += static_cast<double>(used.ru_utime.tv_sec + used.ru_stime.tv_sec) * 1000.0 +
                 static_cast<double>(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1000.0;
    }
    return total;
}

int farm(ftx::emulator& emulator, const options& o) {
    const double cpu_before = cpu_ms();
    std::vector<ftx::child> runs;
    for (int i = 0; i < o.adapters; ++i) {
        std::vector<std::string> argv = o.command;
        argv.push_back("-s" + serial_of_adapter(i));
        runs.push_back(ftx::start(argv));
    }
    double slowest = 0;
    int failed = 0;
    for (int i = 0; i < o.adapters; ++i) {
        const ftx::run_result r = ftx::finish(runs[static_cast<std::size_t>(i)]);
        slowest = std::max(slowest, r.wall_ms);
        if (r.status != 0) {
            std::printf("run on adapter %d ended with status %d: %s%s", i, r.status, r.output.c_str(),
                        r.error.c_str());
        }
        if (r.status != 0 || !saw_one_sequence(emulator.log(), i)) ++failed;
    }
    emulator.settle();
    const double cpu = cpu_ms() - cpu_before;
    const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("farm runs started together:  %d\n", o.adapters);
    // The runs and the emulator can't end sooner than their CPU time spread over every core.
    std::printf("farm CPU time:               %.1f ms (runs and emulator; %.1f ms on each of %ld cores)\n",
                cpu, cpu / static_cast<double>(cores), cores);
    std::printf("slowest farm run:            %.1f ms\n", slowest);
    std::printf("failed farm runs:            %d\n", failed);
    return failed == 0 ? 0 : 1;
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
    for (int i = 0; i < o.adapters; ++i) {
        ftx::adapter_options a;
        ftx::image_strings strings;
        strings.serial = serial_of_adapter(i);
        a.eeprom = ftx::factory_image(strings);
        if (o.io_mode) {
            a.eeprom[ftx::cbus0_byte + static_cast<std::size_t>(o.reset_pin)] = ftx::cbus_io_mode;
            if (o.boot_pin >= 0) a.eeprom[ftx::cbus0_byte + static_cast<std::size_t>(o.boot_pin)] = ftx::cbus_io_mode;
            ftx::set_checksum(&a.eeprom);
        }
        a.port = i + 1;
        a.tty = i;
        emulator.add_adapter(a);
    }
    if (o.bench_runs > 0) return bench(emulator, o);
    if (o.farm) return farm(emulator, o);

    const std::size_t from = emulator.log().size();
    const ftx::run_result r = ftx::run(o.command);
    emulator.settle();
    std::fputs(r.output.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(r.error.c_str(), stderr);
    const std::vector<ftx::log_entry> log = emulator.log();
    if (o.show_timeline) {
        std::printf("\n[exit status %d]\n\nPin timeline of the emulated adapter:\n", r.status);
        print_timeline(log, from, o);
    }
    if (!o.timeline_file.empty()) write_timeline(log, from, o.timeline_file, o);
    if (!o.log_file.empty()) write_log(log, o.log_file);
    std::fflush(stdout);
    return r.status;
}
