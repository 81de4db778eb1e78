// The emulated adapter read by libftdi1 itself, in this process: its decoder is an implementation
// that is not ours, so a wrong checksum or string layout in the images, or a wrong answer to the
// EEPROM read or pin read request, shows here instead of passing every end-to-end test unnoticed.
#include <gtest/gtest.h>
#include <libftdi1/ftdi.h>
#include <libusb.h>

#include <unistd.h>

#include <string>

#include "ftx_emulator.h"

namespace {

struct decoded {
    int read_status = -1;
    int decode_status = -1;
    int cbus0 = -1;
    int cbus3 = -1;
    std::string manufacturer, product, serial;
};

// Reads the whole EEPROM of the only FT-X on the bus with libftdi1 and decodes it.
decoded read_with_libftdi() {
    decoded d;
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0) return d;
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(usb, 0x0403, 0x6015);
    if (handle != nullptr) {
        ftdi_context* ftdi = ftdi_new();
        ftdi_set_usbdev(ftdi, handle);
        ftdi->type = TYPE_230X;
        d.read_status = ftdi_read_eeprom(ftdi);
        if (d.read_status == 0) d.decode_status = ftdi_eeprom_decode(ftdi, 0);
        if (d.decode_status == 0) {
            ftdi_get_eeprom_value(ftdi, CBUS_FUNCTION_0, &d.cbus0);
            ftdi_get_eeprom_value(ftdi, CBUS_FUNCTION_3, &d.cbus3);
            char text[3][64] = {};
            ftdi_eeprom_get_strings(ftdi, text[0], 64, text[1], 64, text[2], 64);
            d.manufacturer = text[0];
            d.product = text[1];
            d.serial = text[2];
        }
        ftdi_set_usbdev(ftdi, nullptr);
        ftdi_free(ftdi);
        libusb_close(handle);
    }
    libusb_exit(usb);
    return d;
}

ftx::image_strings acme() {
    ftx::image_strings s;
    s.manufacturer = "ACME Tools";
    s.product = "Target Link 3";
    s.serial = "ACME0042";
    return s;
}

struct image_case {
    const char* name;
    ftx::eeprom_image image;
    bool io_mode;
    bool valid = true;
};

ftx::eeprom_image with_bad_checksum(ftx::eeprom_image image) {
    image[0xFF] = static_cast<uint8_t>(image[0xFF] ^ 0x40);
    return image;
}

void PrintTo(const image_case& c, std::ostream* os) { *os << c.name; }

class libftdi_reads : public ::testing::TestWithParam<image_case> {};

TEST_P(libftdi_reads, the_emulated_eeprom_with_its_checksum_strings_and_pin_options) {
    ftx::emulator emulator;
    ftx::adapter_options a;
    a.eeprom = GetParam().image;
    emulator.add_adapter(a);
    const decoded d = read_with_libftdi();
    ASSERT_EQ(d.read_status, 0);
    if (!GetParam().valid) {
        EXPECT_NE(d.decode_status, 0) << "libftdi took a wrong checksum";
        return;
    }
    ASSERT_EQ(d.decode_status, 0) << "libftdi rejects the image (checksum)";
    EXPECT_EQ(d.manufacturer, "ACME Tools");
    EXPECT_EQ(d.product, "Target Link 3");
    EXPECT_EQ(d.serial, "ACME0042");
    EXPECT_EQ(d.cbus0 == ftx::cbus_io_mode, GetParam().io_mode);
    EXPECT_EQ(d.cbus3 == ftx::cbus_io_mode, GetParam().io_mode);
}

INSTANTIATE_TEST_SUITE_P(usb, libftdi_reads,
                         ::testing::Values(image_case{"factory", ftx::factory_image(acme()), false},
                                           image_case{"io_mode", ftx::io_mode_image(acme()), true},
                                           image_case{"bad_checksum",
                                                      with_bad_checksum(ftx::io_mode_image(acme())),
                                                      true, false}),
                         [](const ::testing::TestParamInfo<image_case>& p) {
                             return std::string(p.param.name);
                         });

struct read_pins_case {
    const char* name;
    ftx::eeprom_image running;  // what the chip latched
    uint8_t mask;               // CBUS bit-bang mask driven before the read
    uint8_t levels;             // CBUS3..CBUS0 as request 0x0C answers
};

void PrintTo(const read_pins_case& c, std::ostream* os) { *os << c.name; }

class libftdi_read_pins : public ::testing::TestWithParam<read_pins_case> {};

// The pins read back through libftdi1's own request: what cbusctl's check of the pins relies on.
TEST_P(libftdi_read_pins, answer_the_driven_levels_only_where_the_chip_runs_io_mode) {
    const read_pins_case& c = GetParam();
    ftx::emulator emulator;
    ftx::adapter_options a;
    a.eeprom = ftx::io_mode_image();
    a.running = c.running;
    emulator.add_adapter(a);

    libusb_context* usb = nullptr;
    ASSERT_EQ(libusb_init(&usb), 0);
    libusb_device_handle* handle = libusb_open_device_with_vid_pid(usb, 0x0403, 0x6015);
    ASSERT_NE(handle, nullptr);
    ftdi_context* ftdi = ftdi_new();
    ftdi_set_usbdev(ftdi, handle);
    ftdi->type = TYPE_230X;
    unsigned char pins = 0xFF;
    EXPECT_EQ(ftdi_set_bitmode(ftdi, c.mask, BITMODE_CBUS), 0);
    EXPECT_EQ(ftdi_read_pins(ftdi, &pins), 0);
    ftdi_set_usbdev(ftdi, nullptr);
    ftdi_free(ftdi);
    libusb_close(handle);
    libusb_exit(usb);
    EXPECT_EQ(pins & 0x0F, c.levels);
}

ftx::eeprom_image bad_checksum_io_mode() { return with_bad_checksum(ftx::io_mode_image()); }

// CBUS1 and CBUS2 run RXLED# and TXLED#, high while idle; factory CBUS0 is TXDEN (low), CBUS3 SLEEP#
// (high); an undriven I/O-mode CBUS0 reads the target's pull-down on BOOT.
INSTANTIATE_TEST_SUITE_P(
    usb, libftdi_read_pins,
    ::testing::Values(read_pins_case{"io_mode_driven", ftx::io_mode_image(), 0x91, 0x7},
                      read_pins_case{"io_mode_reset_only", ftx::io_mode_image(), 0x80, 0x6},
                      read_pins_case{"factory_functions", ftx::factory_image(), 0x91, 0xE},
                      read_pins_case{"bad_checksum_runs_factory_functions", bad_checksum_io_mode(), 0x91, 0xE},
                      // A fixed function reads its own level whatever the mask drives.
                      read_pins_case{"reset_pin_runs_drive_0", ftx::with_cbus(ftx::io_mode_image(), ftx::cbus_io_mode, ftx::cbus_drive_0), 0x99, 0x7},
                      read_pins_case{"reset_pin_runs_drive_1", ftx::with_cbus(ftx::io_mode_image(), ftx::cbus_io_mode, ftx::cbus_drive_1), 0x91, 0xF}),
    [](const ::testing::TestParamInfo<read_pins_case>& p) { return std::string(p.param.name); });

TEST(eeprom_checksum, covers_the_configuration_factory_and_string_words_but_not_the_user_area) {
    const ftx::eeprom_image image = ftx::factory_image();
    const auto flipped = [&image](std::size_t byte) {
        ftx::eeprom_image changed = image;
        changed[byte] = static_cast<uint8_t>(changed[byte] ^ 0x10);
        return ftx::checksum(changed);
    };
    for (std::size_t covered : {0x00, 0x1D, 0x23, 0x85, 0xFD}) {
        EXPECT_NE(flipped(covered), ftx::checksum(image)) << "byte " << covered;
    }
    for (std::size_t user : {0x24, 0x50, 0x7F}) {
        EXPECT_EQ(flipped(user), ftx::checksum(image)) << "byte " << user;
    }
}

// The ttyUSB numbers as the kernel hands them out, read from the emulated sysfs: the lowest free one
// at binding, freed when the adapter leaves, kept taken while a terminal holds it.
TEST(emulated_tty_numbers, follow_the_kernel_lowest_free_number_and_terminals_holding_one) {
    ftx::emulator emulator;
    const auto tty_in_sysfs = [&emulator](int port, int tty) {
        const std::string path = emulator.root_dir() + "/sys/bus/usb/devices/1-" + std::to_string(port) +
                                 ":1.0/ttyUSB" + std::to_string(tty);
        return access(path.c_str(), F_OK) == 0;
    };
    ftx::adapter_options a;
    a.tty = -1;
    a.port = 1;
    const int first = emulator.add_adapter(a);
    a.port = 2;
    const int second = emulator.add_adapter(a);
    EXPECT_TRUE(tty_in_sysfs(1, 0));
    EXPECT_TRUE(tty_in_sysfs(2, 1));

    ASSERT_EQ(emulator.hold_tty(first), 0);
    emulator.unplug(first);
    EXPECT_EQ(emulator.tty(first), -1);
    EXPECT_FALSE(tty_in_sysfs(1, 0));
    emulator.plug_in(first);
    EXPECT_EQ(emulator.tty(first), 2) << "ttyUSB0 is held and ttyUSB1 bound";
    EXPECT_TRUE(tty_in_sysfs(1, 2));

    emulator.release_tty(0);
    emulator.unplug(second);
    emulator.plug_in(second);
    EXPECT_EQ(emulator.tty(second), 0);
    EXPECT_TRUE(tty_in_sysfs(2, 0));
}

}  // namespace
