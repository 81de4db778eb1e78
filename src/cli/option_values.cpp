// Reading the values that options carry; their forms are given in option_values.h.
#include "cli/option_values.h"

#include <cctype>
#include <cstring>

#include "os/port_name.h"

bool equals_ignoring_case(const char* argument, const char* option) {
    for (; *argument != '\0' && *option != '\0'; ++argument, ++option) {
        if (std::tolower(static_cast<unsigned char>(*argument)) != *option) return false;
    }
    return *argument == *option;
}

const char* after_prefix(const char* text, const char* prefix) {
    std::size_t length = std::strlen(prefix);
    for (std::size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return nullptr;
    }
    return text + length;
}

bool parse_port_path(const char* path, int32_t* port) {
    // /dev/ttyUSB<n> itself is read by parse_port_name, without looking at the system.
    if (path[0] != '/' || after_prefix(path, "/dev/ttyusb") != nullptr) return false;
    switch (os_resolve_port_path(path, port)) {
    case os_port_path::port: return true;
    case os_port_path::absent: *port = -1; return true;
    case os_port_path::other: break;
    }
    return false;
}

bool parse_wired_line(const char* text, bool default_asserted_high, wired_line* line) {
    const char* rest = after_prefix(text, "cbus");
    if (rest == nullptr || rest[0] < '0' || rest[0] >= '0' + cbus_io_pin_count) return false;
    wired_line parsed = {static_cast<uint8_t>(rest[0] - '0'), default_asserted_high};
    ++rest;
    if (*rest == ':') {
        ++rest;
        if (equals_ignoring_case(rest, "low")) {
            parsed.asserted_high = false;
        } else if (equals_ignoring_case(rest, "high")) {
            parsed.asserted_high = true;
        } else {
            return false;
        }
    } else if (*rest != '\0') {
        return false;
    }
    *line = parsed;
    return true;
}

bool parse_device_index(const char* text, int32_t* index) {
    if (*text == '\0') return false;
    int64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
        value = value * 10 + (*text - '0');
        if (value > INT32_MAX) return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

bool parse_port_name(const char* text, int32_t* port) {
    for (const char* prefix : {"com", "/dev/ttyusb", "ttyusb"}) {
        const char* number = after_prefix(text, prefix);
        if (number != nullptr) return parse_device_index(number, port);
    }
    return false;
}
