// How the target is wired to the adapter: which CBUS pin carries RESET and which BOOT (if any), and
// the level that asserts each line. The pattern bytes of both sequences are built from it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// CBUS0..CBUS3: the X-series pins that have the I/O mode, so the only ones a line can be wired to.
constexpr uint8_t cbus_io_pin_count = 4;

struct wired_line {
    uint8_t pin;         // n of CBUSn, 0..3
    bool asserted_high;  // RESET: the level that holds the target in reset; BOOT: the level that
                         // selects the bootloader
};

struct target_wiring {
    wired_line reset;
    bool has_boot;    // false: the board has no BOOT line (only the hard reset is possible)
    wired_line boot;  // only with has_boot; never on the pin of RESET
    bool given = false;  // named on the command line (--reset or --boot), not taken by default
};

// RESET on CBUS3, active low; BOOT on CBUS0, high selects the bootloader.
constexpr target_wiring default_wiring = {{3, false}, true, {0, true}};

// What a sequence step does with one line of the target.
enum class line_state { released, asserted, deasserted };

// A CBUS bit-bang pattern byte: (outputs << 4) | levels over CBUS3..CBUS0. A released line is an
// input, so the target's own pull resistor decides its level.
constexpr uint8_t line_bits(wired_line line, line_state state) {
    if (state == line_state::released) return 0;
    bool high = (state == line_state::asserted) == line.asserted_high;
    return static_cast<uint8_t>((0x10 << line.pin) | (high ? 0x01 << line.pin : 0));
}

constexpr uint8_t wiring_pattern(const target_wiring& wiring, line_state reset, line_state boot) {
    return static_cast<uint8_t>(line_bits(wiring.reset, reset) |
                                (wiring.has_boot ? line_bits(wiring.boot, boot) : 0));
}

// The pins a wiring uses, as a bit mask (bit n: CBUSn).
constexpr uint8_t wiring_pins(const target_wiring& wiring) {
    return static_cast<uint8_t>((1u << wiring.reset.pin) | (wiring.has_boot ? 1u << wiring.boot.pin : 0u));
}

using pattern_bytes = std::array<uint8_t, 3>;

// RESET asserted with BOOT asserted, RESET deasserted with BOOT asserted, both deasserted: BOOT is
// held while the target leaves reset, then let go. Without a BOOT line only RESET moves.
constexpr pattern_bytes bootloader_patterns(const target_wiring& wiring) {
    return {wiring_pattern(wiring, line_state::asserted, line_state::asserted),
            wiring_pattern(wiring, line_state::deasserted, line_state::asserted),
            wiring_pattern(wiring, line_state::deasserted, line_state::deasserted)};
}

// RESET asserted, then deasserted for two steps; BOOT stays an input.
constexpr pattern_bytes hard_reset_patterns(const target_wiring& wiring) {
    return {wiring_pattern(wiring, line_state::asserted, line_state::released),
            wiring_pattern(wiring, line_state::deasserted, line_state::released),
            wiring_pattern(wiring, line_state::deasserted, line_state::released)};
}

static_assert(bootloader_patterns(default_wiring)[0] == 0x91 &&
                  bootloader_patterns(default_wiring)[1] == 0x99 &&
                  bootloader_patterns(default_wiring)[2] == 0x98,
              "default bootloader pattern bytes");
static_assert(hard_reset_patterns(default_wiring)[0] == 0x80 &&
                  hard_reset_patterns(default_wiring)[1] == 0x88 &&
                  hard_reset_patterns(default_wiring)[2] == 0x88,
              "default hard reset pattern bytes");
static_assert(wiring_pins(default_wiring) == 0x09, "default wiring uses CBUS3 and CBUS0");

// The messages that name the wiring's pins, RESET first ("Pins CBUS3 and CBUS0 ..." or, without a
// BOOT line, "Pin CBUS3 ..."), written into `text` (terminated, cut to `size`), each ending in "\n".
constexpr std::size_t pin_message_size = 96;
// After the EEPROM rewrite: "... configured as 'IO Mode for CBUS bit-bang'."
void configured_message(const target_wiring& wiring, char* text, std::size_t size);
// After a restart because the pins did not follow: "... did not follow: adapter restarted."
void restarted_message(const target_wiring& wiring, char* text, std::size_t size);
