#pragma once
// The console log of the small programs and the addons, in place of the
// platform's console logging call: one line to stderr and the same text to
// syslog (the system's log), under the program's name.

// printf-style; a newline is added on stderr.
void ZovConsoleLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
