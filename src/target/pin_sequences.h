// The timed CBUS sequences that drive the target through the pins its wiring names (by default CBUS3
// to RESET, CBUS0 to BOOT).
#pragma once

#include <array>
#include <cstdint>

#include "target/wiring.h"

// True when the pin levels read back (CBUS3..0 in the low nibble) show every pin that `pattern`
// drives at the level it drives.
constexpr bool pins_follow(uint8_t pattern, uint8_t levels) {
    return ((pattern ^ levels) & (pattern >> 4) & 0x0F) == 0;
}

using pin_sequence = pattern_bytes;

// The default wiring's sequences: RESET low with BOOT high, RESET high with BOOT high, RESET high with
// BOOT low; RESET low, then high for two steps with BOOT an input.
constexpr pin_sequence bootloader_sequence = bootloader_patterns(default_wiring);
constexpr pin_sequence hard_reset_sequence = hard_reset_patterns(default_wiring);
static_assert(bootloader_sequence[0] == 0x91 && bootloader_sequence[1] == 0x99 &&
                  bootloader_sequence[2] == 0x98,
              "bootloader pattern bytes");
static_assert(hard_reset_sequence[0] == 0x80 && hard_reset_sequence[1] == 0x88 &&
                  hard_reset_sequence[2] == 0x88,
              "hard reset pattern bytes");

// The steps after which the pins are read back: the fewest steps that together show every driven pin
// at each level the sequence drives it to, the earliest such set (bit n: step n). One read per driven
// level is enough to tell a pin that follows from one stuck at either level, and every read costs a
// USB transfer inside a 10 ms step.
constexpr uint8_t checked_steps(const pin_sequence& table) {
    // (pin, level) pairs the sequence drives, as bits: pin p low is bit p, pin p high bit p + 4.
    auto shown = [&table](unsigned steps) {
        unsigned seen = 0;
        for (std::size_t step = 0; step < table.size(); ++step) {
            if ((steps & (1u << step)) == 0) continue;
            uint8_t pattern = table[step];
            for (unsigned pin = 0; pin < 4; ++pin) {
                if ((pattern & (0x10u << pin)) == 0) continue;
                seen |= (pattern & (1u << pin)) != 0 ? 1u << (pin + 4) : 1u << pin;
            }
        }
        return seen;
    };
    const unsigned all_steps = (1u << table.size()) - 1;
    const unsigned wanted = shown(all_steps);
    for (unsigned count = 1; count <= table.size(); ++count) {
        for (unsigned steps = 1; steps <= all_steps; ++steps) {
            unsigned bits = 0;
            for (unsigned s = steps; s != 0; s &= s - 1) ++bits;
            if (bits == count && shown(steps) == wanted) return static_cast<uint8_t>(steps);
        }
    }
    return static_cast<uint8_t>(all_steps);
}
static_assert(checked_steps(bootloader_sequence) == 0x5, "bootloader: read after the first and the last pattern");
static_assert(checked_steps(hard_reset_sequence) == 0x3, "hard reset: read after the first two patterns");

constexpr uint32_t pin_step_ms = 10;
constexpr uint32_t sequence_baud_rate = 115200;

// Sets the baud rate, makes sure the pins are in I/O mode, applies each pattern for 10 ms, purges the
// buffers, releases the pins and waits 10 ms. Within each checked step (checked_steps) it reads the
// pins back; when they do not follow (the chip still runs other functions than its EEPROM gives), it
// releases them, restarts the adapter and runs the whole sequence once more, baud rate and EEPROM
// check included. Needs an open adapter_handle and returns with one open (a new one to the same
// adapter after a restart). Ends the process with status 4, pins released, when a pattern can't be
// applied or the pins still do not follow.
// `wiring` names the pins the EEPROM check looks at and the restart message names.
void run_pin_sequence(const pin_sequence& table, const target_wiring& wiring);

// The bootloader and hard-reset sequences of `wiring`.
void enter_bootloader(const target_wiring& wiring);
void hard_reset(const target_wiring& wiring);
