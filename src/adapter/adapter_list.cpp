// Enumerating the attached adapters, listing them, and choosing the one a run drives: by index, by
// serial number, by port, or the only one attached.
#include "adapter/adapter_list.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// What the last enumeration tells of one adapter: every field from the same enumeration, none by
// opening the adapter, so a listing or a match by port disturbs no run that holds it.
struct device_details {
    uint32_t id = 0;
    uint32_t location_id = 0;
    char serial[ft_full_serial_size] = {};  // the whole serial number
    char description[ft_description_size] = {};
};

// Details of adapter `index` of the last enumeration, texts terminated: the driver's texts are
// outside input and need not be. The whole serial number where the driver reports it, else the one
// of FT_GetDeviceInfoDetail.
bool details_of(uint32_t index, device_details* details) {
    uint32_t flags = 0, type = 0;
    FT_HANDLE unused = nullptr;
    char short_serial[ft_serial_size] = {};
    if (FT_GetDeviceInfoDetail(index, &flags, &type, &details->id, &details->location_id, short_serial,
                               details->description, &unused) != FT_OK) {
        return false;
    }
    details->description[ft_description_size - 1] = '\0';
    if (ft_listed_serial_number(index, details->serial) != FT_OK) {
        std::memcpy(details->serial, short_serial, sizeof short_serial);
        details->serial[ft_serial_size - 1] = '\0';
    }
    details->serial[ft_full_serial_size - 1] = '\0';
    return true;
}

// A device's texts go to a terminal: bytes outside printable ASCII are shown as '?', so a device
// can't send control sequences.
void make_printable(char* text) {
    for (; *text != '\0'; ++text) {
        if (*text < 0x20 || *text > 0x7E) *text = '?';
    }
}

// The COM port of adapter `index` of the last enumeration, -1 when it has none or can't be told.
int32_t port_of(uint32_t index) {
    int32_t port = -1;
    if (ft_listed_com_port(index, &port) != FT_OK) port = -1;
    return port;
}

// One line of the listing: "-d<i>: ID=0x<id> Serial=<s> Description=<d> Port=COM<n>".
// A device whose details can't be had is left out; one whose port can't be told shows port -1.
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

// Whether adapter `index` of the last enumeration is the one `name` names (never for no name): the
// whole serial number, never a part of it, or the port.
bool matches(const adapter_name& name, uint32_t index) {
    if (name.kind == adapter_naming::serial) {
        device_details details;
        return details_of(index, &details) && std::strcmp(details.serial, name.serial) == 0;
    }
    return name.kind == adapter_naming::port && port_of(index) == name.port;
}

}  // namespace

namespace {
uint32_t enumerated_count = 0;  // what the last enumeration found
ft_open_failure last_failure = ft_open_failure_unknown;
}  // namespace

ft_open_failure adapter_failure() { return last_failure; }

void set_adapter_failure(ft_open_failure failure) { last_failure = failure; }

uint32_t enumerate_adapters() {
    uint32_t count = 0;
    set_adapter_failure(ft_open_failure_unknown);
    if (FT_CreateDeviceInfoList(&count) != FT_OK) {
        count = 0;
        set_adapter_failure(ft_last_open_failure());
    }
    enumerated_count = count;
    return count;
}

bool identify_adapter(uint32_t index, adapter_identity* identity) {
    device_details details;
    if (!details_of(index, &details)) return false;
    identity->index = static_cast<int32_t>(index);
    identity->attached = enumerated_count;
    identity->location_id = details.location_id;
    identity->id = details.id;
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
