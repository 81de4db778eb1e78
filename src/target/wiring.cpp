// The standard output messages that name the pins of a wiring. The formats stay whole literals, so
// the documents' checks find them in the program.
#include "target/wiring.h"

#include <cstdio>

void configured_message(const target_wiring& wiring, char* text, std::size_t size) {
    if (wiring.has_boot) {
        std::snprintf(text, size, "Pins CBUS%d and CBUS%d configured as 'IO Mode for CBUS bit-bang'.\n",
                      wiring.reset.pin, wiring.boot.pin);
    } else {
        std::snprintf(text, size, "Pin CBUS%d configured as 'IO Mode for CBUS bit-bang'.\n", wiring.reset.pin);
    }
}

void restarted_message(const target_wiring& wiring, char* text, std::size_t size) {
    if (wiring.has_boot) {
        std::snprintf(text, size, "Pins CBUS%d and CBUS%d did not follow: adapter restarted.\n", wiring.reset.pin,
                      wiring.boot.pin);
    } else {
        std::snprintf(text, size, "Pin CBUS%d did not follow: adapter restarted.\n", wiring.reset.pin);
    }
}
