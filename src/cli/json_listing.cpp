// The JSON printer of the adapter listing, on nlohmann-json (built without exceptions: a failure
// inside it ends the process, which no input can cause since invalid UTF-8 is replaced).
#define JSON_NOEXCEPTION
#include "cli/json_listing.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "adapter/adapter.h"
#include "os/port_name.h"
#include "eeprom/eeprom_backup.h"

namespace {

nlohmann::json adapter_object(const listed_adapter& adapter) {
    nlohmann::json object = nlohmann::json::object();
    object["index"] = adapter.index;
    object["id"] = adapter.id;
    object["serial"] = adapter.serial;
    object["description"] = adapter.description;
    object["port"] = nullptr;
    object["tty"] = nullptr;
    if (adapter.port >= 0) {
        object["port"] = "COM" + std::to_string(adapter.port);
        char tty[64];
        if (os_tty_path(adapter.port, tty, sizeof tty)) object["tty"] = tty;
    }
    object["usb_path"] = nullptr;
    if (adapter.usb_path[0] != '\0') object["usb_path"] = adapter.usb_path;
    object["held"] = adapter.held;
    object["backup"] = backup_kept_for(adapter.serial, adapter.usb_path);
    return object;
}

}  // namespace

void print_json_listing() {
    nlohmann::json listing = nlohmann::json::array();
    for (const listed_adapter& adapter : adapter_snapshot()) listing.push_back(adapter_object(adapter));
    const std::string text = listing.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
}
