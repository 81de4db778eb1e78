// The fork-based harness of the end-to-end tests (POSIX only): a child per run, stdout into a
// temporary file, the trace written by the simulated driver at exit, both read back by the parent.
#include "harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/run.h"

namespace {
bool in_child = false;
}  // namespace

// LeakSanitizer's hook: a child ends through std::exit in the middle of the harness's frames, where
// a leak check would only cost time (a few hundred children per run); the parent is still checked.
extern "C" __attribute__((visibility("default"), used)) int __lsan_is_turned_off() { return in_child ? 1 : 0; }

namespace harness {
namespace {

std::string temp_path(const char* stem) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + stem + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed for " + pattern);
    close(fd);
    return name.data();
}

std::string slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

long long stdout_size() {
    struct stat info;
    if (fstat(fileno(stdout), &info) != 0) return -2;
    return static_cast<long long>(info.st_size);
}

}  // namespace

const std::string& event::str(const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error(op + " has no field " + key);
    return it->second;
}

long long event::num(const std::string& key) const { return std::stoll(str(key), nullptr, 0); }

outcome run_child(const sim::scenario& scenario, const std::function<int()>& body, ending how) {
    // EEPROM backups go to a state folder of the test's own, never to the user's: the one the test set
    // in XDG_STATE_HOME, else an empty one for this run alone.
    std::string fresh_state;
    if (std::getenv("XDG_STATE_HOME") == nullptr) {
        fresh_state = temp_path("cbusctl-state-");
        std::remove(fresh_state.c_str());
    }
    std::string out_path = temp_path("cbusctl-out-");
    std::string err_path = temp_path("cbusctl-err-");
    std::string trace_path = temp_path("cbusctl-trace-");
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        in_child = true;
        if (!fresh_state.empty()) setenv("XDG_STATE_HOME", fresh_state.c_str(), 1);
        // A fresh stream on a file is fully buffered: only the core's own flushes move bytes out.
        if (std::freopen(out_path.c_str(), "wb", stdout) == nullptr) _exit(121);
        if (std::freopen(err_path.c_str(), "wb", stderr) == nullptr) _exit(122);
        sim::set_scenario(scenario);
        sim::set_trace_path(trace_path);
        sim::set_stdout_probe(stdout_size);
        int status = body();
        if (how == ending::exit) std::exit(status);
        sim::check_at_exit();
        sim::write_trace();
        _exit(status);
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    outcome result;
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    else if (WIFSIGNALED(wait_status)) result.status = 1000 + WTERMSIG(wait_status);
    result.out = slurp(out_path);
    std::istringstream err_lines(slurp(err_path));
    for (std::string line; std::getline(err_lines, line);) {
        const bool backup = line.rfind("cbusctl: the adapter's EEPROM as it was is kept in ", 0) == 0;
        (backup ? result.kept : result.err) += line + (err_lines.eof() ? "" : "\n");
    }
    result.trace = parse_trace(slurp(trace_path));
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    std::remove(trace_path.c_str());
    if (!fresh_state.empty()) std::filesystem::remove_all(fresh_state);
    return result;
}

outcome run(const sim::scenario& scenario, const std::vector<std::string>& args, ending how,
            const std::string& program) {
    return run_child(scenario, [&args, &program] {
        std::vector<std::string> storage{program};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        return cbusctl_run(static_cast<int>(storage.size()), argv.data());
    }, how);
}

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> list;
    for (std::string w; in >> w;) list.push_back(w);
    return list;
}

std::vector<event> parse_trace(const std::string& text) {
    std::vector<event> trace;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) {
        std::istringstream in(l);
        event e;
        in >> e.op;
        for (std::string field; in >> field;) {
            std::size_t eq = field.find('=');
            e.fields[field.substr(0, eq)] = eq == std::string::npos ? "" : field.substr(eq + 1);
        }
        trace.push_back(e);
    }
    return trace;
}

std::vector<event> of(const std::vector<event>& trace, const std::string& op) {
    std::vector<event> list;
    for (const event& e : trace) {
        if (e.op == op) list.push_back(e);
    }
    return list;
}

std::string dump(const std::vector<event>& trace) {
    std::string text;
    for (const event& e : trace) {
        text += e.op;
        for (const auto& f : e.fields) text += " " + f.first + "=" + f.second;
        text += "\n";
    }
    return text;
}

std::string violations(const std::vector<event>& trace) { return dump(of(trace, "violation")); }

std::vector<std::string> steps(const std::vector<event>& trace, const std::vector<std::string>& ops,
                               const std::vector<std::string>& keys) {
    std::vector<std::string> list;
    for (const event& e : trace) {
        bool wanted = ops.empty();
        for (const std::string& op : ops) wanted = wanted || e.op == op;
        if (!wanted) continue;
        std::string text = "t=" + e.str("t") + " " + e.op;
        for (const std::string& key : keys) {
            if (e.has(key)) text += " " + key + "=" + e.str(key);
        }
        list.push_back(text);
    }
    return list;
}

std::vector<std::string> pin_levels(const std::vector<event>& trace) {
    // Several calls at one instant: the target only sees the last one.
    std::vector<std::pair<std::string, std::string>> at;
    for (const event& e : of(trace, "FT_SetBitMode")) {
        if (e.failed()) continue;
        // The simulator says what the pins did, which also depends on the functions the chip runs.
        std::string levels = e.str("reset") + e.str("boot");
        if (!at.empty() && at.back().first == e.str("t")) at.back().second = levels;
        else at.emplace_back(e.str("t"), levels);
    }
    std::vector<std::string> list;
    std::string before = "zz";
    for (const auto& step : at) {
        if (step.second != before) list.push_back(step.first + ":" + step.second);
        before = step.second;
    }
    return list;
}

sim::scenario adapters(std::size_t count) {
    sim::scenario s;
    for (std::size_t k = 0; k < count; ++k) {
        s.adapters.push_back(sim::default_adapter(k));
        s.adapters.back().port = static_cast<int32_t>(7 + k);
    }
    return s;
}

std::string hex_of(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace harness
