// Enumerating the attached adapters, listing them, and choosing the one a run drives: by index, by
// serial number, by port, or the only one attached.
#include "adapter/adapter_list.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct device_details {
    uint32_t id = 0;
    uint32_t location_id = 0;
    char serial[ft_serial_size] = {};
    char description[ft_description_size] = {};
};

// Details of adapter `index` of the last enumeration, texts terminated: the driver's texts are
// outside input and need not be.
bool details_of(uint32_t index, device_details* details) {
    uint32_t flags = 0, type = 0;
    FT_HANDLE unused = nullptr;
    if (FT_GetDeviceInfoDetail(index, &flags, &type, &details->id, &details->location_id,
                               details->serial, details->description, &unused) != FT_OK) {
        return false;
    }
    details->serial[ft_serial_size - 1] = '\0';
    details->description[ft_description_size - 1] = '\0';
    return true;
}

// A device's texts go to a terminal: bytes outside printable ASCII are shown as '?', so a device
// can't send control sequences.
void make_printable(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text < 0x20 || *text > 0x7E) *text = '?';
    }
}

// The COM port of adapter `index`, -1 when it has none or can't be opened.
int32_t port_of(uint32_t index) {
    int32_t port = -1;
    if (open_adapter_at(static_cast<int32_t>(index))) {
        if (FT_GetComPortNumber(adapter_handle, &port) != FT_OK) port = -1;
        close_adapter();
    }
    return port;
}

// One line of the listing: "-d<i>: ID=0x<id> Serial=<s> Description=<d> Port=COM<n>".
// A device whose details can't be had is left out; one that can't be opened shows port -1.
void print_device_line(uint32_t index) {
    device_details details;
    if (!details_of(index, &details)) return;
    make_printable(details.serial);
    make_printable(details.description);
    std::printf("-d%d: ID=0x%x Serial=%s Description=%s ", static_cast<int>(index),
                static_cast<unsigned>(details.id), details.serial, details.description);
    std::printf("Port=COM%d\n", static_cast<int>(port_of(index)));
    std::fflush(stdout);
}

[[noreturn]] void list_candidates_and_exit(const std::vector<uint32_t>& indexes) {
    std::printf("More than one device detected.  Use option -d to select device to use:\n");
    for (uint32_t index : indexes) print_device_line(index);
    std::fflush(stdout);
    close_and_exit(exit_several_adapters);
}

// Whether adapter `index` of the last enumeration is the one `name` names (never for no name).
bool matches(const adapter_name& name, uint32_t index) {
    if (name.kind == adapter_naming::serial) {
        device_details details;
        return details_of(index, &details) && std::strcmp(details.serial, name.serial) == 0;
    }
    return name.kind == adapter_naming::port && port_of(index) == name.port;
}

}  // namespace

ft_open_failure adapter_failure = ft_open_failure_unknown;

uint32_t enumerate_adapters() {
    uint32_t count = 0;
    adapter_failure = ft_open_failure_unknown;
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        count = 0;
        adapter_failure = ft_last_open_failure();
    }
    return count;
}

bool identify_adapter(uint32_t index, adapter_identity* identity) {
    device_details details;
    if (!details_of(index, &details)) return false;
    identity->index = static_cast<int32_t>(index);
    identity->location_id = details.location_id;
    std::memcpy(identity->serial, details.serial, sizeof identity->serial);
    return true;
}

void list_and_exit(uint32_t count) {
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < count; ++i) all.push_back(i);
    list_candidates_and_exit(all);
}

void list_adapters() {
    uint32_t count = enumerate_adapters();
    for (uint32_t i = 0; i < count; ++i) print_device_line(i);
}

bool select_device(const adapter_name& name, adapter_identity* found) {
    uint32_t count = enumerate_adapters();
    bool ok = false;
    if (name.kind == adapter_naming::none || name.kind == adapter_naming::index) {
        if (name.kind == adapter_naming::none && count > 1) list_and_exit(count);
        uint32_t index = name.kind == adapter_naming::index ? static_cast<uint32_t>(device_index) : 0;
        ok = index < count && identify_adapter(index, found);
    } else {
        std::vector<uint32_t> candidates;
        for (uint32_t i = 0; i < count; ++i) {
            if (matches(name, i)) candidates.push_back(i);
        }
        if (candidates.size() > 1) list_candidates_and_exit(candidates);
        ok = candidates.size() == 1 && identify_adapter(candidates[0], found);
    }
    found->named = name.kind != adapter_naming::none;
    return ok;
}
