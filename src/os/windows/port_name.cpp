// Serial port names on Windows: COM<n> only; no path leads to a port.
#include "os/port_name.h"

bool os_tty_path(int32_t, char*, std::size_t) { return false; }

os_port_path os_resolve_port_path(const char*, int32_t*) { return os_port_path::other; }
