// The bracket with the real cbusctl and a real command (a shell that waits on a FIFO the test holds):
// what the target sees before, during and after the command, the port the command gets, the status it
// decides, the lock on the adapter while it runs, and signals sent meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

std::vector<log_entry> since(const std::vector<log_entry>& log, std::size_t from) {
    return std::vector<log_entry>(log.begin() + static_cast<long>(from), log.end());
}

// A command that tells the test its arguments and then waits for the status to end with:
// sh -c '<script>' sh <started fifo> <finish fifo> ARGS...
const char command_script[] =
    "printf '%s\\n' \"$*\" > \"$1\"; read status < \"$2\"; exit \"$status\"";

// A command that tells the test it runs and then sleeps: under the emulator's preload a command
// waiting in open(2), as the one above does, holds every signal back.
const char sleeping_script[] = "printf '%s\\n' \"$*\" > \"$1\"; exec sleep 60";

class bracket : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/brXXXXXX";
        ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
        folder = pattern;
        started = folder + "/started";
        finish = folder + "/finish";
        ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(finish.c_str(), 0600), 0);
    }
    void TearDown() override {
        unlink(started.c_str());
        unlink(finish.c_str());
        rmdir(folder.c_str());
    }

    // cbusctl's arguments: `options`, then "--" and the waiting command with `args`.
    std::vector<std::string> with_command(std::vector<std::string> options, const std::vector<std::string>& args,
                                          const char* script = command_script) {
        options.insert(options.end(), {"--", "sh", "-c", script, "sh", started, finish});
        options.insert(options.end(), args.begin(), args.end());
        return options;
    }

    // Waits until the command runs; returns the arguments it got after the two FIFOs. The FIFOs are
    // opened without blocking: this process runs under the preload, whose path functions share a lock
    // with the thread that answers the adapter's requests.
    std::string command_started() {
        int fd = open(started.c_str(), O_RDONLY | O_NONBLOCK);
        std::string text;
        for (int waited = 0; fd >= 0 && (text.empty() || text.back() != '\n') && waited < 30000; waited += 5) {
            char buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
            else usleep(5000);
        }
        if (fd >= 0) close(fd);
        const std::string prefix = started + " " + finish;
        return text.rfind(prefix, 0) == 0 ? text.substr(std::min(text.size(), prefix.size() + 1)) : "?" + text;
    }

    void let_command_end(int status) {
        int fd = -1;
        for (int waited = 0; fd < 0 && waited < 30000; waited += 5) {
            fd = open(finish.c_str(), O_WRONLY | O_NONBLOCK);  // ENXIO until the command reads
            if (fd < 0) usleep(5000);
        }
        ASSERT_GE(fd, 0) << "the command never waited for its status";
        const std::string line = std::to_string(status) + "\n";
        EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        close(fd);
    }

    ftx::emulator emulator;
    std::string folder, started, finish;
};

// Bootloader, then the command with the pins released and the adapter still locked, then the reset
// whatever the command's status, which is the run's.
TEST_F(bracket, the_target_sees_bootloader_then_the_command_then_the_reset_and_the_status_is_the_commands) {
    emulator.add_adapter(adapter_on(1, 4, ftx::io_mode_image(with_serial("BR0"))));
    for (int status : {0, 3}) {
        const std::size_t from = emulator.log().size();
        ftx::child run = start_cbusctl(with_command({"-r", "-b"}, {"--port={port}", "x"}));
        EXPECT_EQ(command_started(), "--port=/dev/ttyUSB4 x\n");
        EXPECT_EQ(target_saw(since(emulator.log(), from), 0), bootloader_seen) << "status " << status;
        EXPECT_FALSE(emulator.drives_pins(0));
        const std::size_t before = emulator.log().size();
        // Beside the run, as beside any run: the adapter is locked.
        const ftx::run_result second = cbusctl({"-sBR0", "-r"});
        EXPECT_EQ(second.status, 3) << second.output << second.error;
        EXPECT_TRUE(target_saw(since(emulator.log(), before), 0).empty());
        let_command_end(status);
        const ftx::run_result r = ftx::finish(run);
        EXPECT_EQ(r.status, status) << r.error;
        EXPECT_EQ(r.output, "COM4\n");
        EXPECT_EQ(target_saw(since(emulator.log(), before), 0), reset_seen);
        EXPECT_TRUE(diagnostics_prefixed(r.error));
    }
}

// A rewrite's port reset moves the tty (the old number still held by a terminal): the command gets the
// port the adapter has when it starts.
TEST_F(bracket, the_port_is_the_one_after_a_rewrite_that_moved_the_tty) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::factory_image(with_serial("BR1")));
    a.reset_in_place = true;
    emulator.add_adapter(a);
    ASSERT_EQ(emulator.hold_tty(0), 0);
    ftx::child run = start_cbusctl(with_command({"-r"}, {"{port}"}));
    EXPECT_EQ(command_started(), "/dev/ttyUSB1\n");
    // The reset waits for the command.
    EXPECT_TRUE(target_saw(emulator.log(), 0).empty());
    let_command_end(0);
    const ftx::run_result r = ftx::finish(run);
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, configured + "COM1\n");
    EXPECT_EQ(target_saw(emulator.log(), 0), reset_seen);
}

// Termination requests sent to cbusctl go to the command; cbusctl waits for it and resets the target.
TEST_F(bracket, a_signal_during_the_command_goes_to_the_command_and_the_reset_still_runs) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image(with_serial("BR2"))));
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        const std::size_t from = emulator.log().size();
        ftx::child run = start_cbusctl(with_command({"-b", "-r"}, {}, sleeping_script));
        command_started();
        ASSERT_EQ(kill(run.pid, signal_number), 0);
        const ftx::run_result r = ftx::finish(run);
        // The shell ended by the signal; cbusctl itself exits.
        EXPECT_EQ(r.status, 128 + signal_number) << r.error;
        std::vector<pins_state> expected = bootloader_seen;
        expected.insert(expected.end(), reset_seen.begin(), reset_seen.end());
        EXPECT_EQ(target_saw(since(emulator.log(), from), 0), expected) << "signal " << signal_number;
        EXPECT_FALSE(emulator.drives_pins(0));
    }
}

TEST_F(bracket, a_missing_command_ends_with_127_and_the_reset_still_runs) {
    emulator.add_adapter(adapter_on(1, 0, ftx::io_mode_image(with_serial("BR3"))));
    const ftx::run_result r = cbusctl({"-b", "-r", "--", "no-such-flash-tool-here", "{port}"});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.output, "COM0\n");
    EXPECT_NE(r.error.find("no-such-flash-tool-here"), std::string::npos) << r.error;
    EXPECT_TRUE(diagnostics_prefixed(r.error));
    std::vector<pins_state> expected = bootloader_seen;
    expected.insert(expected.end(), reset_seen.begin(), reset_seen.end());
    EXPECT_EQ(target_saw(emulator.log(), 0), expected);
}

// Found through PATH, without a shell: a "{port}" with blanks or quotes around stays one argument.
TEST_F(bracket, the_command_is_found_through_path_and_gets_its_arguments_unchanged) {
    emulator.add_adapter(adapter_on(1, 2, ftx::io_mode_image(with_serial("BR4"))));
    const ftx::run_result r = cbusctl({"--", "printf", "[%s]", "a b", "'{port}'", "$HOME", "{port}"});
    EXPECT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.output, "COM2\n[a b]['/dev/ttyUSB2'][$HOME][/dev/ttyUSB2]");
    EXPECT_TRUE(target_saw(emulator.log(), 0).empty());
}

TEST_F(bracket, without_a_tty_the_command_is_not_run_and_nothing_is_driven) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image(with_serial("BR5")));
    a.tty_bound = false;
    emulator.add_adapter(a);
    const ftx::run_result r = cbusctl({"-b", "-r", "--", "sh", "-c", "echo ran"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_NE(r.error.find("command is not run"), std::string::npos) << r.error;
    EXPECT_TRUE(target_saw(emulator.log(), 0).empty());
}

}  // namespace
