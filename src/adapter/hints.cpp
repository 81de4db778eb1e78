// The table of hints: what went wrong and the way forward, one line each. The texts stay whole
// literals, so that the documents' checks find them in the program.
#include "adapter/hints.h"

#include <cstdio>
#include <cstring>

namespace {

// The text is plain data, not a printf format: only the two characters "%s" are special, and any
// other percent sign would print as it stands.
struct hint_line {
    hint which;
    const char* text;  // "%s" stands for the next word given
};

// Rows are found by their `which` value, not by position, so their order is free and already
// differs from the enum's. The number and order of the "%s" marks in a text must fit the words its
// callers pass; the compiler checks neither this nor that every hint has a row.
const hint_line hint_lines[] = {
    {hint::ignored_word, "cbusctl: ignoring argument '%s'"},
    {hint::unknown_option, "cbusctl: %s is none of cbusctl's options; cbusctl --help lists them"},
    {hint::options_joined, "cbusctl: %s is none of cbusctl's options; give each option on its own: %s"},
    {hint::restore_with_sequence, "cbusctl: %s drives no pin: run it on its own, then -b or -r in a run of their own"},
    {hint::restore_no_file, "cbusctl: write the backup file right after --restore=, or give --restore alone for the adapter's oldest backup"},
    {hint::json_without_listing, "cbusctl: --json shapes the listing: give it with -l, as in cbusctl -l --json"},
    {hint::command_missing, "cbusctl: -- is followed by the command to run between the sequences, as in cbusctl -b -r -- flash-tool {port}; a listing runs none"},
    {hint::option_misspelt, "cbusctl: %s is none of cbusctl's options; write it as %s"},
    {hint::serial_apart, "cbusctl: write the serial number right after %s, as in %s"},
    {hint::usb_path_apart, "cbusctl: write the USB path right after %s, as in %s"},
    {hint::port_apart, "cbusctl: write the port right after %s, as in %s"},
    {hint::index_apart, "cbusctl: write the index right after %s, as in %s"},
    {hint::pin_unreadable,
     "cbusctl: --reset and --boot take a pin from CBUS0 to CBUS3, optionally with :low or :high, as in "
     "--reset=CBUS2:high (--boot also takes none)"},
    {hint::pins_shared,
     "cbusctl: RESET and BOOT can't share CBUS%s; give each line a pin of its own (RESET is on CBUS3 and "
     "BOOT on CBUS0 unless --reset and --boot say otherwise)"},
    {hint::bootloader_no_boot,
     "cbusctl: a board without a BOOT line can only be reset: give -r instead of -b, or name its BOOT "
     "pin with --boot"},
    {hint::several_adapters,
     "cbusctl: several adapters are attached and none was named; run cbusctl again with -s<serial> or "
     "-p<port> from the listing"},
    {hint::shared_serial,
     "cbusctl: several attached adapters have the serial number %s; run cbusctl again with -p<port> from "
     "the listing"},
    {hint::nothing_attached, "cbusctl: no FTDI adapter is attached; plug one in and run cbusctl again"},
    {hint::no_serial_match, "cbusctl: no attached adapter has the serial number %s; attached: %s"},
    {hint::no_port_match, "cbusctl: no attached adapter is at port %s; attached: %s"},
    {hint::no_usb_path_match, "cbusctl: no attached adapter is at USB path %s; attached: %s"},
    {hint::no_index_match, "cbusctl: no attached adapter has the index %s; attached: %s"},
    {hint::not_back,
     "cbusctl: gave up waiting for %s to come back after its USB port reset; unplug the adapter, plug it "
     "in again and run cbusctl again"},
    {hint::forgotten_wiring,
     "cbusctl: the adapter already has %s in I/O mode, so it was set up for a board wired otherwise, and "
     "nothing was written or driven; give that board's --reset and --boot options, or --reset=CBUS3 "
     "--boot=CBUS0 to set this adapter up for the default wiring"},
#ifdef __linux__
    {hint::no_serial_port,
     "cbusctl: the adapter has no serial port, so no COM line was printed; likely the ftdi_sio driver "
     "is not bound to it (modprobe ftdi_sio), or another program has claimed its interface"},
#else
    {hint::no_serial_port,
     "cbusctl: the adapter has no COM port, so no COM line was printed; FTDI's driver may be set not to "
     "load the virtual COM port for it"},
#endif
};

}  // namespace

// The word pointers are used only during the call, so temporaries of the calling expression are
// fine. None may be null, since fputs reads each one it is given.
void say_hint(hint which, std::initializer_list<const char*> words) {
    const char* text = nullptr;
    // The search runs to the end of the table, so if two rows had the same hint, the later one
    // would win.
    for (const hint_line& line : hint_lines) {
        if (line.which == which) text = line.text;
    }
    // A hint without a row leaves here, before anything is flushed or written.
    if (text == nullptr) return;
    // Standard output may still hold buffered lines; without the flush the hint could show up
    // ahead of output printed before it.
    std::fflush(stdout);
    const char* const* word = words.begin();
    // For no_port_match with words "3" and "4", the first pass writes the text up to the mark,
    // then 3; the second writes "; attached: " and 4; the third finds no mark. Only the table's
    // text is searched, so a "%s" inside a word prints unchanged.
    for (const char* mark; (mark = std::strstr(text, "%s")) != nullptr; text = mark + 2) {
        std::fwrite(text, 1, static_cast<std::size_t>(mark - text), stderr);
        // With too few words a mark is dropped and nothing takes its place; surplus words are
        // ignored.
        if (word != words.end()) std::fputs(*word++, stderr);
    }
    // What is left after the last mark, or the whole text when it has none.
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
}
