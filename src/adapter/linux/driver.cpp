// The driver operations on Linux: libusb opens the adapter beside the kernel's serial driver (nothing
// is claimed or detached, so /dev/ttyUSBn stays usable) and libftdi1's request functions run on it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <ftdi.h>
#include <libusb.h>

#include "adapter/ft_driver.h"
#include "adapter/linux/ftx_eeprom.h"
#include "adapter/linux/usb_devices.h"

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

// How long a port cycle waits for a re-enumerated adapter to show at its socket again, and how often
// it looks. A slower adapter is left to the caller's reopen attempts.
constexpr int reenumeration_wait_ms = 2000;
constexpr int reenumeration_poll_ms = 10;

// The record bytes of CBUS0..CBUS3, one byte each in pin order.
constexpr std::size_t record_cbus_offset = offsetof(ft_eeprom_x_series, cbus0);
static_assert(offsetof(ft_eeprom_x_series, cbus3) == record_cbus_offset + ftx_cbus_count - 1,
              "CBUS0..CBUS3 options are adjacent in the record");

enum eeprom_text { manufacturer_text, manufacturer_id_text, description_text, serial_text, text_count };
typedef char eeprom_texts[text_count][ft_eeprom_text_size];

// What one enumeration found, kept for FT_GetDeviceInfoDetail.
struct listed_device {
    uint32_t id;
    uint32_t type;
    uint32_t location_id;
    std::string serial;
    std::string description;
};
std::vector<listed_device> device_list;

struct linux_adapter {
    ftdi_context* ftdi;          // owns the libusb context; its usb_dev is `usb`
    libusb_device_handle* usb;
    int lock_fd;                 // usbfs node, exclusively flock()ed while the adapter is open
    ftdi_usb_device identity;    // identity.device stays valid: the open handle holds a reference
    bool eeprom_read;            // record and texts below are what FT_EEPROM_Read returned
    ft_eeprom_x_series record;
    eeprom_texts texts;
};

linux_adapter* adapter_of(FT_HANDLE handle) { return static_cast<linux_adapter*>(handle); }

void copy_text(char* destination, std::size_t size, const std::string& text) {
    std::memset(destination, 0, size);
    std::memcpy(destination, text.data(), std::min(text.size(), size - 1));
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

// Bus in the top byte, then one nibble per port from the root down (the form macOS reports).
uint32_t location_id_of(const ftdi_usb_device& device) {
    uint32_t location = static_cast<uint32_t>(device.bus) << 24;
    for (std::size_t i = 0; i < device.ports.size() && i < 6; ++i) {
        location |= static_cast<uint32_t>(device.ports[i] & 0x0F) << (20 - 4 * i);
    }
    return location;
}

listed_device describe(const ftdi_usb_device& device) {
    // Strings are read over USB only when sysfs lacks them, and then only if the node may be opened.
    libusb_device_handle* handle = nullptr;
    if (texts_need_usb(device) && libusb_open(device.device, &handle) != 0) handle = nullptr;
    listed_device listed{(static_cast<uint32_t>(device.vendor_id) << 16) | device.product_id,
                         device_type_of(device.product_id), location_id_of(device),
                         device_text(device, usb_text::serial, handle),
                         device_text(device, usb_text::product, handle)};
    if (handle != nullptr) libusb_close(handle);
    return listed;
}

// An exclusive lock on the usbfs node keeps a second run off an adapter in use; opening the node
// read-write also fails exactly when the user lacks access to it. -1 on failure.
int lock_device_node(libusb_device* device) {
    int fd = open(device_node_path(device).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void free_adapter(linux_adapter* adapter) {
    if (adapter->usb != nullptr) libusb_close(adapter->usb);
    // The device handle is ours to close; ftdi_free then ends the libusb context it created.
    adapter->ftdi->usb_dev = nullptr;
    ftdi_free(adapter->ftdi);
    if (adapter->lock_fd >= 0) close(adapter->lock_fd);
    delete adapter;
}

// Opens device `index` of a fresh enumeration in `adapter`'s libusb context.
FT_STATUS open_listed_device(linux_adapter* adapter, int32_t index) {
    libusb_device** list = nullptr;
    if (libusb_get_device_list(adapter->ftdi->usb_ctx, &list) < 0) return status_io_error;
    std::vector<ftdi_usb_device> devices = find_ftdi_devices(list);
    FT_STATUS status = FT_OK;
    if (static_cast<std::size_t>(index) >= devices.size()) {
        status = status_device_not_found;
    } else {
        adapter->identity = devices[static_cast<std::size_t>(index)];
        adapter->lock_fd = lock_device_node(adapter->identity.device);
        if (adapter->lock_fd < 0 || libusb_open(adapter->identity.device, &adapter->usb) != 0) {
            adapter->usb = nullptr;
            status = status_device_not_opened;
        }
    }
    libusb_free_device_list(list, 1);
    return status;
}

bool valid_eeprom_call(const linux_adapter* adapter, const void* record, uint32_t size,
                       char* const texts[text_count]) {
    if (adapter == nullptr || record == nullptr || size != sizeof(ft_eeprom_x_series)) return false;
    for (int i = 0; i < text_count; ++i) {
        if (texts[i] == nullptr) return false;
    }
    return true;
}

// The vendor driver refuses an X-series record for any other chip, and any other record for an X chip.
bool is_x_series_read(const linux_adapter* adapter, const void* record) {
    ft_eeprom_x_series header;
    std::memcpy(&header, record, sizeof header);
    return adapter->identity.product_id == ft_x_product_id &&
           header.device_type == ft_device_type_x_series;
}

bool read_eeprom_word(linux_adapter* adapter, std::size_t address, uint16_t* value) {
    unsigned short word = 0;
    if (ftdi_read_eeprom_location(adapter->ftdi, static_cast<int>(address), &word) != 0) return false;
    *value = word;
    return true;
}

// Request 0x91; libftdi1's own word writer refuses FT-X chips.
bool write_eeprom_word(linux_adapter* adapter, std::size_t address, uint16_t value) {
    return libusb_control_transfer(adapter->usb, FTDI_DEVICE_OUT_REQTYPE, SIO_WRITE_EEPROM_REQUEST,
                                   value, static_cast<uint16_t>(address), nullptr, 0,
                                   static_cast<unsigned>(adapter->ftdi->usb_write_timeout)) == 0;
}

// The requests libftdi1's own EEPROM writer sends first (a chip reset, a modem status poll, latency
// 0x77), which is the write sequence proven on real adapters.
bool prepare_eeprom_write(linux_adapter* adapter) {
    unsigned short modem_status = 0;
    return ftdi_usb_reset(adapter->ftdi) == 0 &&
           ftdi_poll_modem_status(adapter->ftdi, &modem_status) == 0 &&
           ftdi_set_latency_timer(adapter->ftdi, 0x77) == 0;
}

bool read_eeprom_image(linux_adapter* adapter, ftx_eeprom_image* image) {
    for (std::size_t address = 0; address < image->size(); ++address) {
        if (!read_eeprom_word(adapter, address, &(*image)[address])) return false;
    }
    return true;
}

bool write_and_verify_words(linux_adapter* adapter, const ftx_eeprom_image& patched,
                            const std::vector<std::size_t>& addresses) {
    for (std::size_t address : addresses) {
        if (!write_eeprom_word(adapter, address, patched[address])) return false;
    }
    for (std::size_t address : addresses) {
        uint16_t value = 0;
        if (!read_eeprom_word(adapter, address, &value) || value != patched[address]) return false;
    }
    return true;
}

// Writes the words in which `patched` differs from `current`, in address order (so the checksum,
// the last word, comes last), then reads them back.
FT_STATUS write_changed_words(linux_adapter* adapter, const ftx_eeprom_image& current,
                              const ftx_eeprom_image& patched) {
    std::vector<std::size_t> changed;
    for (std::size_t address = 0; address < patched.size(); ++address) {
        if (patched[address] != current[address]) changed.push_back(address);
    }
    if (changed.empty()) return FT_OK;
    // The port cycle after a rewrite undoes the preamble's latency; no cycle follows a failed write,
    // so it puts back the latency the user's serial side had.
    unsigned char latency = 0;
    if (ftdi_get_latency_timer(adapter->ftdi, &latency) != 0) return status_eeprom_write_failed;
    if (prepare_eeprom_write(adapter) && write_and_verify_words(adapter, patched, changed)) {
        return FT_OK;
    }
    ftdi_set_latency_timer(adapter->ftdi, latency);
    return status_eeprom_write_failed;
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

void sleep_briefly(int ms) {
    timespec pause{0, static_cast<long>(ms) * 1000000L};
    nanosleep(&pause, nullptr);
}

// Waits until sysfs shows a device with another number than `old_number` at `sysfs_name`: the
// re-enumerated adapter. The lock on the old node is meaningless from then on.
void wait_for_reenumeration(const std::string& sysfs_name, uint32_t old_number) {
    for (int waited = 0; waited < reenumeration_wait_ms; waited += reenumeration_poll_ms) {
        uint32_t number = sysfs_device_number(sysfs_name);
        if (number != 0 && number != old_number) return;
        sleep_briefly(reenumeration_poll_ms);
    }
}

}  // namespace

extern "C" {

FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count) {
    device_list.clear();
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        if (count != nullptr) *count = 0;
        return status_io_error;
    }
    libusb_device** list = nullptr;
    ssize_t listed = libusb_get_device_list(context, &list);
    if (listed >= 0) {
        for (const ftdi_usb_device& device : find_ftdi_devices(list)) {
            device_list.push_back(describe(device));
        }
        libusb_free_device_list(list, 1);
    }
    libusb_exit(context);
    if (count != nullptr) *count = static_cast<uint32_t>(device_list.size());
    return listed >= 0 ? FT_OK : status_io_error;
}

FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                 uint32_t* location_id, char* serial, char* description,
                                 FT_HANDLE* handle) {
    if (index >= device_list.size()) return status_device_not_found;
    const listed_device& device = device_list[index];
    if (flags != nullptr) *flags = 0;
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
    if (index < 0) return status_device_not_found;
    ftdi_context* ftdi = ftdi_new();
    if (ftdi == nullptr) return status_io_error;
    auto* adapter = new linux_adapter{ftdi, nullptr, -1, {}, false, {}, {}};
    FT_STATUS status = open_listed_device(adapter, index);
    if (status != FT_OK) {
        free_adapter(adapter);
        return status;
    }
    ftdi_set_usbdev(ftdi, adapter->usb);
    ftdi->type = chip_type_of(adapter->identity);
    *handle = adapter;
    return FT_OK;
}

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle) {
    if (handle == nullptr) return status_invalid_handle;
    free_adapter(adapter_of(handle));
    return FT_OK;
}

FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE handle, int32_t* port) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr || port == nullptr) return status_invalid_handle;
    *port = bound_tty_number(adapter->identity.sysfs_name);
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
    return ftdi_set_bitmode(adapter->ftdi, mask, mode) == 0 ? FT_OK : status_io_error;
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
    if (!valid_eeprom_call(adapter, record, size, texts)) return status_invalid_parameter;
    if (!is_x_series_read(adapter, record)) return status_not_supported;

    // Only the words the record needs: two transfers instead of the image's 128.
    uint16_t cbus_words[ftx_cbus_word_count];
    for (std::size_t i = 0; i < ftx_cbus_word_count; ++i) {
        if (!read_eeprom_word(adapter, ftx_cbus_word_address + i, &cbus_words[i])) {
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
    if (!valid_eeprom_call(adapter, record, size, texts)) return status_invalid_parameter;
    if (!is_x_series_read(adapter, record)) return status_not_supported;
    // Only the CBUS functions are written: anything else would need the decode and rebuild of the
    // image that loses a user's settings.
    if (!adapter->eeprom_read || !only_cbus_options_differ(adapter, record, texts)) {
        return status_invalid_parameter;
    }

    ftx_eeprom_image image;
    if (!read_eeprom_image(adapter, &image)) return status_eeprom_read_failed;
    // A bad checksum means the image is not what we think it is: patching it would make it worse.
    if (ftx_eeprom_checksum(image) != image[ftx_checksum_address]) return status_eeprom_read_failed;

    ftx_cbus_functions functions;
    std::memcpy(functions.data(), static_cast<const unsigned char*>(record) + record_cbus_offset,
                functions.size());
    FT_STATUS status = write_changed_words(adapter, image, ftx_with_cbus_functions(image, functions));
    if (status == FT_OK) std::memcpy(&adapter->record, record, sizeof adapter->record);
    return status;
}

FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle) {
    linux_adapter* adapter = adapter_of(handle);
    if (adapter == nullptr) return status_invalid_handle;
    // A device reset in place keeps its address. One the kernel has to enumerate again (its
    // descriptors changed, or it did not come back from the reset) is reported gone: the cycle still
    // happened, and waiting here for its return spares the caller a failed reopen and its pause.
    int result = libusb_reset_device(adapter->usb);
    if (result == LIBUSB_ERROR_NOT_FOUND) {
        wait_for_reenumeration(adapter->identity.sysfs_name,
                               libusb_get_device_address(adapter->identity.device));
        return FT_OK;
    }
    return result == 0 ? FT_OK : status_io_error;
}

}  // extern "C"
