// How the operating system names the serial port of an adapter whose driver reports COM port n: the
// name the bracket's {port} becomes and the listing's tty, and the way back from a path of udev's
// (/dev/serial/by-id/...) to n. Linked like a driver: POSIX and Windows each have their own.
#pragma once

#include <cstddef>
#include <cstdint>

// The serial port's device path (POSIX "/dev/ttyUSB<n>") in `path` of `size` bytes; false, leaving
// `path` alone, where the system names serial ports only COM<n> (Windows).
bool os_tty_path(int32_t port, char* path, std::size_t size);

// What a path given as a port names.
enum class os_port_path {
    port,     // it resolves, symlinks followed, to /dev/ttyUSB<n>: *port is n
    absent,   // nothing is there now (a udev link whose adapter is unplugged)
    other,    // it resolves to something else, or the system has no such paths
};
os_port_path os_resolve_port_path(const char* path, int32_t* port);
