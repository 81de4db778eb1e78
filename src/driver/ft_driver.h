// The driver operations cbusctl calls, under the names of FTDI's D2XX library, with our own types.
// Exactly one implementation is linked into a program: the Linux one (libusb + libftdi1), the Windows
// one (forwards to FTD2XX.dll loaded at run time) or the simulated one of the tests.
// Every operation returns 0 on success and anything else on failure. Callers tell one failure apart:
// FT_DEVICE_NOT_FOUND from a request on an open handle says that the adapter has left the bus.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t FT_STATUS;
typedef void* FT_HANDLE;

// The vendor's functions use the stdcall convention on 32-bit Windows (x64 has only one convention).
// Every declaration and definition of a driver operation carries it, so that a stand-in driver DLL
// built from the simulated driver exports what the vendor's DLL exports.
#if defined(_WIN32) && !defined(_WIN64)
#define FT_CALL __stdcall
#else
#define FT_CALL
#endif

constexpr FT_STATUS FT_OK = 0;
constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;

// Sizes of the text buffers the operations fill.
constexpr std::size_t ft_serial_size = 16;       // FT_GetDeviceInfoDetail serial number
constexpr std::size_t ft_description_size = 64;  // FT_GetDeviceInfoDetail description
constexpr std::size_t ft_eeprom_text_size = 64;  // each of the four FT_EEPROM_Read/Program texts

constexpr uint32_t ft_device_type_x_series = 9;
constexpr uint8_t ft_cbus_io_mode = 8;  // CBUS function option "IO Mode for CBUS bit-bang"

constexpr uint32_t ft_flag_opened = 1;  // FT_GetDeviceInfoDetail's flags: the device is open

constexpr uint8_t ft_bitmode_reset = 0x00;
constexpr uint8_t ft_bitmode_cbus_bitbang = 0x20;
constexpr uint32_t ft_purge_rx = 1;
constexpr uint32_t ft_purge_tx = 2;

// FT_OpenEx: what its first argument names.
constexpr uint32_t ft_open_by_serial_number = 1;  // a NUL-terminated serial number text
constexpr uint32_t ft_open_by_location = 4;       // a location ID, passed in the pointer's value

// The X-series EEPROM record exchanged with FT_EEPROM_Read and FT_EEPROM_Program. Only the device
// type and the CBUS0..CBUS3 options are interpreted; every other byte is carried back exactly as read.
struct ft_eeprom_x_series {
    uint32_t device_type;          // byte 0: set to 9 before a read
    uint8_t other_0[18];           // bytes 4..21
    uint8_t cbus0;                 // byte 22: CBUS0 function option
    uint8_t cbus1;                 // byte 23: CBUS1 function option
    uint8_t cbus2;                 // byte 24: CBUS2 function option
    uint8_t cbus3;                 // byte 25: CBUS3 function option
    uint8_t other_2[30];           // bytes 26..55
};
static_assert(sizeof(ft_eeprom_x_series) == 56, "the X-series record is 56 bytes");
static_assert(offsetof(ft_eeprom_x_series, device_type) == 0, "device type at byte 0");
static_assert(offsetof(ft_eeprom_x_series, cbus0) == 22, "CBUS0 option at byte 22");
static_assert(offsetof(ft_eeprom_x_series, cbus1) == 23, "CBUS1 option at byte 23");
static_assert(offsetof(ft_eeprom_x_series, cbus2) == 24, "CBUS2 option at byte 24");
static_assert(offsetof(ft_eeprom_x_series, cbus3) == 25, "CBUS3 option at byte 25");

extern "C" {

// Number of attached devices.
FT_STATUS FT_CALL FT_CreateDeviceInfoList(uint32_t* count);

// Details of device `index` of the last enumeration. On success `flags`, `id`, `location_id`, `serial`
// (16 bytes) and `description` (64 bytes) are filled. The location ID names the USB socket the device
// is attached to: it stays the same while the device stays there, also across a port cycle, and two
// devices attached at the same time never share it; 0 means the driver can't tell. Flag bit 0
// (ft_flag_opened) set with an empty serial number and ID 0: another process holds the device and the
// driver can tell nothing more of it (the vendor's DLL). The other outputs are not read.
FT_STATUS FT_CALL FT_GetDeviceInfoDetail(uint32_t index, uint32_t* flags, uint32_t* type, uint32_t* id,
                                         uint32_t* location_id, char* serial, char* description,
                                         FT_HANDLE* handle);

// Opens device `index` into `*handle`.
FT_STATUS FT_CALL FT_Open(int32_t index, FT_HANDLE* handle);

// Opens the device named by `arg` into `*handle`: with ft_open_by_location, the device now attached
// at that location ID (`arg` carries the ID in its value); with ft_open_by_serial_number, the device
// with exactly that serial number. Looks at the devices attached now, not at the last enumeration.
FT_STATUS FT_CALL FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle);

FT_STATUS FT_CALL FT_Close(FT_HANDLE handle);

// The device's COM port number, -1 when it has none.
FT_STATUS FT_CALL FT_GetComPortNumber(FT_HANDLE handle, int32_t* port);

FT_STATUS FT_CALL FT_SetBaudRate(FT_HANDLE handle, uint32_t baud);

// Mode 0x20 (CBUS bit-bang): the mask's high nibble makes CBUS3..0 outputs, its low nibble their
// levels. Mode 0x00 returns the chip to its normal mode.
FT_STATUS FT_CALL FT_SetBitMode(FT_HANDLE handle, uint8_t mask, uint8_t mode);

// The levels on the pins: in CBUS bit-bang mode CBUS3..CBUS0 in the low nibble (bit 3 CBUS3). A pin
// whose running function is I/O mode reads the level the mask drives; any other pin reads what its
// function puts there.
FT_STATUS FT_CALL FT_GetBitMode(FT_HANDLE handle, uint8_t* levels);

// mask: 1 receive buffer, 2 transmit buffer.
FT_STATUS FT_CALL FT_Purge(FT_HANDLE handle, uint32_t mask);

// `size` is sizeof(ft_eeprom_x_series); each text buffer is 64 bytes.
FT_STATUS FT_CALL FT_EEPROM_Read(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                                 char* manufacturer_id, char* description, char* serial);
FT_STATUS FT_CALL FT_EEPROM_Program(FT_HANDLE handle, void* record, uint32_t size, char* manufacturer,
                                    char* manufacturer_id, char* description, char* serial);

// The device drops off the bus and enumerates again; the handle must be closed afterwards.
FT_STATUS FT_CALL FT_CyclePort(FT_HANDLE handle);

}  // extern "C"

// Operations the vendor's library lacks, which every driver of cbusctl provides as well. Plain C++
// functions: they are never looked up in the vendor's DLL.

// Why an open fails, as far as the driver can tell.
enum ft_open_failure : uint32_t {
    ft_open_failure_unknown = 0,         // nothing more is known (or the last open succeeded)
    ft_open_failure_not_found = 1,       // no such device is attached
    ft_open_failure_no_permission = 2,   // the user may not open the device
    ft_open_failure_in_use = 3,          // another program holds the device
    ft_open_failure_no_device_tree = 4,  // the system's USB device tree can't be read
};

// Why the last FT_Open or FT_OpenEx of this process failed. A listing (FT_CreateDeviceInfoList) that
// can't read the device tree sets no_device_tree, one that finds no device not_found, so that an empty
// listing can be explained too.
ft_open_failure ft_last_open_failure();

// Size of the buffer for ft_listed_serial_number: a USB string descriptor holds at most 126
// characters.
constexpr std::size_t ft_full_serial_size = 128;

// The whole serial number of device `index` of the last enumeration, terminated, in a buffer of
// ft_full_serial_size bytes: longer than FT_GetDeviceInfoDetail's 15 characters where the platform
// reports more, else the same text.
FT_STATUS ft_listed_serial_number(uint32_t index, char* serial);

// The COM port of device `index` of the last enumeration, -1 when it has none, found without
// disturbing a run that holds the device (where the platform allows: see each driver).
FT_STATUS ft_listed_com_port(uint32_t index, int32_t* port);

// Whether a program with the adapter's COM port open holds the adapter against this driver: on
// Windows the vendor's D2XX interface and the virtual COM port exclude each other; on Linux the driver
// takes the adapter from the kernel's serial driver.
#ifdef _WIN32
constexpr bool ft_com_port_holds_adapter = true;
#else
constexpr bool ft_com_port_holds_adapter = false;
#endif

// What the open device is, for the checks made before its EEPROM is touched.
constexpr uint8_t ft_cbus_pins_unknown = 0xFF;
struct ft_chip {
    uint32_t id = 0;          // (vendor << 16) | product, as FT_GetDeviceInfoDetail reports it
    char member[16] = {};     // the X-series member ("FT230X") when the chip or its EEPROM tells it
    uint8_t cbus_pins = ft_cbus_pins_unknown;  // bit n: the chip brings out CBUSn
    bool x_series = false;    // an X-series chip whatever its ID says (a product ID of a product's own)
};
FT_STATUS ft_describe_chip(FT_HANDLE handle, ft_chip* chip);

// The USB port a device is attached to, as the platform names it: on Linux the kernel's port path
// "<bus>-<port>[.<port>...]" (as in /sys/bus/usb/devices), on Windows the vendor driver's location ID
// as "0x<hex>". A buffer of ft_usb_path_size bytes holds any of them, terminated (ft_usb_path's
// text too).
constexpr std::size_t ft_usb_path_size = 64;

// The USB port of device `index` of the last enumeration; "" when the driver can't tell.
FT_STATUS ft_listed_usb_path(uint32_t index, char* path);

// Whether `text` names a USB port in this platform's form; on success `path` (ft_usb_path_size bytes)
// holds it as ft_listed_usb_path spells it, so that the two compare as texts.
bool ft_usb_path_canonical(const char* text, char* path);

// Whether the device's serial port can be used by another program while this process holds the
// device open: on Linux it can (nothing is claimed from the kernel's serial driver), on Windows it
// can't (the vendor's driver and the COM port exclude each other).
bool ft_port_usable_while_open();

// Size of the buffer for ft_read_eeprom_image: the FT-X EEPROM's 128 words.
constexpr std::size_t ft_eeprom_image_size = 256;

// The open X-series adapter's whole EEPROM as its words read, word n little-endian at bytes 2n and
// 2n + 1, in a buffer of ft_eeprom_image_size bytes. A driver that can only read the record
// (FT_EEPROM_Read) fails here: the caller then keeps the record and its texts instead.
FT_STATUS ft_read_eeprom_image(FT_HANDLE handle, uint8_t* image);

// Where the open device is attached, as a text that stays the same from run to run while it stays
// in that socket (the location ID of FT_GetDeviceInfoDetail may be numbered anew by each process),
// terminated, in a buffer of ft_usb_path_size bytes: for naming an adapter that has no serial number.
FT_STATUS ft_usb_path(FT_HANDLE handle, char* path);
