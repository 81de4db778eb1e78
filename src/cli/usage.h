// The texts that answer -h, --help and --version. Each is written to standard output and flushed.
#pragma once

// "Some examples:" and two example lines naming the command as it was invoked.
void print_examples(const char* name);

// Usage: every option, the exit statuses, then the examples.
void print_usage(const char* name);

// "cbusctl <version>\n".
void print_version();
