// The PC's view of a hub: decoding of the hub's 72-byte messages into one line each and into the
// panel's state, and the PC's 20-byte commands built from their names. Pure code, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hub/wire/pc_frame.h"

namespace pcview {

// What the PC knows, refreshed by every message: each message carries the whole image, but the shared
// bytes 54-61 mean something only for the event that wrote them.
struct View {
    std::string line0 = std::string(16, ' ');
    std::string line1 = std::string(16, ' ');
    unsigned family = 0, exam = 0, kv = 0, ma = 0, param = 0;
    unsigned exam_status = 0, test_mode = 0, kbd_lock = 0;
    std::optional<unsigned> temperature;
    std::string dap = "----";
    std::string counter = "--";
    std::string hub_revision = "--", cpu_revision = "--", machine_cfg = "--";
    std::string start_time = "--", cal_time = "--", on_off_time = "--";
    unsigned long messages = 0, bad_checksums = 0;
    std::string last;
};

const char *hub_event_name(std::uint16_t event);

// Decodes one message into a line ("HUB_TEST_SEL family=2 exam=3 ...") and updates the view. A wrong
// checksum gives a "BAD CHECKSUM" line and counts; the fields are not taken then.
std::string decode(const std::uint8_t *msg, View &view);

// Builds a PC message from a command line: an event name (with or without "PC_", any case, or a short
// alias) and its fields. Returns nothing and sets error for an unknown name or missing fields.
std::optional<std::vector<std::uint8_t>> encode(const std::string &command, std::string &error,
                                                std::string &description);

// The commands to try, for the on-screen list.
const char *command_help();

// Every name a command line may start with: the short forms, the full event names, and the console's
// own words. For completion.
std::vector<std::string> command_names();

// printf into a string of at most 255 characters (the panel's and the decoded lines' width).
__attribute__((format(printf, 1, 2))) std::string format(const char *fmt, ...);

} // namespace pcview
