// Unit tests of the wiring value: the pattern bytes each wiring gives for both sequences, checked
// against bytes worked out by hand and, for every wiring, against what each pin does step by step.
#include <gtest/gtest.h>

#include <string>

#include "target/wiring.h"

namespace {

struct pattern_case {
    target_wiring wiring;
    pattern_bytes bootloader;
    pattern_bytes reset;
};

TEST(WiringPatterns, BytesOfSomeWiringsWorkedOutByHand) {
    const pattern_case cases[] = {
        {default_wiring, {0x91, 0x99, 0x98}, {0x80, 0x88, 0x88}},
        // RESET CBUS2 active low, BOOT CBUS1 high selects.
        {{{2, false}, true, {1, true}}, {0x62, 0x66, 0x64}, {0x40, 0x44, 0x44}},
        // The default pins behind inverting transistors.
        {{{3, true}, true, {0, false}}, {0x98, 0x90, 0x91}, {0x88, 0x80, 0x80}},
        // The default pins swapped, both inverted.
        {{{0, true}, true, {3, false}}, {0x91, 0x90, 0x98}, {0x11, 0x10, 0x10}},
        {{{1, false}, true, {2, true}}, {0x64, 0x66, 0x62}, {0x20, 0x22, 0x22}},
        // No BOOT line: only RESET moves (the run refuses -b without BOOT; the bytes stay sound).
        {{{3, false}, false, {0, true}}, {0x80, 0x88, 0x88}, {0x80, 0x88, 0x88}},
        {{{2, true}, false, {0, true}}, {0x44, 0x40, 0x40}, {0x44, 0x40, 0x40}},
    };
    for (const pattern_case& c : cases) {
        std::string label = "RESET CBUS" + std::to_string(c.wiring.reset.pin);
        EXPECT_EQ(hard_reset_patterns(c.wiring), c.reset) << label;
        EXPECT_EQ(bootloader_patterns(c.wiring), c.bootloader) << label;
    }
}

// What a pattern does with pin n: 'z' not driven, '0'/'1' driven low/high.
char pin_in(uint8_t pattern, unsigned pin) {
    if ((pattern >> (4 + pin) & 1) == 0) return 'z';
    return (pattern >> pin & 1) != 0 ? '1' : '0';
}

TEST(WiringPatterns, EveryWiringDrivesItsTwoPinsAndNothingElse) {
    int wirings = 0;
    for (uint8_t r = 0; r < cbus_io_pin_count; ++r) {
        for (uint8_t b = 0; b < cbus_io_pin_count; ++b) {
            if (r == b) continue;
            for (bool reset_high : {false, true}) {
                for (bool boot_high : {false, true}) {
                    target_wiring w = {{r, reset_high}, true, {b, boot_high}};
                    const char on = reset_high ? '1' : '0', off = reset_high ? '0' : '1';
                    const char sel = boot_high ? '1' : '0', unsel = boot_high ? '0' : '1';
                    std::string label = "RESET CBUS" + std::to_string(r) + (reset_high ? ":high" : ":low") +
                                        " BOOT CBUS" + std::to_string(b) + (boot_high ? ":high" : ":low");
                    pattern_bytes boot = bootloader_patterns(w), reset = hard_reset_patterns(w);
                    const char expect_boot_reset[] = {on, off, off}, expect_boot_boot[] = {sel, sel, unsel};
                    const char expect_reset_reset[] = {on, off, off};
                    for (std::size_t step = 0; step < 3; ++step) {
                        EXPECT_EQ(pin_in(boot[step], r), expect_boot_reset[step]) << label << " -b step " << step;
                        EXPECT_EQ(pin_in(boot[step], b), expect_boot_boot[step]) << label << " -b step " << step;
                        EXPECT_EQ(pin_in(reset[step], r), expect_reset_reset[step]) << label << " -r step " << step;
                        EXPECT_EQ(pin_in(reset[step], b), 'z') << label << " -r step " << step;
                        for (unsigned other = 0; other < 4; ++other) {
                            if (other == r || other == b) continue;
                            EXPECT_EQ(pin_in(boot[step], other), 'z') << label << " CBUS" << other;
                            EXPECT_EQ(pin_in(reset[step], other), 'z') << label << " CBUS" << other;
                        }
                    }
                    EXPECT_EQ(wiring_pins(w), (1u << r) | (1u << b)) << label;
                    ++wirings;
                }
            }
        }
    }
    EXPECT_EQ(wirings, 48);
}

}  // namespace
