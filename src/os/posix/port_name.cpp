// Serial port names on Linux: the kernel's FTDI serial driver makes /dev/ttyUSB<n>, and udev adds
// symlinks to it under /dev/serial/by-id and /dev/serial/by-path.
#include "os/port_name.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>

// Formatting n and parsing it back share one prefix; the parser first resolves symlinks, so a udev
// link and the plain device name take the same route.
bool os_tty_path(int32_t port, char* path, std::size_t size) {
    std::snprintf(path, size, "/dev/ttyUSB%d", static_cast<int>(port));
    return true;
}

os_port_path os_resolve_port_path(const char* path, int32_t* port) {
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        // A dangling link fails with ENOENT; failures such as EACCES or ELOOP don't show that the
        // adapter is gone.
        return errno == ENOENT || errno == ENOTDIR ? os_port_path::absent : os_port_path::other;
    }
    static const char prefix[] = "/dev/ttyUSB";
    if (std::strncmp(resolved, prefix, sizeof prefix - 1) != 0) return os_port_path::other;
    const char* digits = resolved + sizeof prefix - 1;
    // Without digits the loop below would not run and the bare prefix would pass as port 0.
    if (*digits == '\0') return os_port_path::other;
    long long number = 0;
    for (; *digits != '\0'; ++digits) {
        if (*digits < '0' || *digits > '9') return os_port_path::other;
        number = number * 10 + (*digits - '0');
        // Tested after each digit, so `number` can't overflow however long the name: 2147483647
        // passes, 2147483648 is refused with *port untouched.
        if (number > INT32_MAX) return os_port_path::other;
    }
    *port = static_cast<int32_t>(number);
    return os_port_path::port;
}
