// The adapter listing as JSON, for scripts: the same snapshot the text listing prints.
#pragma once

// Prints one JSON array on standard output, one object per attached adapter in listing order:
// "index", "id", "serial", "description", "port" ("COM<n>" or null), "tty" (the system's device path
// of the port, or null), "usb_path" (null when unknown) and "held". Texts are as the devices gave
// them, escaped as JSON requires, bytes that are not UTF-8 replaced by U+FFFD.
void print_json_listing();
