// Enumeration of FTDI adapters from sysfs, the table of socket names behind location IDs, and the
// other sysfs attributes the driver reads.
#include "driver/linux/usb_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr uint16_t ftdi_vendor_id = 0x0403;
constexpr uint16_t ftdi_product_ids[] = {0x6015, 0x6001, 0x6010, 0x6011, 0x6014};

// USB allows at most 7 tiers of hubs below the root.
constexpr std::size_t max_port_depth = 7;

const char sysfs_devices[] = "/sys/bus/usb/devices/";

// The sockets behind the location IDs handed out so far, in the order they were first seen. A name
// stays in the table after its device has gone: its ID must find the device again when it is back.
std::vector<std::string> socket_names;

bool is_ftdi_adapter(uint16_t vendor_id, uint16_t product_id) {
    if (vendor_id != ftdi_vendor_id) return false;
    return std::find(std::begin(ftdi_product_ids), std::end(ftdi_product_ids), product_id) !=
           std::end(ftdi_product_ids);
}

// A number of 1..255 at `*text`, which is moved past it; false when there is none.
bool parse_byte(const char** text, uint8_t* value) {
    if (**text < '0' || **text > '9') return false;
    char* end = nullptr;
    unsigned long number = std::strtoul(*text, &end, 10);
    if (number == 0 || number > UINT8_MAX) return false;
    *value = static_cast<uint8_t>(number);
    *text = end;
    return true;
}

// The bus and port path of a device entry, "<bus>-<port>[.<port>...]". Root hubs ("usb<bus>") and
// interfaces ("<device>:<configuration>.<interface>") are no such names.
bool parse_device_name(const char* name, uint8_t* bus, std::vector<uint8_t>* ports) {
    ports->clear();
    if (!parse_byte(&name, bus) || *name != '-') return false;
    do {
        ++name;
        uint8_t port = 0;
        if (!parse_byte(&name, &port) || ports->size() == max_port_depth) return false;
        ports->push_back(port);
    } while (*name == '.');
    return *name == '\0';
}

uint16_t little_endian_16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Fills the descriptor fields of `device` from the kernel's copy of its device descriptor (the start
// of the sysfs "descriptors" attribute, in bus byte order); false when it can't be read.
bool read_device_descriptor(ftdi_usb_device* device) {
    std::string path = sysfs_devices + device->sysfs_name + "/descriptors";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char descriptor[LIBUSB_DT_DEVICE_SIZE];
    ssize_t length = read(fd, descriptor, sizeof descriptor);
    close(fd);
    if (length != static_cast<ssize_t>(sizeof descriptor) || descriptor[1] != LIBUSB_DT_DEVICE) {
        return false;
    }
    device->vendor_id = little_endian_16(descriptor + 8);
    device->product_id = little_endian_16(descriptor + 10);
    device->bcd_device = little_endian_16(descriptor + 12);
    device->manufacturer_index = descriptor[14];
    device->product_index = descriptor[15];
    device->serial_index = descriptor[16];
    return true;
}

// The FTDI adapter sysfs shows under `name`; false for any other entry, and for a device that left
// while it was read.
bool read_ftdi_device(const char* name, ftdi_usb_device* device) {
    if (!parse_device_name(name, &device->bus, &device->ports)) return false;
    device->sysfs_name = name;
    if (!read_device_descriptor(device) || !is_ftdi_adapter(device->vendor_id, device->product_id)) {
        return false;
    }
    uint32_t number = sysfs_device_number(device->sysfs_name);
    if (number == 0 || number > UINT8_MAX) return false;
    device->device_number = static_cast<uint8_t>(number);
    return true;
}

// The first line of a sysfs attribute without its newline; false when it can't be read.
bool read_sysfs_attribute(const std::string& device, const char* attribute, std::string* value) {
    std::string path = sysfs_devices + device + "/" + attribute;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) return false;
    char line[256];
    bool got = std::fgets(line, sizeof line, file) != nullptr;
    std::fclose(file);
    if (!got) return false;
    line[std::strcspn(line, "\n")] = '\0';
    *value = line;
    return true;
}

const char* attribute_of(usb_text which) {
    switch (which) {
    case usb_text::manufacturer: return "manufacturer";
    case usb_text::product: return "product";
    case usb_text::serial: return "serial";
    }
    return "";
}

uint8_t string_index_of(const ftdi_usb_device& device, usb_text which) {
    switch (which) {
    case usb_text::manufacturer: return device.manufacturer_index;
    case usb_text::product: return device.product_index;
    case usb_text::serial: return device.serial_index;
    }
    return 0;
}

// "ttyUSB<n>" gives n; anything else -1.
int32_t tty_usb_number(const char* entry) {
    static const char prefix[] = "ttyUSB";
    if (std::strncmp(entry, prefix, sizeof prefix - 1) != 0) return -1;
    const char* digits = entry + sizeof prefix - 1;
    if (*digits == '\0') return -1;
    char* end = nullptr;
    long number = std::strtol(digits, &end, 10);
    if (*end != '\0' || number < 0 || number > INT32_MAX) return -1;
    return static_cast<int32_t>(number);
}

// String descriptor `index` in the device's first language, as ASCII (other characters as '?'); false
// when the device does not answer within string_timeout_ms per request.
bool read_usb_string(libusb_device_handle* handle, uint8_t index, std::string* text) {
    unsigned char buffer[255];
    // libusb's own string functions wait up to 1 s per request; the same requests with our timeout.
    int length = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     LIBUSB_DT_STRING << 8, 0, buffer, sizeof buffer, string_timeout_ms);
    if (length < 4 || buffer[1] != LIBUSB_DT_STRING) return false;
    const uint16_t language = little_endian_16(buffer + 2);
    length = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index), language,
                                     buffer, sizeof buffer, string_timeout_ms);
    if (length < 2 || buffer[1] != LIBUSB_DT_STRING) return false;
    const int end = std::min<int>(length, buffer[0]);
    text->clear();
    for (int i = 2; i + 1 < end; i += 2) {
        text->push_back(buffer[i + 1] == 0 && buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
    }
    return true;
}

// The name of the first interface's folder under sysfs_devices, "<device>:<configuration>.0".
std::string first_interface(const std::string& sysfs_name) {
    // Interfaces are named after the active configuration.
    std::string configuration;
    if (!read_sysfs_attribute(sysfs_name, "bConfigurationValue", &configuration) ||
        configuration.empty()) {
        configuration = "1";
    }
    return sysfs_name + ":" + configuration + ".0";
}

// Whether /proc/locks shows a flock(2) lock on the file with device `device` and inode `inode`.
bool flock_shown(dev_t device, ino_t inode) {
    FILE* locks = std::fopen("/proc/locks", "re");
    if (locks == nullptr) return false;
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, locks) != nullptr) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a blocked waiter's line starts "1: ->".
        char kind[16];
        unsigned major_number = 0, minor_number = 0;
        unsigned long long lock_inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%llu", kind, &major_number, &minor_number,
                        &lock_inode) == 4) {
            found = std::strcmp(kind, "FLOCK") == 0 && major(device) == major_number &&
                    minor(device) == minor_number && lock_inode == inode;
        }
    }
    std::fclose(locks);
    return found;
}

}  // namespace

bool canonical_socket_name(const char* text, std::string* sysfs_name) {
    uint8_t bus = 0;
    std::vector<uint8_t> ports;
    if (!parse_device_name(text, &bus, &ports)) return false;
    *sysfs_name = std::to_string(bus) + "-";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i != 0) *sysfs_name += ".";
        *sysfs_name += std::to_string(ports[i]);
    }
    return true;
}

bool held_elsewhere(const ftdi_usb_device& device) {
    char driver[PATH_MAX];
    std::string link = sysfs_devices + first_interface(device.sysfs_name) + "/driver";
    ssize_t length = readlink(link.c_str(), driver, sizeof driver - 1);
    if (length > 0) {
        driver[length] = '\0';
        const char* name = std::strrchr(driver, '/');
        if (std::strcmp(name != nullptr ? name + 1 : driver, "usbfs") == 0) return true;
    }
    struct stat node;
    return stat(device_node_path(device).c_str(), &node) == 0 && flock_shown(node.st_dev, node.st_ino);
}

bool ftdi_device_at(const std::string& sysfs_name, ftdi_usb_device* device) {
    return read_ftdi_device(sysfs_name.c_str(), device);
}

bool enumerate_ftdi_devices(std::vector<ftdi_usb_device>* found) {
    found->clear();
    DIR* folder = opendir(sysfs_devices);
    if (folder == nullptr) return false;
    while (const dirent* entry = readdir(folder)) {
        ftdi_usb_device device;
        if (read_ftdi_device(entry->d_name, &device)) found->push_back(device);
    }
    closedir(folder);
    // sysfs lists devices in no stable order and addresses change on every enumeration; the bus and
    // the port path stay with the socket.
    std::sort(found->begin(), found->end(), [](const ftdi_usb_device& a, const ftdi_usb_device& b) {
        if (a.bus != b.bus) return a.bus < b.bus;
        return a.ports < b.ports;
    });
    return true;
}

uint32_t location_id_of(const std::string& sysfs_name) {
    auto known = std::find(socket_names.begin(), socket_names.end(), sysfs_name);
    if (known == socket_names.end()) known = socket_names.insert(socket_names.end(), sysfs_name);
    return static_cast<uint32_t>(known - socket_names.begin()) + 1;
}

bool socket_of_location_id(uint32_t location_id, std::string* sysfs_name) {
    if (location_id == 0 || location_id > socket_names.size()) return false;
    *sysfs_name = socket_names[location_id - 1];
    return true;
}

std::string device_text(const ftdi_usb_device& device, usb_text which, libusb_device_handle* handle) {
    std::string text;
    if (sysfs_text(device, which, &text)) return text;
    // Index 0 means the device has no such string.
    uint8_t index = string_index_of(device, which);
    if (handle == nullptr || index == 0 || !read_usb_string(handle, index, &text)) return std::string();
    return text;
}

bool sysfs_text(const ftdi_usb_device& device, usb_text which, std::string* text) {
    return read_sysfs_attribute(device.sysfs_name, attribute_of(which), text);
}

bool text_missing(const ftdi_usb_device& device, usb_text which, const std::string& text) {
    return text.empty() && string_index_of(device, which) != 0;
}

int32_t bound_tty_number(const std::string& sysfs_name) {
    std::string interface = sysfs_devices + first_interface(sysfs_name);
    DIR* folder = opendir(interface.c_str());
    if (folder == nullptr) return -1;
    int32_t number = -1;
    while (const dirent* entry = readdir(folder)) {
        number = tty_usb_number(entry->d_name);
        if (number >= 0) break;
    }
    closedir(folder);
    return number;
}

uint32_t sysfs_device_number(const std::string& sysfs_name) {
    std::string text;
    if (!read_sysfs_attribute(sysfs_name, "devnum", &text)) return 0;
    char* end = nullptr;
    unsigned long number = std::strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && number <= UINT32_MAX ? static_cast<uint32_t>(number) : 0;
}

std::string device_node_path(const ftdi_usb_device& device) {
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(device.bus),
                  static_cast<unsigned>(device.device_number));
    return path;
}
