// Reading the scenario file of the simulated driver (format: tests/sim/README.md) into a scenario.
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "sim.h"

namespace sim {
namespace {

// Splits one line into words: bare words, or double-quoted texts with \" \\ \xHH escapes; '#' outside
// quotes ends the line.
bool split_words(const std::string& text, std::vector<std::string>* words, std::string* error) {
    // One pass with i as the cursor. Each branch leaves i on the first character it has not
    // consumed, so the next round can judge that character afresh.
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            std::string word;
            // The first ++i steps over the opening quote. The loop leaves i on the closing quote,
            // which the ++i after it skips. Blanks and '#' in between are ordinary text here.
            for (++i;; ++i) {
                if (i >= text.size()) {
                    *error = "unterminated text";
                    return false;
                }
                if (text[i] == '"') break;
                if (text[i] != '\\') {
                    word += text[i];
                } else if (i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
                    word += text[++i];
                } else if (i + 3 < text.size() && text[i + 1] == 'x') {
                    char digits[3] = {text[i + 2], text[i + 3], '\0'};
                    char* end = nullptr;
                    long value = std::strtol(digits, &end, 16);
                    // strtol stops at the first character it cannot use, so "4g" ends after one
                    // digit and is refused.
                    if (end != digits + 2) {
                        *error = "bad \\x escape";
                        return false;
                    }
                    word += static_cast<char>(value);
                    i += 3;
                } else {
                    *error = "bad escape";
                    return false;
                }
            }
            ++i;
            // Pushed even when empty, so "" counts as a word. The closing quote ends the word by
            // itself: "a"b gives two words, a and b.
            words->push_back(word);
        } else {
            // A bare word also ends at '#', so ab#c gives ab. A quote inside a bare word does not
            // end it and stays as a plain character.
            std::size_t end = text.find_first_of(" \t\r#", i);
            if (end == std::string::npos) end = text.size();
            words->push_back(text.substr(i, end - i));
            i = end;
        }
    }
    return true;
}

// Base 0 lets the prefix choose the base: 16, 0x10 and 020 all give sixteen. On failure *value
// keeps what it had.
bool to_number(const std::string& word, int64_t* value) {
    // Needed because strtoll on an empty text stops at its terminator, which the check below would
    // take for a complete number 0.
    if (word.empty()) return false;
    char* end = nullptr;
    long long parsed = std::strtoll(word.c_str(), &end, 0);
    // The whole word must be used up, so 12ms is refused.
    if (*end != '\0') return false;
    *value = parsed;
    return true;
}

bool to_flag(const std::string& word, const char* yes, const char* no, bool* value) {
    if (word == yes) *value = true;
    else if (word == no) *value = false;
    else return false;
    return true;
}

// Joins the words after the directive's name into one run of digits, so bytes may be grouped with
// blanks at will. *filled carries on from the adapter's previous record line, so a long record can
// be spread over several lines.
bool append_hex(const std::vector<std::string>& words, std::size_t* filled, adapter* a) {
    std::string digits;
    for (std::size_t i = 1; i < words.size(); ++i) digits += words[i];
    // Checked before the first write, so the index below stays within the record. With 4 bytes
    // filled, 6 digits are 3 bytes more and need room for 7.
    if (digits.size() % 2 != 0 || *filled + digits.size() / 2 > record_size) return false;
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        char pair[3] = {digits[i], digits[i + 1], '\0'};
        char* end = nullptr;
        long value = std::strtol(pair, &end, 16);
        if (end != pair + 2) return false;
        a->record[(*filled)++] = static_cast<uint8_t>(value);
    }
    return true;
}

// An ft_open_failure reason by its name: unknown, not_found, no_permission, in_use, no_device_tree.
bool to_open_failure(const std::string& word, uint32_t* reason) {
    // The position in the list is the reason's number: in_use gives 3. Reordering the names
    // changes the numbers stored.
    static const char* const names[] = {"unknown", "not_found", "no_permission", "in_use", "no_device_tree"};
    for (uint32_t i = 0; i < 5; ++i) {
        if (word == names[i]) {
            *reason = i;
            return true;
        }
    }
    return false;
}

int text_index(const std::string& name) {
    // The position is also the index into texts_set and the number given to set_text;
    // finish_adapter relies on 2 being the description and 3 the serial.
    static const char* const names[4] = {"manufacturer", "manufacturer_id", "description", "serial"};
    for (int i = 0; i < 4; ++i) {
        if (name == names[i]) return i;
    }
    return -1;
}

// One adapter directive; false when it is not one or its value is wrong.
bool adapter_directive(const std::vector<std::string>& w, std::size_t* record_filled, bool* texts_set,
                       adapter* a) {
    const std::string& key = w[0];
    int64_t n = 0;
    if (w.size() < 2) return false;
    const std::string& v = w[1];
    if (key == "text") {
        int which = text_index(v);
        if (which < 0 || w.size() != 3 || w[2].size() > text_size) return false;
        set_text(a, which, w[2]);
        // Keeps finish_adapter from replacing this text, even if a description or serial line
        // comes later.
        texts_set[which] = true;
        return true;
    }
    // Handled before the check for exactly two words, since a record may have many.
    if (key == "record") return append_hex(w, record_filled, a);
    if (w.size() != 2) return false;
    // The pattern of the lines below: check the range first, then assign, with the comma making
    // the result true. Without it, a stored 0 would read as a failed directive.
    if (key == "id") return to_number(v, &n) && n >= 0 && n <= 0xffffffffLL && (a->id = static_cast<uint32_t>(n), true);
    if (key == "serial") return v.size() <= 126 && (a->serial = v, true);
    if (key == "description") return v.size() <= 64 && (a->description = v, true);
    if (key == "port") {
        // The comma binds weaker than the assignment: -1 is stored and true returned. Numbers
        // start at 0, so none can be mistaken for "none".
        if (v == "none") return a->port = -1, true;
        return to_number(v, &n) && n >= 0 && n <= 0x7fffffff && (a->port = static_cast<int32_t>(n), true);
    }
    if (key == "cycle_port") {
        if (v == "none") return a->cycle_port = -1, true;
        return to_number(v, &n) && n >= 0 && n <= 0x7fffffff && (a->cycle_port = static_cast<int32_t>(n), true);
    }
    if (key == "list_delay") return to_number(v, &n) && n >= 0 && n <= 600000 && (a->list_delay_ms = static_cast<uint32_t>(n), true);
    if (key == "opens") return to_flag(v, "yes", "no", &a->opens);
    if (key == "eeprom_read") return to_flag(v, "ok", "fail", &a->eeprom_read_works);
    if (key == "eeprom_program") return to_flag(v, "ok", "fail", &a->eeprom_program_works);
    if (key == "program_sticks") return to_flag(v, "yes", "no", &a->program_sticks);
    if (key.size() == 5 && key.compare(0, 4, "cbus") == 0 && key[4] >= '0' && key[4] <= '3') {
        if (!to_number(v, &n) || n < 0 || n > 255) return false;
        // cbus0 to cbus3 are record bytes 22 to 25; cbus2 sets byte 24. This does not move
        // record_filled, so where a record line covers the same byte, the later of the two lines
        // wins.
        a->record[static_cast<std::size_t>(22 + (key[4] - '0'))] = static_cast<uint8_t>(n);
        return true;
    }
    if (key == "plug" || key == "unplug") {
        if (!to_number(v, &n) || n < 0) return false;
        // Events are kept in the order of the file's lines; nothing here sorts them by time.
        a->timeline.push_back(timeline_event{static_cast<uint64_t>(n), key == "plug"});
        return true;
    }
    if (key == "order") return to_number(v, &n) && n >= 0 && (a->order = n, true);
    if (key == "cycle_order") return to_number(v, &n) && n >= 0 && (a->cycle_order = n, true);
    if (key == "location") return to_number(v, &n) && n >= 0 && n <= 0xffffffffLL && (a->location = static_cast<uint32_t>(n), true);
    if (key.size() == 13 && key.compare(0, 12, "running_cbus") == 0 && key[12] >= '0' && key[12] <= '3') {
        if (!to_number(v, &n) || n < 0 || n > 255) return false;
        int* running[4] = {&a->running_cbus0, &a->running_cbus1, &a->running_cbus2, &a->running_cbus3};
        *running[key[12] - '0'] = static_cast<int>(n);
        return true;
    }
    // Naming a reason also makes the adapter fail to open. A later "opens yes" turns opening on
    // again but leaves the reason stored.
    if (key == "open_failure") return to_open_failure(v, &a->open_failure) && (a->opens = false, true);
    if (key == "member") return v.size() < 16 && (a->member = v, true);
    if (key == "cbus_pins") {
        // 0xFF is taken by "unknown", which is why numbers end at 0xFE.
        if (v == "unknown") return a->cbus_pins = 0xFF, true;
        return to_number(v, &n) && n >= 0 && n <= 0xFE && (a->cbus_pins = static_cast<uint8_t>(n), true);
    }
    if (key == "cycle_reloads") return to_flag(v, "yes", "no", &a->cycle_reloads);
    if (key == "type") return to_number(v, &n) && n >= 0 && n <= 0xffffffffLL && (a->type = static_cast<uint32_t>(n), true);
    if (key == "held") {
        // -1 stands for "always"; scripted times are never negative.
        if (v == "always") return a->held_until_ms = -1, true;
        return to_number(v, &n) && n >= 0 && (a->held_until_ms = n, true);
    }
    if (key == "cycle_opens") return to_flag(v, "yes", "no", &a->cycle_opens);
    if (key == "cycle_port_missing") return to_number(v, &n) && n >= 0 && n <= 1000 && (a->cycle_port_missing = static_cast<unsigned>(n), true);
    if (key == "usb_path") return v.size() < 32 && (a->usb_path = v, true);
    if (key == "cycle_leave") return to_number(v, &n) && n >= 0 && (a->cycle_leave_ms = n, true);
    if (key == "cycle_away") {
        if (v == "never") return a->cycle_away_ms = -1, true;
        return to_number(v, &n) && n >= 0 && (a->cycle_away_ms = n, true);
    }
    return false;
}

// The EEPROM texts nobody scripted follow the adapter's description and serial.
void finish_adapter(adapter* a, const bool* texts_set) {
    // Done only once all of the adapter's lines are read, because description and serial may come
    // after the text lines, or not at all and keep their defaults.
    if (!texts_set[2]) set_text(a, 2, a->description);
    if (!texts_set[3]) set_text(a, 3, a->serial);
}

}  // namespace

// Builds the scenario in a local and copies it to *out only at the end, so after a failure *out is
// unchanged and *error names the line and the reason.
bool parse_scenario(const std::string& text, scenario* out, std::string* error) {
    scenario s;
    std::istringstream lines(text);
    std::string line_text;
    int number = 0;
    // These two belong to the adapter being read, the last in s.adapters, and start over at each
    // 'adapter' line.
    std::size_t record_filled = 0;
    bool texts_set[4] = {};
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(lines, line_text)) {
        ++number;
        std::vector<std::string> w;
        std::string why;
        if (!split_words(line_text, &w, &why)) return fail(why);
        if (w.empty()) continue;
        int64_t n = 0;
        // With further words the line is no new adapter; it falls through to the last branches and
        // is refused there.
        if (w[0] == "adapter" && w.size() == 1) {
            if (!s.adapters.empty()) finish_adapter(&s.adapters.back(), texts_set);
            // The argument is the count before the push, so the first adapter gets 0.
            s.adapters.push_back(default_adapter(s.adapters.size()));
            record_filled = 0;
            std::memset(texts_set, 0, sizeof texts_set);
        } else if (w[0] == "fail_call") {
            if (w.size() != 2 || !to_number(w[1], &n) || n < 1) return fail("fail_call needs a count from 1");
            s.fail_call = static_cast<unsigned>(n);
        } else if (w[0] == "enumeration_failure") {
            // "unknown" is a valid name with number 0, so it has to be refused separately.
            if (w.size() != 2 || !to_open_failure(w[1], &s.enumeration_failure) || s.enumeration_failure == 0) {
                return fail("enumeration_failure needs a reason other than unknown");
            }
        } else if (w[0] == "fail") {
            // rfind from position 0 matches only at the start, making this a prefix test.
            bool operation = w.size() == 3 && (w[1].rfind("FT_", 0) == 0 || w[1].rfind("ft_", 0) == 0);
            if (!operation || !to_number(w[2], &n) || n < 1) {
                return fail("fail needs an FT_ or ft_ operation and a count from 1");
            }
            // Each fail line adds an entry, while a repeated fail_call replaces the earlier count.
            s.faults.push_back(fault{w[1], static_cast<unsigned>(n)});
        } else if (s.adapters.empty()) {
            // The directives above concern the whole scenario and may come first; the rest need an
            // adapter, and back() below must not be called on an empty list.
            return fail("'" + w[0] + "' before the first 'adapter'");
        } else if (!adapter_directive(w, &record_filled, texts_set, &s.adapters.back())) {
            return fail("bad directive '" + w[0] + "'");
        }
    }
    // The last adapter has no 'adapter' line after it to complete its texts. A scenario without
    // adapters is accepted.
    if (!s.adapters.empty()) finish_adapter(&s.adapters.back(), texts_set);
    *out = s;
    return true;
}

}  // namespace sim
