// Enumerating the attached adapters, listing them, and choosing the one a run drives: by index, by
// serial number, by port, or the only one attached.
#include "adapter/adapter_list.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "adapter/hints.h"
#include "os/sleep.h"

namespace {

// What the last enumeration tells of one adapter: every field from the same enumeration, none by
// opening the adapter, so a listing or a match by port disturbs no run that holds it.
struct device_details {
    uint32_t id = 0;
    uint32_t location_id = 0;
    uint32_t flags = 0;
    char serial[ft_full_serial_size] = {};  // the whole serial number
    char description[ft_description_size] = {};
    bool held = false;  // open in another process: the driver tells little or nothing of it
};

// Details of adapter `index` of the last enumeration, texts terminated: the driver's texts are
// outside input and need not be. The whole serial number where the driver reports it, else the one
// of FT_GetDeviceInfoDetail.
bool details_of(uint32_t index, device_details* details) {
    uint32_t type = 0;
    FT_HANDLE unused = nullptr;
    char short_serial[ft_serial_size] = {};
    if (FT_GetDeviceInfoDetail(index, &details->flags, &type, &details->id, &details->location_id, short_serial,
                               details->description, &unused) != FT_OK) {
        return false;
    }
    details->description[ft_description_size - 1] = '\0';
    details->held = (details->flags & ft_flag_opened) != 0 && details->id == 0 && short_serial[0] == '\0';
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

// The USB port of adapter `index` of the last enumeration, "" when the driver can't tell.
void usb_path_of(uint32_t index, char* path) {
    if (ft_listed_usb_path(index, path) != FT_OK) path[0] = '\0';
    path[ft_usb_path_size - 1] = '\0';
}

// What the listing shows of adapter `index` of the last enumeration; false when its details can't be
// had. A port that can't be told is -1.
bool listed_of(uint32_t index, listed_adapter* adapter) {
    device_details details;
    if (!details_of(index, &details)) return false;
    adapter->index = index;
    adapter->id = details.id;
    std::memcpy(adapter->serial, details.serial, sizeof adapter->serial);
    std::memcpy(adapter->description, details.description, sizeof adapter->description);
    adapter->port = port_of(index);
    usb_path_of(index, adapter->usb_path);
    adapter->held = (details.flags & ft_flag_opened) != 0;
    return true;
}

// One line of the listing: "-d<i>: ID=0x<id> Serial=<s> Description=<d> Port=COM<n>".
void print_listing_line(listed_adapter adapter) {
    make_printable(adapter.serial);
    make_printable(adapter.description);
    std::printf("-d%d: ID=0x%x Serial=%s Description=%s ", static_cast<int>(adapter.index),
                static_cast<unsigned>(adapter.id), adapter.serial, adapter.description);
    std::printf("Port=COM%d\n", static_cast<int>(adapter.port));
    std::fflush(stdout);
}

// The listing line of adapter `index` of the last enumeration; nothing for a device whose details
// can't be had.
void print_device_line(uint32_t index) {
    listed_adapter adapter;
    if (listed_of(index, &adapter)) print_listing_line(adapter);
}

// `shared_serial`: the serial number of -s that the candidates share; null when no adapter was named.
[[noreturn]] void list_candidates_and_exit(const std::vector<uint32_t>& indexes, const char* shared_serial) {
    std::printf("More than one device detected.  Use option -d to select device to use:\n");
    for (uint32_t index : indexes) print_device_line(index);
    std::fflush(stdout);
    if (shared_serial != nullptr) say_hint(hint::shared_serial, {shared_serial});
    else say_hint(hint::several_adapters);
    close_and_exit(exit_several_adapters);
}

// The attached adapters of the last enumeration in words, for a name that matched none of them:
// "SIM0 at COM7, SIM1 without a port", serial numbers as the listing shows them.
std::string attached_adapters(uint32_t count) {
    std::string text;
    for (uint32_t i = 0; i < count; ++i) {
        device_details details;
        if (!details_of(i, &details)) continue;
        make_printable(details.serial);
        if (!text.empty()) text += ", ";
        text += details.serial[0] != '\0' ? details.serial : "(no serial number)";
        const int32_t port = port_of(i);
        text += port != -1 ? " at COM" + std::to_string(port) : std::string(" without a port");
    }
    return text.empty() ? "none that can be named" : text;
}

// Whether adapter `index` of the last enumeration is the one `name` names (never for no name): the
// whole serial number, never a part of it, the port, or the USB port.
bool matches(const adapter_name& name, uint32_t index) {
    if (name.kind == adapter_naming::serial) {
        device_details details;
        return details_of(index, &details) && std::strcmp(details.serial, name.serial) == 0;
    }
    if (name.kind == adapter_naming::usb_path) {
        char path[ft_usb_path_size];
        usb_path_of(index, path);
        return path[0] != '\0' && std::strcmp(path, name.usb_path) == 0;
    }
    return name.kind == adapter_naming::port && name.port >= 0 && port_of(index) == name.port;
}

}  // namespace

namespace {
uint32_t enumerated_count = 0;  // what the last enumeration found
bool enumeration_failed = false;  // the last enumeration found nothing because it failed
ft_open_failure last_failure = ft_open_failure_unknown;  // why the last enumeration failed

// Another program's hold on an adapter (a listing in another run opens each adapter for a moment)
// is waited out this long, looking again this often.
constexpr uint64_t hold_wait_ms = 250;
constexpr uint32_t hold_poll_ms = 10;

bool held_entry_listed(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        device_details details;
        if (details_of(i, &details) && details.held) return true;
    }
    return false;
}

// A fresh enumeration, made again every hold_poll_ms while `found(count)` is false and an entry is
// held by another program, for at most hold_wait_ms; a hold that lasts that long is the failure
// standard error reports.
template <typename Found>
uint32_t enumerate_through_holds(Found found) {
    uint32_t count = enumerate_adapters();
    const uint64_t deadline = os_now_ms() + hold_wait_ms;
    while (!found(count) && held_entry_listed(count)) {
        if (os_now_ms() >= deadline) {
            last_failure = ft_open_failure_in_use;
            break;
        }
        os_sleep_ms(hold_poll_ms);
        count = enumerate_adapters();
    }
    return count;
}

// The enumeration a run that names its adapter chooses from: the adapter may be listed only once
// another program's hold ends. Runs that name none, or name an index, take the first enumeration.
uint32_t enumerate_for(const adapter_name& name) {
    if (name.kind != adapter_naming::serial && name.kind != adapter_naming::port) return enumerate_adapters();
    return enumerate_through_holds([&name](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            if (matches(name, i)) return true;
        }
        return false;
    });
}
}  // namespace

ft_open_failure enumeration_failure() { return last_failure; }

uint32_t enumerate_adapters() {
    uint32_t count = 0;
    last_failure = ft_open_failure_unknown;
    enumeration_failed = FT_CreateDeviceInfoList(&count) != FT_OK;
    if (enumeration_failed) {
        count = 0;
        last_failure = ft_last_open_failure();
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
    list_candidates_and_exit(all, nullptr);
}

void list_adapters() {
    for (const listed_adapter& adapter : adapter_snapshot()) print_listing_line(adapter);
}

std::vector<listed_adapter> adapter_snapshot() {
    std::vector<listed_adapter> snapshot;
    // A momentary hold by another program is waited out, as for a named run.
    uint32_t count = enumerate_through_holds([](uint32_t) { return false; });
    for (uint32_t i = 0; i < count; ++i) {
        listed_adapter adapter;
        if (listed_of(i, &adapter)) snapshot.push_back(adapter);
    }
    return snapshot;
}

bool select_device(const adapter_name& name, adapter_identity* found) {
    uint32_t count = enumerate_for(name);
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
        if (candidates.size() > 1) {
            list_candidates_and_exit(candidates, name.kind == adapter_naming::serial ? name.serial : nullptr);
        }
        ok = candidates.size() == 1 && identify_adapter(candidates[0], found);
    }
    found->named = name.kind != adapter_naming::none;
    return ok;
}

void report_no_match(const adapter_name& name) {
    // Without a name there was nothing to match: "Can not open FTDI adapter." says it all.
    if (enumeration_failed || name.kind == adapter_naming::none) return;
    if (enumerated_count == 0) {
        say_hint(hint::nothing_attached);
        return;
    }
    const std::string attached = attached_adapters(enumerated_count);
    char asked[24];
    switch (name.kind) {
    case adapter_naming::serial:
        say_hint(hint::no_serial_match, {name.serial, attached.c_str()});
        break;
    case adapter_naming::port:
        // A -p path that leads to no tty now names port -1.
        if (name.port < 0) std::snprintf(asked, sizeof asked, "that path names");
        else std::snprintf(asked, sizeof asked, "COM%d", static_cast<int>(name.port));
        say_hint(hint::no_port_match, {asked, attached.c_str()});
        break;
    case adapter_naming::usb_path:
        say_hint(hint::no_usb_path_match, {name.usb_path, attached.c_str()});
        break;
    case adapter_naming::index:
        std::snprintf(asked, sizeof asked, "%d", static_cast<int>(device_index));
        say_hint(hint::no_index_match, {asked, attached.c_str()});
        break;
    case adapter_naming::none:
        break;
    }
}
