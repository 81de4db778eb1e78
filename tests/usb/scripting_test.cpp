// What scripts and farms use instead of parsing text, with the real cbusctl: the JSON listing (hostile
// device strings, an adapter without a tty, one held by a run), naming by USB port (through hubs, on
// two buses, unknown and malformed paths) and by udev's links in the emulated /dev.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

using namespace usb_test;

// Each test has an emulator of its own, so adapters count from 0 in the order they are added, and
// that count is the number `target_saw` takes. The tests add adapters first, run the real cbusctl
// against them, then compare its status and output with what each adapter's target saw.
class scripting : public ::testing::Test {
protected:
    ftx::emulator emulator;

    // A link in the emulated /dev, as udev makes them: /dev/<folder>/<name> -> <target>.
    void udev_link(const std::string& folder, const std::string& name, const std::string& target) {
        std::string path = emulator.root_dir() + "/dev";
        // Makes one folder level per turn, since mkdir makes no parents: "serial/by-id" gives
        // /dev/serial, then /dev/serial/by-id. The result of mkdir is ignored because a second
        // link finds the folders already there; a folder that is really missing shows when symlink
        // fails.
        for (std::size_t from = 0; from != std::string::npos;) {
            std::size_t slash = folder.find('/', from);
            path += "/" + folder.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
            mkdir(path.c_str(), 0755);
            from = slash == std::string::npos ? slash : slash + 1;
        }
        // A relative target counts from the link's own folder: "../../ttyUSB5" in
        // /dev/serial/by-id is ttyUSB5 in the emulated /dev. The target need not exist. A failed
        // ASSERT leaves only this helper, and the test goes on.
        ASSERT_EQ(symlink(target.c_str(), (path + "/" + name).c_str()), 0) << path << "/" << name;
    }
};

nlohmann::json parsed(const std::string& text) {
    // With exceptions off, bad JSON, which includes bytes that aren't UTF-8, comes back as a
    // discarded value instead of a throw. Callers must check it, or its size, before they index
    // into it.
    return nlohmann::json::parse(text, nullptr, false);
}

// `hubs` holds the port numbers from the root down to the last hub, and `port` is the adapter's
// own port on that hub: bus 2, {3} and 4 give the path 2-3.4.
ftx::adapter_options behind_hub(int bus, std::vector<int> hubs, int port, int tty, const std::string& serial) {
    ftx::adapter_options a = adapter_on(port, tty, ftx::io_mode_image(with_serial(serial)));
    a.bus = bus;
    a.hub_ports = std::move(hubs);
    return a;
}

// ---- The JSON listing ----

TEST_F(scripting, json_listing_carries_every_adapter_with_hostile_strings_escaped_and_valid) {
    ftx::image_strings hostile;
    hostile.serial = "Q\"S\\1";
    // The space after \x01 ends the hex escape, which would otherwise take in the letters of
    // "bad". The bytes 0xff and 0xfe never occur in UTF-8.
    hostile.product = std::string("tab\tctl\x01 bad\xff\xfe!");
    emulator.add_adapter(adapter_on(1, 5, ftx::io_mode_image(hostile)));
    ftx::adapter_options no_tty = behind_hub(2, {3}, 4, 0, "NOTTY");
    no_tty.tty_bound = false;
    emulator.add_adapter(no_tty);

    const ftx::run_result r = cbusctl({"-l", "--json"});
    EXPECT_EQ(r.status, 0) << r.error;
    const nlohmann::json listing = parsed(r.output);
    ASSERT_FALSE(listing.is_discarded()) << r.output;
    ASSERT_EQ(listing.size(), 2u) << r.output;
    EXPECT_EQ(listing[0]["index"], 0);
    // The vendor ID 0x0403 is the upper half and the product ID 0x6015 the lower.
    EXPECT_EQ(listing[0]["id"], 0x04036015);
    EXPECT_EQ(listing[0]["serial"], "Q\"S\\1");
    // Each of the two invalid bytes becomes its own U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(listing[0]["description"], "tab\tctl\x01 bad\xef\xbf\xbd\xef\xbf\xbd!");
    EXPECT_EQ(listing[0]["port"], "COM5");
    EXPECT_EQ(listing[0]["tty"], "/dev/ttyUSB5");
    EXPECT_EQ(listing[0]["usb_path"], "1-1");
    EXPECT_EQ(listing[0]["held"], false);
    EXPECT_EQ(listing[1]["index"], 1);
    EXPECT_EQ(listing[1]["serial"], "NOTTY");
    EXPECT_TRUE(listing[1]["port"].is_null());
    EXPECT_TRUE(listing[1]["tty"].is_null());
    EXPECT_EQ(listing[1]["usb_path"], "2-3.4");
    // The listing's bytes hold no raw control byte: the JSON escapes them.
    for (char c : r.output.substr(0, r.output.size() - 1)) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << r.output;
    // The loop leaves this last byte out, as a newline is itself below 0x20.
    EXPECT_EQ(r.output.back(), '\n');
}

// A run holds the first adapter (its first pattern held on the pins): the listing says so without
// opening it, and the run goes through undisturbed.
TEST_F(scripting, json_listing_shows_an_adapter_that_a_run_holds) {
    ftx::adapter_options a = adapter_on(1, 0, ftx::io_mode_image(with_serial("HELD")));
    a.hold_request = set_bitmode;
    emulator.add_adapter(a);
    emulator.add_adapter(adapter_on(2, 1, ftx::io_mode_image(with_serial("FREE"))));
    ftx::child run = start_cbusctl({"-sHELD", "-b"});
    // Without this wait the listing could run before the other run has the adapter open, and
    // `held` would depend on timing.
    ASSERT_TRUE(emulator.wait_held(20000));
    const ftx::run_result r = cbusctl({"--json", "-l"});
    // Released before any check, so that a failed ASSERT can't leave the run stuck; `finish` needs
    // it to go on, too.
    emulator.release_held();
    const ftx::run_result held = ftx::finish(run);

    EXPECT_EQ(r.status, 0);
    const nlohmann::json listing = parsed(r.output);
    ASSERT_EQ(listing.size(), 2u) << r.output;
    EXPECT_EQ(listing[0]["serial"], "HELD");
    EXPECT_EQ(listing[0]["held"], true);
    EXPECT_EQ(listing[1]["held"], false);
    EXPECT_EQ(held.status, 0) << held.error;
    EXPECT_EQ(target_saw(emulator.log(), 0), bootloader_seen);
}

// ---- Naming by USB port ----

TEST_F(scripting, usb_path_names_the_adapter_at_that_port_through_hubs_and_on_two_buses) {
    emulator.add_adapter(behind_hub(1, {1}, 2, 3, "SAME"));
    emulator.add_adapter(behind_hub(2, {1}, 2, 4, "SAME"));
    // Two adapters share a serial and the third has an empty one, so only the path tells them
    // apart.
    emulator.add_adapter(behind_hub(1, {1, 4}, 2, 5, ""));
    struct {
        const char* name;
        const char* out;
        int driven;
    } cases[] = {{"-u1-1.2", "COM3\n", 0}, {"-u2-1.2", "COM4\n", 1}, {"-u1-1.4.2", "COM5\n", 2}};
    for (const auto& c : cases) {
        // The log grows over all three runs; the entries from here on belong to this run alone.
        const std::size_t from = emulator.log().size();
        const ftx::run_result r = cbusctl({c.name, "-r"});
        EXPECT_EQ(r.status, 0) << c.name << r.error;
        EXPECT_EQ(r.output, c.out) << c.name;
        const std::vector<log_entry> all = emulator.log();
        const std::vector<log_entry> log(all.begin() + static_cast<long>(from), all.end());
        for (int adapter = 0; adapter < 3; ++adapter) {
            // Holds only if the named adapter's pins moved and the other two saw nothing.
            EXPECT_EQ(target_saw(log, adapter).empty(), adapter != c.driven) << c.name << ", adapter " << adapter;
        }
    }
    // The listing's usb_path is what -u takes.
    const nlohmann::json listing = parsed(cbusctl({"-l", "--json"}).output);
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[0]["usb_path"], "1-1.2");
    // The listing goes by path, not by the order of adding: 1-1.4.2 was added last but comes
    // before 2-1.2.
    EXPECT_EQ(listing[1]["usb_path"], "1-1.4.2");
    EXPECT_EQ(listing[2]["usb_path"], "2-1.2");
}

TEST_F(scripting, unknown_usb_paths_can_not_be_opened_and_malformed_ones_are_invalid) {
    emulator.add_adapter(behind_hub(1, {1}, 2, 3, "ONLY"));
    // Well-formed paths with no adapter there: the hub itself, another port on it, the same port
    // on another bus, and a port below the adapter.
    for (const char* unknown : {"-u1-1", "-u1-1.3", "-u2-1.2", "-u1-1.2.1"}) {
        const ftx::run_result r = cbusctl({unknown, "-b"});
        EXPECT_EQ(r.status, 3) << unknown;
        EXPECT_EQ(r.output, cannot_open) << unknown;
    }
    // USB ports count from 1, so 1-0 is malformed rather than unknown. The message must repeat the
    // option just as it was given.
    for (const char* malformed : {"-u", "-u1", "-u1-", "-u-1", "-u1-1.", "-u1-0", "-u1-1.x", "-u/dev/ttyUSB3"}) {
        const ftx::run_result r = cbusctl({malformed, "-b"});
        EXPECT_EQ(r.status, 2) << malformed;
        EXPECT_EQ(r.output, std::string("Invalid adapter name in option ") + malformed + ".\n") << malformed;
    }
    EXPECT_TRUE(target_saw(emulator.log(), 0).empty());
}

// ---- udev's names ----

TEST_F(scripting, p_follows_udevs_by_id_and_by_path_links_to_the_tty) {
    emulator.add_adapter(adapter_on(1, 3, ftx::io_mode_image(with_serial("DK0AB1C0"))));
    emulator.add_adapter(adapter_on(2, 5, ftx::io_mode_image(with_serial("DK0AB1C1"))));
    // The by-id link leads to the adapter added second and the by-path link to the first, so a run
    // that simply took the first adapter would fail here.
    const std::string by_id = "usb-FTDI_FT230X_Basic_UART_DK0AB1C1-if00-port0";
    const std::string by_path = "pci-0000:00:14.0-usb-0:1:1.0-port0";
    udev_link("serial/by-id", by_id, "../../ttyUSB5");
    udev_link("serial/by-path", by_path, "../../ttyUSB3");
    const std::string other_tty = emulator.root_dir() + "/dev/ttyS0";
    // The file must exist so that "elsewhere" resolves, and is refused for where it leads, not as
    // a dangling link.
    std::fclose(std::fopen(other_tty.c_str(), "w"));
    udev_link("serial/by-id", "elsewhere", "../../ttyS0");

    const ftx::run_result r1 = cbusctl({"-p/dev/serial/by-id/" + by_id, "-b"});
    EXPECT_EQ(r1.status, 0) << r1.error;
    EXPECT_EQ(r1.output, "COM5\n");
    const ftx::run_result r2 = cbusctl({"-p/dev/serial/by-path/" + by_path, "-r"});
    EXPECT_EQ(r2.status, 0) << r2.error;
    EXPECT_EQ(r2.output, "COM3\n");
    // The log needs no cutting here, as each adapter is driven by one run only: -b on adapter 1,
    // -r on adapter 0.
    EXPECT_EQ(target_saw(emulator.log(), 1), bootloader_seen);
    EXPECT_EQ(target_saw(emulator.log(), 0), reset_seen);

    // A link whose adapter is away names no adapter; one that leads elsewhere is no port name.
    const ftx::run_result away = cbusctl({"-p/dev/serial/by-id/usb-FTDI_gone-if00-port0", "-b"});
    // This link was never made, so the name counts as well-formed but absent: status 3, not the 2
    // of an invalid name.
    EXPECT_EQ(away.status, 3);
    EXPECT_EQ(away.output, cannot_open);
    const ftx::run_result elsewhere = cbusctl({"-p/dev/serial/by-id/elsewhere", "-b"});
    EXPECT_EQ(elsewhere.status, 2);
    EXPECT_EQ(elsewhere.output, "Invalid adapter name in option -p/dev/serial/by-id/elsewhere.\n");
}

}  // namespace
