// Decoding of the hub's messages and encoding of the PC's commands.
#include "console/pc_view.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "hub/wire/bytes.h"

namespace pcview {

namespace {

// Printable ASCII is kept, zero bytes become blanks because display text is zero-filled, and any
// other byte becomes '?', so the result is always n characters: {'A', 0, 0x07} gives "A ?".
std::string text_field(const std::uint8_t *p, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; i++)
        s += (p[i] >= 0x20 && p[i] < 0x7f) ? static_cast<char>(p[i]) : (p[i] == 0 ? ' ' : '?');
    return s;
}

// Bytes as two-digit lowercase hex separated by single spaces: {0x12, 0xab} gives "12 ab". The
// 4-byte buffer holds " xx" plus its terminator.
std::string hex_bytes(const std::uint8_t *p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", p[i]);
        s += b;
    }
    return s;
}

// Each char is cast to unsigned char before toupper, because passing a negative char value is
// undefined.
std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// One row of the command table. encode() matches a typed word against both the event name and the
// alias, and the number of words in fields is the exact argument count it demands.
struct Command {
    std::uint16_t event;
    const char *alias;  // short form
    const char *fields; // what the command takes, for help and checking
    // The event's name without "PC_".
    std::string name() const { return std::string(pc_event_name(event)).substr(3); }
};

// command_names() lists every row and encode() keeps the last row that matches, so both depend on
// this table.
constexpr Command Commands[] = {
    {PC_WATCHDOG, "wd", ""},
    {PC_CLOSE_SOCKET, "close", ""},
    {PC_CHANGE_EXAM, "exam", "FAMILY EXAM"},
    {PC_CHANGE_KV_MA, "kvma", "KV MA"},
    {PC_CHANGE_FAMILY, "family", "FAMILY EXAM"},
    {PC_CHANGE_PAT_TYPE, "pattype", "TYPE"},
    {PC_CHANGE_PAT_SIZE, "patsize", "SIZE"},
    {PC_CHANGE_PAT_DENT, "patdent", "DENT"},
    {PC_REQ_TIME_START, "time", ""},
    {PC_SET_LAST_CAL_TIME, "setcal", ""},
    {PC_REQ_LAST_CAL_TIME, "cal", ""},
    {PC_LOCK_KEYBORD, "lock", ""},
    {PC_UNLOCK_KEYBORD, "unlock", ""},
    {PC_REQ_REVISION, "rev", ""},
    {PC_STATUS, "status", "STATUS"},
    {PC_REQ_MACHINE_CFG, "cfg", ""},
    {PC_DEBUG_RX_ON, "rxon", ""},
    {PC_DEBUG_RX_OFF, "rxoff", ""},
    {PC_DEBUG_SET_ON_OFF_TIME, "setonoff", "B0 B1 B2 B3"},
    {PC_DEBUG_GET_ON_OFF_TIME, "onoff", ""},
};

} // namespace

// Gives null for any code not listed; decode() then prints HUB_EVENT_<n> instead.
const char *hub_event_name(std::uint16_t event)
{
    switch (event) {
    case HUB_WATCHDOG:
        return "HUB_WATCHDOG";
    case HUB_DISPLAY_LINE_0:
        return "HUB_DISPLAY_LINE_0";
    case HUB_DISPLAY_LINE_1:
        return "HUB_DISPLAY_LINE_1";
    case HUB_TIME:
        return "HUB_TIME";
    case HUB_EXAM_STATUS:
        return "HUB_EXAM_STATUS";
    case HUB_EXAM_PARAM:
        return "HUB_EXAM_PARAM";
    case HUB_TEST_SEL:
        return "HUB_TEST_SEL";
    case HUB_REVISION:
        return "HUB_REVISION";
    case HUB_TEMPERATURE:
        return "HUB_TEMPERATURE";
    case HUB_EXAM_DAP:
        return "HUB_EXAM_DAP";
    case HUB_CPU_REVISION:
        return "HUB_CPU_REVISION";
    case HUB_EXAM_COUNTER:
        return "HUB_EXAM_COUNTER";
    case HUB_MACHINE_CFG:
        return "HUB_MACHINE_CFG";
    case HUB_ON_OFF_TIME:
        return "HUB_ON_OFF_TIME";
    default:
        return nullptr;
    }
}

// The message counter goes up before the checksum test, so bad messages are counted too. On a
// mismatch nothing but the two counters and last changes.
std::string decode(const std::uint8_t *m, View &v)
{
    using namespace hubpc;
    v.messages++;
    // The checksum is stored big-endian while the event and the other words are little-endian.
    const std::uint16_t sum = hub_to_pc_checksum(m);
    const std::uint16_t got = load_be16(m + Checksum);
    const std::uint16_t event = load_le16(m + Event);
    if (sum != got) {
        v.bad_checksums++;
        // The event is printed as read, even though the checksum has failed.
        return v.last = format("BAD CHECKSUM event=%u got=%04x want=%04x", event, got, sum);
    }
    // Fields every message carries.
    v.kbd_lock = load_le16(m + KbdLock);
    v.family = load_le16(m + Family);
    v.exam = load_le16(m + Exam);
    v.param = load_le16(m + Param);
    v.exam_status = m[ExamStatus];
    v.kv = m[CpuByte0];
    v.ma = m[CpuByte1];
    v.test_mode = m[TestMode];
    // The hub keeps both lines in its image and sends them with every report, so a console that
    // connects after the last display line event still shows the operator's display.
    v.line0 = text_field(m + Line0, LineLength);
    v.line1 = text_field(m + Line1, LineLength);
    // b, w54 and w56 are read for every event, but each case below reads only the ones its event
    // writes.
    const std::uint8_t *b = m + Bytes58;
    const unsigned w54 = load_le16(m + Word54);
    const unsigned w56 = load_le16(m + Word56);
    const char *name = hub_event_name(event);
    std::string line = name != nullptr ? name : format("HUB_EVENT_%u", event);
    switch (event) {
    case HUB_WATCHDOG:
        line +=
            format(" family=%u status=%u kbd=%u mode=%u", v.family, v.exam_status, v.kbd_lock, v.test_mode);
        break;
    case HUB_DISPLAY_LINE_0:
        line += " \"" + v.line0 + "\"";
        break;
    case HUB_DISPLAY_LINE_1:
        line += " \"" + v.line1 + "\"";
        break;
    case HUB_TIME: {
        // The year is the word at 54, the month the single byte at 56, and day, hour, minute and
        // second are b[0..3]: 2024, 5, {17, 10, 20, 30} gives "2024-05-17 10:20:30".
        const std::string t = format("%04u-%02u-%02u %02u:%02u:%02u", w54, m[Word56], b[0], b[1], b[2], b[3]);
        line += " " + t;
        v.start_time = t; // start and calibration time share the event; the console asked for one of them
        break;
    }
    case HUB_EXAM_STATUS:
        line += format(" %u", v.exam_status);
        break;
    case HUB_EXAM_PARAM:
        line += format(" kV=%u mA=%u param=%u extra=%u,%u,%u", v.kv, v.ma, v.param, m[ExamExtra],
                       m[ExamExtra + 1], m[ExamExtra + 2]);
        break;
    case HUB_TEST_SEL:
        line += format(" family=%u exam=%u kV=%u mA=%u param=%u", v.family, v.exam, v.kv, v.ma, v.param);
        break;
    case HUB_REVISION:
        // Kept as "major.minor" for the panel: words 3 and 12 give "3.12".
        v.hub_revision = format("%u.%u", w54, w56);
        line += format(" %u %u", w54, w56);
        break;
    case HUB_TEMPERATURE:
        v.temperature = b[0];
        line += format(" %u", b[0]);
        break;
    case HUB_EXAM_DAP:
        v.dap = text_field(b, 4);
        line += " \"" + v.dap + "\"";
        break;
    case HUB_CPU_REVISION:
        v.cpu_revision = format("sw %u hw %u.%u fw %u.%u", w54, b[0], b[1], b[2], b[3]);
        line += format(" sw=%u hw=%u.%u fw=%u.%u", w54, b[0], b[1], b[2], b[3]);
        break;
    case HUB_EXAM_COUNTER:
        // The counter is kept as raw hex bytes, with no byte order applied.
        v.counter = hex_bytes(b, 4);
        line += " " + v.counter;
        break;
    case HUB_MACHINE_CFG:
        v.machine_cfg = format("%u", w54);
        line += format(" %u", w54);
        break;
    case HUB_ON_OFF_TIME:
        v.on_off_time = hex_bytes(b, 4);
        line += " " + v.on_off_time;
        break;
    default:
        break;
    }
    // last is set on every path, including the bad-checksum one above.
    return v.last = line;
}

namespace {

// The words of `in` as numbers (decimal, 0x hex or 0 octal); false with `error` set at the first that is not.
bool read_numbers(std::istringstream &in, std::vector<long> &args, std::string &error)
{
    // strtol with base 0 reads "0x10" as 16, "010" as 8 and "10" as 10; trailing text such as
    // "12abc" leaves end short of '\0' and is refused. Values read before the refused word stay in
    // args.
    for (std::string a; in >> a;) {
        char *end = nullptr;
        const long value = std::strtol(a.c_str(), &end, 0);
        if (end == a.c_str() || *end != '\0') {
            error = "not a number: " + a;
            return false;
        }
        args.push_back(value);
    }
    return true;
}

// Counts the starts of runs of non-blanks: "" gives 0, "KV MA" gives 2 and "B0 B1 B2 B3" gives 4.
std::size_t word_count(const char *text)
{
    std::size_t words = 0;
    for (const char *f = text; *f != '\0'; f++)
        if (*f != ' ' && (f == text || f[-1] == ' '))
            words++;
    return words;
}

// The arguments of a named command in their places of the message, and their description.
void store_fields(std::uint16_t event, const std::vector<long> &args, std::vector<std::uint8_t> &msg,
                  std::string &description)
{
    // The casts keep only the low bits, so 300 stored as a byte becomes 44.
    auto u8 = [](long v) { return static_cast<std::uint8_t>(v); };
    auto u16 = [](long v) { return static_cast<std::uint16_t>(v); };
    // encode() has already checked that args holds exactly as many numbers as the command's
    // fields, so each index below exists.
    switch (event) {
    case PC_CHANGE_EXAM:
    case PC_CHANGE_FAMILY:
        // Stored little-endian: "exam 0x0102 0x0304" puts the bytes 02 01 04 03 at Family.
        store_le16(msg.data() + pchub::Family, u16(args[0]));
        store_le16(msg.data() + pchub::Exam, u16(args[1]));
        description += format(" family=%ld exam=%ld", args[0], args[1]);
        break;
    case PC_CHANGE_KV_MA:
        msg[pchub::Kv] = u8(args[0]);
        msg[pchub::Ma] = u8(args[1]);
        description += format(" kV=%ld mA=%ld", args[0], args[1]);
        break;
    case PC_CHANGE_PAT_TYPE:
        msg[pchub::PatType] = u8(args[0]);
        description += format(" type=%ld", args[0]);
        break;
    case PC_CHANGE_PAT_SIZE:
        msg[pchub::PatSize] = u8(args[0]);
        description += format(" size=%ld", args[0]);
        break;
    case PC_CHANGE_PAT_DENT:
        msg[pchub::PatDent] = u8(args[0]);
        description += format(" dent=%ld", args[0]);
        break;
    case PC_STATUS:
        store_le16(msg.data() + pchub::Status, u16(args[0]));
        description += format(" status=%ld", args[0]);
        break;
    case PC_DEBUG_SET_ON_OFF_TIME:
        for (std::size_t i = 0; i < 4; i++)
            msg[pchub::OnOffTime + i] = u8(args[i]);
        // Masked to show the bytes actually stored, not the typed values.
        description += format(" %02lx %02lx %02lx %02lx", args[0] & 0xff, args[1] & 0xff, args[2] & 0xff,
                              args[3] & 0xff);
        break;
    default:
        break;
    }
}

} // namespace

// description is written only on success and error only on failure; a failed call leaves
// description as it was.
std::optional<std::vector<std::uint8_t>> encode(const std::string &text, std::string &error,
                                                std::string &description)
{
    std::istringstream in(text);
    std::string word;
    in >> word;
    std::vector<long> args;
    // Numbers are parsed before the name is looked up, so a bad argument is reported even for an
    // unknown command.
    if (!read_numbers(in, args, error))
        return std::nullopt;
    std::string key = upper(word);
    // The prefix is dropped so that "PC_CHANGE_KV_MA" and "change_kv_ma" both compare equal to
    // name().
    if (key.rfind("PC_", 0) == 0)
        key = key.substr(3);
    const Command *cmd = nullptr;
    // There is no break: if a key matched more than one row, the last row would win.
    for (const Command &c : Commands)
        if (key == c.name() || key == upper(c.alias))
            cmd = &c;
    // Zero-filled, so any field a command does not set goes to the hub as 0.
    std::vector<std::uint8_t> msg(PcToHubSize, 0);
    std::uint16_t event = 0;
    if (cmd == nullptr) {
        // raw needs at least the event number; "raw" alone is treated as unknown.
        if (key != "RAW" || args.empty()) {
            error = "unknown command: " + word + " (help lists them)";
            return std::nullopt;
        }
        // raw EVENT [BYTE...]: any event code, the bytes from offset 2 on.
        event = static_cast<std::uint16_t>(args[0]);
        // args[1] goes to byte 2, args[2] to byte 3, and so on; anything past the message size is
        // dropped. "raw 50 1 2" sends event 50 with bytes 2 and 3 set to 1 and 2.
        for (std::size_t i = 1; i < args.size() && i + 1 < PcToHubSize; i++)
            msg[i + 1] = static_cast<std::uint8_t>(args[i]);
        store_le16(msg.data() + pchub::Event, event);
        description = format("PC event %u (raw)", event);
        return msg;
    }
    event = cmd->event;
    // "kvma 70" wants 2 numbers and has 1, so it fails with the fields "KV MA" in the message.
    const std::size_t wanted = word_count(cmd->fields);
    if (args.size() != wanted) {
        error = std::string(pc_event_name(cmd->event)) + " takes " + (wanted == 0 ? "nothing" : cmd->fields);
        return std::nullopt;
    }
    store_le16(msg.data() + pchub::Event, event);
    description = pc_event_name(cmd->event);
    // store_fields appends the arguments to the event name, giving "PC_CHANGE_KV_MA kV=70 mA=8".
    store_fields(event, args, msg, description);
    return msg;
}

// This text is written by hand, apart from the Commands table; Panel::draw shows each
// '\n'-separated line on its own row.
const char *command_help()
{
    return "kvma KV MA | exam FAM EXAM | family FAM EXAM | pattype N | patsize N | patdent N | status N\n"
           "lock | unlock | rev | cfg | time | setcal | cal | onoff | setonoff B0 B1 B2 B3 | rxon | rxoff\n"
           "wd | close | raw EVENT [BYTES..] | quit      (full names work too: PC_CHANGE_KV_MA 70 8)";
}

// The console's own words come first, then each row's alias and its full name with the "PC_"
// prefix: 3 + 2 × 20 = 43 names.
std::vector<std::string> command_names()
{
    std::vector<std::string> names = {"help", "quit", "raw"};
    for (const Command &c : Commands) {
        names.emplace_back(c.alias);
        names.emplace_back(pc_event_name(c.event));
    }
    return names;
}

// vsnprintf always ends the buffer with a terminator, so longer output is cut to 255 characters.
std::string format(const char *fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

} // namespace pcview
