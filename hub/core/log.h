// The daemon's two diagnostic channels: standard output when `verbose`, the system log when `syslog`.
#pragma once

#include <string>
#include <vector>

#define HUB_PRINTF(fmt_index) __attribute__((format(printf, (fmt_index), (fmt_index) + 1)))

// Every function formats once and writes whole texts, standard output first. None of them adds a line
// end except the puts forms, which end the standard-output line and put "\n" into the syslog record.

// Both channels, each under its setting, the same text.
void log_printf(const char *fmt, ...) HUB_PRINTF(1);
void log_puts(const char *text);

// The system log only (when `syslog`).
void log_syslog(const char *fmt, ...) HUB_PRINTF(1);

// Standard output whatever `verbose` says (the system log untouched).
void out_printf(const char *fmt, ...) HUB_PRINTF(1);
void out_puts(const char *text);

// Standard output whatever `verbose` says, and the system log when `syslog`.
void always_printf(const char *fmt, ...) HUB_PRINTF(1);

// A block written to standard output (when `verbose`), all of it, then to the system log (when
// `syslog`): each text one write on standard output and one record on the system log, in order. The
// two-list form is for blocks whose texts differ between the channels.
void log_block(const std::vector<std::string> &both);
void log_block(const std::vector<std::string> &out, const std::vector<std::string> &syslog);

// printf into a string.
std::string strprintf(const char *fmt, ...) HUB_PRINTF(1);

// Standard error in the system's error-report form: "text: description of errno\n".
void report_error(const char *text);
// Standard error, text as given.
void err_printf(const char *fmt, ...) HUB_PRINTF(1);

// Ends the daemon with exit status 1 from any thread while the others still run: what the log channels
// hold is written out as far as they take it, and no static destructor runs under the other threads.
[[noreturn]] void end_daemon();
