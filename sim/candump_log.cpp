// The can-utils compact log format: writing and reading one line.
#include "sim/candump_log.h"

#include <cmath>
#include <cstdio>

namespace candump {

namespace {

// Returns 0 to 15, or -1 for a non-hex character. Both cases are accepted, so "25f" reads like
// "25F".
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// There is no sign, exponent or fixed digit count. "0.5" is accepted. "1.05" gives whole 1 and
// fraction 0*0.1 + 5*0.01 = 0.05.
bool parse_seconds(std::string_view s, double &seconds)
{
    // "SECONDS.MICROS": digits, one dot, digits; nothing else.
    const auto dot = s.find('.');
    // "12" has no dot, ".5" has nothing before the dot and "5." nothing after it; all three are
    // refused.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == s.size())
        return false;
    double whole = 0;
    double fraction = 0;
    double scale = 1;
    // Only the first dot's index is skipped, so a second dot, as in "1.2.3", fails the digit
    // check.
    for (std::size_t i = 0; i < s.size(); i++) {
        if (i == dot)
            continue;
        if (s[i] < '0' || s[i] > '9')
            return false;
        if (i < dot) {
            whole = whole * 10 + (s[i] - '0');
        } else {
            scale /= 10;
            fraction += (s[i] - '0') * scale;
        }
    }
    seconds = whole + fraction;
    return true;
}

// `ID#DATA` of a classic frame with an 11-bit identifier into `frame`: nullptr, or why it is not one.
const char *parse_frame(std::string_view frame_text, CanFrame &frame)
{
    const auto hash = frame_text.find('#');
    if (hash == std::string_view::npos)
        return "no '#' between identifier and data";
    const auto id_text = frame_text.substr(0, hash);
    const auto data_text = frame_text.substr(hash + 1);
    // Exactly three hex digits are allowed. Eight digits, the extended form, get their own
    // message.
    if (id_text.size() != 3) {
        return id_text.size() == 8 ? "extended identifier: this bus carries 11-bit identifiers only"
                                   : "identifier is not three hex digits";
    }
    std::uint32_t id = 0;
    for (char c : id_text) {
        const int d = hex_digit(c);
        if (d < 0)
            return "identifier is not hex";
        id = id * 16 + static_cast<std::uint32_t>(d);
    }
    // Three hex digits reach FFF, so for example 8FF must still be refused here.
    if (id > 0x7FF)
        return "identifier above 7FF";
    // A second '#' right after the first ("287##1160") marks CAN FD, and 'R' or 'r' marks a remote
    // request.
    if (!data_text.empty() &&
        (data_text.front() == '#' || data_text.front() == 'R' || data_text.front() == 'r')) {
        return data_text.front() == '#' ? "CAN FD frame" : "remote request";
    }
    // Data may be empty, which gives a frame of length 0. An odd count or more than 16 characters
    // is refused.
    if (data_text.size() % 2 != 0 || data_text.size() > 16)
        return "data is not 0 to 8 whole bytes";
    // The id and some bytes may be written before a later byte fails. parse_line hands in a zeroed
    // local frame and copies it out only on success.
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(data_text.size() / 2);
    for (std::size_t i = 0; i < frame.length; i++) {
        const int hi = hex_digit(data_text[2 * i]);
        const int lo = hex_digit(data_text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return "data is not hex";
        frame.data[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return nullptr;
}

} // namespace

std::string format_line(double seconds, std::string_view interface, const CanFrame &frame)
{
    // The cast truncates toward zero. Rounding can then reach a full second: 12.9999996 gives
    // micros llround(999999.6) = 1000000, which carries to 13.000000.
    const auto whole = static_cast<long long>(seconds);
    auto micros = std::llround((seconds - static_cast<double>(whole)) * 1e6);
    long long secs = whole;
    if (micros >= 1000000) {
        secs++;
        micros -= 1000000;
    }
    char head[64];
    std::snprintf(head, sizeof head, "(%lld.%06lld) ", secs, micros);
    std::string line = head;
    line += interface;
    char id[16];
    // The id is masked to 11 bits and written as three uppercase, zero-padded digits.
    std::snprintf(id, sizeof id, " %03X#", frame.id & 0x7FFu);
    line += id;
    // At most 8 bytes are written, so a length above 8 never reads past data.
    const unsigned length = frame.length <= 8 ? frame.length : 8;
    for (unsigned i = 0; i < length; i++) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", frame.data[i]);
        line += b;
    }
    return line;
}

Parsed parse_line(std::string_view line, Entry &entry, std::string &error)
{
    // Trailing CR, space and tab are dropped, so CRLF logs parse. Leading whitespace is not
    // dropped, so " (1.0) ..." is invalid.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.empty() || line.front() == '#')
        return Parsed::Skip;
    if (line.front() != '(') {
        error = "no timestamp: a line starts with (SECONDS.MICROS)";
        return Parsed::Invalid;
    }
    const auto close = line.find(')');
    // The text between '(' and the first ')' must pass parse_seconds. entry.seconds may already be
    // set when a later check fails.
    if (close == std::string_view::npos || !parse_seconds(line.substr(1, close - 1), entry.seconds)) {
        error = "bad timestamp";
        return Parsed::Invalid;
    }
    auto rest = line.substr(close + 1);
    if (rest.empty() || rest.front() != ' ') {
        error = "no interface";
        return Parsed::Invalid;
    }
    rest.remove_prefix(1);
    const auto space = rest.find(' ');
    // Exactly one space must separate the timestamp, the interface and the frame. Two spaces give
    // an empty interface and are refused.
    if (space == 0 || space == std::string_view::npos) {
        error = "no frame after the interface";
        return Parsed::Invalid;
    }
    entry.interface = std::string(rest.substr(0, space));
    const auto text = rest.substr(space + 1);
    // Trailing words after the frame (candump -L adds " T" or " R" with -x) are not part of it.
    const auto frame_text = text.substr(0, text.find(' '));
    CanFrame frame = {};
    if (const char *const why = parse_frame(frame_text, frame)) {
        error = why;
        return Parsed::Invalid;
    }
    // entry.frame changes only here, so an invalid line leaves the caller's previous frame in
    // place.
    entry.frame = frame;
    return Parsed::Frame;
}

} // namespace candump
