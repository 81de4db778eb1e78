// The driver operations on Linux: adapters are found in sysfs, their usbfs node is opened and locked
// here and handed to libusb beside the kernel's serial driver (nothing is claimed or detached, so
// /dev/ttyUSBn stays usable), and libftdi1's request functions run on it. One libusb context serves
// the whole process; the last enumeration is kept for FT_Open.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "driver/ft_driver.h"
#include "driver/ftx_eeprom.h"
#include "driver/linux/ftx_eeprom_io.h"
#include "driver/linux/usb_context.h"
#include "driver/linux/usb_devices.h"

namespace {

// Failure statuses, numbered as the vendor's library numbers them.
constexpr FT_STATUS status_invalid_handle = 1;
constexpr FT_STATUS status_device_not_found = 2;
constexpr FT_STATUS status_device_not_opened = 3;
constexpr FT_STATUS status_io_error = 4;
constexpr FT_STATUS status_invalid_parameter = 6;
constexpr FT_STATUS status_eeprom_read_failed = 11;
constexpr FT_STATUS status_eeprom_write_failed = 12;
constexpr FT_STATUS status_not_supported = 17;

constexpr uint16_t ft_x_product_id = 0x6015;

// How long a port cycle waits for a re-enumerated adapter to show at its socket again and answer, and
// how often it looks. A slower adapter is left to the caller's reopen attempts. The wait ends at most
// one look (its open and a request of at most answer_timeout_ms) after reenumeration_wait_ms.
constexpr double reenumeration_wait_ms = 2000;
constexpr int reenumeration_poll_ms = 10;
constexpr unsigned answer_timeout_ms = 100;

// How long FT_GetComPortNumber waits for the serial driver to bind again after a port reset. The
// kernel unbinds it for the reset and binds it afterwards, which can lag the reset; an adapter that had
// a tty before its reset gets one again, with the lowest free ttyUSB number at the time.
constexpr double tty_rebind_wait_ms = 1000;

// The record bytes of CBUS0..CBUS3, one byte each in pin order.
constexpr std::size_t record_cbus_offset = offsetof(ft_eeprom_x_series, cbus0);
static_assert(offsetof(ft_eeprom_x_series, cbus3) == record_cbus_offset + ftx_cbus_count - 1,
              "CBUS0..CBUS3 options are adjacent in the record");

const char bad_checksum_message[] =
    "cbusctl: the adapter's EEPROM checksum is wrong, so the chip runs its factory defaults; cbusctl "
    "does not write such an EEPROM.\n"
    "cbusctl: restore a known-good image first, for example with FTDI's FT_PROG utility on Windows or "
    "libftdi's ftdi_eeprom.\n";

enum eeprom_text { manufacturer_text, manufacturer_id_text, description_text, serial_text, text_count };
typedef char eeprom_texts[text_count][ft_eeprom_text_size];

// What FT_GetDeviceInfoDetail reports of a device.
struct listed_device {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t location_id = 0;
    std::string serial;
    std::string description;
    int held = -1;  // another program holds it (held_elsewhere): 1 yes, 0 no, -1 not looked at yet
};

// FT_GetDeviceInfoDetail's flag for a device that another program holds open, as the vendor numbers it.
constexpr uint32_t flag_opened = 1;

// The last FT_CreateDeviceInfoList: the devices it found and their details, index for index.
std::vector<ftdi_usb_device> listed_usb_devices;
std::vector<listed_device> device_list;

// Strings sysfs lacked and that were read over USB, by socket and device number: a device keeps its
// strings while it stays at its address, so one that answers slowly costs its timeouts once in the
// process, not at every enumeration of a wait.
struct usb_strings {
    std::string serial;
    std::string description;
};
std::map<std::string, usb_strings> strings_read_over_usb;

// Sockets whose adapter had a tty bound when its port was last reset here.
std::set<std::string> had_tty_at_reset;

// Why the last open failed.
ft_open_failure last_open_failure = ft_open_failure_unknown;

FT_STATUS open_failed(ft_open_failure reason, FT_STATUS status) {
    last_open_failure = reason;
    return status;
}

// True when the usbfs device tree, /dev/bus/usb, is there to open nodes in.
bool usbfs_present() {
    struct stat folder;
    return stat("/dev/bus/usb", &folder) == 0 && S_ISDIR(folder.st_mode);
}

// The reason behind an errno of open(2) or flock(2) on a device node: no access right to the node (no
// udev rule for the user), a lock held by another run, or a node that is gone. A node missing because
// /dev/bus/usb itself is (a container given sysfs but not the usbfs tree) is no tree to open, not an
// absent device.
ft_open_failure failure_of_errno(int error) {
    switch (error) {
    case EACCES:
    case EPERM: return ft_open_failure_no_permission;
    case EWOULDBLOCK:
    case EBUSY: return ft_open_failure_in_use;
    case ENOENT: return usbfs_present() ? ft_open_failure_not_found : ft_open_failure_no_device_tree;
    case ENODEV:
    case ENXIO: return ft_open_failure_not_found;
    default: return ft_open_failure_unknown;
    }
}

// Why libusb could not be started for an open: without the usbfs tree there is nothing to start on.
ft_open_failure failure_of_usb_start() {
    return usbfs_present() ? ft_open_failure_unknown : ft_open_failure_no_device_tree;
}

// What a listing tells of a later "nothing to open": sysfs could not be read (no USB device tree, as
// in a container without /sys/bus/usb), or it shows no FTDI device. A listing that finds devices
// leaves the reason of the last open as it was.
void note_listing(bool listed, std::size_t count) {
    if (!listed) {
        last_open_failure = ft_open_failure_no_device_tree;
    } else if (count == 0) {
        last_open_failure = ft_open_failure_not_found;
    }
}

struct linux_adapter {
    ftdi_context* ftdi = nullptr;        // on the process's libusb context; its usb_dev is `usb`
    libusb_device_handle* usb = nullptr; // wraps lock_fd
    int lock_fd = -1;                    // usbfs node, exclusively flock()ed while the adapter is open
    ftdi_usb_device identity;            // the device as enumerated when it was opened
    std::string serial;                  // its whole serial number, "" when it has none
    bool expects_tty = false;            // it had a tty before a port reset: one binds again
    bool eeprom_read = false;            // record and texts below are what FT_EEPROM_Read returned
    ft_eeprom_x_series record{};
    eeprom_texts texts{};
};

linux_adapter* adapter_of(FT_HANDLE handle) { return static_cast<linux_adapter*>(handle); }

void copy_text(char* destination, std::size_t size, const std::string& text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(text.size(), size - 1));
}

// The ID the vendor's driver reports for a device: vendor and product in one number.
uint32_t device_id_of(const ftdi_usb_device& device) {
    return (static_cast<uint32_t>(device.vendor_id) << 16) | device.product_id;
}

// The vendor driver's device type numbers, by product.
uint32_t device_type_of(uint16_t product_id) {
    switch (product_id) {
    case 0x6001: return 5;
    case 0x6010: return 6;
    case 0x6011: return 7;
    case 0x6014: return 8;
    case ft_x_product_id: return ft_device_type_x_series;
    default: return 3;
    }
}

// libftdi1 picks its divisor encoding by chip type, which it only guesses itself when it opens the
// device; the same guess from bcdDevice.
ftdi_chip_type chip_type_of(const ftdi_usb_device& device) {
    switch (device.bcd_device) {
    case 0x200: return device.serial_index == 0 ? TYPE_BM : TYPE_AM;
    case 0x500: return TYPE_2232C;
    case 0x600: return TYPE_R;
    case 0x700: return TYPE_2232H;
    case 0x800: return TYPE_4232H;
    case 0x900: return TYPE_232H;
    case 0x1000: return TYPE_230X;
    default: return TYPE_BM;
    }
}

// The device's usbfs node opened read-write, which fails exactly when the user lacks access to it;
// -1 on failure.
int open_device_node(const ftdi_usb_device& device) {
    return open(device_node_path(device).c_str(), O_RDWR | O_CLOEXEC);
}

// A libusb handle on `device` through a node of its own, for a few requests; false on failure.
// close_node_handle ends both.
bool open_node_handle(const ftdi_usb_device& device, int* fd, libusb_device_handle** handle) {
    *fd = open_device_node(device);
    if (*fd < 0) return false;
    *handle = wrap_device_node(*fd);
    if (*handle != nullptr) return true;
    close(*fd);
    return false;
}

void close_node_handle(int fd, libusb_device_handle* handle) {
    libusb_close(handle);
    close(fd);
}

std::string strings_key(const ftdi_usb_device& device) {
    return device.sysfs_name + "#" + std::to_string(device.device_number);
}

// The strings of `device` that sysfs lacks, read over USB once per device number (a device that takes
// the socket later has another), and only once its node could be opened: a node that appears after
// sysfs shows the device, or one the user may not open, is asked again at the next look.
const usb_strings& strings_over_usb(const ftdi_usb_device& device) {
    static const usb_strings none;
    auto known = strings_read_over_usb.find(strings_key(device));
    if (known != strings_read_over_usb.end()) return known->second;
    int fd = -1;
    libusb_device_handle* handle = nullptr;
    if (!open_node_handle(device, &fd, &handle)) return none;
    usb_strings read;
    read.serial = device_text(device, usb_text::serial, handle);
    // A device that did not give its serial number in time is not asked for more.
    if (!text_missing(device, usb_text::serial, read.serial)) {
        read.description = device_text(device, usb_text::product, handle);
    }
    close_node_handle(fd, handle);
    return strings_read_over_usb[strings_key(device)] = read;
}

listed_device describe(const ftdi_usb_device& device) {
    listed_device listed;
    listed.id = device_id_of(device);
    listed.type = device_type_of(device.product_id);
    listed.location_id = location_id_of(device.sysfs_name);
    listed.serial = device_text(device, usb_text::serial, nullptr);
    listed.description = device_text(device, usb_text::product, nullptr);
    if (text_missing(device, usb_text::serial, listed.serial) ||
        text_missing(device, usb_text::product, listed.description)) {
        const usb_strings& read = strings_over_usb(device);
        if (listed.serial.empty()) listed.serial = read.serial;
        if (listed.description.empty()) listed.description = read.description;
    }
    return listed;
}

// True while `device` is still the one at its socket: a device that left or re-enumerated there
// since has another device number.
bool still_attached(const ftdi_usb_device& device) {
    return sysfs_device_number(device.sysfs_name) == device.device_number;
}

// The status of a request on an open adapter that failed with libusb's `result`: device not found
// when the adapter has left the bus (libusb says so, or its socket shows no device or another one).
FT_STATUS request_failure(const linux_adapter* adapter, int result) {
    if (result == LIBUSB_ERROR_NO_DEVICE || !still_attached(adapter->identity)) {
        return status_device_not_found;
    }
    return status_io_error;
}

// An exclusive lock on the usbfs node keeps a second run off an adapter in use. -1 on failure.
int lock_device_node(const ftdi_usb_device& device) {
    int fd = open_device_node(device);
    if (fd < 0) {
        last_open_failure = failure_of_errno(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        last_open_failure = failure_of_errno(errno);
        close(fd);
        return -1;
    }
    return fd;
}

void free_adapter(linux_adapter* adapter) {
    if (adapter->usb != nullptr) libusb_close(adapter->usb);
    if (adapter->ftdi != nullptr) free_ftdi_context(adapter->ftdi);
    if (adapter->lock_fd >= 0) close(adapter->lock_fd);
    delete adapter;
}

// The one open path of FT_Open and FT_OpenEx.
FT_STATUS open_device(const ftdi_usb_device& device, FT_HANDLE* handle) {
    last_open_failure = ft_open_failure_unknown;
    auto* adapter = new linux_adapter;
    adapter->identity = device;
    adapter->ftdi = new_ftdi_context();
    if (adapter->ftdi == nullptr) {
        free_adapter(adapter);
        return open_failed(failure_of_usb_start(), status_io_error);
    }
    adapter->lock_fd = lock_device_node(device);
    if (adapter->lock_fd >= 0) adapter->usb = wrap_device_node(adapter->lock_fd);
    if (adapter->usb == nullptr) {
        free_adapter(adapter);
        return status_device_not_opened;
    }
    ftdi_set_usbdev(adapter->ftdi, adapter->usb);
    adapter->ftdi->type = chip_type_of(device);
    adapter->serial = describe(device).serial;
    adapter->expects_tty = had_tty_at_reset.count(device.sysfs_name) != 0;
    *handle = adapter;
    return FT_OK;
}

// Opens the one device of a fresh enumeration that `matches`; fails when none or several match.
template <typename Match>
FT_STATUS open_only_match(Match matches, FT_HANDLE* handle) {
    std::vector<ftdi_usb_device> devices;
    if (!enumerate_ftdi_devices(&devices)) {
        return open_failed(ft_open_failure_no_device_tree, status_io_error);
    }
    const ftdi_usb_device* match = nullptr;
    std::size_t count = 0;
    for (const ftdi_usb_device& device : devices) {
        if (matches(device)) {
            match = &device;
            ++count;
        }
    }
    return count == 1 ? open_device(*match, handle)
                      : open_failed(ft_open_failure_not_found, status_device_not_found);
}

// Whether FT_EEPROM_Read or FT_EEPROM_Program can go on with these arguments: FT_OK, else the status
// the call returns. Every buffer must be there and the record the X-series one; the vendor driver
// refuses an X-series record for any other chip, and any other record for an X chip.
FT_STATUS eeprom_call_status(const linux_adapter* adapter, const void* record, uint32_t size,
                             char* const texts[text_count]) {
    if (adapter == nullptr || record == nullptr || size != sizeof(ft_eeprom_x_series)) {
        return status_invalid_parameter;
    }
    for (int i = 0; i < text_count; ++i) {
        if (texts[i] == nullptr) return status_invalid_parameter;
    }
    ft_eeprom_x_series header;
    std::memcpy(&header, record, sizeof header);
    if (adapter->identity.product_id != ft_x_product_id || header.device_type != ft_device_type_x_series) {
        return status_not_supported;
    }
    return FT_OK;
}

// True when `record` and `texts` are what the last read returned, CBUS0..CBUS3 options aside.
bool only_cbus_options_differ(const linux_adapter* adapter, const void* record,
                              char* const texts[text_count]) {
    const auto* given = static_cast<const unsigned char*>(record);
    const auto* read = reinterpret_cast<const unsigned char*>(&adapter->record);
    const std::size_t cbus_end = record_cbus_offset + ftx_cbus_count;
    if (std::memcmp(given, read, record_cbus_offset) != 0 ||
        std::memcmp(given + cbus_end, read + cbus_end, sizeof adapter->record - cbus_end) != 0) {
        return false;
    }
    for (int i = 0; i < text_count; ++i) {
        if (std::strncmp(texts[i], adapter->texts[i], ft_eeprom_text_size) != 0) return false;
    }
    return true;
}

// The vendor's manufacturer ID is the two-letter prefix of its serial numbers ("FT" for "FTDI").
std::string manufacturer_id_of(const std::string& manufacturer) {
    std::string id = manufacturer.substr(0, 2);
    for (char& c : id) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return id;
}

double monotonic_ms() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

void sleep_briefly(int ms) {
    timespec pause{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&pause, nullptr);
}

// True when `device` takes a request: the modem status poll (request 0x05, two bytes in), which
// changes nothing on the chip.
bool answers(const ftdi_usb_device& device) {
    int fd = -1;
    libusb_device_handle* handle = nullptr;
    if (!open_node_handle(device, &fd, &handle)) return false;
    unsigned char status[2];
    bool answered = libusb_control_transfer(handle, FTDI_DEVICE_IN_REQTYPE,
                                            SIO_POLL_MODEM_STATUS_REQUEST, 0, 1, status,
                                            sizeof status, answer_timeout_ms) == sizeof status;
    close_node_handle(fd, handle);
    return answered;
}

// What sysfs tells of the device now at the socket of `before`: it is the adapter `before` was
// (same product, same serial number when it has one) with another device number. An entry that still
// shows the old number is the old device, not yet gone. A serial number sysfs lacks can't be compared
// without asking the device: the reopen's own enumeration makes sure then.
bool same_adapter_returned(const ftdi_usb_device& before, const std::string& serial,
                           ftdi_usb_device* now) {
    if (!ftdi_device_at(before.sysfs_name, now) || now->device_number == before.device_number ||
        now->vendor_id != before.vendor_id || now->product_id != before.product_id) {
        return false;
    }
    std::string now_serial;
    return serial.empty() || !sysfs_text(*now, usb_text::serial, &now_serial) || now_serial == serial;
}

// True when the adapter `before` (serial number `serial`) is back at its socket and answers: ready for
// the next open. Nothing is sent to the device before sysfs says it may be that adapter, and nothing
// vendor-specific before its serial number matches: where sysfs lacks it, it is read over USB first
// with the standard string request (once per device number).
bool back_at_socket(const ftdi_usb_device& before, const std::string& serial) {
    ftdi_usb_device now;
    if (!same_adapter_returned(before, serial, &now)) return false;
    std::string now_serial;
    if (!serial.empty() && !sysfs_text(now, usb_text::serial, &now_serial) &&
        strings_over_usb(now).serial != serial) {
        return false;
    }
    return answers(now);
}

// Waits until the adapter `before` is back at its socket with a new device number. Its node may
// appear after sysfs shows it, and a device just announced may not take requests yet. The lock on the
// old node is meaningless from then on. Each look reads sysfs and sends at most one request of
// answer_timeout_ms, so the wait ends within one look after reenumeration_wait_ms.
void wait_for_reenumeration(const ftdi_usb_device& before, const std::string& serial) {
    const double deadline = monotonic_ms() + reenumeration_wait_ms;
    while (!back_at_socket(before, serial) && monotonic_ms() < deadline) {
        sleep_briefly(reenumeration_poll_ms);
    }
}

// The tty of the open adapter; one that had a tty before its port reset is given up to
// tty_rebind_wait_ms to have it bound again, so the port reported is the one it has after the reset.
int32_t tty_after_rebinding(const linux_adapter* adapter) {
    int32_t tty = bound_tty_number(adapter->identity.sysfs_name);
    if (!adapter->expects_tty) return tty;
    const double deadline = monotonic_ms() + tty_rebind_wait_ms;
    while (tty < 0 && monotonic_ms() < deadline) {
        sleep_briefly(reenumeration_poll_ms);
        tty = bound_tty_number(adapter->identity.sysfs_name);
    }
    return tty;
}

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count) {
    device_list.clear();
    bool listed = enumerate_ftdi_devices(&listed_usb_devices);
    for (const ftdi_usb_device& device : listed_usb_devices) device_list.push_back(describe(device));
    note_listing(listed, device_list.size());
    if (count != nullptr) *count = static_cast<uint32_t>(device_list.size());
    return listed ? FT_OK : status_io_error;
}

FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                         uint32_t* location_id, char* serial, char* description,
                                         FT_HANDLE* handle) {
    if (index >= device_list.size()) return status_device_not_found;
    listed_device& device = device_list[index];
    // Looked at once per enumeration, and only for the devices asked about.
    if (flags != nullptr && device.held < 0) device.held = held_elsewhere(listed_usb_devices[index]) ? 1 : 0;
    if (flags != nullptr) *flags = device.held == 1 ? flag_opened : 0;
    if (type != nullptr) *type = device.type;
    if (id != nullptr) *id = device.id;
    if (location_id != nullptr) *location_id = device.location_id;
    if (serial != nullptr) copy_text(serial, ft_serial_size, device.serial);
    if (description != nullptr) copy_text(description, ft_description_size, device.description);
    if (handle != nullptr) *handle = nullptr;
    return FT_OK;
}

FT_STATUS FT_CALL FT_Open(int32_t index, FT_HANDLE* handle) {
    if (handle == nullptr) return status_invalid_parameter;
    *handle = nullptr;
    last_open_failure = ft_open_failure_unknown;
    if (index < 0) return open_failed(ft_open_failure_not_found, status_device_not_found);
    // The listing's own enumeration while its device is still there: one enumeration for a whole
    // listing instead of one per line.
    auto position = static_cast<std::size_t>(index);
    if (position < listed_usb_devices.size() && still_attached(listed_usb_devices[position])) {
        return open_device(listed_usb_devices[position], handle);
    }
    std::vector<ftdi_usb_device> devices;
    if (!enumerate_ftdi_devices(&devices)) {
        return open_failed(ft_open_failure_no_device_tree, status_io_error);
    }
    return position < devices.size() ? open_device(devices[position], handle)
                                     : open_failed(ft_open_failure_not_found, status_device_not_found);
}

FT_STATUS FT_CALL FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    if (handle == nullptr) return status_invalid_parameter;
    *handle = nullptr;
    last_open_failure = ft_open_failure_unknown;
    if (flags == ft_open_by_location) {
        uintptr_t location_id = reinterpret_cast<uintptr_t>(arg);
        std::string socket;
        if (location_id > UINT32_MAX ||
            !socket_of_location_id(static_cast<uint32_t>(location_id), &socket)) {
            return open_failed(ft_open_failure_not_found, status_device_not_found);
        }
        // The device the last enumeration saw there, while it is still there: one that took the
        // socket since is another device, even when it looks the same.
        for (const ftdi_usb_device& device : listed_usb_devices) {
            if (device.sysfs_name == socket && still_attached(device)) return open_device(device, handle);
        }
        return open_failed(ft_open_failure_not_found, status_device_not_found);
    }
    if (flags == ft_open_by_serial_number) {
        // A device without a serial number has none to be named by.
        if (arg == nullptr || *static_cast<const char*>(arg) == '\0') return status_invalid_parameter;
        const std::string serial = static_cast<const char*>(arg);
        return open_only_match(
            [&](const ftdi_usb_device& device) { return describe(device).serial == serial; }, handle);
    }
    return status_invalid_parameter;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
    if (handle == nullptr) return status_invalid_handle;
    free_adapter(adapter_of(handle));
    return FT_OK;
}

FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE handle, int32_t* port) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || port == nullptr) return status_invalid_handle;
    *port = tty_after_rebinding(adapter);
    return FT_OK;
}

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr) return status_invalid_handle;
    if (baud == 0 || baud > INT_MAX) return status_invalid_parameter;
    // libftdi1 multiplies the rate by 4 while a bit-bang mode is on; the rate asked for is the serial
    // rate whatever the pins do.
    unsigned char bitbang = adapter->ftdi->bitbang_enabled;
    adapter->ftdi->bitbang_enabled = 0;
    int result = ftdi_set_baudrate(adapter->ftdi, static_cast<int>(baud));
    adapter->ftdi->bitbang_enabled = bitbang;
    return result == 0 ? FT_OK : status_io_error;
}

FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr) return status_invalid_handle;
    if (ftdi_set_bitmode(adapter->ftdi, mask, mode) == 0) return FT_OK;
    // libftdi1 keeps no libusb result: sysfs tells whether the adapter is gone.
    return request_failure(adapter, LIBUSB_ERROR_IO);
}

FT_STATUS FT_CALL FT_GetBitMode(FT_HANDLE handle, uint8_t* levels) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || levels == nullptr) return status_invalid_handle;
    // Request 0x0C, one byte in, as libftdi1's ftdi_read_pins sends it, with libusb's result kept.
    unsigned char pins = 0;
    int result = libusb_control_transfer(adapter->usb, FTDI_DEVICE_IN_REQTYPE, SIO_READ_PINS_REQUEST,
                                         0, static_cast<uint16_t>(adapter->ftdi->index), &pins, 1,
                                         static_cast<unsigned>(adapter->ftdi->usb_read_timeout));
    if (result != 1) return request_failure(adapter, result);
    *levels = pins;
    return FT_OK;
}

FT_STATUS FT_CALL FT_Purge(FT_HANDLE handle, uint32_t mask) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr) return status_invalid_handle;
    if ((mask & ~(ft_purge_rx | ft_purge_tx)) != 0) return status_invalid_parameter;
    // libftdi1 1.5 names its purges after tcflush(3): tcoflush sends value 1 (our receive purge),
    // tciflush value 2 (our transmit purge).
    if ((mask & ft_purge_rx) != 0 && ftdi_tcoflush(adapter->ftdi) != 0) return status_io_error;
    if ((mask & ft_purge_tx) != 0 && ftdi_tciflush(adapter->ftdi) != 0) return status_io_error;
    return FT_OK;
}

FT_STATUS FT_CALL FT_EEPROM_Read(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                                 char* manufacturer_id, char* description, char* serial) {
    linux_adapter* adapter = adapter_of(handle);
    char* const texts[text_count] = {manufacturer, manufacturer_id, description, serial};
    const FT_STATUS usable = eeprom_call_status(adapter, record, size, texts);
    if (usable != FT_OK) return usable;

    // Only the words the record needs: two transfers instead of the image's 128.
    uint16_t cbus_words[ftx_cbus_word_count];
    for (std::size_t i = 0; i < ftx_cbus_word_count; ++i) {
        if (!read_eeprom_word(adapter->ftdi, ftx_cbus_word_address + i, &cbus_words[i])) {
            return status_eeprom_read_failed;
        }
    }
    ftx_cbus_functions functions = ftx_cbus_functions_of(cbus_words[0], cbus_words[1]);
    std::memcpy(static_cast<unsigned char*>(record) + record_cbus_offset, functions.data(),
                functions.size());

    // The strings the chip reports are the ones its EEPROM holds.
    std::string manufacturer_text = device_text(adapter->identity, usb_text::manufacturer, adapter->usb);
    const std::string text_values[text_count] = {
        manufacturer_text, manufacturer_id_of(manufacturer_text),
        device_text(adapter->identity, usb_text::product, adapter->usb),
        device_text(adapter->identity, usb_text::serial, adapter->usb)};
    for (int i = 0; i < text_count; ++i) {
        copy_text(adapter->texts[i], ft_eeprom_text_size, text_values[i]);
        std::memcpy(texts[i], adapter->texts[i], ft_eeprom_text_size);
    }
    std::memcpy(&adapter->record, record, sizeof adapter->record);
    adapter->eeprom_read = true;
    return FT_OK;
}

FT_STATUS FT_CALL FT_EEPROM_Program(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                                    char* manufacturer_id, char* description, char* serial) {
    linux_adapter* adapter = adapter_of(handle);
    char* const texts[text_count] = {manufacturer, manufacturer_id, description, serial};
    const FT_STATUS usable = eeprom_call_status(adapter, record, size, texts);
    if (usable != FT_OK) return usable;
    // Only the CBUS functions are written: anything else would need the decode and rebuild of the
    // image that loses a user's settings.
    if (!adapter->eeprom_read || !only_cbus_options_differ(adapter, record, texts)) {
        return status_invalid_parameter;
    }

    ftx_eeprom_image image;
    if (!read_eeprom_image(adapter->ftdi, &image)) return status_eeprom_read_failed;
    // A bad checksum means the image is not what we think it is: patching it would make it worse.
    if (ftx_eeprom_checksum(image) != image[ftx_checksum_address]) {
        std::fputs(bad_checksum_message, stderr);
        return status_eeprom_read_failed;
    }

    ftx_cbus_functions functions;
    std::memcpy(functions.data(), static_cast<const unsigned char*>(record) + record_cbus_offset,
                functions.size());
    if (!write_changed_words(adapter->ftdi, image, ftx_with_cbus_functions(image, functions))) {
        return status_eeprom_write_failed;
    }
    std::memcpy(&adapter->record, record, sizeof adapter->record);
    return FT_OK;
}

FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr) return status_invalid_handle;
    // A device reset in place keeps its address. One the kernel has to enumerate again (its
    // descriptors changed, or it did not come back from the reset) is reported gone: the cycle still
    // happened, and waiting here for its return spares the caller a failed reopen and its pause.
    // The kernel's serial driver is unbound for the reset. Whether it was bound tells the reopened
    // adapter's FT_GetComPortNumber to wait for it to bind again.
    const std::string& socket = adapter->identity.sysfs_name;
    if (bound_tty_number(socket) >= 0) {
        had_tty_at_reset.insert(socket);
    } else {
        had_tty_at_reset.erase(socket);
    }
    int result = libusb_reset_device(adapter->usb);
    if (result == LIBUSB_ERROR_NOT_FOUND) {
        wait_for_reenumeration(adapter->identity, adapter->serial);
        return FT_OK;
    }
    return result == 0 ? FT_OK : status_io_error;
}

}  // extern "C"

ft_open_failure ft_last_open_failure() { return last_open_failure; }

FT_STATUS ft_listed_serial_number(uint32_t index, char* serial) {
    if (serial == nullptr) return status_invalid_parameter;
    if (index >= device_list.size()) return status_device_not_found;
    copy_text(serial, ft_full_serial_size, device_list[index].serial);
    return FT_OK;
}

FT_STATUS ft_listed_com_port(uint32_t index, int32_t* port) {
    if (port == nullptr) return status_invalid_parameter;
    if (index >= listed_usb_devices.size()) return status_device_not_found;
    // The tty is in sysfs: no open, so a run that holds the adapter is not disturbed.
    *port = bound_tty_number(listed_usb_devices[index].sysfs_name);
    return FT_OK;
}

FT_STATUS ft_listed_usb_path(uint32_t index, char* path) {
    if (path == nullptr) return status_invalid_parameter;
    if (index >= listed_usb_devices.size()) return status_device_not_found;
    copy_text(path, ft_usb_path_size, listed_usb_devices[index].sysfs_name);
    return FT_OK;
}

bool ft_usb_path_canonical(const char* text, char* path) {
    std::string name;
    if (text == nullptr || path == nullptr || !canonical_socket_name(text, &name)) return false;
    copy_text(path, ft_usb_path_size, name);
    return true;
}

bool ft_port_usable_while_open() { return true; }

// The ID only: nothing an FT-X reports tells its member reliably, so the member stays empty and the
// CBUS pin mask unknown, and the pin check decides for any chip. What was looked at:
// - The members' datasheets (FTDI's FT230X, FT231X, FT234XD, FT240X, FT200XD, FT201X, FT220X and
//   FT221X datasheets): each brings out its own set of CBUS pins (the FT230X and FT231X CBUS0..CBUS3,
//   the FT234XD, FT200XD and FT221X a single CBUS pin, the FT240X none of CBUS0..CBUS3), yet all
//   enumerate as 0403:6015 with bcdDevice 0x1000 and the vendor driver's device type 9 (X series).
// - FTDI's AN_201 "FT-X MTP memory configuration": the factory area (words 0x40..0x4F) is reserved and
//   its layout is not published. Reverse-engineered descriptions of the FT-X (prjspeedbump) say that
//   the members are one die, the factory area choosing only the interface mode (UART, FIFO, FT1248,
//   I2C) and the package deciding the pins: so even a decoded factory area could not tell an FT230X
//   from an FT234XD.
// - The product string ("FT230X Basic UART" from the factory) is the user's to change (FT_PROG
//   rewrites it; boards ship with their own names), so it proves nothing about the pins.
FT_STATUS ft_describe_chip(FT_HANDLE handle, ft_chip* chip) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || chip == nullptr) return status_invalid_handle;
    *chip = ft_chip{};
    chip->id = device_id_of(adapter->identity);
    return FT_OK;
}

// Every word by request 0x90: 128 transfers, made only before a rewrite or a restore.
FT_STATUS ft_read_eeprom_image(FT_HANDLE handle, uint8_t* image) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || image == nullptr) return status_invalid_handle;
    if (adapter->identity.product_id != ft_x_product_id) return status_not_supported;
    ftx_eeprom_image words;
    if (!read_eeprom_image(adapter->ftdi, &words)) return status_eeprom_read_failed;
    for (std::size_t address = 0; address < words.size(); ++address) {
        image[2 * address] = static_cast<uint8_t>(words[address] & 0xFF);
        image[2 * address + 1] = static_cast<uint8_t>(words[address] >> 8);
    }
    return FT_OK;
}

// The kernel's name of the socket, "<bus>-<port>[.<port>...]": the same for a socket from boot to boot
// as long as the hubs stay where they are.
FT_STATUS ft_usb_path(FT_HANDLE handle, char* path) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || path == nullptr) return status_invalid_handle;
    copy_text(path, ft_usb_path_size, adapter->identity.sysfs_name);
    return FT_OK;
}
