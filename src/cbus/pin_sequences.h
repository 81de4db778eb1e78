// The timed CBUS sequences that drive the target: CBUS3 is wired to its RESET line, CBUS0 to BOOT.
#pragma once

#include <array>
#include <cstdint>

// CBUS bit-bang pattern bytes: high nibble = CBUS3..0 are outputs, low nibble = their levels.
using pin_sequence = std::array<uint8_t, 3>;

// RESET low with BOOT high, RESET high with BOOT high, RESET high with BOOT low.
constexpr pin_sequence bootloader_sequence = {0x91, 0x99, 0x98};
// RESET low, then high for two steps; BOOT stays an input.
constexpr pin_sequence hard_reset_sequence = {0x80, 0x88, 0x88};

constexpr uint32_t pin_step_ms = 10;
constexpr uint32_t sequence_baud_rate = 115200;

// Sets the baud rate, makes sure the pins are in I/O mode, applies each pattern for 10 ms, purges the
// buffers, releases the pins and waits 10 ms. Needs an open adapter_handle and returns with one open
// (a new one after an EEPROM rewrite). Ends the process with status 4, pins released, when a pattern
// can't be applied.
void run_pin_sequence(const pin_sequence& table);

void enter_bootloader();
void hard_reset();
